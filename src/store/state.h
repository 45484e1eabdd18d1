// The saved link: the content of the state file "agent.json".
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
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

// The largest state file read; a larger one is unreadable (it can only be damage or an attack,
// and reading it whole would delay the start).
inline constexpr size_t kMaxStateSize = 64 * 1024;

// The state file "agent.json": JSON indented by two spaces and a newline, "{}\n" when empty.
// Written by replacement, so a reader never sees half a file; it holds the PC's secret token,
// so it is readable by its owner only. Used by one task at a time: Load once at the start,
// then Save from the agent's task.
class File {
 public:
  explicit File(std::string path) : path_(std::move(path)) {}

  // A missing file is an empty State without error; an unreadable or broken one is an empty
  // State with the error. Also removes temporary files that a killed save left behind, and
  // makes a file found readable by others owner-only.
  base::Result<State> Load() const;
  base::Error Save(const State& state) const;
  const std::string& Path() const { return path_; }

  // The wait between tries of a replacement that another program blocks (tests).
  void SetSleep(std::function<void(std::chrono::milliseconds)> sleep) { sleep_ = std::move(sleep); }

 private:
  std::string path_;
  std::function<void(std::chrono::milliseconds)> sleep_;
};

// The File for "agent.json" in folder.
File NewFile(const std::string& folder);

}  // namespace orvane::store
