/*
 * Converts the machine's description and its samples to JSON objects and back. On the way out,
 * empty strings, unset optionals and empty lists leave no key, while the disk records write their
 * plain fields whatever they hold. On the way in, each FromJSON fills a local record, hands list
 * elements to a small parser for their type, and moves the record to the caller only once every
 * field has been read. A failed parse therefore leaves the caller's record as it was.
 */
#include "measure/records.h"

#include <cmath>

#include "base/json_list.h"

namespace orvane::measure {

namespace json = base::json;

namespace {

// The test is on presence, not on value: Cores = 0 is written as "cores":0, an unset Cores leaves
// no key.
template <class T>
void putOpt(json::Value& v, const char* key, const std::optional<T>& x) {
  if (x) v[key] = *x;
}

// NaN or infinity is no measurement: left out, not written as null.
void putOpt(json::Value& v, const char* key, const std::optional<double>& x) {
  // For doubles the compiler prefers this overload, being no template, to the one above. Presence
  // is tested first because reading an empty optional is undefined.
  if (x && std::isfinite(*x)) v[key] = *x;
}

// The measurement lists hold objects only; the record parsers take over from there.
template <class T>
base::Error readObjects(const json::Value& v, const char* key, std::vector<T>& out,
                        base::Error (*parse)(const json::Value&, T&)) {
  // T must agree between the vector and the parser, so a parser for another record type does not
  // compile.
  return json::ReadList(v, key, out, [parse](const json::Value& e, T& x) {
    if (!e.is_object()) return base::Error("an element is not an object");
    return parse(e, x);
  });
}

// An Error tests true when it holds a failure, so the || chain stops at the first bad field and
// err carries that field's error. The other readers work the same way.
base::Error readGPUSpec(const json::Value& g, GPUSpec& x) {
  base::Error err;
  if ((err = json::GetString(g, "name", x.Name)) ||
      (err = json::GetUint(g, "mem_total", x.MemTotal)) ||
      (err = json::GetString(g, "driver", x.Driver)))
    return err;
  return {};
}

base::Error readDiskSpec(const json::Value& d, DiskSpec& x) {
  base::Error err;
  if ((err = json::GetString(d, "name", x.Name)) || (err = json::GetUint(d, "total", x.Total)))
    return err;
  return {};
}

// An element without keys is accepted and gives an empty GPUSample; the round trip of an empty GPU
// sample depends on it.
base::Error readGPUSample(const json::Value& g, GPUSample& x) {
  base::Error err;
  if ((err = json::GetNumber(g, "util", x.Util)) ||
      (err = json::GetUint(g, "mem_used", x.MemUsed)) ||
      (err = json::GetUint(g, "mem_total", x.MemTotal)) ||
      (err = json::GetNumber(g, "temp", x.Temp)) || (err = json::GetNumber(g, "power", x.Power)) ||
      (err = json::GetNumber(g, "fan", x.Fan)))
    return err;
  return {};
}

base::Error readDiskUsage(const json::Value& d, DiskUsage& x) {
  base::Error err;
  if ((err = json::GetString(d, "name", x.Name)) || (err = json::GetUint(d, "used", x.Used)) ||
      (err = json::GetUint(d, "total", x.Total)))
    return err;
  return {};
}

}  // namespace

// A GPU of which only the name is known becomes {"name":"Intel"}.
json::Value ToJSON(const GPUSpec& g) {
  json::Value v = json::Value::object();
  if (!g.Name.empty()) v["name"] = g.Name;
  putOpt(v, "mem_total", g.MemTotal);
  if (!g.Driver.empty()) v["driver"] = g.Driver;
  return v;
}

// Both fields are plain values with no unset state, so a zero is written too: {"C:", 0} gives
// {"name":"C:","total":0}.
json::Value ToJSON(const DiskSpec& d) {
  json::Value v = json::Value::object();
  v["name"] = d.Name;
  v["total"] = d.Total;
  return v;
}

json::Value ToJSON(const DiskUsage& d) {
  json::Value v = json::Value::object();
  v["name"] = d.Name;
  v["used"] = d.Used;
  v["total"] = d.Total;
  return v;
}

// Keys appear in the order they are set here. The tests compare the dumped text, so moving a line
// changes the expected output.
json::Value ToJSON(const Specs& s) {
  json::Value v = json::Value::object();
  if (!s.Hostname.empty()) v["hostname"] = s.Hostname;
  if (!s.OS.empty()) v["os"] = s.OS;
  if (!s.CPU.empty()) v["cpu"] = s.CPU;
  putOpt(v, "cores", s.Cores);
  putOpt(v, "threads", s.Threads);
  putOpt(v, "mem_total", s.MemTotal);
  if (!s.Board.empty()) v["board"] = s.Board;
  if (!s.GPUs.empty()) v["gpus"] = json::ToList(s.GPUs);
  if (!s.Disks.empty()) v["disks"] = json::ToList(s.Disks);
  return v;
}

// A sample without readings becomes {}, which still holds the GPU's place in the list.
json::Value ToJSON(const GPUSample& g) {
  json::Value v = json::Value::object();
  putOpt(v, "util", g.Util);
  putOpt(v, "mem_used", g.MemUsed);
  putOpt(v, "mem_total", g.MemTotal);
  putOpt(v, "temp", g.Temp);
  putOpt(v, "power", g.Power);
  putOpt(v, "fan", g.Fan);
  return v;
}

json::Value ToJSON(const Sample& s) {
  json::Value v = json::Value::object();
  putOpt(v, "cpu", s.CPU);
  putOpt(v, "mem_used", s.MemUsed);
  putOpt(v, "mem_total", s.MemTotal);
  if (!s.GPUs.empty()) v["gpus"] = json::ToList(s.GPUs);
  putOpt(v, "net_down", s.NetDown);
  putOpt(v, "net_up", s.NetUp);
  if (!s.Disks.empty()) v["disks"] = json::ToList(s.Disks);
  putOpt(v, "uptime", s.Uptime);
  return v;
}

base::Error FromJSON(const json::Value& v, Specs& out) {
  if (!v.is_object()) return base::Error("specs: not an object");
  Specs s;
  base::Error e;
  if ((e = json::GetString(v, "hostname", s.Hostname)) || (e = json::GetString(v, "os", s.OS)) ||
      (e = json::GetString(v, "cpu", s.CPU)) || (e = json::GetInt(v, "cores", s.Cores)) ||
      (e = json::GetInt(v, "threads", s.Threads)) ||
      (e = json::GetUint(v, "mem_total", s.MemTotal)) || (e = json::GetString(v, "board", s.Board)))
    return e;
  // The lists come last, so a bad scalar field is reported before a bad element.
  if ((e = readObjects(v, "gpus", s.GPUs, readGPUSpec)) ||
      (e = readObjects(v, "disks", s.Disks, readDiskSpec)))
    return e;
  // Assignment replaces the whole record: a field the JSON lacks does not keep an older value from
  // out.
  out = std::move(s);
  return {};
}

base::Error FromJSON(const json::Value& v, Sample& out) {
  if (!v.is_object()) return base::Error("sample: not an object");
  Sample s;
  base::Error e;
  if ((e = json::GetNumber(v, "cpu", s.CPU)) || (e = json::GetUint(v, "mem_used", s.MemUsed)) ||
      (e = json::GetUint(v, "mem_total", s.MemTotal)) ||
      (e = json::GetNumber(v, "net_down", s.NetDown)) ||
      (e = json::GetNumber(v, "net_up", s.NetUp)) || (e = json::GetUint(v, "uptime", s.Uptime)))
    return e;
  // The key "disks" has another shape here than in Specs: its elements also carry "used", hence
  // the different parser.
  if ((e = readObjects(v, "gpus", s.GPUs, readGPUSample)) ||
      (e = readObjects(v, "disks", s.Disks, readDiskUsage)))
    return e;
  out = std::move(s);
  return {};
}

}  // namespace orvane::measure
