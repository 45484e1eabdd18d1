#include "store/state.h"

#include <chrono>
#include <exception>
#include <filesystem>
#include <system_error>

#include <nlohmann/json.hpp>

#include "base/files.h"
#include "base/text.h"

namespace orvane::store {

base::json::Value ToJSON(const State& s) {
  base::json::Value v = base::json::Value::object();
  if (!s.DeviceCode.empty()) v["device_code"] = s.DeviceCode;
  if (s.Paired) v["paired"] = true;
  if (!s.Name.empty()) v["name"] = s.Name;
  return v;
}

base::Error FromJSON(const base::json::Value& v, State& out) {
  State s;
  if (!v.is_object()) return base::Error("the state is not a JSON object");
  if (auto e = base::json::GetString(v, "device_code", s.DeviceCode)) return e;
  if (auto e = base::json::GetBool(v, "paired", s.Paired)) return e;
  if (auto e = base::json::GetString(v, "name", s.Name)) return e;
  out = std::move(s);
  return {};
}

}  // namespace orvane::store

namespace orvane::store {

namespace {

// A save lasts milliseconds; a temporary file this old was left by a copy that was killed
// while saving, not one another copy is writing during a hand-over.
constexpr auto kLeftoverAge = std::chrono::minutes(1);

void removeLeftovers(const std::string& dir) {
  auto entries = base::ListDir(dir);
  if (!entries) return;
  const auto now = std::filesystem::file_time_type::clock::now();
  for (const auto& e : *entries) {
    if (e.dir || !base::HasPrefix(e.name, "agent-") || !base::HasSuffix(e.name, ".json.tmp"))
      continue;
    std::string p = base::JoinPath(dir, e.name);
    std::error_code ec;
    auto written = std::filesystem::last_write_time(base::NativePath(p), ec);
    if (ec || now - written < kLeftoverAge) continue;
    (void)base::RemoveFile(p);  // one that cannot go now is tried again at the next start
  }
}

// The bytes Save writes for a state.
std::string encodeState(const State& s) { return base::json::DumpIndent(ToJSON(s), 2) + "\n"; }

}  // namespace

File NewFile(const std::string& folder) { return File(base::JoinPath(folder, "agent.json")); }

base::Result<State> File::Load() const {
  removeLeftovers(base::ParentPath(path_));
  auto text = base::ReadFile(path_, kMaxStateSize);
  if (!text) {
    if (text.error().Is(base::ErrorKind::NotFound)) return State{};
    return base::WrapPath("reading", path_, text.error());
  }
  // The file holds the device code: one found readable by others (an older copy, a restored
  // backup) is closed to them now rather than at the next save. A file that cannot be tightened
  // is still read; the next save replaces it with an owner-only one.
  (void)base::ProtectFile(path_);
  auto v = base::json::Parse(*text);
  if (!v) return base::Wrap("parsing " + path_, v.error());
  State s;
  if (auto e = FromJSON(*v, s)) return base::Wrap("parsing " + path_, e);
  return s;
}

base::Error File::Save(const State& state) const {
  std::string data;
  try {
    data = encodeState(state);
  } catch (const std::exception& e) {
    return base::Wrap("encoding state", base::Error(e.what()));
  }
  std::string dir = base::ParentPath(path_);
  if (auto e = base::MkdirAll(dir, true)) return base::WrapPath("creating", dir, e);
  base::ReplaceOptions opt;
  opt.tempPrefix = "agent-";
  opt.tempSuffix = ".json.tmp";
  opt.sleep = sleep_;
  base::ReplaceResult r = base::WriteFileReplacing(path_, data, opt);
  switch (r.step) {
    case base::ReplaceStep::None:
      return {};
    case base::ReplaceStep::CreateTemp:
      return base::Wrap("creating temporary state file", r.err);
    case base::ReplaceStep::Protect:
      return base::WrapPath("protecting", r.temp, r.err);
    case base::ReplaceStep::Write:
      return base::WrapPath("writing", r.temp, r.err);
    case base::ReplaceStep::Close:
      return base::WrapPath("closing", r.temp, r.err);
    case base::ReplaceStep::Replace:
      return base::Wrap("replacing " + path_, r.err);
  }
  return r.err;
}

}  // namespace orvane::store
