// The remote controller: carries out the dashboard's commands and live input sessions, always
// after checking the user's permission in remote.json.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/json.h"
#include "base/logger.h"
#include "base/result.h"
#include "base/task_group.h"
#include "base/time.h"
#include "remote/listener.h"
#include "remote/records.h"
#include "remote/session_internal.h"
#include "remote/settings.h"
#include "remote/system.h"
#include "remote/wol.h"

namespace orvane::remote {

struct SteamGame {
  int64_t AppID = 0;
  std::string Name;
};

// One program the dashboard may start; only ID, Name and Kind are sent.
struct App {
  std::string ID;
  std::string Name;
  std::string Kind;  // "app", "stream" or "game"
  std::string target;
  std::vector<std::string> args;
};

inline constexpr size_t kMaxApps = 400;

using SleepFunc = std::function<base::Error(const base::Context&, std::chrono::nanoseconds)>;

struct Options {
  std::shared_ptr<remote::File> File;             // required
  std::shared_ptr<remote::System> System;         // required
  std::shared_ptr<remote::Listener> Listener;     // absent: no live sessions
  std::function<std::vector<SteamGame>()> Steam;  // absent: no games in the app list
  std::shared_ptr<base::Logger> Log;              // absent: lines are dropped
  std::function<SteadyTime()> Now;                // absent: the steady clock
  std::function<base::SysTime()> WallNow;  // for times written down; absent: the system clock
  std::function<void()> OnPoke;            // a live message asked for commands now
  // For the person at the PC, all optional. Notice: a short text shown before a power action and
  // when a program starts; it must return at once, as it never delays the action. OnSession:
  // called after a live session opened or ended. History: one line per command and per session.
  std::function<void(const std::string&)> Notice;
  std::function<void()> OnSession;
  std::shared_ptr<base::Logger> History;
  // Replaceable for tests; absent: the real ones.
  SleepFunc Sleep;
  std::function<base::Result<int>(const MAC&, std::string_view)> Wake;
  std::function<std::optional<NetInfo>()> LocalNet;
};

class Remote {
 public:
  explicit Remote(Options o);
  ~Remote();
  Remote(const Remote&) = delete;
  Remote& operator=(const Remote&) = delete;

  // args: the command's raw JSON; empty or null means no arguments.
  base::Result<remote::Result> Handle(const base::Context& ctx, const std::string& kind,
                                      const std::string& args);
  // The permission now; when it is off, an open live session ends.
  bool Enabled();
  std::pair<Info, std::optional<NetInfo>> Describe();
  bool SessionActive();
  // The open live session's number in this run (1 for the first), 0 when none is open.
  uint64_t LiveSession();
  // Ends any live session and waits for its tasks.
  void Close();
  // Ends the open live session, if any; the reason goes to the log and the history.
  void EndSession(const std::string& reason) { endSession(reason); }

 private:
  friend struct testPeer;
  std::vector<App> apps();
  std::optional<App> findApp(const std::string& id);
  base::Result<remote::Result> done(const base::Error& err,
                                    std::map<std::string, base::json::Value> data);
  void inputFailed(const base::Error& err);
  base::Result<remote::Result> startSession(const base::Context& ctx);
  void watch(const base::Context& ctx, const std::shared_ptr<Session>& s);
  // Ends the open session; with `only`, just when that one is still the open one.
  void endSession(const std::string& reason, const Session* only = nullptr);
  void receive(const std::shared_ptr<Session>& s, const std::string& event,
               const std::string& payload);
  // Carries out a batch; true when it asked for a poke.
  bool apply(std::string_view m);

  template <class... A>
  void logf(fmt::format_string<A...> f, A&&... args) {
    o.Log->Printf(f, std::forward<A>(args)...);
  }
  base::Result<remote::Result> handle(const base::Context& ctx, const std::string& kind,
                                      const std::string& args, std::string& detail);
  void history(const std::string& text);

  Options o;
  std::mutex mu;  // session, stop, refused, logged, inputLogged and the open session's counters
  std::shared_ptr<Session> session;
  base::CancelFunc stop;
  int refused = 0;
  std::optional<SteadyTime> logged;
  std::optional<SteadyTime> inputLogged;
  uint64_t sessions_ = 0;        // opened in this run
  uint64_t sessionNumber_ = 0;   // the open one's, 0 when none
  base::SysTime sessionOpened_;  // wall time: it is written to the history

  // Channel callbacks reach this only while it lives.
  struct gate {
    std::mutex mu;
    Remote* r = nullptr;
  };
  std::shared_ptr<gate> alive_;

  // The live session's tasks: joining its channel and checking its expiry.
  base::TaskGroup tasks_;
};

std::shared_ptr<Remote> New(Options o);

}  // namespace orvane::remote
