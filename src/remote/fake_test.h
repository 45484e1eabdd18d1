// Fakes for the controller's tests: a System that records calls, a Listener, a clock and sleeps.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/logger.h"
#include "base/testing/clock.h"
#include "remote/remote.h"

namespace orvane::remote::test {

// Writes what it is asked to do as one string, operation name first, and answers from the errors
// map, so a test can check both the order and the arguments of what the controller did. The
// recording is locked because calls may come from the controller's own tasks.
class FakeSystem : public System {
 public:
  remote::Caps caps{"test", true, true, true, true};
  std::set<std::string> existing;
  // An entry fails its operation on each call until it is taken out; "button" covers both press
  // and release.
  std::map<std::string, base::Error> errors;  // by operation name

  remote::Caps Caps() override { return caps; }
  bool Exists(const std::string& path) override {
    std::lock_guard lk(mu_);
    asked.push_back(path);
    return existing.count(path) > 0;
  }
  base::Error Key(const std::string& name) override { return rec("key", name); }
  base::Error Media(const std::string& action) override { return rec("media", action); }
  base::Error MouseButton(const std::string& b, bool down) override {
    return rec("button", b + (down ? " down" : " up"));
  }
  base::Error MouseMove(int dx, int dy) override {
    return rec("move", std::to_string(dx) + " " + std::to_string(dy));
  }
  base::Error Open(const std::string& target, const std::vector<std::string>& args) override {
    std::string s = target;
    // Arguments follow the target, split by bars: target "a" with arguments "b" and "c" is
    // recorded as "open a|b|c".
    for (const auto& a : args) s += "|" + a;
    return rec("open", s);
  }
  base::Error Power(const std::string& action) override { return rec("power", action); }
  base::Error Scroll(int dx, int dy) override {
    return rec("scroll", std::to_string(dx) + " " + std::to_string(dy));
  }
  base::Error SetVolume(int level) override { return rec("volume", std::to_string(level)); }
  base::Error TypeText(const std::string& text) override { return rec("type", text); }

  std::vector<std::string> Calls() {
    std::lock_guard lk(mu_);
    return calls_;
  }
  void Clear() {
    std::lock_guard lk(mu_);
    calls_.clear();
  }
  // Paths given to Exists, in order and with repeats. They are kept apart from calls_, so a lookup
  // does not show up among the operations.
  std::vector<std::string> asked;

 private:
  base::Error rec(const std::string& op, const std::string& what) {
    std::lock_guard lk(mu_);
    // Recorded before the error is looked up, so an operation that is made to fail still appears
    // in Calls().
    calls_.push_back(op + " " + what);
    auto it = errors.find(op);
    return it == errors.end() ? base::Error() : it->second;
  }
  std::mutex mu_;
  std::vector<std::string> calls_;
};

// Joins at once (or fails, or never answers until cancelled); keeps each channel's callback.
class FakeListener : public Listener {
 public:
  base::Error fail;
  // Takes precedence over fail: Listen then returns the context's error once the context ends.
  bool hang = false;

  base::Error Listen(const base::Context& ctx, const std::string& channel, Callback cb) override {
    {
      std::lock_guard lk(mu_);
      // Stored before any waiting, so Joins() also shows a join that hangs or fails. The fake
      // sends no broadcasts itself; a test calls the stored cb.
      joins_.push_back({channel, ctx, std::move(cb)});
    }
    if (hang) {
      std::mutex m;
      std::condition_variable cv;
      std::unique_lock lk(m);
      // The predicate stays false and nobody notifies cv, so only the end of ctx finishes this
      // wait.
      base::WaitFor(ctx, lk, cv, [] { return false; });
      return ctx.Err();
    }
    return fail;
  }
  struct join {
    std::string channel;
    base::Context ctx;
    Callback cb;
  };
  std::vector<join> Joins() {
    std::lock_guard lk(mu_);
    return joins_;
  }

