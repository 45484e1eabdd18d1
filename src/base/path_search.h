// Finding a program the way a shell does, without ever taking the current folder.
#pragma once

#ifndef _WIN32

#include <optional>
#include <string>
#include <string_view>

namespace orvane::base {

// The first regular, executable file called name in a folder of PATH. Empty and relative
// entries name the current folder and are passed over.
std::optional<std::string> FindOnPath(std::string_view name);

}  // namespace orvane::base

#endif
