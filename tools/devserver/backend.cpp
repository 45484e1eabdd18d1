/*
 * Answers the HTTP side of the development server: Handle picks a route by path and returns an
 * Outcome, which is a reply, a delay or a closed connection. Procedure calls must carry the key,
 * may first use up an injected fault, and are then checked through Params before they reach
 * records_. Dashboard routes require a loopback caller instead; they also fill the fault queues,
 * which faultsLock_ guards, and can move the clock whose time is passed to the record calls that
 * need it. Broadcasts from either side go out through hub_.
 */
#include "backend.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "base/files.h"
#include "base/json.h"
#include "update/release.h"
#include "web.h"

namespace orvane::devserver {
namespace {

using base::Error;
using base::ErrorKind;
using base::Result;

// The names that rpc and faults accept. A name added here also needs its own branch in rpc, whose
// last else runs commandsFinish for whatever is left over.
constexpr std::string_view kProcedures[] = {"machine_pair_start",
                                            "machine_pair_poll",
                                            "machine_report",
                                            "machine_repos_report",
                                            "machine_game_sessions_report",
                                            "machine_commands_take",
                                            "machine_commands_finish",
                                            "machine_release_latest"};

constexpr const char* kTooDeep = "the body nests more than 512 levels deep";

// Bytes per parameter: a few times the largest record the agent sends (the hosted project's
// functions hold the same bounds).
constexpr size_t kTextBytes = 256;        // device codes, tokens, ids, versions
constexpr size_t kNameBytes = 1'024;      // the proposed name
constexpr size_t kRecordBytes = 65'536;   // specs, samples
constexpr size_t kListBytes = 1'048'576;  // projects, play sessions
constexpr size_t kResultBytes = 262'144;
constexpr size_t kArgsBytes = 16'384;
// The message in addCommand spells this number out, so the two must change together.
constexpr size_t kArgsDepth = 32;
constexpr size_t kKindBytes = 64;

bool knownProcedure(std::string_view name) {
  for (auto p : kProcedures) {
    if (p == name) return true;
  }
  return false;
}

Reply json(int status, const Json& body) { return Reply{status, "application/json", Dump(body)}; }
Reply ok(const Json& body) { return json(200, body); }
Reply fail(int status, std::string_view code, std::string_view message) {
  Json b;
  b["code"] = code;
  b["message"] = message;
  return json(status, b);
}
Reply internal(const Error& e) { return fail(500, "internal", e.Message()); }
// Turns any Error into a 500, so input that deserves a 4xx has to be refused before the record
// call whose result is passed here.
Reply answer(const Result<Json>& r) { return r.ok() ? ok(*r) : internal(r.error()); }

std::string trim(std::string_view s) {
  while (!s.empty() && base::IsASCIISpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && base::IsASCIISpace(s.back())) s.remove_suffix(1);
  return std::string(s);
}

// The code as a person may type it: any case, with or without the hyphen, spaces around.
std::string normalizeCode(std::string_view typed) {
  std::string out;
  for (char c : typed) {
    // Hyphens and spaces are dropped wherever they stand, so " ab-c d" and "ABCD" give the same
    // code.
    if (c == '-' || base::IsASCIISpace(c)) continue;
    out += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  return out;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes form text: '+' becomes a space and %XX a byte. An escape that is cut short or not
// hexadecimal is kept as it stands, so "%41+b%2" gives "A b%2".
std::string urlDecode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && hexValue(s[i + 1]) >= 0 &&
               hexValue(s[i + 2]) >= 0) {
      out += static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// The value of `name` in "a=1&b=2" form text.
std::string formValue(std::string_view form, std::string_view name) {
  // The text is split at '&' and '=' before anything is decoded, so an encoded "%26" or "%3D"
  // stays part of its value. The first matching name wins. A missing name and a name without a
  // value both give an empty string, so callers cannot tell them apart.
  while (!form.empty()) {
    size_t amp = form.find('&');
    std::string_view pair = form.substr(0, amp);
    form = amp == std::string_view::npos ? std::string_view() : form.substr(amp + 1);
    size_t eq = pair.find('=');
    if (urlDecode(pair.substr(0, eq)) == name) {
      return eq == std::string_view::npos ? std::string() : urlDecode(pair.substr(eq + 1));
    }
  }
  return {};
}

// Whole numbers only; 10.0 counts, 10.5 does not.
bool integer(const Json& v, int64_t& out) {
  if (v.is_number_integer()) {
    // A value such as 9223372036854775808 is parsed as unsigned, and reading it as int64_t would
    // turn it negative.
    if (v.is_number_unsigned() && v.get<uint64_t>() > uint64_t(INT64_MAX)) return false;
    out = v.get<int64_t>();
    return true;
  }
  if (v.is_number_float()) {
    double d = v.get<double>();
    if (d != static_cast<double>(static_cast<int64_t>(d)) || d > 9e18 || d < -9e18) return false;
    out = static_cast<int64_t>(d);
    return true;
  }
  return false;
}

// Reads the members of a call's body, keeping the first problem for a 400 answer.
class Params {
 public:
  // The body is held by reference, and the pointers from Object, Array and Any point into it, so
  // it must outlive both. The code goes into the 400 answer: PGRST102 for procedures, bad_request
  // for the dashboard.
  Params(const Json& body, std::string_view code) : b_(body), code_(code) {}

  // Returns an empty string for a missing or wrongly typed value and records the problem. An
  // oversized value is still returned, so callers must look at ok() before they use any result.
  std::string String(const char* key, size_t maxBytes = SIZE_MAX) {
    const Json* v = get(key, true);
    if (v && !v->is_string()) wrong(key, "a string");
    if (!v || !v->is_string()) return std::string();
    std::string out = v->get<std::string>();
    if (out.size() > maxBytes) tooLarge(key);
    return out;
  }
  std::optional<std::string> OptString(const char* key, size_t maxBytes = SIZE_MAX) {
    // Absent and null give nullopt without a problem. Another type gives nullopt as well but
    // records one, so ok() tells the cases apart.
    const Json* v = get(key, false);
    if (v && !v->is_string()) wrong(key, "a string");
    if (!v || !v->is_string()) return std::nullopt;
    if (v->get_ref<const std::string&>().size() > maxBytes) tooLarge(key);
    return v->get<std::string>();
  }
  // A value's size as it is stored and handed out again.
  void Bound(const char* key, const Json* v, size_t maxBytes) {
    if (v && Dump(*v).size() > maxBytes) tooLarge(key);
  }
  bool Bool(const char* key) {
    const Json* v = get(key, true);
    if (v && !v->is_boolean()) wrong(key, "a boolean");
    return v && v->is_boolean() && v->get<bool>();
  }
  const Json* Object(const char* key, bool required = true) {
    return typed(key, required, "an object", &Json::is_object);
  }
  const Json* Array(const char* key) { return typed(key, true, "an array", &Json::is_array); }
  const Json* Any(const char* key, bool required) { return get(key, required); }
  // Both bounds are included. An absent optional value gives nullopt and no problem, which lets
  // callers apply their own default.
  std::optional<int64_t> Int(const char* key, bool required, int64_t lo, int64_t hi) {
    const Json* v = get(key, required);
    if (!v) return std::nullopt;
    int64_t n = 0;
    if (!integer(*v, n) || n < lo || n > hi) {
      wrong(key, "a whole number from " + std::to_string(lo) + " to " + std::to_string(hi));
      return std::nullopt;
    }
    return n;
  }
  void Problem(std::string message) {
    // Only the first message is kept. An empty msg_ is what ok() takes for success, so a problem
    // needs a text that is not empty.
    if (msg_.empty()) msg_ = std::move(message);
  }

  bool ok() const { return msg_.empty(); }
  Reply Fail() const { return fail(400, code_, msg_); }

 private:
  const Json* get(const char* key, bool required) {
    auto it = b_.find(key);
    // JSON null counts as absent: {"p_specs": null} is a missing parameter where it is required
    // and simply not given where it is optional.
    if (it == b_.end() || it->is_null()) {
      if (required) Problem(std::string("missing parameter \"") + key + "\"");
      return nullptr;
    }
    return &*it;
  }
  const Json* typed(const char* key, bool required, const char* what,
                    bool (Json::*is)() const noexcept) {
    const Json* v = get(key, required);
    if (v && !((*v).*is)()) {
      wrong(key, what);
      return nullptr;
    }
    return v;
  }
  void wrong(const char* key, const std::string& what) {
    Problem(std::string("parameter \"") + key + "\" must be " + what);
  }
  void tooLarge(const char* key) { Problem(std::string("parameter \"") + key + "\" is too large"); }

  const Json& b_;
  std::string code_;
  std::string msg_;
};

// The body of an /admin/ call: an object; an empty body reads as {}.
bool adminBody(const Request& r, Json& out, Reply& err) {
  if (r.body.empty()) {
    out = Json::object();
    return true;
  }
  // The depth is measured on the raw text before parsing, so a body nested too deeply is not built
  // into a tree at all.
  if (NestedTooDeep(r.body)) {
    err = fail(400, "bad_request", kTooDeep);
    return false;
  }
  // The last argument turns exceptions off; a syntax error then yields a discarded value, which
  // has to be tested before the body is used.
  out = Json::parse(r.body, nullptr, false);
  if (out.is_discarded() || !out.is_object()) {
    err = fail(400, "bad_request", "the body must be a JSON object");
    return false;
  }
  return true;
}

bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

}  // namespace

namespace {
int64_t realNowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}
}  // namespace

// A movable clock starts at the real time of its construction and then stands still until its
// stored value is changed. Otherwise the stored value is ignored and NowMs reads the system clock
// on each call.
Clock::Clock(bool movable) : movable_(movable), nowMs_(realNowMs()) {}

int64_t Clock::NowMs() const { return movable_ ? nowMs_.load() : realNowMs(); }

std::string QueryParam(std::string_view target, std::string_view name) {
  size_t q = target.find('?');
  if (q == std::string_view::npos) return {};
  return formValue(target.substr(q + 1), name);
}

std::string FormatTime(int64_t unixMs) {
  // Rounds down for times before 1970 too, so the millisecond part stays between 0 and 999. For -1
  // the second is -1 and the remainder 999, giving 1969-12-31T23:59:59.999Z; plain division would
  // give second 0 and a remainder of -1.
  int64_t secs = unixMs >= 0 ? unixMs / 1000 : (unixMs - 999) / 1000;
  int ms = static_cast<int>(unixMs - secs * 1000);
  std::time_t t = static_cast<std::time_t>(secs);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, ms);
  return buf;
}

Backend::Backend(Records& records, Clock& clock, Hub& hub, std::string key, Log log)
    : records_(records), clock_(clock), hub_(hub), key_(std::move(key)), log_(std::move(log)) {}

// Routes on the path without its query. The procedures return early because only they can yield a
// delay or a closed connection; the other routes just fill in a reply. faultDone matters to
// procedures alone. A plain request to the WebSocket address gets 426, as no upgrade is carried
// out here.
Outcome Backend::Handle(const Request& r, bool faultDone) {
  std::string_view target = r.target;
  std::string_view path = target.substr(0, target.find('?'));
  if (startsWith(path, "/rest/v1/rpc/")) return rpc(r, path.substr(13), faultDone);
  Outcome o;
  if (path == "/realtime/v1/api/broadcast") {
    o.reply = realtimeBroadcast(r);
  } else if (path == "/admin" || startsWith(path, "/admin/")) {
    o.reply = admin(r, path);
  } else if (auto file = WebFile(path)) {
    if (!r.loopback) {
      o.reply = fail(403, "forbidden", "this page answers only this machine");
    } else if (r.method != "GET") {
      o.reply = fail(405, "method_not_allowed", "the page's files are read with GET");
    } else {
      o.reply = std::move(*file);
    }
  } else if (startsWith(path, "/releases/")) {
    o.reply = releaseFile(r, path.substr(10));
  } else if (path == "/realtime/v1/websocket") {
    o.reply = fail(426, "upgrade_required", "this address takes a WebSocket connection");
  } else {
    o.reply = fail(404, "not_found", "nothing is at this address");
  }
  return o;
}

// Decides from the path alone, so the answer is the same for a call that Handle goes on to refuse
// for its key, method or body.
bool Backend::UsesRecords(const Request& r) {
  std::string_view target = r.target;
  std::string_view path = target.substr(0, target.find('?'));
  if (startsWith(path, "/rest/v1/rpc/")) return true;
  return path == "/admin/confirm" || path == "/admin/machines" ||
         startsWith(path, "/admin/machines/") || path == "/admin/commands" ||
         startsWith(path, "/admin/commands/") || path == "/admin/remove" ||
         path == "/admin/settings";
}

// Both keys, when sent, must be the one this back end was started with.
bool Backend::keyOK(const Request& r) const {
  // The apikey header is required, while Authorization may be left out. When it is sent, it must
  // be "Bearer ", with that exact case and one space, followed by the same key.
  if (!r.apikey || *r.apikey != key_) return false;
  return !r.authorization || *r.authorization == "Bearer " + key_;
}

// ---- procedures -------------------------------------------------------------------------------

Outcome Backend::rpc(const Request& r, std::string_view name, bool faultDone) {
  Outcome o;
  // Key, method and name are checked before the fault queue, so a call refused for one of these
  // does not use up a fault. The body is checked after it, so a call with a malformed body does.
  if (!keyOK(r)) {
    o.reply = fail(401, "PGRST301", "Invalid API key");
    return o;
  }
  if (r.method != "POST") {
    o.reply = fail(405, "PGRST117", "procedures are called with POST");
    return o;
  }
  if (!knownProcedure(name)) {
    o.reply =
        fail(404, "PGRST202",
             "Could not find the function public." + std::string(name) + " in the schema cache");
    return o;
  }
  // With faultDone set the queue is skipped. A call that was handed back as Delay can thus be
  // passed in again and run, without taking another fault.
  if (!faultDone) {
    std::unique_lock<std::mutex> hold(faultsLock_);
    auto it = faults_.find(name);
    if (it != faults_.end() && !it->second.empty()) {
      // The fault is copied first because the pop destroys the queued one. With a count of 2, the
      // first call leaves 1 in place and the second reaches 0 and removes it, so the next fault in
      // the queue then comes to the front.
      Fault f = it->second.front();
      if (--it->second.front().count <= 0) it->second.pop_front();
      if (f.close) {
        o.kind = Outcome::Kind::Close;
      } else if (f.status) {
        o.reply = Reply{*f.status, f.contentType, f.body};
      } else {
        o.kind = Outcome::Kind::Delay;
        o.delayMs = f.delayMs;
      }
      return o;
    }
  }
  if (NestedTooDeep(r.body)) {
    o.reply = fail(400, "PGRST102", kTooDeep);
    return o;
  }
  Json body = Json::parse(r.body, nullptr, false);
  if (body.is_discarded()) {
    o.reply = fail(400, "PGRST102", "the body is not valid JSON");
    return o;
  }
  if (!body.is_object()) {
    o.reply = fail(400, "PGRST102", "the body must be a JSON object of parameters");
    return o;
  }
  // No unknown name gets this far, so the final else stands for machine_commands_finish. Each
  // handler checks its own parameters and builds its own reply.
  if (name == "machine_pair_start")
    o.reply = pairStart(body);
  else if (name == "machine_pair_poll")
    o.reply = pairPoll(body);
  else if (name == "machine_report")
    o.reply = report(body);
  else if (name == "machine_repos_report")
    o.reply = reposReport(body);
  else if (name == "machine_game_sessions_report")
    o.reply = sessionsReport(body);
  else if (name == "machine_commands_take")
    o.reply = commandsTake(body);
  else if (name == "machine_release_latest")
    o.reply = releaseLatest(body);
  else
    o.reply = commandsFinish(body);
  return o;
}

// The procedure handlers share this shape: read and bound every parameter, return the first
// problem if there is one, and only then call records_. Passing ok() proves that a required
// pointer such as specs is not null, so it must not be dereferenced earlier.
Reply Backend::pairStart(const Json& body) {
  Params p(body, "PGRST102");
  std::string device = p.String("p_device_code", kTextBytes);
  std::string name = p.String("p_name", kNameBytes);
  const Json* specs = p.Object("p_specs");
  p.Bound("p_specs", specs, kRecordBytes);
  std::string version = p.String("p_agent_version", kTextBytes);
  if (p.ok() && device.empty()) p.Problem("parameter \"p_device_code\" must not be empty");
  if (!p.ok()) return p.Fail();
  return answer(records_.PairStart(clock_.NowMs(), device, name, *specs, version));
}

Reply Backend::pairPoll(const Json& body) {
  Params p(body, "PGRST102");
  std::string device = p.String("p_device_code", kTextBytes);
  if (!p.ok()) return p.Fail();
  return answer(records_.PairPoll(clock_.NowMs(), device));
}

// The fallback is used both when the setting was never stored and when reading it fails.
int64_t Backend::setting(const char* name, int64_t fallback) {
  auto v = records_.Setting(name);
  return v.ok() && *v ? **v : fallback;
}

Reply Backend::report(const Json& body) {
  Params p(body, "PGRST102");
  std::string token = p.String("p_token", kTextBytes);
  const Json* sample = p.Object("p_sample");
  p.Bound("p_sample", sample, kRecordBytes);
  const Json* specs = p.Object("p_specs", false);
  p.Bound("p_specs", specs, kRecordBytes);
  std::optional<std::string> version = p.OptString("p_agent_version", kTextBytes);
  if (!p.ok()) return p.Fail();
  // An empty version counts as not sent, so Report gets nullopt for it. The specs pointer may
  // likewise be null here, since that parameter is optional.
  if (version && version->empty()) version.reset();
  return answer(records_.Report(clock_.NowMs(), token, *sample, specs, version));
}

Reply Backend::reposReport(const Json& body) {
  Params p(body, "PGRST102");
  std::string token = p.String("p_token", kTextBytes);
  const Json* repos = p.Array("p_repos");
  p.Bound("p_repos", repos, kListBytes);
  if (!p.ok()) return p.Fail();
  return answer(records_.ReposReport(clock_.NowMs(), token, *repos));
}

Reply Backend::sessionsReport(const Json& body) {
  Params p(body, "PGRST102");
  std::string token = p.String("p_token", kTextBytes);
  const Json* sessions = p.Array("p_sessions");
  p.Bound("p_sessions", sessions, kListBytes);
  // One bad element refuses the whole list before anything is stored; an empty list passes. The
  // tests run from left to right, so id is dereferenced only once the element is known to be an
  // object that has the member.
  if (sessions && p.ok()) {
    for (const Json& s : *sessions) {
      auto id = s.is_object() ? s.find("id") : s.end();
      if (!s.is_object() || id == s.end() || !id->is_string() || id->get<std::string>().empty()) {
        p.Problem("every element of \"p_sessions\" must be an object with a string \"id\"");
        break;
      }
    }
  }
  if (!p.ok()) return p.Fail();
  return answer(records_.SessionsReport(clock_.NowMs(), token, *sessions));
}

Reply Backend::commandsTake(const Json& body) {
  Params p(body, "PGRST102");
  std::string token = p.String("p_token", kTextBytes);
  if (!p.ok()) return p.Fail();
  return answer(records_.CommandsTake(clock_.NowMs(), token));
}

Reply Backend::commandsFinish(const Json& body) {
  Params p(body, "PGRST102");
  std::string token = p.String("p_token", kTextBytes);
  std::string id = p.String("p_id", kTextBytes);
  // Bool gives false for a missing value as well as for a real false, so okay means nothing until
  // p.ok() has been checked.
  bool okay = p.Bool("p_ok");
  const Json* result = p.Object("p_result");
  p.Bound("p_result", result, kResultBytes);
  if (!p.ok()) return p.Fail();
  return answer(records_.CommandsFinish(clock_.NowMs(), token, id, okay, *result));
}

Reply Backend::releaseLatest(const Json& body) {
  Params p(body, "PGRST102");
  std::string token = p.String("p_token", kTextBytes);
  std::string platform = p.String("p_platform", kTextBytes);
  std::string version = p.String("p_version", kTextBytes);
  if (!p.ok()) return p.Fail();
  // The version is tested before the store is asked, so a text that does not parse gets a 400 and
  // not the 500 of a failed call.
  if (!update::ParseVersion(version))
    return fail(400, "22023", "parameter \"p_version\" is not a version");
  return answer(records_.ReleaseLatest(clock_.NowMs(), token, platform, version));
}

// ---- realtime's REST side ---------------------------------------------------------------------

// What the official client sends when a channel is not joined:
// {"messages": [{"topic", "event", "payload", "private"}]}, the topic without "realtime:".
Reply Backend::realtimeBroadcast(const Request& r) {
  if (!keyOK(r)) return fail(401, "PGRST301", "Invalid API key");
  if (r.method != "POST") return fail(405, "method_not_allowed", "broadcasts are sent with POST");
  Json body;
  Reply err;
  // adminBody would read an empty body as {}, so emptiness is tested first and has its own
  // message. err is filled only when adminBody itself refused the body.
  if (r.body.empty() || !adminBody(r, body, err)) {
    return r.body.empty() ? fail(400, "bad_request", "the body must be a JSON object") : err;
  }
  auto messages = body.find("messages");
  if (messages == body.end() || !messages->is_array() || messages->empty()) {
    return fail(400, "bad_request", "\"messages\" must be a non-empty array");
  }
  // Every message is checked before any is sent, so a bad one sends none.
  for (const Json& m : *messages) {
    // Members are looked up only in objects; for other values end() stands in, and the condition
    // below stops before it would be dereferenced.
    auto topic = m.is_object() ? m.find("topic") : m.end();
    auto event = m.is_object() ? m.find("event") : m.end();
    if (!m.is_object() || topic == m.end() || !topic->is_string() ||
        topic->get<std::string>().empty() || event == m.end() || !event->is_string() ||
        event->get<std::string>().empty()) {
      return fail(400, "bad_request", "every message needs a string \"topic\" and \"event\"");
    }
  }
  for (const Json& m : *messages) {
    // The topic "x" reaches the hub as "realtime:x", the same form that the dashboard's broadcast
    // uses. A missing payload is sent as {}, but an explicit null is passed on as null.
    auto payload = m.find("payload");
    hub_.Broadcast("realtime:" + m["topic"].get<std::string>(), m["event"].get<std::string>(),
                   payload == m.end() ? Json::object() : *payload);
  }
  return Reply{202, "text/plain", ""};
}

// ---- the dashboard's side ---------------------------------------------------------------------

Reply Backend::admin(const Request& r, std::string_view path) {
  if (!r.loopback) return fail(403, "forbidden", "the dashboard routes answer only this machine");
  // HEAD gets past the content type check below but sets neither flag, so the known routes answer
  // it with 405.
  const bool get = r.method == "GET";
  const bool post = r.method == "POST";
  // A cross-site form or simple request cannot send this type, and a preflight for it gets no
  // approval here, so another site cannot change anything through a browser on this machine.
  if (!get && r.method != "HEAD" && !(r.contentType && IsJSONContentType(*r.contentType))) {
    return fail(415, "unsupported_media_type", "this route takes Content-Type: application/json");
  }
  Json body;
  Reply err;
  // Returns true with body filled, or false with err filled. The routes below depend on this when
  // they choose between their handler and err.
  auto needBody = [&] { return adminBody(r, body, err); };
  auto wrongMethod = [] {
    return fail(405, "method_not_allowed", "this route takes another method");
  };

  if (path == "/admin/confirm") {
    if (!post) return wrongMethod();
    return needBody() ? confirm(body) : err;
  }
  if (path == "/admin/machines") return get ? machines() : wrongMethod();
  if (startsWith(path, "/admin/machines/")) {
    // For "/admin/machines/m1/samples" the remainder is "m1/samples", which splits into the id
    // "m1" and "/samples". Any other ending falls through to the 404 at the end.
    std::string_view rest = path.substr(16);
    size_t slash = rest.find('/');
    if (slash != std::string_view::npos && rest.substr(slash) == "/samples") {
      return get ? samples(std::string(rest.substr(0, slash))) : wrongMethod();
    }
  }
  if (path == "/admin/commands") {
    if (!post) return wrongMethod();
    return needBody() ? addCommand(body) : err;
  }
  if (startsWith(path, "/admin/commands/") && path.size() > 16) {
    return get ? command(std::string(path.substr(16))) : wrongMethod();
  }
  if (path == "/admin/broadcast") {
    if (!post) return wrongMethod();
    return needBody() ? broadcast(body) : err;
  }
  if (path == "/admin/remove") {
    if (!post) return wrongMethod();
    return needBody() ? remove(body) : err;
  }
  if (path == "/admin/faults") {
    if (!post) return wrongMethod();
    return needBody() ? faults(body) : err;
  }
  if (path == "/admin/realtime") {
    // The page joins live channels as the agent does, with the publishable key.
    if (!get) return wrongMethod();
    return ok(Json{{"apikey", key_}, {"path", "/realtime/v1/websocket"}, {"vsn", "1.0.0"}});
  }
  if (path == "/admin/realtime/drop") {
    if (!post) return wrongMethod();
    Json a;
    a["closed"] = hub_.DropAll();
    return ok(a);
  }
  if (path == "/admin/releases") {
    if (!post) return wrongMethod();
    return needBody() ? publish(body) : err;
  }
  if (path == "/admin/settings") {
    if (get) return settings(nullptr);
    if (!post) return wrongMethod();
    return needBody() ? settings(&body) : err;
  }
  // With a clock that cannot be moved this route does not exist, so a request for it ends in the
  // 404 below and not in a 405.
  if (path == "/admin/clock" && clock_.Movable()) {
    if (!post) return wrongMethod();
    return needBody() ? clock(body) : err;
  }
  return fail(404, "not_found", "no such dashboard route");
}

Reply Backend::publish(const Json& body) {
  // A record that cannot be read or fails its field checks is the caller's error and gets 400; a
  // failure to store it gets 500. An Error tests true when it holds a failure.
  auto r = update::FromJSON(body);
  if (!r.ok()) return fail(400, "bad_request", r.error().Message());
  if (Error e = update::CheckFields(*r)) return fail(400, "bad_request", e.Message());
  // Only the record's own fields are kept, in their order.
  Json record = Parse(base::json::Dump(update::ToJSON(*r)));
  if (Error e = records_.PublishRelease(clock_.NowMs(), record)) return internal(e);
  Json a;
  a["platform"] = r->Platform;
  a["version"] = r->Version;
  return ok(a);
}

Reply Backend::releaseFile(const Request& r, std::string_view name) {
  // With no folder set, every name gets this 404, before the method or the name is looked at.
  if (releases_.empty()) return fail(404, "not_found", "no release folder is served");
  if (r.method != "GET") return fail(405, "method_not_allowed", "release files are read with GET");
  // One plain file name: nothing outside the folder can be named.
  if (name.empty() || name.size() > 255 || name[0] == '.' ||
      name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._-") !=
          std::string_view::npos)
    return fail(404, "not_found", "no such release file");
  // The whole file is read into memory, with kMaxReleaseFile as the limit. Any failure to read it
  // is answered as a missing file, without giving the reason.
  auto data = base::ReadFile(base::JoinPath(releases_, std::string(name)), kMaxReleaseFile);
  if (!data.ok()) return fail(404, "not_found", "no such release file");
  return Reply{200, "application/octet-stream", std::move(*data)};
}

// A code made up only of hyphens and spaces returns a default Confirmation without asking
// records_. The name is trimmed on the way. Only an actual link is logged, and log_ is tested
// first because it may be unset.
Result<Confirmation> Backend::confirmCode(std::string_view typed, std::string_view name) {
  const std::string code = normalizeCode(typed);
  if (code.empty()) return Confirmation{};
  auto c = records_.Confirm(clock_.NowMs(), code, trim(name));
  if (c.ok() && c->outcome == ConfirmOutcome::Linked && log_) {
    log_("linked machine " + c->machineId);
  }
  return c;
}

Reply Backend::confirm(const Json& body) {
  Params p(body, "bad_request");
  std::string code = p.String("user_code");
  std::optional<std::string> name = p.OptString("name");
  if (!p.ok()) return p.Fail();
  auto c = confirmCode(code, name.value_or(""));
  if (!c.ok()) return internal(c.error());
  switch (c->outcome) {
    case ConfirmOutcome::Linked:
      break;
    case ConfirmOutcome::TooManyAttempts:
      return fail(429, "too_many_attempts",
                  "too many wrong codes were typed; wait ten minutes, then try again");
    case ConfirmOutcome::NotFound:
      return fail(404, "not_found", "no machine is waiting for this code, or it has expired");
  }
  Json a;
  a["machine_id"] = c->machineId;
  return ok(a);
}

Reply Backend::machines() { return answer(records_.Machines(clock_.NowMs())); }

Reply Backend::samples(const std::string& id) {
  auto list = records_.Samples(id);
  if (!list.ok()) return internal(list.error());
  // The result has two layers: an Error means the store failed and gives 500, while an empty
  // optional means the id is unknown and gives 404. addCommand and command follow the same
  // pattern.
  if (!*list) return fail(404, "not_found", "no such machine");
  return ok(**list);
}

Reply Backend::addCommand(const Json& body) {
  Params p(body, "bad_request");
  std::string machine = p.String("machine_id");
  std::string kind = p.String("kind", kKindBytes);
  // The agent reads the arguments as one flat object; they reach it inside its answer.
  const Json* args = p.Object("args", false);
  p.Bound("args", args, kArgsBytes);
  // This second, stricter limit applies to the arguments alone. It runs only when no problem has
  // been found, so arguments already refused as too large are not serialised again.
  if (p.ok() && args && NestedTooDeep(Dump(*args), kArgsDepth)) {
    p.Problem("parameter \"args\" nests more than 32 levels deep");
  }
  if (p.ok() && kind.empty()) p.Problem("\"kind\" must not be empty");
  if (!p.ok()) return p.Fail();
  auto id = records_.AddCommand(clock_.NowMs(), machine, kind, args ? *args : Json::object());
  if (!id.ok()) return internal(id.error());
  if (!*id) return fail(404, "not_found", "no such machine");
  Json a;
  a["id"] = **id;
  return ok(a);
}

Reply Backend::command(const std::string& id) {
  auto c = records_.CommandState(clock_.NowMs(), id);
  if (!c.ok()) return internal(c.error());
  if (!*c) return fail(404, "not_found", "no such command");
  return ok(**c);
}

Reply Backend::broadcast(const Json& body) {
  Params p(body, "bad_request");
  std::string channel = p.String("channel");
  std::string event = p.String("event");
  // The payload may be any JSON value. Null counts as absent here and is sent as {}, unlike in
  // realtimeBroadcast.
  const Json* payload = p.Any("payload", false);
  if (p.ok() && (channel.empty() || event.empty()))
    p.Problem("\"channel\" and \"event\" must not be empty");
  if (!p.ok()) return p.Fail();
  Json a;
  a["delivered"] =
      hub_.Broadcast("realtime:" + channel, event, payload ? *payload : Json::object());
  return ok(a);
}

Reply Backend::remove(const Json& body) {
  Params p(body, "bad_request");
  std::string id = p.String("machine_id");
  if (!p.ok()) return p.Fail();
  auto gone = records_.Remove(id);
  if (!gone.ok()) return internal(gone.error());
  if (!*gone) return fail(404, "not_found", "no such machine");
  if (log_) log_("removed machine " + id);
  Json a;
  a["machine_id"] = id;
  return ok(a);
}

// Queues a fault that rpc will use up on later calls of the named procedure. Faults for one
// procedure are served in the order they were added, each for count calls, or once when no count
// is given.
Reply Backend::faults(const Json& body) {
  Params p(body, "bad_request");
  std::string procedure = p.String("procedure");
  std::optional<int64_t> count = p.Int("count", false, 1, 1'000'000);
  std::optional<int64_t> status = p.Int("status", false, 100, 599);
  std::optional<int64_t> delay = p.Int("delay_ms", false, 0, 600'000);
  const Json* close = p.Any("close", false);
  const Json* faultBody = p.Any("body", false);
  // False is refused rather than ignored, so the check below can count close as given whenever it
  // is present. A delay_ms of 0 also counts as given.
  if (close && !(close->is_boolean() && close->get<bool>())) p.Problem("\"close\" must be true");
  if (p.ok() && !knownProcedure(procedure))
    p.Problem("\"procedure\" must name one of the seven procedures");
  if (p.ok() && (int(status.has_value()) + int(delay.has_value()) + int(close != nullptr)) != 1) {
    p.Problem("give exactly one of \"status\", \"delay_ms\" and \"close\"");
  }
  if (p.ok() && faultBody && !status) p.Problem("\"body\" goes with \"status\"");
  if (!p.ok()) return p.Fail();
  Fault f;
  f.count = static_cast<int>(count.value_or(1));
  if (status) {
    f.status = static_cast<int>(*status);
    if (!faultBody) {
      f.body = Dump(Json{{"code", "injected"}, {"message", "injected fault"}});
    } else if (faultBody->is_string()) {
      // A text body goes out as it is, so tests can send answers that are not JSON.
      f.body = faultBody->get<std::string>();
      f.contentType = "text/plain";
    } else {
      f.body = Dump(*faultBody);
    }
  }
  if (delay) f.delayMs = *delay;
  f.close = close != nullptr;
  {
    // rpc reads and pops these queues under the same lock. The fault is built completely
    // beforehand, so the lock is held only for the insertion.
    std::lock_guard<std::mutex> hold(faultsLock_);
    faults_[procedure].push_back(std::move(f));
  }
  Json a;
  a["procedure"] = procedure;
  a["count"] = count.value_or(1);
  return ok(a);
}

Reply Backend::settings(const Json* body) {
  if (body) {
    Params p(*body, "bad_request");
    const char* names[] = {kReportInterval, kReposInterval, kCommandsInterval};
    std::optional<int64_t> values[3];
    // All three values are read and checked before the first is stored, so a number out of range
    // changes no setting. Names that are left out keep their stored value.
    for (int i = 0; i < 3; ++i) values[i] = p.Int(names[i], false, 0, 86400);
    if (!p.ok()) return p.Fail();
    for (int i = 0; i < 3; ++i) {
      if (values[i]) {
        if (Error e = records_.SetSetting(names[i], *values[i])) return internal(e);
      }
    }
  }
  Json a;
  // Values are read back from the store, so the answer to a change has the same form as a plain
  // read and shows the defaults for whatever is not set.
  a[kReportInterval] = setting(kReportInterval, kReportDefault);
  a[kReposInterval] = setting(kReposInterval, kReposDefault);
  a[kCommandsInterval] = setting(kCommandsInterval, kCommandsDefault);
  return ok(a);
}

Reply Backend::clock(const Json& body) {
  Params p(body, "bad_request");
  // The limit is ten years of 365 days, 315360000000 ms. This does not fit in 32 bits, so the
  // product starts from an int64_t. The lower bound of 0 means that time cannot be moved backwards
  // through this route.
  std::optional<int64_t> ms = p.Int("advance_ms", true, 0, int64_t{10} * 365 * 86'400'000);
  if (!p.ok()) return p.Fail();
  clock_.Advance(*ms);
  Json a;
  a["now"] = FormatTime(clock_.NowMs());
  return ok(a);
}

}  // namespace orvane::devserver
