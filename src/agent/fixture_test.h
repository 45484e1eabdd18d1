// A fake clock and sleep, a scripted back end, fixed measurements and the real state file, for
// running the agent's loops exactly and at once.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/agent.h"
#include "base/logger.h"
#include "base/testing/clock.h"
#include "base/testing/tempdir.h"
#include "base/testing/threads.h"
#include "store/state.h"

namespace orvane::agent {

// Reaches the agent's insides for the checks that have no public face.
struct testPeer {
  static void setStatus(Agent& a, const agent::Status& s) { a.setStatus(s); }
  static bool takeLink(Agent& a) { return a.link.TryTake(); }
  static bool takeScanNow(Agent& a) { return a.scanNow.TryTake(); }
  static bool takeRemoteNow(Agent& a) { return a.remoteNow.TryTake(); }
  // reposOn is read under the agent's own lock, as loops may be running on other tasks.
  static bool reposOn(Agent& a) {
    std::lock_guard lk(a.mu);
    return a.reposOn;
  }
  static void markSpecsStale(Agent& a) { a.specsStale = true; }
  // exchange reads and clears in one step, so a mark set by another task in between is not lost.
  static bool takeSpecsStale(Agent& a) { return a.specsStale.exchange(false); }
  static StopFunc startRepos(Agent& a, const base::Context& ctx) { return a.startRepos(ctx, "t"); }
  static StopFunc startGames(Agent& a, const base::Context& ctx) { return a.startGames(ctx, "t"); }
  static bool remoteRunning(Agent& a) { return a.remoteRunning; }
  static StopFunc startRemote(Agent& a, const base::Context& ctx) {
    return a.startRemote(ctx, "t");
  }
};

namespace fixture {

using namespace std::chrono_literals;
using ms = std::chrono::milliseconds;

inline const base::SysTime kEpoch = test::FakeClock::kStart;

// One call the agent made to the back end.
struct Call {
  // The field order matters: FakeServer fills a Call by position, and fields left off at the end
  // stay empty.
  std::string fn;
  std::string token;  // device code or token
  // Empty when a report came without specs; a pairing start passes them each time.
  std::optional<base::json::Value> specs;
  std::string version;
  std::string name;
  base::json::Value sample;
};

template <class T>
using Answer = base::Result<T>;

// A call is recorded first and then answered by the hook set for it; without a hook it fails with
// "not expected", so a call the test did not plan for shows up as an error. The lock is held for
// the record alone, so a hook may itself ask for Calls(), and loops on several tasks may call at
// once. The hooks are read without the lock: set them before the agent runs.
class FakeServer : public Server {
 public:
  std::function<Answer<api::PairAnswer>(const Call&)> onPairStart;
  std::function<Answer<api::PairAnswer>(const Call&)> onPairPoll;
  std::function<Answer<api::ReportAnswer>(const Call&)> onReport;

  // Returns a copy, so the test can go through it while loops go on recording.
  std::vector<Call> Calls() {
    std::lock_guard lk(mu_);
    return calls_;
  }
  std::vector<Call> CallsOf(const std::string& fn) {
    std::vector<Call> out;
    for (auto& c : Calls())
      if (c.fn == fn) out.push_back(c);
    return out;
  }

