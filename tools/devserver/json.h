// JSON as the stand-in writes it: keys in insertion order, invalid UTF-8 replaced instead of
// throwing.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace orvane::devserver {

using Json = nlohmann::ordered_json;

inline std::string Dump(const Json& v) {
  return v.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace orvane::devserver
