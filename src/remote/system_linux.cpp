// Input goes through the X server's XTEST extension; libX11 and libXtst are opened at run time so
// that the agent starts on a machine without X. One display connection serves every operation
// (opening one costs more than a whole batch of input), opened on first use and again after it
// broke; each operation sends all of its events before one round trip. Programs and power actions
// are started with posix_spawn, never through a shell.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/text.h"
#include "base/path_search.h"
#include "base/scoped_handle.h"
#include "remote/remote_internal.h"
#include "remote/system_linux_internal.h"
#include "remote/system_records.h"

// Last: Xlib defines macros such as None, True and Status.
#include <X11/XF86keysym.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

extern char** environ;

namespace orvane::remote {

namespace {

// --- libX11 and libXtst, found at run time ---

struct Xlib {
  decltype(&::XOpenDisplay) OpenDisplay;
  decltype(&::XCloseDisplay) CloseDisplay;
  decltype(&::XSync) Sync;
  decltype(&::XConnectionNumber) ConnectionFD;
  decltype(&::XDisplayKeycodes) DisplayKeycodes;
  decltype(&::XGetKeyboardMapping) GetKeyboardMapping;
  decltype(&::XChangeKeyboardMapping) ChangeKeyboardMapping;
  decltype(&::XFree) Free;
  decltype(&::XSetErrorHandler) SetErrorHandler;
  decltype(&::XSetIOErrorHandler) SetIOErrorHandler;
  decltype(&::XSetIOErrorExitHandler) SetIOErrorExitHandler;  // libX11 1.7 and later only
  decltype(&::XTestQueryExtension) TestQueryExtension;
  decltype(&::XTestFakeKeyEvent) TestFakeKeyEvent;
  decltype(&::XTestFakeButtonEvent) TestFakeButtonEvent;
  decltype(&::XTestFakeRelativeMotionEvent) TestFakeRelativeMotionEvent;
};

template <class F>
bool find(void* lib, const char* name, F& f) {
  f = reinterpret_cast<F>(dlsym(lib, name));
  return f != nullptr;
}

// Errors on our connection are noted for the operation that caused them (which holds the
// connection's lock, so only one is in flight); errors on anyone else's connection (a toolkit's)
// go to the handler that was there before.
std::atomic<Display*> ourDisplay{nullptr};
std::atomic<bool> xRefused{false};
std::atomic<bool> xBroken{false};
XErrorHandler previousHandler = nullptr;
XIOErrorHandler previousIOHandler = nullptr;

int onXError(Display* d, XErrorEvent* e) {
  if (d == ourDisplay.load()) {
    xRefused = true;
    return 0;
  }
  return previousHandler ? previousHandler(d, e) : 0;
}

// Xlib's own handlers end the whole program when a connection breaks. Ours is noted as broken
// and opened again by the next operation (the exit handler, libX11 1.7 and later, lets the
// program go on); anyone else's breaks as before.
int onXIOError(Display* d) {
  if (d == ourDisplay.load()) {
    xBroken = true;
    return 0;
  }
  return previousIOHandler ? previousIOHandler(d) : 0;
}

void onXIOErrorExit(Display*, void*) {}

const Xlib* loadXlib() {
  static const Xlib* loaded = []() -> const Xlib* {
    void* x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    if (!x11) return nullptr;
    void* xtst = dlopen("libXtst.so.6", RTLD_NOW | RTLD_LOCAL);
    if (!xtst) {
      dlclose(x11);
      return nullptr;
    }
    static Xlib x;
    bool ok = find(x11, "XOpenDisplay", x.OpenDisplay) &&
              find(x11, "XCloseDisplay", x.CloseDisplay) && find(x11, "XSync", x.Sync) &&
              find(x11, "XConnectionNumber", x.ConnectionFD) &&
              find(x11, "XDisplayKeycodes", x.DisplayKeycodes) &&
              find(x11, "XGetKeyboardMapping", x.GetKeyboardMapping) &&
              find(x11, "XChangeKeyboardMapping", x.ChangeKeyboardMapping) &&
              find(x11, "XFree", x.Free) && find(x11, "XSetErrorHandler", x.SetErrorHandler) &&
              find(x11, "XSetIOErrorHandler", x.SetIOErrorHandler) &&
              find(xtst, "XTestQueryExtension", x.TestQueryExtension) &&
              find(xtst, "XTestFakeKeyEvent", x.TestFakeKeyEvent) &&
              find(xtst, "XTestFakeButtonEvent", x.TestFakeButtonEvent) &&
              find(xtst, "XTestFakeRelativeMotionEvent", x.TestFakeRelativeMotionEvent);
    if (!ok) {
      dlclose(xtst);
      dlclose(x11);
      return nullptr;
    }
    find(x11, "XSetIOErrorExitHandler", x.SetIOErrorExitHandler);
    previousHandler = x.SetErrorHandler(onXError);
    if (x.SetIOErrorExitHandler) previousIOHandler = x.SetIOErrorHandler(onXIOError);
    return &x;  // the libraries stay loaded for the rest of the run
  }();
  return loaded;
}

// The display connection every operation of the process shares (`sharedX`); callers hold `mu`
// around `get` and every use.
class XConn {
 public:
  XConn() = default;
  XConn(const XConn&) = delete;
  XConn& operator=(const XConn&) = delete;
  ~XConn() { close(); }

