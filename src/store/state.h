// The saved link: the content of the state file "agent.json".
#pragma once

#include <string>

#include "base/json.h"

namespace orvane::store {

struct State {
  std::string DeviceCode;  // secret: never logged or shown
  bool Paired = false;
  std::string Name;

  bool Linked() const { return Paired && !DeviceCode.empty(); }
  friend bool operator==(const State&, const State&) = default;
};

base::json::Value ToJSON(const State& s);
// Strict: a key of the wrong type is an error and leaves `out` empty.
base::Error FromJSON(const base::json::Value& v, State& out);

}  // namespace orvane::store
