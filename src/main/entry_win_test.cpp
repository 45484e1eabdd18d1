/*
 * Runs the Windows entry against recorded callbacks, and in one test against real message boxes.
 * Each test points the agent's home at a temporary folder, calls runEntry directly or on another
 * task, and then compares the exit code, the log and what the fake recorded. Long runs end through
 * Quit, which plays the newer copy, so a test first waits until the entry listens. The fake is
 * shared between the test's task and the run's, and its mutex guards what both touch.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

#include "base/testing/httpserver.h"
#include "main/win.h"
#include "base/testing/env.h"
#include "base/testing/tempdir.h"
#include "base/testing/boxes_win.h"
#include "winsys/open.h"

namespace orvane::main {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;
using orvane::test::HTTPServer;
using orvane::test::HTTPServerRequest;
using orvane::test::HTTPServerResponse;

// Gives an empty string while the file does not exist, which lets Logged be polled from the start.
std::string readFile(const stdfs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Gives up after about a minute, 3000 sleeps of 20 ms, and returns the condition's final value.
bool eventually(const std::function<bool()>& cond) {
  for (int i = 0; i < 3000 && !cond(); i++) std::this_thread::sleep_for(20ms);
  return cond();
}

// The Windows side of the entry, recorded; quit requests are made by the test.
class fakeDesktop {
 public:
  fakeDesktop() {
    d.warn = [this](const std::string& text) {
      std::lock_guard lk(mu);
      warned.push_back(text);
    };
    // Answers every box with no, so a page recorded in opened was not asked for through a box.
    d.ask = [](const std::string&) { return false; };
    d.openURL = [this](const std::string& url) {
      std::lock_guard lk(mu);
      opened.push_back(url);
      return base::Error();
    };
    d.singleInstance = [this]() -> base::Result<bool> {
      std::lock_guard lk(mu);
      instanceAsked++;
      return instance;
    };
    d.waitForQuit = [this](std::function<void()> f) -> base::Result<std::function<void()>> {
      std::lock_guard lk(mu);
      // On an error nothing is stored, and Listening stays false.
      if (listenError) return listenError;
      onQuit = std::move(f);
      // The entry gets this function back to end the listening; stops counts how often it is
      // called.
      return std::function<void()>([this] {
        std::lock_guard lk(mu);
        stops++;
      });
    };
  }
  void Quit() {
    std::function<void()> f;
    {
      std::lock_guard lk(mu);
      // Taken under the lock and called outside it, so the run can call the stop function, which
      // locks mu, while the callback is still going.
      f = onQuit;
    }
    ASSERT_TRUE(f) << "nobody listens";
    std::jthread newer(f);  // the listener's own task
  }
  bool Listening() {
    std::lock_guard lk(mu);
    return onQuit != nullptr;
  }

  desktop d;
  std::mutex mu;
  std::vector<std::string> warned, opened;
  base::Result<bool> instance = true;
  base::Error listenError;
  int instanceAsked = 0, stops = 0;
  std::function<void()> onQuit;
};

class WinEntry : public ::testing::Test {
 protected:
  // Must come before runEntry, which then keeps its state folder and log inside the temporary
  // folder.
  void SetUp() override { test::SetEnv("ORVANE_AGENT_HOME", Home().c_str()); }
  void TearDown() override { test::SetEnv("ORVANE_AGENT_HOME", nullptr); }
  std::string Home() const { return (dir.Path() / "state").string(); }
  // The log's messages, without their date and time.
  std::vector<std::string> Lines() const {
    std::vector<std::string> out;
    std::istringstream in(readFile(dir.Path() / "state" / "agent.log"));
    // Cuts the 20 characters of the time stamp; shorter lines stay as they are.
    for (std::string l; std::getline(in, l);) out.push_back(l.size() > 20 ? l.substr(20) : l);
    return out;
  }
  bool Logged(const std::string& msg) const {
    auto l = Lines();
    return std::find(l.begin(), l.end(), msg) != l.end();
  }
  std::future<int> Start(const Settings& s, std::vector<std::string> args) {
    // Copies of the settings and arguments go into the task because the parameters end with this
    // call, while fake lives as long as the fixture.
    return std::async(std::launch::async, [&, s, args] { return runEntry(s, args, fake.d); });
  }

  test::TempDir dir;
  fakeDesktop fake;
  // Nothing answers here: a run that links at once only fails to reach it.
  Settings settings{"http://127.0.0.1:9", "anon", "https://orvane.example", "1.2.3-test"};
};

TEST_F(WinEntry, MissingSettingsWarnAndExitTwoBeforeAnythingElse) {
  Settings s = settings;
  s.SupabaseURL = " ";
  s.OrvaneURL = "";
  EXPECT_EQ(runEntry(s, {"OrvaneAgent.exe"}, fake.d), 2);
  EXPECT_EQ(fake.warned, std::vector<std::string>{missingMessage({"Supabase URL", "Orvane URL"})});
  // Zero shows that the run ended before it looked for another copy.
  EXPECT_EQ(fake.instanceAsked, 0);
  EXPECT_FALSE(stdfs::exists(Home()));
}

TEST_F(WinEntry, ASessionThatCannotStartWarnsAndExitsOne) {
  // The state folder cannot be created where a file already has its name, so the session fails to
  // start.
  std::ofstream(dir.Path() / "state") << "a file where the folder belongs";
  EXPECT_EQ(runEntry(settings, {"OrvaneAgent.exe"}, fake.d), 1);
  ASSERT_EQ(fake.warned.size(), 1u);
  // Compares only the beginning, because the system's reason follows the path.
  EXPECT_EQ(fake.warned[0].rfind("Orvane Agent cannot start.\n\ncreating " + Home() + ": ", 0), 0u) << fake.warned[0];
  EXPECT_EQ(fake.instanceAsked, 0);
}

TEST_F(WinEntry, AnotherCopyRunningEndsThisOneQuietly) {
  fake.instance = false;
  EXPECT_EQ(runEntry(settings, {"OrvaneAgent.exe"}, fake.d), 0);
  auto lines = Lines();
  ASSERT_EQ(lines.size(), 3u) << readFile(dir.Path() / "state" / "agent.log");
  EXPECT_EQ(lines[0], "Orvane Agent 1.2.3-test starting (state in " + Home() + ")");
  EXPECT_EQ(lines[1].rfind("games: ", 0), 0u);
  EXPECT_EQ(lines[2], "another copy is already running; exiting");
  // The entry asks about another copy before it listens for quit requests, so a copy that leaves
  // here never listened.
  EXPECT_FALSE(fake.Listening());
  EXPECT_TRUE(fake.warned.empty());
}

TEST_F(WinEntry, BackgroundWaitsUnlinkedUntilAQuitRequest) {
  // A failed check is logged and passed over, unlike false, which would end the run.
  fake.instance = base::Error("creating the single-instance mutex: no");
  auto code = Start(settings, {"OrvaneAgent.exe", "--background"});
  // Quit needs the stored callback, and the status line shows that the agent's task is under way.
  ASSERT_TRUE(eventually([&] { return Logged("status: Not linked") && fake.Listening(); }));
  fake.Quit();
  ASSERT_EQ(code.wait_for(60s), std::future_status::ready);
  EXPECT_EQ(code.get(), 0);
  auto lines = Lines();
  // Two lines from the session's start, then the failed check, the status, the quit request and
  // the stop.
  ASSERT_EQ(lines.size(), 6u) << readFile(dir.Path() / "state" / "agent.log");
  EXPECT_EQ(lines[2], "creating the single-instance mutex: no; carrying on");
  EXPECT_EQ(lines[3], "status: Not linked");
  EXPECT_EQ(lines[4], "asked to quit by a newer copy");
  EXPECT_EQ(lines[5], "Orvane Agent stopping");
  // The listener is ended exactly once, by the entry itself.
  EXPECT_EQ(fake.stops, 1);
  EXPECT_TRUE(fake.opened.empty());  // not linking, so no page
}

class EntryWithBoxes : public WinEntry {
 protected:
  void SetUp() override {
    // Skips before the real Ask is put in place, since without a display no box could appear.
    if (!test::HasDisplay()) GTEST_SKIP() << "message boxes need a display (run under xvfb-run)";
    WinEntry::SetUp();
    fake.d.ask = winsys::Ask;
  }
};

TEST_F(EntryWithBoxes, EachNewCodeGetsABoxWhileTheAgentGoesOnLinking) {
  std::atomic<int> polls{0};
  // Every answer is "pending", so linking never completes and the codes go abcd1234, efgh5678,
  // then jkmn2345 for all later polls.
  HTTPServer srv([&](const HTTPServerRequest& r) {
    HTTPServerResponse a;
    if (r.target == "/rest/v1/rpc/machine_pair_start") {
      a.body = R"({"status":"pending","user_code":"abcd1234","expires_in":600})";
    } else if (r.target == "/rest/v1/rpc/machine_pair_poll") {
      // The back end hands out a new code on the first poll and another after that.
      a.body = ++polls == 1 ? R"({"status":"pending","user_code":"efgh5678"})"
                            : R"({"status":"pending","user_code":"jkmn2345"})";
    } else {
      a.status = 404;
    }
    return a;
  });
  Settings s = settings;
  s.SupabaseURL = srv.URL();
  auto code = Start(s, {"OrvaneAgent.exe"});
  auto showing = [](const std::string& shown) {
    // Matches the code on its indented line with the blank lines around it, as the box's text sets
    // it out, so boxes with other codes are passed over.
    return [shown](const test::Box& b) { return b.text.find("\n\n    " + shown + "\n\n") != std::string::npos; };
  };

  auto first = test::WaitForBox(showing("ABCD-1234"));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->text,
            "To link this PC, type this code in Orvane, under My machines:\n\n    ABCD-1234\n\nChoose OK to open that "
            "page in your browser.");
  // Nobody answers, and the agent polls on: its next code replaces the box.
  auto second = test::WaitForBox(showing("EFGH-5678"));
  ASSERT_TRUE(second);
  EXPECT_TRUE(test::WaitGone(*first));
  // OK on the second box is what opens the page for EFGH-5678; the third is left unanswered.
  test::Press(*second, IDOK);
  auto third = test::WaitForBox(showing("JKMN-2345"));
  ASSERT_TRUE(third);

  // A quit while a box is up takes the box down with the run, opening nothing more.
  fake.Quit();
  ASSERT_EQ(code.wait_for(60s), std::future_status::ready);
  EXPECT_EQ(code.get(), 0);
  // runEntry closes its boxes before it returns, so none may be left once the exit code is there.
  EXPECT_TRUE(test::Boxes().empty());
  // The agent opens the first code's page itself; the box opens the one the user chose OK for.
  EXPECT_EQ(fake.opened, (std::vector<std::string>{"https://orvane.example/pc?code=ABCD-1234",
                                                   "https://orvane.example/pc?code=EFGH-5678"}));
  EXPECT_EQ(Lines().back(), "Orvane Agent stopping");
}

}  // namespace
}  // namespace orvane::main
