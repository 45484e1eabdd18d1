// Records kept as JSON lists: each element written by its record's ToJSON, or read back by a
// parser of the caller's.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "base/json.h"

namespace orvane::base::json {

template <class T>
Value ToList(const std::vector<T>& xs) {
  Value a = Value::array();
  for (const auto& x : xs) a.push_back(ToJSON(x));
  return a;
}

// Appends the elements of the list under key to out, each read by parse(element, record). An
// absent or null member is an empty list; errors are prefixed with the key.
template <class T, class Parse>
Error ReadList(const Value& obj, const char* key, std::vector<T>& out, Parse parse) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return {};
  if (!it->is_array()) return Error(std::string(key) + ": not a list");
  for (const auto& e : *it) {
    T x;
    if (auto err = parse(e, x)) return Wrap(key, err);
    out.push_back(std::move(x));
  }
  return {};
}

}  // namespace orvane::base::json