  // Whether there is an open connection, opened now when there was none or the last one broke;
  // false when no X server can be reached.
  bool get() {
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name || (d && (xBroken || hungUp()))) close();
    if (d) return true;
    if (!name || !*name) return false;
    x = loadXlib();
    if (!x) return false;
    Display* dpy = x->OpenDisplay(nullptr);
    if (!dpy) return false;
    if (x->SetIOErrorExitHandler) x->SetIOErrorExitHandler(dpy, onXIOErrorExit, nullptr);
    int ev, err, major, minor;
    if (!x->TestQueryExtension(dpy, &ev, &err, &major, &minor)) {
      x->CloseDisplay(dpy);
      return false;
    }
    d = dpy;
    ourDisplay = d;
    xRefused = false;
    xBroken = false;
    return true;
  }

  // Waits until the server has handled everything sent; fails when it refused any of it. Events
  // the server sends every client (keyboard map notices) are dropped, or they would pile up.
  base::Error sync() {
    x->Sync(d, True);
    if (xBroken) return base::Error("the connection to the X server broke");
    if (!xRefused) return {};
    xRefused = false;
    return base::Error("the X server refused the input");
  }

  std::mutex mu;
  const Xlib* x = nullptr;
  Display* d = nullptr;

 private:
  // A server that went away between two operations shows as the end of the stream; noticed
  // here, the operation runs on a fresh connection instead of failing.
  bool hungUp() const {
    char c;
    ssize_t n = recv(x->ConnectionFD(d), &c, 1, MSG_PEEK | MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
  }

  void close() {
    if (!d) return;
    x->CloseDisplay(d);  // still ours while it closes: a broken one fails once more
    ourDisplay = nullptr;
    d = nullptr;
  }
};

XConn& sharedX() {
  static XConn c;
  return c;
}

// Runs fn on the shared connection, under its lock; errUnavailable without an X server.
template <class F>
base::Error withX(F&& fn) {
  XConn& c = sharedX();
  std::lock_guard lk(c.mu);
  if (!c.get()) return errUnavailable();
  return fn(c);
}

// --- keys ---

struct namedSym {
  std::string_view name;
  KeySym sym;
};

constexpr namedSym kKeySyms[] = {
    {"enter", XK_Return}, {"backspace", XK_BackSpace}, {"tab", XK_Tab},       {"escape", XK_Escape},
    {"space", XK_space},  {"pageup", XK_Prior},        {"pagedown", XK_Next}, {"end", XK_End},
    {"home", XK_Home},    {"left", XK_Left},           {"up", XK_Up},         {"right", XK_Right},
    {"down", XK_Down},    {"delete", XK_Delete},
};

constexpr namedSym kMediaSyms[] = {
    {"play_pause", XF86XK_AudioPlay},         {"next", XF86XK_AudioNext},
    {"previous", XF86XK_AudioPrev},           {"volume_up", XF86XK_AudioRaiseVolume},
    {"volume_down", XF86XK_AudioLowerVolume}, {"mute", XF86XK_AudioMute},
};

template <size_t N>
std::optional<KeySym> lookup(const namedSym (&table)[N], std::string_view name) {
  for (const auto& r : table) {
    if (r.name == name) return r.sym;
  }
  return std::nullopt;
}

// The keysym that types a code point; none for control characters other than tab.
std::optional<KeySym> runeSym(char32_t r) {
  if (r == '\t') return XK_Tab;
  if (r < 0x20 || (r >= 0x7F && r < 0xA0)) return std::nullopt;
  if (r < 0x100) return KeySym(r);  // Latin-1 keysyms are the code points themselves
  return KeySym(0x01000000 + r);
}

// Sends keysyms as key strokes. A keysym the keyboard map lacks is put on a key code that has
// none for the time of the operation, and given back afterwards.
class typer {
 public:
  typer(XConn& c, const std::function<void()>& settle) : c_(c), settle_(settle) {
    c.x->DisplayKeycodes(c.d, &min_, &max_);
    syms_ = c.x->GetKeyboardMapping(c.d, KeyCode(min_), max_ - min_ + 1, &per_);
    if (!syms_) return;
    for (int kc = min_; kc <= max_; kc++) {
      bool empty = true;
      for (int i = 0; i < per_; i++) empty = empty && sym(kc, i) == NoSymbol;
      if (empty) spare_.push_back(KeyCode(kc));
    }
    if (auto s = where(XK_Shift_L, 0)) shift_ = *s;
  }
  ~typer() {
    if (syms_) c_.x->Free(syms_);
  }
  typer(const typer&) = delete;
  typer& operator=(const typer&) = delete;

