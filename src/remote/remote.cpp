/*
 * Carries out the commands sent from the dashboard and reports what this machine can do. Handle
 * receives a kind and its raw JSON arguments, notes what was asked, lets handle check and run it,
 * and writes the outcome to the history. handle refuses everything while remote control is off,
 * then picks the branch for the kind; done turns system errors into failure codes. Power actions
 * are only prepared here and run later through the result's After. The session and the time of the
 * last input log line are guarded by mu.
 */
#include "remote/remote.h"

#include <algorithm>
#include <set>

#include <nlohmann/json.hpp>

#include "games/lower.h"
#include "remote/remote_internal.h"

namespace orvane::remote {

namespace json = base::json;
using Data = std::map<std::string, json::Value>;

namespace {

base::Error fail(const std::string& code, std::string message) {
  return FailureError(Failure{code, std::move(message)});
}

// One set of fields serves all kinds. level is optional so that a missing level differs from 0.
struct commandArgs {
  std::string action;
  std::optional<double> level;
  std::string id;
  std::string mac;
  std::string broadcast;
};

// Empty arguments and a JSON null read as an object without keys.
base::Error readArgs(const std::string& raw, commandArgs& a) {
  if (raw.empty()) return {};
  auto v = json::Parse(raw);
  if (!v) return v.error();
  if (v->is_null()) return {};
  if (!v->is_object()) return base::Error("not an object");
  // The first bad field ends the reading and may leave the struct partly filled, so callers must
  // not use it after an error.
  if (auto e = json::GetString(*v, "action", a.action)) return e;
  if (auto e = json::GetNumber(*v, "level", a.level)) return e;
  if (auto e = json::GetString(*v, "id", a.id)) return e;
  if (auto e = json::GetString(*v, "mac", a.mac)) return e;
  if (auto e = json::GetString(*v, "broadcast", a.broadcast)) return e;
  return {};
}

bool oneOf(const std::string& s, std::initializer_list<const char*> names) {
  return std::any_of(names.begin(), names.end(), [&](const char* n) { return s == n; });
}

// What the person at the PC reads before a power action.
std::string powerNotice(const std::string& action) {
  // Any other word would read as locking; handle lets only these four actions through.
  const char* what = action == "shutdown"  ? "shutting down this PC"
                     : action == "restart" ? "restarting this PC"
                     : action == "sleep"   ? "putting this PC to sleep"
                                           : "locking this PC";
  return std::string("Orvane: ") + what + ", as asked from your dashboard.";
}

// Text from the dashboard or the system on a history line, bounded; the logger escapes line
// breaks, so no line can be forged.
std::string bounded(std::string s, size_t max) { return cutUTF8(std::move(s), max); }

}  // namespace

// Hooks left empty get working defaults, so later code can call them unchecked. History, Notice
// and Steam may stay empty and are tested before use; File and System must be given.
Remote::Remote(Options opts) : o(std::move(opts)), alive_(std::make_shared<gate>()) {
  if (!o.Log) o.Log = std::make_shared<base::Logger>(nullptr);
  if (!o.Now) o.Now = [] { return std::chrono::steady_clock::now(); };
  if (!o.WallNow) o.WallNow = [] { return std::chrono::system_clock::now(); };
  if (!o.Sleep)
    o.Sleep = [](const base::Context& ctx, std::chrono::nanoseconds d) {
      return base::SleepFor(ctx, d);
    };
  if (!o.Wake) o.Wake = [](const MAC& m, std::string_view b) { return Wake(m, b); };
  if (!o.LocalNet) o.LocalNet = [] { return LocalNet(); };
  alive_->r = this;
}

Remote::~Remote() {
  Close();
  std::lock_guard lk(alive_->mu);  // waits for a callback that is running
  alive_->r = nullptr;
}

std::shared_ptr<Remote> New(Options o) { return std::make_shared<Remote>(std::move(o)); }

void Remote::Close() {
  endSession("Orvane Agent is stopping");
  tasks_.Wait();
}

// More than a getter: finding the switch off also ends a running session. handle calls it first,
// so a command that arrives after the switch-off has this effect too.
bool Remote::Enabled() {
  bool on = o.File->Enabled();
  if (!on) endSession("remote control was turned off");
  return on;
}

std::pair<Info, std::optional<NetInfo>> Remote::Describe() {
  auto s = o.File->Load();
  Info i;
  // Settings that cannot be loaded count as off. The capabilities are reported either way, the
  // network details only when on.
  i.Enabled = s.ok() && s->Enabled;
  i.Caps = o.System->Caps();
  if (!i.Enabled) return {i, std::nullopt};
  return {i, o.LocalNet()};
}

// A session past its time counts as inactive even while it is still held.
bool Remote::SessionActive() {
  SteadyTime now = o.Now();
  std::lock_guard lk(mu);
  return session && !session->Expired(now);
}

// Only a success keeps data. A missing feature and a missing permission are each recognised by a
// sentinel error or by the error's kind; anything else becomes the general failed code.
base::Result<remote::Result> Remote::done(const base::Error& err, Data data) {
  if (!err) return remote::Result{std::move(data), nullptr};
  if (err.Is(errUnavailable()) || err.Is(base::ErrorKind::Unavailable))
    return fail(CodeUnsupported, err.Message());
  if (err.Is(errNoPermission()) || err.Is(base::ErrorKind::NoPermission))
    return fail(CodeNeedsPermission, err.Message());
  return fail(CodeFailed, err.Message());
}

void Remote::inputFailed(const base::Error& err) {
  SteadyTime now = o.Now();
  {
    std::lock_guard lk(mu);
    // Suppressed events do not move the stored time, so a steady stream still logs about once a
    // minute: failures at 0, 30 and 61 s give lines at 0 and 61.
    if (inputLogged && now - *inputLogged < std::chrono::seconds(60)) return;
    inputLogged = now;
  }
  logf("remote: a mouse or keyboard event failed: {}", err.Message());
}

// Built afresh on each call, in order of precedence: configured entries, Moonlight, then Steam
// games. add drops an ID that is already taken, so the earlier entry wins, and everything past
// kMaxApps.
std::vector<App> Remote::apps() {
  std::vector<App> list;
  std::set<std::string> taken;
  auto add = [&](App a) {
    if (list.size() >= kMaxApps || taken.count(a.ID)) return;
    taken.insert(a.ID);
    list.push_back(std::move(a));
  };
  if (auto s = o.File->Load()) {
    for (const auto& e : s->Apps) add(App{e.ID(), e.Name, "app", e.Path, e.Args});
  }
  for (const auto& p : moonlightPaths()) {
    if (o.System->Exists(p)) {
      add(App{"moonlight", "Moonlight", "stream", p, {}});
      break;
    }
  }
  if (o.Steam) {
    // Sorted by the names' lower case, which must reach beyond ASCII: "атом" before "Метро".
    std::vector<std::pair<std::string, SteamGame>> sorted;
    // The key is ready before g is moved from: std::move is only a cast, and the pair is built
    // inside emplace_back.
    for (auto& g : o.Steam()) sorted.emplace_back(games::ToLower(g.Name), std::move(g));
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [_, g] : sorted) {
      if (g.AppID <= 0 || g.Name.empty()) continue;
      std::string id = std::to_string(g.AppID);
      add(App{
          "steam:" + id, cutUTF8(g.Name, kMaxNameBytes), "game", "steam://rungameid/" + id, {}});
    }
  }
  return list;
}

