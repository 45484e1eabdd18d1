/*
 * Takes the agent from its settings and arguments to an exit code on whatever desktop it is given.
 * RunEntry checks the settings, opens a session, lets the desktop hand over or find another copy,
 * then runs the agent on a task of its own while d.Run holds the calling one. Status changes reach
 * the user interface through one shared signal. When d.Run returns, a bounded wait, a cancel and
 * the closing of the session follow in that order.
 */
#include "main/entry.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "agent/status.h"
#include "base/text.h"
#include "buildinfo.h"
#include "main/desktop_internal.h"

namespace orvane::main {

namespace {
// Read through a pointer the optimiser cannot see through, so that each setting stays one text in
// the program's data rather than being folded into code: tests write other settings there.
std::string setting(const char* text) {
  const char* volatile kept = text;
  return kept;
}
}  // namespace

Settings buildSettings() {
  return {setting(build::SupabaseURL), setting(build::AnonKey), setting(build::DashboardURL),
          setting(build::Version), setting(build::ReleaseKey)};
}

std::vector<std::string> missingSettings(const Settings& s) {
  std::vector<std::string> out;
  const std::pair<const std::string*, const char*> checks[] = {{&s.SupabaseURL, "Supabase URL"},
                                                               {&s.AnonKey, "anon key"},
                                                               {&s.OrvaneURL, "Orvane URL"},
                                                               {&s.Version, "version"}};
  for (const auto& [value, label] : checks) {
    // Blank counts as missing: a Supabase URL of " " and an empty Orvane URL give {"Supabase URL",
    // "Orvane URL"}. The release key is not in the table, so its absence stops nothing.
    if (base::TrimSpace(*value).empty()) out.push_back(label);
  }
  return out;
}

std::string missingMessage(const std::vector<std::string>& labels) {
  std::string joined;
  for (size_t i = 0; i < labels.size(); i++) {
    if (i) joined += ", ";
    joined += labels[i];
  }
  return "This copy of Orvane Agent was built without its settings (" + joined +
         "), so it cannot reach Orvane.\n\nPlease download Orvane Agent again from Orvane.";
}

bool hasFlag(const std::vector<std::string>& args, std::string_view flag) {
  for (size_t i = 1; i < args.size(); i++) {
    if (args[i] == flag) return true;
  }
  return false;
}

namespace {
// A one-time mark that one task sets and another waits for.
class mark {
 public:
  void Set() {
    {
      std::lock_guard lk(mu_);
      set_ = true;
    }
    cv_.notify_all();
  }
  bool WaitFor(std::chrono::milliseconds d) {
    std::unique_lock lk(mu_);
    // The flag is tested before sleeping, so a Set that came first is not lost, and a spurious
    // wake-up does not end the wait. False means d passed with the mark unset.
    return cv_.wait_for(lk, d, [&] { return set_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool set_ = false;
};
}  // namespace

int RunEntry(const Settings& settings, const std::vector<std::string>& args, Desktop& d) {
  if (auto labels = missingSettings(settings); !labels.empty()) {
    d.Warn(missingMessage(labels));
    return 2;
  }
  const bool background = hasFlag(args, "--background");
  auto changed = std::make_shared<base::Signal>();
  auto onStatus = [changed](const agent::Status&) { changed->Raise(); };

  auto started = startSessionWith(
      settings, d.LogEcho(args), [&d](const std::string& url) { return d.OpenURL(url); }, onStatus,
      "");
  if (!started) {
    d.Warn("Orvane Agent cannot start.\n\n" + started.error().Message());
    return 1;
  }
  session s = std::move(started.value());

  if (d.HandOver(s)) {
    s.close();
    return 0;
  }
  // An error means the check itself failed, and the run goes on without it; a value of false means
  // another copy holds the place, and this one ends.
  if (auto first = d.SingleInstance(s); !first) {
    s.log->Printf("{}; carrying on", first.error().Message());
  } else if (!*first) {
    s.log->Print("another copy is already running; exiting");
    s.close();
    return 0;
  }

  auto [ctx, cancel] = base::WithCancel(base::Context());
  if (base::Error e = d.WaitForQuit(s, [&d, log = s.log] {
        log->Print("asked to quit by a newer copy");
        d.Stop();
      })) {
    s.log->Printf("{}", e.Message());
  }

  mark done;
  // The jthread joins when it is destroyed, and done is declared before it so that it outlives the
  // task's last Set.
  std::jthread task([&, ctx = ctx] {
    (void)s.agent->Run(ctx, !background);
    done.Set();
  });

  UI ui;
  ui.OrvaneURL = settings.OrvaneURL;
  ui.Agent = s.agent;
  ui.Changed = changed;
  ui.Remote = s.remote;
  ui.StateDir = s.dir;
  ui.UpdatingTo = s.updatingTo;
  ui.Log = s.log;
  // The user interface calls this on its way out, which gives the agent's task the three seconds
  // below to end.
  ui.OnExit = cancel;
  ui.Controller = s.controller;
  ui.Notices = s.notices;
  ui.History = s.history;
  ui.Wake = s.wake;
  d.Run(ui);

  // Taken before the second cancel, which covers a d.Run that returned without calling OnExit.
  const bool finished = done.WaitFor(std::chrono::seconds(3));
  s.log->Print("Orvane Agent stopping");
  cancel();
  s.close();
  // The agent's task may be inside a call to the back end that will not return soon; the process
  // ends around it rather than waiting.
  if (!finished) d.Exit(0);
  return 0;
}

// A user code of "abcd1234" appears in the text as "ABCD-1234".
std::string codeText(const std::string& userCode) {
  return "To link this PC, type this code in Orvane, under My machines:\n\n    " +
         agent::FormatUserCode(userCode) + "\n\nChoose OK to open that page in your browser.";
}

std::unique_ptr<NetWatch> watchNetwork(const UI& ui) {
  // Null means no watch, whether there is nothing to wake or the watch could not start; neither
  // stops the program.
  if (!ui.Wake) return nullptr;
  auto w = WatchNetwork([wake = ui.Wake] { wake("the network came back"); });
  if (!w) {
    if (ui.Log) ui.Log->Printf("{}; the agent notices it at its next report", w.error().Message());
    return nullptr;
  }
  return std::move(*w);
}

void showCode(const std::string& userCode, const std::string& page,
              const std::function<bool(const std::string&)>& ask, const PageOpener& open) {
  // With an empty page the code is still shown, but OK opens nothing.
  if (ask(codeText(userCode)) && !page.empty()) (void)open(page);
}

}  // namespace orvane::main