  void stroke(KeySym ks) {
    if (auto kc = where(ks, 0)) {
      tap(*kc);
    } else if (auto kc1 = where(ks, 1); kc1 && shift_) {
      events_.push_back({shift_, true});
      tap(*kc1);
      events_.push_back({shift_, false});
    } else if (auto kc2 = borrow(ks)) {
      tap(*kc2);
    } else {
      missed_ = true;
    }
  }

  base::Error flush() {
    base::Error err = send();
    if (!err && missed_) err = base::Error("some characters have no key on this keyboard map");
    return err;
  }

 private:
  struct keyEvent {
    KeyCode code;
    bool down;
  };

  KeySym sym(int kc, int col) const { return syms_[(kc - min_) * per_ + col]; }

  std::optional<KeyCode> where(KeySym ks, int col) const {
    if (!syms_ || col >= per_) return std::nullopt;
    for (int kc = min_; kc <= max_; kc++) {
      if (sym(kc, col) == ks) return KeyCode(kc);
    }
    return std::nullopt;
  }

  std::optional<KeyCode> borrow(KeySym ks) {
    for (const auto& [s, kc] : borrowed_) {
      if (s == ks) return kc;
    }
    if (spare_.empty()) return std::nullopt;
    // Every spare key code is in use: type what has been collected, give them back, go on.
    if (borrowed_.size() == spare_.size() && send()) return std::nullopt;
    KeyCode kc = spare_[borrowed_.size()];
    borrowed_.push_back({ks, kc});
    return kc;
  }

  void tap(KeyCode kc) {
    events_.push_back({kc, true});
    events_.push_back({kc, false});
  }

  void remap(KeyCode kc, KeySym ks) {
    std::vector<KeySym> row(size_t(per_), NoSymbol);
    for (int i = 0; i < per_ && i < 2; i++) row[size_t(i)] = ks;
    c_.x->ChangeKeyboardMapping(c_.d, kc, per_, row.data(), 1);
  }