// A launch can only name something the current list holds; an entry cut off by the limit is not
// found either.
std::optional<App> Remote::findApp(const std::string& id) {
  if (id.empty()) return std::nullopt;
  for (auto& a : apps()) {
    if (a.ID == id) return std::move(a);
  }
  return std::nullopt;
}

// Gives 0 for no session. Expiry is not looked at, unlike in SessionActive.
uint64_t Remote::LiveSession() {
  std::lock_guard lk(mu);
  return session ? sessionNumber_ : 0;
}

void Remote::history(const std::string& text) {
  if (o.History) o.History->Print(text);
}

base::Result<remote::Result> Remote::Handle(const base::Context& ctx, const std::string& kind,
                                            const std::string& raw) {
  // What was asked, for the history, also when the command is refused before it is looked at.
  std::string detail;
  if (commandArgs a; !readArgs(raw, a)) {
    if (kind == "media" || kind == "power") detail = a.action;
    // The level is noted as asked, before rounding: 40.5 appears here although 41 gets set.
    if (kind == "media" && a.action == "set_volume" && a.level)
      detail += fmt::format(" {}", *a.level);
    if (kind == "launch") detail = a.id;
    if (kind == "wake") detail = a.mac;
  }
  // handle may replace detail: a launch that finds its entry puts the name there. An unknown
  // steam:12 is therefore noted by its ID, a known one by its name.
  auto r = handle(ctx, kind, raw, detail);
  std::string what = bounded(kind, 40) + (detail.empty() ? "" : " " + bounded(detail, 120));
  if (r.ok()) {
    history(what + ": done");
  } else {
    const Failure* f = r.error().As<Failure>();
    history(what + ": not done (" +
            bounded(f ? f->Code + ": " + f->Message : r.error().Message(), 300) + ")");
  }
  return r;
}

