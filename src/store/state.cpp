#include "store/state.h"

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