  base::Error send() {
    base::Error err;
    if (!borrowed_.empty()) {
      for (const auto& [ks, kc] : borrowed_) remap(kc, ks);
      err = c_.sync();
    }
    if (!err) {
      for (const auto& e : events_)
        c_.x->TestFakeKeyEvent(c_.d, e.code, e.down ? True : False, CurrentTime);
      err = c_.sync();
    }
    if (!borrowed_.empty()) {
      // Clients read the changed map when they see its notice, which may be after the keys
      // were sent: keep it a moment before giving the key codes back.
      if (!err) settle_();
      for (const auto& [ks, kc] : borrowed_) remap(kc, NoSymbol);
      if (auto e = c_.sync(); !err) err = e;
    }
    events_.clear();
    borrowed_.clear();
    return err;
  }

  XConn& c_;
  const std::function<void()>& settle_;
  int min_ = 0, max_ = 0, per_ = 0;
  KeySym* syms_ = nullptr;
  std::vector<KeyCode> spare_;
  KeyCode shift_ = 0;
  std::vector<std::pair<KeySym, KeyCode>> borrowed_;
  std::vector<keyEvent> events_;
  bool missed_ = false;
};

// Wheel amounts are in Windows' units, 120 to a notch; a part of a notch still scrolls once.
int notches(int amount) {
  long a = amount < 0 ? -long(amount) : long(amount);
  return int(std::max(1L, (a + 60) / 120));
}

// --- programs ---

std::mutex childrenMu;
std::vector<pid_t> children;

// Started programs are not waited for; they are reaped at the next start.
void reapFinished() {
  std::lock_guard lk(childrenMu);
  std::erase_if(children, [](pid_t p) { return waitpid(p, nullptr, WNOHANG) != 0; });
}

struct spawnSetup {
  posix_spawn_file_actions_t fa;
  posix_spawnattr_t attr;
  spawnSetup() {
    posix_spawn_file_actions_init(&fa);
    posix_spawnattr_init(&attr);
    // The entry blocks its stop signals for sigwait; children get ordinary ones.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
  }
  ~spawnSetup() {
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
  }
  spawnSetup(const spawnSetup&) = delete;
  spawnSetup& operator=(const spawnSetup&) = delete;
};

std::vector<char*> argvOf(std::vector<std::string>& words) {
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  return argv;
}

// Starts a program in a session of its own, so that it outlives the agent, and does not wait.
base::Error start(const std::string& program, std::vector<std::string> words, bool search,
                  const std::optional<std::string>& dir) {
  reapFinished();
  spawnSetup s;
  posix_spawn_file_actions_addopen(&s.fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&s.fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&s.fa, 2, "/dev/null", O_WRONLY, 0);
  if (dir) posix_spawn_file_actions_addchdir_np(&s.fa, dir->c_str());
  posix_spawnattr_setflags(&s.attr,
                           POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);
  auto argv = argvOf(words);
  pid_t pid = 0;
  int rc = search ? posix_spawnp(&pid, program.c_str(), &s.fa, &s.attr, argv.data(), environ)
                  : posix_spawn(&pid, program.c_str(), &s.fa, &s.attr, argv.data(), environ);
  if (rc != 0) return base::Wrap("could not open it", base::OSError("starting " + program, rc));
  std::lock_guard lk(childrenMu);
  children.push_back(pid);
  return {};
}

// Runs a program found on PATH and waits for it; a non-zero exit is an error that carries the
// last line the program wrote to its error output.
base::Error run(std::vector<std::string> words) {
  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) return base::LastOSError("pipe");
  base::ScopedFD readEnd(p[0]), writeEnd(p[1]);
  spawnSetup s;
  posix_spawn_file_actions_addopen(&s.fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&s.fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&s.fa, p[1], 2);
  posix_spawnattr_setflags(&s.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  const std::string what = words[0] + " " + words[1];
  auto argv = argvOf(words);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, argv[0], &s.fa, &s.attr, argv.data(), environ);
  writeEnd.Reset();  // the child holds its own copy; ours would keep the read below waiting
  if (rc != 0) {
    return base::OSError("starting " + std::string(argv[0]), rc);
  }
  std::string errText;
  char buf[1024];
  for (;;) {
    ssize_t n = read(readEnd.Get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (errText.size() < 4096) errText.append(buf, size_t(n));  // the rest is read and dropped
  }
  readEnd.Reset();
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return base::LastOSError("waiting for " + what);
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  std::string msg = WIFEXITED(status)
                        ? fmt::format("{} ended with exit code {}", what, WEXITSTATUS(status))
                        : fmt::format("{} ended by signal {}", what, WTERMSIG(status));
  while (!errText.empty() && (errText.back() == '\n' || errText.back() == '\r')) errText.pop_back();
  if (size_t nl = errText.find_last_of('\n'); nl != std::string::npos) errText.erase(0, nl + 1);
  errText = base::ValidUTF8(base::TrimSpace(errText));
  if (!errText.empty()) msg += " (" + errText + ")";
  return base::Error(msg);
}

bool onPath(const char* name) { return base::FindOnPath(name).has_value(); }

// "scheme://...", the scheme as RFC 3986 spells one.
bool isAddress(std::string_view t) {
  size_t at = t.find("://");
  if (at == std::string_view::npos || at == 0) return false;
  if (!((t[0] >= 'a' && t[0] <= 'z') || (t[0] >= 'A' && t[0] <= 'Z'))) return false;
  for (char c : t.substr(0, at)) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '+' || c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

class LinuxSystem final : public System {
 public:
  LinuxSystem(std::function<void()> settle, std::function<void(std::string_view)> log)
      : settle_(std::move(settle)), log_(std::move(log)) {}

  remote::Caps Caps() override {
    bool x = !withX([](XConn&) { return base::Error(); });
    return {"linux", x, onPath("systemctl"), x, true};
  }

  bool Exists(const std::string& path) override {
    struct stat st;
    return path.find('\0') == std::string::npos && stat(path.c_str(), &st) == 0;
  }

  base::Error Key(const std::string& name) override {
    auto ks = lookup(kKeySyms, name);
    if (!ks) return errUnavailable();
    return strokes({*ks});
  }

  base::Error Media(const std::string& action) override {
    auto ks = lookup(kMediaSyms, action);
    if (!ks) return errUnavailable();
    return strokes({*ks});
  }

  base::Error MouseButton(const std::string& button, bool down) override {
    unsigned b = button == "l" ? 1 : button == "m" ? 2 : button == "r" ? 3 : 0;
    if (b == 0) return errUnavailable();
    return withX([&](XConn& c) {
      c.x->TestFakeButtonEvent(c.d, b, down ? True : False, CurrentTime);
      return c.sync();
    });
  }

  base::Error MouseMove(int dx, int dy) override {
    return withX([&](XConn& c) {
      c.x->TestFakeRelativeMotionEvent(c.d, dx, dy, CurrentTime);
      return c.sync();
    });
  }

  base::Error Open(const std::string& target, const std::vector<std::string>& args) override {
    if (target.find('\0') != std::string::npos) return base::Error("text holds a NUL character");
    for (const auto& a : args) {
      if (a.find('\0') != std::string::npos) return base::Error("text holds a NUL character");
    }
    if (isAddress(target)) return opener(target, args);
    size_t slash = target.find_last_of('/');
    if (slash == std::string::npos) {
      std::vector<std::string> words{target};
      words.insert(words.end(), args.begin(), args.end());
      return start(target, std::move(words), true, std::nullopt);
    }
    struct stat st;
    if (stat(target.c_str(), &st) == 0 &&
        (!S_ISREG(st.st_mode) || access(target.c_str(), X_OK) != 0)) {
      return opener(target, args);
    }
    // The child changes to the program's folder before it runs it, so a relative path
    // ("./tools/rec") is made absolute first, against the agent's working folder.
    std::string program = target;
    if (target[0] != '/') {
      char* cwd = getcwd(nullptr, 0);
      if (!cwd) return base::Wrap("could not open it", base::LastOSError("getcwd"));
      program = std::string(cwd) + (std::string_view(cwd) == "/" ? "" : "/") + target;
      free(cwd);
      slash = program.find_last_of('/');
    }
    std::vector<std::string> words{program};
    words.insert(words.end(), args.begin(), args.end());
    return start(program, std::move(words), false, slash == 0 ? "/" : program.substr(0, slash));
  }

  base::Error Power(const std::string& action) override {
    if (action == "lock") return run({"loginctl", "lock-session"});
    if (action == "sleep") return run({"systemctl", "suspend"});
    if (action == "restart") return run({"systemctl", "reboot"});
    if (action == "shutdown") return run({"systemctl", "poweroff"});
    return errUnavailable();
  }

  base::Error Scroll(int dx, int dy) override {
    if (dx == 0 && dy == 0) return {};
    return withX([&](XConn& c) {
      // Buttons 4 and 5 scroll up and down, 6 and 7 left and right.
      auto clicks = [&](int amount, unsigned positive, unsigned negative) {
        if (amount == 0) return;
        for (int i = notches(amount); i > 0; i--) {
          c.x->TestFakeButtonEvent(c.d, amount > 0 ? positive : negative, True, CurrentTime);
          c.x->TestFakeButtonEvent(c.d, amount > 0 ? positive : negative, False, CurrentTime);
        }
      };
      clicks(dy, 4, 5);
      clicks(dx, 7, 6);
      return c.sync();
    });
  }

  base::Error SetVolume(int level) override {
    level = std::clamp(level, 0, 100);
    std::vector<KeySym> syms(50, XF86XK_AudioLowerVolume);
    syms.insert(syms.end(), size_t((level + 1) / 2), XF86XK_AudioRaiseVolume);
    return strokes(syms);
  }

  base::Error TypeText(const std::string& text) override {
    std::vector<KeySym> syms;
    for (size_t i = 0; i < text.size();) {
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
        syms.push_back(XK_Return);
        i += 2;
        continue;
      }
      auto [r, size] = base::DecodeRune(text, i);
      i += size;
      if (r == '\r' || r == '\n') {
        syms.push_back(XK_Return);
      } else if (auto ks = runeSym(r)) {
        syms.push_back(*ks);
      }
    }
    if (syms.empty()) return {};
    return strokes(syms);
  }

 private:
  // An address, a document or a folder goes to the desktop's opener, which takes nothing but the
  // target: arguments are not passed, and the log says so.
  base::Error opener(const std::string& target, const std::vector<std::string>& args) {
    if (!args.empty() && log_) {
      log_(fmt::format("remote: {} opens with xdg-open, which takes no arguments: {} not passed",
                       target,
                       args.size() == 1 ? "1 argument" : fmt::format("{} arguments", args.size())));
    }
    return start("xdg-open", {"xdg-open", target}, true, std::nullopt);
  }

  // The connection's lock also keeps two operations from borrowing the same spare key codes.
  base::Error strokes(const std::vector<KeySym>& syms) {
    return withX([&](XConn& c) {
      typer t(c, settle_);
      for (KeySym ks : syms) t.stroke(ks);
      return t.flush();
    });
  }

  std::function<void()> settle_;
  std::function<void(std::string_view)> log_;
};

}  // namespace

std::unique_ptr<System> newLinuxSystem(std::function<void()> settle,
                                       std::function<void(std::string_view)> log) {
  return std::make_unique<LinuxSystem>(std::move(settle), std::move(log));
}

std::unique_ptr<System> NewSystem(std::function<void(std::string_view)> log) {
  return newLinuxSystem([] { std::this_thread::sleep_for(std::chrono::milliseconds(100)); },
                        std::move(log));
}

}  // namespace orvane::remote
