// The saved link: the content of the state file "agent.json".
#pragma once

#include <string>
#include <utility>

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
// Strict: a key of the wrong type is an error and leaves `out` as it was.
base::Error FromJSON(const base::json::Value& v, State& out);

// The state file "agent.json": JSON indented by two spaces and a newline, "{}\n" when empty.
// Written by replacement, so a reader never sees half a file; it holds the PC's secret token,
// so it is readable by its owner only.
class File {
 public:
  explicit File(std::string path) : path(std::move(path)) {}

  // A missing file is an empty State without error; an unreadable or broken one is an empty
  // State with the error.
  base::Result<State> Load() const;
  base::Error Save(const State& state) const;
  const std::string& Path() const { return path; }

 private:
  std::string path;
};

// The File for "agent.json" in folder.
File NewFile(const std::string& folder);

// The bytes Save writes for a state.
std::string encodeState(const State& s);

}  // namespace orvane::store