  Answer<api::FinishAnswer> CommandsFinish(const base::Context&, const std::string& token,
                                           const std::string&, bool,
                                           const base::json::Value&) override {
    record({"machine_commands_finish", token});
    return base::Error("machine_commands_finish: not expected");
  }
  Answer<api::CommandsAnswer> CommandsTake(const base::Context&,
                                           const std::string& token) override {
    record({"machine_commands_take", token});
    return base::Error("machine_commands_take: not expected");
  }
  // There is no hook for this call; a test that needs an answer overrides the method in a class of
  // its own.
  Answer<api::GamesAnswer> GameSessionsReport(const base::Context&, const std::string& token,
                                              const base::json::Value&) override {
    record({"machine_game_sessions_report", token});
    return base::Error("machine_game_sessions_report: not expected");
  }
  Answer<api::PairAnswer> PairPoll(const base::Context&, const std::string& code) override {
    Call c{"machine_pair_poll", code};
    record(c);
    if (!onPairPoll) return base::Error("machine_pair_poll: not expected");
    return onPairPoll(c);
  }
  Answer<api::PairAnswer> PairStart(const base::Context&, const std::string& code,
                                    const std::string& name, const base::json::Value& specs,
                                    const std::string& version) override {
    Call c{"machine_pair_start", code, specs, version, name};
    record(c);
    if (!onPairStart) return base::Error("machine_pair_start: not expected");
    return onPairStart(c);
  }
  Answer<api::ReportAnswer> Report(const base::Context&, const std::string& token,
                                   const base::json::Value& sample,
                                   const std::optional<base::json::Value>& specs,
                                   const std::string& version) override {
    // A report has no name, yet the empty string must be there, or the sample would land in the
    // wrong field.
    Call c{"machine_report", token, specs, version, "", sample};
    record(c);
    if (!onReport) return base::Error("machine_report: not expected");
    return onReport(c);
  }
  Answer<api::ReposAnswer> ReposReport(const base::Context&, const std::string& token,
                                       const base::json::Value&) override {
    record({"machine_repos_report", token});
    return base::Error("machine_repos_report: not expected");
  }

