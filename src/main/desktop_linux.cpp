#include <fcntl.h>
#include <signal.h>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "agent/status.h"
#include "base/files.h"
#include "base/scoped_handle.h"
#include "main/desktop_internal.h"
#include "main/linux_internal.h"

extern char** environ;

namespace orvane::main {

namespace {
// Children are reaped at the next start, so a finished one does not linger as a zombie.
std::mutex childrenMu;
std::vector<pid_t> children;

void reapFinished() {
  std::lock_guard lk(childrenMu);
  std::erase_if(children, [](pid_t p) { return waitpid(p, nullptr, WNOHANG) != 0; });
}
}  // namespace

int spawnDetached(std::vector<std::string> args) {
  reapFinished();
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
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, argv[0], nullptr, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return rc;
  std::lock_guard lk(childrenMu);
  children.push_back(pid);
  return 0;
}

base::Error openURL(const std::string& url) {
  if (int rc = spawnDetached({"xdg-open", url})) return base::OSError("starting xdg-open", rc);
  return {};
}

lockResult singleInstance(const std::string& dir, base::Error& err) {
  std::string path = base::JoinPath(dir, "agent.lock");
  base::ScopedFD fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!fd) {
    err = base::OSError("taking the single-instance lock: open " + path, errno);
    return lockResult::kFailed;
  }
  if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
    int code = errno;
    if (code == EWOULDBLOCK) return lockResult::kHeldElsewhere;
    err = base::OSError("taking the single-instance lock: flock " + path, code);
    return lockResult::kFailed;
  }
  fd.Release();  // stays open, and the lock held, until the process ends
  return lockResult::kTaken;
}

namespace {

sigset_t stopSignals() {
  sigset_t s;
  sigemptyset(&s);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&s, sig);
  return s;
}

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

// The raising task wakes this one through an eventfd: no task of its own waits on the signal.
void waitForStop(const std::shared_ptr<base::Signal>& changed,
                 const std::function<void()>& onChange) {
  sigset_t stops = stopSignals();
  base::ScopedFD sigs(signalfd(-1, &stops, SFD_CLOEXEC));
  // Shared with the watch's function, which a raising task may still be running after the
  // watch has gone.
  auto woken = std::make_shared<base::ScopedFD>(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (changed && sigs && *woken) {
    base::Signal::Watch watch = changed->OnEachRaise([woken] {
      const uint64_t one = 1;
      (void)!::write(woken->Get(), &one, sizeof one);
    });
    pollfd fds[2] = {{sigs.Get(), POLLIN, 0}, {woken->Get(), POLLIN, 0}};
    for (;;) {
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        break;  // no wait left that works: the plain one below
      }
      if (fds[0].revents & POLLIN) {
        signalfd_siginfo info;
        if (::read(sigs.Get(), &info, sizeof info) == sizeof info) return;
      }
      if (fds[1].revents & POLLIN) {
        uint64_t n;
        if (::read(woken->Get(), &n, sizeof n) == sizeof n) onChange();
      }
    }
  }
  // Without the descriptors (none left to this process, say) a task of its own waits on the
  // signal.
  auto [ctx, cancel] = base::WithCancel(base::Context());
  std::jthread codes;
  if (changed) {
    codes = std::jthread([&, ctx = ctx] {
      while (changed->Wait(ctx)) onChange();
    });
  }
  int sig = 0;
  while (sigwait(&stops, &sig) != 0) {
  }
  cancel();
}

namespace {

class linuxDesktop final : public Desktop {
 public:
  // Someone at a terminal wants to see what the agent does; scripts ask with --verbose.
  base::Writer* LogEcho(const std::vector<std::string>& args) override {
    echoed_ = hasFlag(args, "--verbose") || isatty(STDERR_FILENO);
    return echoed_ ? &stderr_ : nullptr;
  }

  linuxDesktop() {
    // Blocked before any thread exists, so every thread inherits the mask and only the sigwait
    // in Run receives them.
    sigset_t stops = stopSignals();
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);
    signal(SIGPIPE, SIG_IGN);
  }

  base::Error OpenURL(const std::string& address) override { return openURL(address); }
  void ShowCode(const std::string& userCode, const std::string& page) override {
    std::fprintf(stderr,
                 "To link this PC, type the code %s in Orvane, under My machines, or open %s\n",
                 agent::FormatUserCode(userCode).c_str(), page.c_str());
    std::fflush(stderr);
  }
  void Warn(const std::string& text) override {
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
  }