base::Result<remote::Result> Remote::handle(const base::Context& ctx, const std::string& kind,
                                            const std::string& raw, std::string& detail) {
  if (!Enabled()) return fail(CodeRemoteDisabled, "remote control is turned off on this machine");
  commandArgs a;
  // Unreadable arguments are refused before the kind is looked at, even for kinds that take none.
  if (readArgs(raw, a)) return fail(CodeBadArgs, "the command's arguments cannot be read");

  if (kind == "remote_session_stop") {
    endSession("ended from Orvane");
    return remote::Result{};
  }
  if (kind == "remote_session_start") return startSession(ctx);
  if (kind == "apps_list") {
    json::Value list = json::Value::array();
    for (const auto& app : apps()) {
      json::Value x = json::Value::object();
      x["id"] = app.ID;
      x["name"] = app.Name;
      x["kind"] = app.Kind;
      list.push_back(std::move(x));
    }
    return remote::Result{Data{{"apps", std::move(list)}}, nullptr};
  }
  if (kind == "media") {
    if (a.action == "set_volume") {
      // Written as a negated range so that NaN, which fails both comparisons, is refused too.
      if (!a.level || !(*a.level >= 0 && *a.level <= 100))
        return fail(CodeBadArgs, "the volume is a number from 0 to 100");
      // Rounds to the nearest whole number: 49.5 gives 50, 49.4 gives 49. Adding a half and
      // truncating is enough because the check above has ruled out negatives.
      int level = int(*a.level + 0.5);
      return done(o.System->SetVolume(level), Data{{"action", a.action}, {"level", level}});
    }
    if (!oneOf(a.action, {"play_pause", "next", "previous", "volume_up", "volume_down", "mute"}))
      return fail(CodeBadArgs, "unknown media action");
    return done(o.System->Media(a.action), Data{{"action", a.action}});
  }
  if (kind == "power") {
    if (!oneOf(a.action, {"shutdown", "restart", "sleep", "lock"}))
      return fail(CodeBadArgs, "unknown power action");
    if (!o.System->Caps().Power)
      return fail(CodeUnsupported, "power commands are not available on this system");
    logf("remote: {} asked from Orvane", a.action);
    // The dashboard hears the answer before the PC goes away.
    auto sys = o.System;
    auto log = o.Log;
    auto sleep = o.Sleep;
    auto notice = o.Notice;
    auto hist = o.History;
    std::string action = a.action;
    return remote::Result{
        Data{{"action", a.action}}, [sys, log, sleep, notice, hist, action] {
          // Told first, while the PC still answers; the action keeps its second.
          if (notice) notice(powerNotice(action));
          (void)sleep(base::Context::Background(), std::chrono::seconds(1));
          // The answer is already out, so a failure here can reach only the log and the history,
          // where Handle has noted the command as done.
          if (auto e = sys->Power(action)) {
            log->Printf("remote: {} failed: {}", action, e.Message());
            if (hist) hist->Print("power " + action + " failed: " + bounded(e.Message(), 300));
          }
        }};
  }
  if (kind == "launch") {
    auto app = findApp(a.id);
    if (!app) return fail(CodeUnknownApp, "that entry is not in this machine's list");
    detail = app->Name;
    logf("remote: starting {}", app->Name);
    if (o.Notice) o.Notice("Orvane: starting " + app->Name + ", as asked from your dashboard.");
    return done(o.System->Open(app->target, app->args), Data{{"id", app->ID}, {"name", app->Name}});
  }
  if (kind == "wake") {
    auto mac = ParseMAC(a.mac);
    if (!mac)
      return fail(CodeBadArgs, "the address of the machine to wake is not a network card address");
    auto n = o.Wake(*mac, a.broadcast);
    if (!n) return fail(CodeFailed, n.error().Message());
    logf("remote: sent {} wake-up packets for {}", *n, FormatMAC(*mac));
    // The count says how many packets went out, not that the machine woke; nothing answers a
    // wake-up packet.
    return remote::Result{Data{{"packets", *n}}, nullptr};
  }
  return fail(CodeUnsupported, "this version of Orvane Agent does not know that command");
}

}  // namespace orvane::remote