 private:
  void record(Call c) {
    std::lock_guard lk(mu_);
    calls_.push_back(std::move(c));
  }
  std::mutex mu_;
  std::vector<Call> calls_;
};

class FakeMeasurer : public Measurer {
 public:
  measure::Sample Sample(const base::Context&) override {
    measure::Sample s;
    s.CPU = 12.5;
    return s;
  }
  measure::Specs Specs(const base::Context&) override {
    specsRead++;
    measure::Specs s;
    s.Hostname = "desk";
    s.Cores = 8;
    return s;
  }
  // Counts how often the specs were measured; atomic because the agent may measure on another
  // task.
  std::atomic<int> specsRead{0};
};

// The real state file, through the agent's interface.
class FileStore : public StateStore {
 public:
  explicit FileStore(std::string dir) : file(store::NewFile(dir)) {}
  base::Result<store::State> Load() override { return file.Load(); }
  base::Error Save(const store::State& s) override { return file.Save(s); }
  // Gives the raw bytes on disk, past the store's parser; binary mode keeps line ends as they are.
  // A file that cannot be opened gives empty text.
  std::string Text() const {
    std::ifstream in(file.Path(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  store::File file;
};

class FakeRemote : public RemoteControl {
 public:
  void Close() override { closed++; }
  std::pair<remote::Info, std::optional<remote::NetInfo>> Describe() override {
    remote::Info i;
    i.Enabled = enabled;
    i.Caps.OS = "windows";
    return {i, remote::NetInfo{"aa:bb:cc:dd:ee:ff", "192.168.1.255", "eth0"}};
  }
  bool Enabled() override { return enabled; }
  base::Result<remote::Result> Handle(const base::Context&, const std::string&,
                                      const std::string&) override {
    return base::Error("not expected");
  }
  bool SessionActive() override { return false; }
  // A count and not a flag, so that a test can tell one Close from two.
  std::atomic<int> closed{0};
  std::atomic<bool> enabled{false};
};

// Finds no projects, without an error; having a scanner at all is what makes ReposEnabled true.
class FakeScanner : public RepoScanner {
 public:
  base::Result<std::vector<repos::Repo>> Scan(const base::Context&) override {
    return std::vector<repos::Repo>{};
  }
};

// An empty list is a good look, not a failed one: the games loop logs "nothing running" for it.
class FakeWatcher : public GameWatcher {
 public:
  base::Result<std::vector<games::Game>> Running(const base::Context&) override {
    return std::vector<games::Game>{};
  }
};

using TempDir = test::TempDir;

// Everything an agent under test needs; the sleep advances the clock at once.
struct Harness {
  // Members are built in this order and destroyed in reverse, and later ones use earlier ones:
  // store takes its folder from dir, log writes to logText and sleep works on clock. Keep that
  // order when adding members.
  TempDir dir;
  std::shared_ptr<FakeServer> server = std::make_shared<FakeServer>();
  std::shared_ptr<FakeMeasurer> measurer = std::make_shared<FakeMeasurer>();
  std::shared_ptr<FileStore> store = std::make_shared<FileStore>(dir.Str());
  base::StringWriter logText;
  std::shared_ptr<base::Logger> log = std::make_shared<base::Logger>(&logText);

  // Only the Run task's sleeps (the report loop's and the linking procedure's) move the clock;
  // the loops on tasks of their own idle until they are stopped.
  test::FakeClock clock;
  test::FakeSleep sleep{clock};

  // Guards statuses and opened, which the agent's callbacks fill, possibly from other tasks.
  std::mutex mu;
  std::vector<Status> statuses;
  std::vector<std::string> opened;
  std::function<void(const Status&)> onStatus;  // runs after recording

  base::Context ctx;
  base::CancelFunc cancel;

  Harness() { std::tie(ctx, cancel) = base::WithCancel(base::Context()); }

  // The hooks hold this harness by pointer, so it must outlive the agent and stay where it is. The
  // server, measurer, store and log are shared, which lets the test see what the agent did with
  // them. Games, Repos and Remote are left unset, so those loops start only when a test adds the
  // collaborator.
  Config MakeConfig() {
    Config c;
    c.Server = server;
    c.Measurer = measurer;
    c.Store = store;
    c.Log = log;
    c.Version = "1.2.3";
    c.OrvaneURL = "https://orvane.example/";
    c.Hostname = "desk";
    c.OpenURL = [this](const std::string& u) {
      std::lock_guard lk(mu);
      opened.push_back(u);
      // An empty Error means success: the page counts as opened.
      return base::Error();
    };
    c.OnStatus = [this](const Status& s) {
      {
        std::lock_guard lk(mu);
        statuses.push_back(s);
      }
      // Called after the lock is released, because the hook may call Statuses(), which takes the
      // same mutex; std::mutex cannot be locked twice by one thread.
      if (onStatus) onStatus(s);
    };
    c.Sleep = [this](const base::Context& ctx, Duration d) { return sleep(ctx, d); };
    c.Now = [this] { return clock.Now(); };
    c.Steady = [this] { return clock.Steady(); };
    return c;
  }

  // The messages logged, without their date and time.
  std::vector<std::string> Lines() {
    std::vector<std::string> out;
    std::istringstream in(logText.Text());
    // The date and time before a message, as in "2026/01/01 00:00:00 ", take 20 characters; a line
    // no longer than that is kept whole.
    std::string line;
    while (std::getline(in, line)) out.push_back(line.size() > 20 ? line.substr(20) : line);
    return out;
  }
  // Compares the whole message, so a longer line that merely contains msg does not count.
  bool Logged(const std::string& msg) {
    for (auto& l : Lines())
      if (l == msg) return true;
    return false;
  }
  // The Run task's sleeps, in order.
  std::vector<ms> Sleeps() const {
    std::vector<ms> out;
    for (auto d : sleep.Slept()) out.push_back(std::chrono::duration_cast<ms>(d));
    return out;
  }
  std::vector<Status> Statuses() {
    std::lock_guard lk(mu);
    return statuses;
  }
  base::SysTime Now() const { return clock.Now(); }
  // Writes past the store, so a test can plant text such as broken JSON. It replaces the old
  // content and closes the file on return; call it before Run, which loads the state.
  void WriteState(const std::string& text) {
    std::ofstream out(store->file.Path(), std::ios::binary);
    out << text;
  }
};

inline int settledThreadCount() { return test::SettledThreadCount(); }

inline api::PairAnswer pending(std::string code) {
  return {"pending", std::move(code), 600, "", ""};
}
inline api::PairAnswer paired(std::string name) { return {"paired", "", 0, "m1", std::move(name)}; }
// reportInterval turns the default interval of 0 into 10 seconds.
inline api::ReportAnswer ok(int64_t interval = 0) { return {"ok", interval}; }

}  // namespace fixture
}  // namespace orvane::agent
