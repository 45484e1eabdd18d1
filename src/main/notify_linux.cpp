#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <mutex>
#include <vector>

#include "main/linux_internal.h"

extern char** environ;

namespace orvane::main {

namespace {

// Children are reaped at the next notification, so none lingers as a zombie for long.
std::mutex sentMu;
std::vector<pid_t> sent;

void reapSent() {
  std::lock_guard lk(sentMu);
  std::erase_if(sent, [](pid_t p) { return waitpid(p, nullptr, WNOHANG) != 0; });
}

}  // namespace

const char* const kLinuxLiveNotice =
    "Orvane is using this PC's mouse and keyboard: a live session was opened from your "
    "dashboard. Stopping Orvane Agent ends it at once.";
const char* const kLinuxLiveEnded =
    "Orvane no longer uses this PC's mouse and keyboard: the live session ended.";

bool notifySend(const std::string& text) {
  reapSent();
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // The entry blocks its stop signals for sigwait; the child gets ordinary ones.
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) sigaddset(&defaults, sig);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  std::string prog = "notify-send", app = "--app-name=Orvane Agent", title = "Orvane Agent",
              body = text;
  // "--" so that a text starting with a hyphen is never read as an option.
  std::string end = "--";
  char* argv[] = {prog.data(), app.data(), end.data(), title.data(), body.data(), nullptr};
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, "notify-send", nullptr, &attr, argv, environ);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return false;
  std::lock_guard lk(sentMu);
  sent.push_back(pid);
  return true;
}

void personNotices::Tell(const std::string& text) {
  if (log_) log_->Print("remote: " + text);
  if (err_) {
    std::string line = text + "\n";
    (void)err_->Write(line);
  }
  // Without notify-send (no desktop, a minimal system) standard error and the log remain.
  (void)notifySend(text);
}

void personNotices::SessionChanged(uint64_t live) {
  bool opened = false, ended = false;
  {
    std::lock_guard lk(mu_);
    if (live != 0 && live != told_) {
      opened = true;
      told_ = live;
    }
    if (live == 0 && open_) ended = true;
    open_ = live != 0;
  }
  if (opened) Tell(kLinuxLiveNotice);
  if (ended) Tell(kLinuxLiveEnded);
}

}  // namespace orvane::main
