/*
 * Turns the records into JSON objects, and a Failure into an error that still carries it. Each
 * converter starts from an empty object, so a record without entries gives {} and not null.
 */
#include "remote/records.h"

#include <nlohmann/json.hpp>

namespace orvane::remote {

namespace json = base::json;

base::Error FailureError(Failure f) {
  // The text is taken before f is moved from; within one call the order of the arguments is not
  // fixed.
  std::string text = f.Text();
  return base::Error::WithPayload(std::move(text), base::ErrorKind::Failure, std::move(f));
}

json::Value ToJSON(const Result& r) {
  json::Value v = json::Value::object();
  for (const auto& [k, x] : r.Data) v[k] = x;
  return v;
}

namespace {
// Shared so that Caps alone and Info list the same keys in the same order.
void putCaps(json::Value& v, const Caps& c) {
  v["os"] = c.OS;
  v["input"] = c.Input;
  v["power"] = c.Power;
  v["media"] = c.Media;
  v["launch"] = c.Launch;
}
}  // namespace

json::Value ToJSON(const Caps& c) {
  json::Value v = json::Value::object();
  putCaps(v, c);
  return v;
}

json::Value ToJSON(const Info& i) {
  json::Value v = json::Value::object();
  v["enabled"] = i.Enabled;
  putCaps(v, i.Caps);
  return v;
}

json::Value ToJSON(const NetInfo& n) {
  json::Value v = json::Value::object();
  if (!n.MAC.empty()) v["mac"] = n.MAC;
  if (!n.Broadcast.empty()) v["broadcast"] = n.Broadcast;
  if (!n.Iface.empty()) v["iface"] = n.Iface;
  return v;
}

}  // namespace orvane::remote
