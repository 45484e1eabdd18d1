// The small HTML page at "/": the machines with their latest figures and a form to confirm a
// user code.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "json.h"

namespace orvane::devserver {

struct PageNotice {
  std::string text;
  bool error = false;
};

// `machines` is the array GET /admin/machines answers; `code` prefills the form.
std::string RenderPage(const Json& machines, const PageNotice& notice, std::string_view code);

// Text made safe for HTML content and attribute values.
std::string EscapeHTML(std::string_view s);

}  // namespace orvane::devserver
