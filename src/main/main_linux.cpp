// orvane-agent: the Linux form of the program. Without a tray it runs until SIGINT, SIGTERM,
// SIGHUP or SIGQUIT, and shows the user code on standard error while linking. Its log lines go
// to standard error too when that is a terminal, or always with --verbose.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "agent/status.h"
#include "main/entry.h"
#include "main/linux.h"
#include "main/session.h"

using namespace orvane;

namespace {

// Standard error as the log's second writer: each line in whole writes.
class stderrWriter : public base::Writer {
 public:
  Written Write(std::string_view bytes) override {
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::write(STDERR_FILENO, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return {done, base::LastOSError("writing to standard error")};
      done += static_cast<size_t>(n);
    }
    return {done, {}};
  }
};

}  // namespace

int main(int argc, char** argv) {
  // Blocked before any thread exists, so every thread inherits the mask and only sigwait below
  // receives them.
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGTERM);
  // A closed terminal and Ctrl+\ end the run as orderly as Ctrl+C does.
  sigaddset(&stops, SIGHUP);
  sigaddset(&stops, SIGQUIT);
  pthread_sigmask(SIG_BLOCK, &stops, nullptr);
  signal(SIGPIPE, SIG_IGN);

  if (auto labels = main::missingSettings(); !labels.empty()) {
    std::fprintf(stderr, "%s\n", main::missingMessage(labels).c_str());
    return 2;
  }
  const std::vector<std::string> args(argv, argv + argc);
  const bool background = main::hasFlag(args, "--background");
  stderrWriter errLog;
  const bool showLog = main::hasFlag(args, "--verbose") || isatty(STDERR_FILENO);

  // No tray to read the code from: each new user code goes to standard error, once.
  std::shared_ptr<agent::Agent> agentRef;
  std::string lastShown;
  auto onStatus = [&](const agent::Status& s) {
    if (s.Phase != agent::PhaseWaitingForCode || s.UserCode.empty() || s.UserCode == lastShown) return;
    lastShown = s.UserCode;
    std::fprintf(stderr, "To link this PC, type the code %s in Orvane, under My machines, or open %s\n",
                 agent::FormatUserCode(s.UserCode).c_str(), agentRef->LinkPage().c_str());
    std::fflush(stderr);
  };

  auto started = main::startSession(showLog ? &errLog : nullptr, main::openURL, onStatus, "");
  if (!started) {
    std::fprintf(stderr, "Orvane Agent cannot start.\n\n%s\n", started.error().Message().c_str());
    return 1;
  }
  main::session s = std::move(started.value());
  agentRef = s.agent;

  base::Error lockErr;
  switch (main::singleInstance(s.dir, lockErr)) {
    case main::lockResult::heldElsewhere:
      s.log->Print("another copy is already running; exiting");
      s.close();
      return 0;
    case main::lockResult::failed:
      s.log->Printf("{}; carrying on", lockErr.Message());
      break;
    case main::lockResult::taken:
      break;
  }

  auto [ctx, cancel] = base::WithCancel(base::Context());
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  std::thread task([&, ctx = ctx] {
    (void)s.agent->Run(ctx, !background);
    std::lock_guard lk(mu);
    done = true;
    cv.notify_all();
  });

  int sig = 0;
  while (sigwait(&stops, &sig) != 0) {
  }
  cancel();
  bool finished;
  {
    std::unique_lock lk(mu);
    finished = cv.wait_for(lk, std::chrono::seconds(3), [&] { return done; });
  }
  s.log->Print("Orvane Agent stopping");
  cancel();
  s.close();
  if (!finished) {
    // The agent's task is not waited for any longer; the process ends around it.
    std::fflush(nullptr);
    std::_Exit(0);
  }
  task.join();
  return 0;
}
