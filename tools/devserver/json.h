// JSON as the stand-in reads and writes it: keys in insertion order, invalid UTF-8 replaced
// instead of throwing, and nothing nested deeper than the agent itself accepts.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace orvane::devserver {

using Json = nlohmann::ordered_json;

// Deeper documents are refused before they are parsed: the library's writer and comparisons
// recurse, so one deep value would end the server on every later read of it.
inline constexpr size_t kMaxDepth = 512;

// True when an array or object in `text` opens more than `levels` levels deep. Counts
// brackets outside strings; anything that is not JSON is left to the parser to refuse.
inline bool NestedTooDeep(std::string_view text, size_t levels = kMaxDepth) {
  size_t depth = 0;
  bool inString = false, escaped = false;
  for (char c : text) {
    if (inString) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > levels) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

// The value of `text`; discarded when it is not JSON or nests too deeply.
inline Json Parse(std::string_view text) {
  if (NestedTooDeep(text)) return Json(Json::value_t::discarded);
  return Json::parse(text, nullptr, false);
}

inline std::string Dump(const Json& v) {
  return v.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace orvane::devserver