 private:
  std::mutex mu_;
  std::vector<join> joins_;
};

// Owns a randomly named folder and deletes it with its contents at the end. Copying is off, since
// two owners would delete the same folder.
class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    path_ = std::filesystem::temp_directory_path() /
            ("orvane-remote-" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    // With ec, a failed deletion is dropped instead of thrown out of the destructor.
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string File(const std::string& name) const { return (path_ / name).string(); }
  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline void WriteText(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << text;
}

inline std::string ReadText(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// "code: message" of a refused command, "ok" when it succeeded.
inline std::string failureOf(const base::Result<remote::Result>& r) {
  if (r.ok()) return "ok";
  const Failure* f = r.error().As<Failure>();
  // An error without the payload gets a text of its own, so a comparison with an expected code
  // fails and shows the message.
  return f ? f->Code + ": " + f->Message : "not a Failure: " + r.error().Message();
}

// A controller on fakes, with remote control switched on and a log kept in a string.
struct Rig {
  // Members are built in this order: file needs dir's path and sleep needs clock. They are
  // destroyed in reverse, so the folder is deleted after the members below it are gone.
  TempDir dir;
  std::shared_ptr<File> file = NewFile(dir.File("remote.json"));
  std::shared_ptr<FakeSystem> sys = std::make_shared<FakeSystem>();
  std::shared_ptr<FakeListener> listener = std::make_shared<FakeListener>();
  orvane::test::FakeClock clock;
  orvane::test::FakeSleep sleep{clock};
  base::StringWriter logText;
  base::StringWriter historyText;
  // Each notice with the system calls and sleeps made before it: "<calls>/<sleeps> <text>".
  std::mutex noticesMu;
  std::vector<std::string> notices;
  std::atomic<int> sessionChanges{0};
  std::vector<SteamGame> steam;
  std::atomic<int> pokes{0};
  std::vector<std::pair<std::string, std::string>> wakes;
  base::Result<int> wakeAnswer = 6;
  std::optional<NetInfo> net = NetInfo{"aa:bb:cc:dd:ee:ff", "192.168.1.255", "eth0"};
  std::unique_ptr<Remote> r;

  explicit Rig(bool enabled = true, bool withListener = true) {
    WriteText(file->Path(),
              std::string("{\"enabled\": ") + (enabled ? "true" : "false") + ", \"apps\": []}");
    Options o;
    o.File = file;
    o.System = sys;
    if (withListener) o.Listener = listener;
    // The lambdas read the Rig's fields at each call, so a test may change steam, wakeAnswer or
    // net after the controller is built.
    o.Steam = [this] { return steam; };
    o.Log = std::make_shared<base::Logger>(&logText);
    o.Now = [this] { return clock.Steady(); };
    o.WallNow = [this] { return clock.Now(); };
    o.OnPoke = [this] { pokes++; };
    o.Notice = [this](const std::string& text) {
      // Counted before noticesMu is taken, so that lock is not held while the fakes take their
      // own.
      std::string seen = std::to_string(sys->Calls().size()) + "/" +
                         std::to_string(sleep.Slept().size()) + " " + text;
      std::lock_guard lk(noticesMu);
      notices.push_back(std::move(seen));
    };
    o.OnSession = [this] { sessionChanges++; };
    o.History = std::make_shared<base::Logger>(&historyText);
    o.Sleep = [this](const base::Context& c, std::chrono::nanoseconds d) { return sleep(c, d); };
    o.Wake = [this](const MAC& m, std::string_view b) {
      wakes.push_back({FormatMAC(m), std::string(b)});
      return wakeAnswer;
    };
    o.LocalNet = [this] { return net; };
    r = std::make_unique<Remote>(std::move(o));
  }
  ~Rig() { r.reset(); }
  std::vector<std::string> Notices() {
    std::lock_guard lk(noticesMu);
    return notices;
  }
  // The log without its date and time.
  std::vector<std::string> Lines() { return linesOf(logText.Text()); }
  std::vector<std::string> HistoryLines() { return linesOf(historyText.Text()); }
  // Cuts the first 20 characters, a 19-character time and a space, from each line; a line of 20 or
  // fewer is kept whole.
  static std::vector<std::string> linesOf(const std::string& t) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at < t.size()) {
      size_t nl = t.find('\n', at);
      // Without a final line feed nl is npos, and substr cuts the huge count down to the rest of
      // the text.
      std::string line = t.substr(at, nl - at);
      out.push_back(line.size() > 20 ? line.substr(20) : line);
      at = nl == std::string::npos ? t.size() : nl + 1;
    }
    return out;
  }
  void SetEnabled(bool on) { ASSERT_FALSE(file->SetEnabled(on)); }
};

}  // namespace orvane::remote::test

namespace orvane::remote {

// Reaches the controller's insides for the checks that have no public face.
struct testPeer {
  static std::vector<App> apps(Remote& r) { return r.apps(); }
  static void inputFailed(Remote& r, const base::Error& e) { r.inputFailed(e); }
  static bool apply(Remote& r, std::string_view m) { return r.apply(m); }
  static void watch(Remote& r, const base::Context& ctx, const std::shared_ptr<Session>& s) {
    r.watch(ctx, s);
  }
  // Null when none is open. A session past its limits is still returned until something ends it,
  // unlike SessionActive(), which is false by then.
  static std::shared_ptr<Session> openSession(Remote& r) {
    std::lock_guard lk(r.mu);
    return r.session;
  }
};

}  // namespace orvane::remote
