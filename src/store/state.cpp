#include "store/state.h"

#include <exception>

#include "store/fs.h"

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

File NewFile(const std::string& folder) { return File(fs::Join(folder, "agent.json")); }

std::string encodeState(const State& s) { return base::json::DumpIndent(ToJSON(s), 2) + "\n"; }

base::Result<State> File::Load() const {
  auto text = fs::ReadAll(path);
  if (!text) {
    if (text.error().Is(base::ErrorKind::NotFound)) return State{};
    return base::Wrap("reading " + path, text.error());
  }
  auto v = base::json::Parse(*text);
  if (!v) return base::Wrap("parsing " + path, v.error());
  State s;
  if (auto e = FromJSON(*v, s)) return base::Wrap("parsing " + path, e);
  return s;
}

base::Error File::Save(const State& state) const {
  std::string data;
  try {
    data = encodeState(state);
  } catch (const std::exception& e) {
    return base::Wrap("encoding state", base::Error(e.what()));
  }
  std::string dir = fs::Parent(path);
  if (auto e = fs::MkdirAll(dir)) return base::Wrap("creating " + dir, e);
  auto tmp = fs::CreateTemp(dir, "agent-", ".json.tmp");
  if (!tmp) return base::Wrap("creating temporary state file", tmp.error());
  struct removeLater {
    std::string p;
    ~removeLater() { fs::Remove(p); }  // nothing left to remove after the rename
  } cleanup{tmp->path};
  if (auto e = fs::Protect(tmp->h, tmp->path); e && !fs::isUnsupported(e)) {
    (void)fs::Close(tmp->h, tmp->path);
    return base::Wrap("protecting " + tmp->path, e);
  }
  base::Error werr = fs::Write(tmp->h, data, tmp->path).err;
  // On stable storage before the rename, so a crash cannot leave an empty state file behind.
  if (!werr) werr = fs::Sync(tmp->h, tmp->path);
  if (werr) {
    (void)fs::Close(tmp->h, tmp->path);
    return base::Wrap("writing " + tmp->path, werr);
  }
  if (auto e = fs::Close(tmp->h, tmp->path)) return base::Wrap("closing " + tmp->path, e);
  if (auto e = fs::Replace(tmp->path, path)) return base::Wrap("replacing " + path, e);
  return {};
}

}  // namespace orvane::store
