#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "agent/status.h"
#include "main/win.h"

namespace orvane::main {

namespace {
// A one-time mark that one task sets and another waits for.
class mark {
 public:
  void Set() {
    {
      std::lock_guard lk(mu);
      set = true;
    }
    cv.notify_all();
  }
  void Wait() {
    std::unique_lock lk(mu);
    cv.wait(lk, [&] { return set; });
  }
  bool WaitFor(std::chrono::milliseconds d) {
    std::unique_lock lk(mu);
    return cv.wait_for(lk, d, [&] { return set; });
  }

 private:
  std::mutex mu;
  std::condition_variable cv;
  bool set = false;
};
}  // namespace

int runEntry(const Settings& settings, const std::vector<std::string>& args, const desktop& d) {
  if (auto labels = missingSettings(settings); !labels.empty()) {
    d.warn(missingMessage(labels));
    return 2;
  }
  const bool background = hasFlag(args, "--background");

  // Until the tray shows the code on request, each new code gets a box of its own.
  codeBoxes boxes(d.ask, d.openURL);
  std::shared_ptr<agent::Agent> agentRef;  // set before the agent's task starts
  std::string lastShown;                   // only the agent's task
  auto onStatus = [&](const agent::Status& s) {
    if (s.Phase != agent::PhaseWaitingForCode || s.UserCode.empty() || s.UserCode == lastShown) return;
    lastShown = s.UserCode;
    boxes.Show(s.UserCode, agentRef->LinkPage());
  };

  auto started = startSessionWith(settings, nullptr, d.openURL, onStatus, "");
  if (!started) {
    d.warn("Orvane Agent cannot start.\n\n" + started.error().Message());
    return 1;
  }
  session s = std::move(started.value());
  agentRef = s.agent;

  // Installation and the hand-over to the installed copy join here with their issue.

  if (auto first = d.singleInstance(); !first) {
    s.log->Printf("{}; carrying on", first.error().Message());
  } else if (!*first) {
    s.log->Print("another copy is already running; exiting");
    s.close();
    return 0;
  }

  auto [ctx, cancel] = base::WithCancel(base::Context());
  // What the tray's end will be: for now only a newer copy's quit request ends the run.
  mark quit;
  std::function<void()> stopListening;
  if (auto l = d.waitForQuit([&] {
        s.log->Print("asked to quit by a newer copy");
        quit.Set();
      });
      !l) {
    s.log->Printf("{}", l.error().Message());
  } else {
    stopListening = std::move(l.value());
  }

  mark done;
  std::jthread task([&, ctx = ctx] {
    (void)s.agent->Run(ctx, !background);
    done.Set();
  });

  quit.Wait();
  cancel();
  if (stopListening) stopListening();
  boxes.Close();
  const bool finished = done.WaitFor(std::chrono::seconds(3));
  s.log->Print("Orvane Agent stopping");
  cancel();
  s.close();
  if (!finished) {
    // The agent's task is not waited for any longer; the process ends around it.
    std::fflush(nullptr);
    ExitProcess(0);
  }
  task.join();
  return 0;
}

}  // namespace orvane::main