  // Nothing is installed on Linux: the program runs from wherever it is.
  bool HandOver(const session&) override { return false; }
  base::Result<bool> SingleInstance(const session& s) override {
    base::Error err;
    switch (singleInstance(s.dir, err)) {
      case lockResult::kTaken:
        return true;
      case lockResult::kHeldElsewhere:
        return false;
      case lockResult::kFailed:
        break;
    }
    return err;
  }
  // The stop signals are this platform's quit request; Run waits for them.
  base::Error WaitForQuit(const session&, std::function<void()>) override { return {}; }

  void Run(const UI& ui) override {
    // Without a tray to read it from, each new user code goes to standard error, once.
    std::string shown;
    auto showNewCode = [&] {
      agent::Status s = ui.Agent->Status();
      if (s.Phase != agent::PhaseWaitingForCode || s.UserCode.empty() || s.UserCode == shown)
        return;
      shown = s.UserCode;
      ShowCode(s.UserCode, ui.Agent->LinkPage());
    };
    // Without a tray, what the dashboard does is told on standard error, in the log and by
    // desktop notification.
    auto person = std::make_shared<personNotices>(ui.Log, echoed_ ? nullptr : &stderr_);
    if (ui.Notices) {
      ui.Notices->Connect([person](const std::string& text) { person->Tell(text); },
                          [person, c = ui.Controller] {
                            if (c) person->SessionChanged(c->LiveSession());
                          });
    }
    std::unique_ptr<NetWatch> net = watchNetwork(ui);
    waitForStop(ui.Changed, showNewCode);
    net.reset();
    if (ui.Notices) ui.Notices->Disconnect();
    if (ui.OnExit) ui.OnExit();
  }

  void Stop() override {
    if (stopped_.exchange(true)) return;
    kill(getpid(), SIGTERM);  // blocked everywhere, so it waits for Run's sigwait
  }

  void Exit(int code) override {
    std::fflush(nullptr);
    std::_Exit(code);
  }

 private:
  std::atomic<bool> stopped_{false};
  bool echoed_ = false;  // the log's lines go to standard error too
  stderrWriter stderr_;
};

// A value of the Exec key: the program quoted, with the characters the desktop entry format
// reserves inside quotes escaped, and then the backslashes of the string type doubled.
std::string execValue(const std::string& exe) {
  std::string quoted = "\"";
  for (char c : exe) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  std::string out;
  for (char c : quoted) {
    if (c == '\\') out += '\\';
    out += c;
  }
  return out;
}

std::string ownExe() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
}

}  // namespace

std::unique_ptr<Desktop> NewLinuxDesktop() { return std::make_unique<linuxDesktop>(); }

std::string autostartFile() {
  std::string config = base::GetEnv("XDG_CONFIG_HOME");
  if (config.empty() || config[0] != '/') {
    std::string home = base::GetEnv("HOME");
    if (home.empty()) return "";
    config = base::JoinPath(home, ".config");
  }
  return base::JoinPath(base::JoinPath(config, "autostart"), "orvane-agent.desktop");
}

std::string autostartEntry(const std::string& exe) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Orvane Agent\n"
         "Comment=Links this PC to your Orvane account and reports to it\n"
         "Exec=" +
         execValue(exe) +
         " --background\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

std::optional<int> autostartCommand(const std::vector<std::string>& args) {
  size_t at = 1;
  while (at < args.size() && args[at] != "--autostart") at++;
  if (at == args.size()) return std::nullopt;
  const std::string value = at + 1 < args.size() ? args[at + 1] : "";
  if (value != "on" && value != "off") {
    std::fprintf(stderr, "usage: orvane-agent --autostart on|off\n");
    return 2;
  }
  const std::string file = autostartFile();
  if (file.empty()) {
    std::fprintf(stderr, "cannot change start at sign-in: HOME is not set\n");
    return 1;
  }
  if (value == "off") {
    if (base::Error e = base::RemoveFile(file)) {
      std::fprintf(stderr, "cannot turn off start at sign-in: %s\n", e.Message().c_str());
      return 1;
    }
    std::fprintf(stderr, "start at sign-in is off (%s removed)\n", file.c_str());
    return 0;
  }
  const std::string exe = ownExe();
  if (exe.empty()) {
    std::fprintf(stderr, "cannot turn on start at sign-in: cannot find my own path\n");
    return 1;
  }
  if (base::Error e = base::MkdirAll(base::ParentPath(file), false)) {
    std::fprintf(stderr, "cannot turn on start at sign-in: %s\n", e.Message().c_str());
    return 1;
  }
  base::ReplaceOptions opt;
  opt.ownerOnly = false;
  if (auto r = base::WriteFileReplacing(file, autostartEntry(exe), opt)) {
    std::fprintf(stderr, "cannot turn on start at sign-in: %s\n", r.err.Message().c_str());
    return 1;
  }
  std::fprintf(stderr, "start at sign-in is on (%s)\n", file.c_str());
  return 0;
}

}  // namespace orvane::main
