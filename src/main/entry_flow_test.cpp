// The entry on a recorded desktop, natively and under Wine: the order of its steps, what it logs,
// and the stop.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

#include "base/testing/env.h"
#include "base/testing/httpserver.h"
#include "base/testing/tempdir.h"
#include "main/desktop.h"

namespace orvane::main {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;
using orvane::test::HTTPServer;
using orvane::test::HTTPServerRequest;
using orvane::test::HTTPServerResponse;

// A file that does not exist reads as an empty string, so callers can poll a log before it is
// created.
std::string readFile(const stdfs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Sleeps at most 3000 times 20 ms, about a minute, then tests the condition one last time for the
// result.
bool eventually(const std::function<bool()>& cond) {
  for (int i = 0; i < 3000 && !cond(); i++) std::this_thread::sleep_for(20ms);
  return cond();
}

// The desktop, recorded; its user interface runs until Stop, as the tray does.
class fakeDesktop final : public Desktop {
 public:
  base::Error OpenURL(const std::string& url) override {
    std::lock_guard lk(mu);
    opened.push_back(url);
    return {};
  }
  void ShowCode(const std::string& code, const std::string&) override {
    std::lock_guard lk(mu);
    codes.push_back(code);
  }
  void Warn(const std::string& text) override {
    std::lock_guard lk(mu);
    warned.push_back(text);
  }
  bool HandOver(const session&) override {
    std::lock_guard lk(mu);
    steps.push_back("HandOver");
    return handOver;
  }
  base::Result<bool> SingleInstance(const session&) override {
    std::lock_guard lk(mu);
    steps.push_back("SingleInstance");
    return instance;
  }
  base::Error WaitForQuit(const session&, std::function<void()> f) override {
    std::lock_guard lk(mu);
    steps.push_back("WaitForQuit");
    // Returning before f is stored leaves onQuit empty, as if no listener had been set up, so Quit
    // would fail its assertion.
    if (listenError) return listenError;
    onQuit = std::move(f);
    return {};
  }
  void Run(const UI& u) override {
    std::unique_lock lk(mu);
    steps.push_back("Run");
    // The copy lets a test look at what the entry handed over while the run is still going on.
    ui = u;
    running = true;
    // stopped is never reset, so a Stop that comes before Run makes this return at once.
    cv.wait(lk, [&] { return stopped; });
    // OnExit is the entry's own cancel, called without the lock so that anything it sets off can
    // still use this desktop. The step is recorded only after the call has returned.
    lk.unlock();
    u.OnExit();
    lk.lock();
    steps.push_back("OnExit");
  }
  void Stop() override {
    std::lock_guard lk(mu);
    stops++;
    stopped = true;
    cv.notify_all();
  }
  void Exit(int code) override {
    std::lock_guard lk(mu);
    exits.push_back(code);
  }

  // A newer copy's quit request, made from a task of its own as the listener does.
  void Quit() {
    std::function<void()> f;
    {
      std::lock_guard lk(mu);
      // Copied under the lock but called without it: the entry's callback calls Stop, which takes
      // mu again and would deadlock if it were still held here.
      f = onQuit;
    }
    ASSERT_TRUE(f) << "nobody listens";
    // The temporary task is joined at the end of this function, so the callback has finished when
    // Quit returns.
    std::jthread newer(f);
  }
  bool Running() {
    std::lock_guard lk(mu);
    return running;
  }

  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> warned, opened, codes, steps;
  std::vector<int> exits;
  bool handOver = false;
  // True lets the run go on as the first copy, false reports another copy, and an error stands for
  // a check that failed.
  base::Result<bool> instance = true;
  base::Error listenError;
  std::function<void()> onQuit;
  UI ui;
  bool running = false, stopped = false;
  int stops = 0;
};

class EntryRun : public ::testing::Test {
 protected:
  // Set before each run so that the session keeps its state and log in this test's temporary
  // folder.
  void SetUp() override { test::SetEnv("ORVANE_AGENT_HOME", Home().c_str()); }
  void TearDown() override { test::SetEnv("ORVANE_AGENT_HOME", nullptr); }
  std::string Home() const { return (dir.Path() / "state").string(); }
  // The log's messages, without their date and time.
  std::vector<std::string> Lines() const {
    std::vector<std::string> out;
    std::istringstream in(readFile(dir.Path() / "state" / "agent.log"));
    // Drops the first 20 characters, the time stamp; a line no longer than that is kept whole.
    for (std::string l; std::getline(in, l);) out.push_back(l.size() > 20 ? l.substr(20) : l);
    return out;
  }
  bool Logged(const std::string& msg) const {
    auto l = Lines();
    return std::find(l.begin(), l.end(), msg) != l.end();
  }
  std::future<int> Start(const Settings& s, std::vector<std::string> args) {
    // The settings and arguments are copied because the run goes on after Start has returned and
    // its parameters are gone. The desktop is the fixture's own, so the test can watch and stop it
    // meanwhile.
    return std::async(std::launch::async, [&, s, args] { return RunEntry(s, args, fake); });
  }

  test::TempDir dir;
  fakeDesktop fake;
  // Nothing answers here: a run that links at once only fails to reach it.
  Settings settings{"http://127.0.0.1:9", "anon", "https://orvane.example", "1.2.3-test"};
};

TEST_F(EntryRun, MissingSettingsWarnAndExitTwoBeforeAnythingElse) {
  Settings s = settings;
  // One space is blank after trimming, so it is reported just like the empty Orvane URL.
  s.SupabaseURL = " ";
  s.OrvaneURL = "";
  EXPECT_EQ(RunEntry(s, {"OrvaneAgent.exe"}, fake), 2);
  EXPECT_EQ(fake.warned, std::vector<std::string>{missingMessage({"Supabase URL", "Orvane URL"})});
  EXPECT_TRUE(fake.steps.empty());
  // The state folder would exist if a session had been started, so its absence shows that the
  // check came first.
  EXPECT_FALSE(stdfs::exists(Home()));
}

TEST_F(EntryRun, ASessionThatCannotStartWarnsAndExitsOne) {
  // A plain file under the folder's name makes creating the folder fail.
  std::ofstream(dir.Path() / "state") << "a file where the folder belongs";
  EXPECT_EQ(RunEntry(settings, {"OrvaneAgent.exe"}, fake), 1);
  ASSERT_EQ(fake.warned.size(), 1u);
  // Only the start of the text is compared, since the reason after the path comes from the system.
  EXPECT_EQ(fake.warned[0].rfind("Orvane Agent cannot start.\n\ncreating " + Home() + ": ", 0), 0u)
      << fake.warned[0];
  EXPECT_TRUE(fake.steps.empty());
}

TEST_F(EntryRun, AHandOverEndsThisCopyBeforeTheLock) {
  fake.handOver = true;
  EXPECT_EQ(RunEntry(settings, {"OrvaneAgent.exe"}, fake), 0);
  // The run ends before SingleInstance is asked, so a copy that hands over never competes for the
  // lock.
  EXPECT_EQ(fake.steps, std::vector<std::string>{"HandOver"});
  EXPECT_TRUE(fake.exits.empty());
}

TEST_F(EntryRun, AnotherCopyRunningEndsThisOneQuietly) {
  fake.instance = false;
  EXPECT_EQ(RunEntry(settings, {"OrvaneAgent.exe"}, fake), 0);
  auto lines = Lines();
  // The session writes two lines as it starts, and the entry adds the third before it leaves.
  ASSERT_EQ(lines.size(), 3u) << readFile(dir.Path() / "state" / "agent.log");
  EXPECT_EQ(lines[0], "Orvane Agent 1.2.3-test starting (state in " + Home() + ")");
  EXPECT_EQ(lines[1].rfind("games: ", 0), 0u);
  EXPECT_EQ(lines[2], "another copy is already running; exiting");
  EXPECT_EQ(fake.steps, (std::vector<std::string>{"HandOver", "SingleInstance"}));
  EXPECT_TRUE(fake.warned.empty());
}

TEST_F(EntryRun, BackgroundWaitsUnlinkedUntilANewerCopyAsksToQuit) {
  // An error rather than false: the entry logs it with "; carrying on" and runs as usual.
  fake.instance = base::Error("creating the single-instance mutex: no");
  auto code = Start(settings, {"OrvaneAgent.exe", "--background"});
  // Both are needed: the log line comes from the agent's task and Running from the entry's, and
  // they may come in either order. By the time Run has begun, WaitForQuit has stored the callback
  // that Quit needs.
  ASSERT_TRUE(eventually([&] { return Logged("status: Not linked") && fake.Running(); }));
  {
    // Run fills in ui on another task, so it is read under the same lock.
    std::lock_guard lk(fake.mu);
    EXPECT_EQ(fake.ui.OrvaneURL, "https://orvane.example");
    ASSERT_TRUE(fake.ui.Agent && fake.ui.Changed && fake.ui.Remote);
    EXPECT_EQ(fake.ui.Remote->Path(), (stdfs::path(Home()) / "remote.json").string());
    // The status change was signalled to the user interface.
    EXPECT_TRUE(fake.ui.Changed->TryTake());
    EXPECT_EQ(fake.ui.Agent->Status().Text(), "Not linked");
  }
  fake.Quit();
  ASSERT_EQ(code.wait_for(60s), std::future_status::ready);
  EXPECT_EQ(code.get(), 0);
  auto lines = Lines();
  ASSERT_EQ(lines.size(), 6u) << readFile(dir.Path() / "state" / "agent.log");
  EXPECT_EQ(lines[2], "creating the single-instance mutex: no; carrying on");
  EXPECT_EQ(lines[3], "status: Not linked");
  EXPECT_EQ(lines[4], "asked to quit by a newer copy");
  EXPECT_EQ(lines[5], "Orvane Agent stopping");
  // OnExit comes last because Run calls it only after Stop has released it.
  EXPECT_EQ(fake.steps, (std::vector<std::string>{"HandOver", "SingleInstance", "WaitForQuit",
                                                  "Run", "OnExit"}));
  EXPECT_EQ(fake.stops, 1);
  EXPECT_TRUE(fake.opened.empty());  // not linking, so no page
  EXPECT_TRUE(fake.exits.empty());   // the agent's task ended in time
}

TEST_F(EntryRun, LinkingOpensThePageOnceAndLeavesTheCodeToTheTray) {
  std::atomic<int> polls{0};
  // Both calls answer "pending", so the run goes on linking without ever being linked; other
  // addresses get a 404.
  HTTPServer srv([&](const HTTPServerRequest& r) {
    HTTPServerResponse a;
    if (r.target == "/rest/v1/rpc/machine_pair_start") {
      a.body = R"({"status":"pending","user_code":"abcd1234","expires_in":600})";
    } else if (r.target == "/rest/v1/rpc/machine_pair_poll") {
      polls++;
      a.body = R"({"status":"pending","user_code":"efgh5678"})";
    } else {
      a.status = 404;
    }
    return a;
  });
  Settings s = settings;
  s.SupabaseURL = srv.URL();
  // With no listener the run must still start, log the error as it stands and end by the user's
  // own quit.
  fake.listenError = base::Error("creating the quit event: no");
  auto code = Start(s, {"OrvaneAgent.exe"});
  // The first poll's code replaces the first one, and still no box shows it.
  ASSERT_TRUE(eventually([&] {
    // running is tested first, because ui.Agent is null until Run has copied the UI.
    std::lock_guard lk(fake.mu);
    return fake.running && fake.ui.Agent->Status().UserCode == "efgh5678";
  }));
  fake.Stop();  // the user's "Quit"
  ASSERT_EQ(code.wait_for(60s), std::future_status::ready);
  EXPECT_EQ(code.get(), 0);
  EXPECT_TRUE(Logged("creating the quit event: no"));
  // Only the code from the start call, "abcd1234", opens a page; "efgh5678" from the poll changes
  // the status and nothing else.
  EXPECT_EQ(fake.opened, std::vector<std::string>{"https://orvane.example/pc?code=ABCD-1234"});
  EXPECT_TRUE(fake.codes.empty());  // no box of its own for each code
  EXPECT_EQ(Lines().back(), "Orvane Agent stopping");
}

}  // namespace
}  // namespace orvane::main
