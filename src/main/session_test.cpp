/*
 * Starts sessions on throwaway state folders and checks what they report, send and write to disk.
 * The session tests set the state folder through an environment variable, then call startSession
 * or startSessionWith. Two of them make startup fail and read the error. Two others run the agent
 * against a local HTTP server, stop it by cancelling its context, close the log and only then read
 * the log file back. The last two check small text helpers and need no session.
 */
#include "main/session.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>
#include <fstream>
#include <sstream>

#include "base/testing/httpserver.h"
#include "base/testing/env.h"
#include "base/testing/tempdir.h"
#include "main/session_internal.h"

namespace orvane::main {
namespace {

namespace stdfs = std::filesystem;
using test::HTTPServer;
using test::HTTPServerRequest;
using test::HTTPServerResponse;

std::string readFile(const stdfs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Points the agent at a test's folder for one scope. The destructor clears the variable instead of
// restoring an earlier value, so these objects must not be nested.
struct HomeIs {
  explicit HomeIs(const std::string& dir) { test::SetEnv("ORVANE_AGENT_HOME", dir.c_str()); }
  ~HomeIs() { test::SetEnv("ORVANE_AGENT_HOME", nullptr); }
};

TEST(Session, UnmakeableFolderFailsBeforeAnythingIsLogged) {
  test::TempDir d;
  { std::ofstream(d.Path() / "file") << "x"; }
  // A path below a regular file can never become a folder, so creating the state folder has to
  // fail.
  std::string home = (d.Path() / "file" / "state").string();
  HomeIs h(home);
  base::StringWriter extra;
  auto s = startSession(&extra, nullptr, nullptr, "");
  ASSERT_FALSE(s.ok());
  // rfind with position 0 matches only at the start, so this is a prefix test; the system's reason
  // may follow.
  EXPECT_EQ(s.error().Message().rfind("creating " + home + ": ", 0), 0u) << s.error().Message();
  EXPECT_EQ(extra.Text(), "");
}

// What the "cannot start" box shows names each path once.
TEST(Session, AFailureNamesItsPathOnce) {
  test::TempDir d;
  const std::string home = (d.Path() / "state").string();
  const std::string log = (d.Path() / "state" / "agent.log").string();
  stdfs::create_directories(log);  // a folder where the log belongs
  HomeIs h(home);
  auto s = startSession(nullptr, nullptr, nullptr, "");
  ASSERT_FALSE(s.ok());
  const std::string m = s.error().Message();
  EXPECT_EQ(m.rfind("opening " + log + ": ", 0), 0u) << m;
  // The second search starts one character past the first hit, so npos means the path occurs just
  // once.
  EXPECT_EQ(m.find(log, m.find(log) + 1), std::string::npos) << m;
  EXPECT_GT(m.size(), ("opening " + log + ": ").size()) << m;  // with the system's reason
}

TEST(Session, AssemblesAnAgentThatLinksAgainstTheBackEnd) {
  test::TempDir d;
  std::string home = (d.Path() / "state").string();
  HomeIs h(home);
  // Declared before the session because the status callback captures it by reference; it must be
  // assigned before Run, where the callback uses it.
  base::CancelFunc cancel;
  HTTPServer srv([&](const HTTPServerRequest&) {
    HTTPServerResponse r;
    r.body = R"({"status":"pending","user_code":"abcd1234"})";
    return r;
  });
  Settings settings{srv.URL() + "/", "anon", "https://orvane.example/", "9.9.9"};
  std::vector<std::string> opened;
  std::vector<agent::Status> statuses;
  base::StringWriter extra;
  auto s = startSessionWith(
      settings, &extra,
      [&](const std::string& u) {
        opened.push_back(u);
        return base::Error();
      },
      [&](const agent::Status& st) {
        statuses.push_back(st);
        // Cancelling as soon as a code is waiting ends Run before it polls for approval, which is
        // why just one request is expected below.
        if (st.Phase == agent::PhaseWaitingForCode) cancel();
      },
      "&q=1");
  ASSERT_TRUE(s.ok()) << s.error().Message();
  EXPECT_EQ(s->dir, home);
  EXPECT_TRUE(srv.Requests().empty());    // nothing runs before Run
  EXPECT_TRUE(s->agent->ReposEnabled());  // the project scanner is configured

  base::Context ctx;
  std::tie(ctx, cancel) = base::WithCancel(base::Context());
  EXPECT_FALSE(s->agent->Run(ctx, true));
  s->close();

  auto reqs = srv.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].target, "/rest/v1/rpc/machine_pair_start");  // the trailing "/" was removed
  EXPECT_EQ(reqs[0].Header("apikey"), "anon");
  EXPECT_NE(reqs[0].body.find("\"p_agent_version\":\"9.9.9\""), std::string::npos);
  // The expected name comes from deviceName itself, so the check holds on whatever machine runs
  // the test.
  EXPECT_NE(reqs[0].body.find("\"p_name\":\"" + deviceName() + "\""), std::string::npos);
  // The server's "abcd1234" is shown as "ABCD-1234" in the page address, with the link query
  // "&q=1" appended; the status checked below keeps the code as it was sent.
  EXPECT_EQ(opened, (std::vector<std::string>{"https://orvane.example/pc?code=ABCD-1234&q=1"}));
  ASSERT_FALSE(statuses.empty());
  EXPECT_EQ(statuses.back().UserCode, "abcd1234");

  std::string log = readFile(stdfs::path(home) / "agent.log");
  EXPECT_EQ(log, extra.Text());  // the extra writer gets every line too
  std::istringstream lines(log);
  std::string first, second;
  std::getline(lines, first);
  std::getline(lines, second);
  ASSERT_GT(first.size(), 20u);
  ASSERT_GT(second.size(), 20u);
  // The message starts after a 20-character prefix, which is skipped.
  EXPECT_EQ(first.substr(20), "Orvane Agent 9.9.9 starting (state in " + home + ")");
  EXPECT_EQ(second.substr(20).rfind("games: ", 0), 0u) << second;
  EXPECT_EQ(readFile(stdfs::path(home) / "agent.json").rfind("{\n  \"device_code\": \"", 0), 0u);
}

// The network signal stands in for the system's: a wake cuts the back end's minute between two
// reports, over real HTTP.
TEST(Session, AWakeReportsAtOnce) {
  test::TempDir d;
  std::string home = (d.Path() / "state").string();
  HomeIs h(home);
  stdfs::create_directories(home);
  // The state is already paired, so the agent goes to reporting without linking first. The
  // temporary stream closes at the end of this statement, so the file is complete before the
  // session reads it.
  std::ofstream(stdfs::path(home) / "agent.json")
      << R"({"device_code":"tok","paired":true,"name":"Desk"})";
  std::mutex mu;
  std::condition_variable cv;
  int reports = 0;
  HTTPServer srv([&](const HTTPServerRequest& req) {
    HTTPServerResponse r;
    if (req.target == "/rest/v1/rpc/machine_report") {
      // The handler and the waiting test share the counter, so both touch it only under mu.
      std::lock_guard lk(mu);
      reports++;
      cv.notify_all();
      r.body = R"({"status":"ok","interval":60})";
    } else {
      r.body = R"({"status":"ok"})";
    }
    return r;
  });
  Settings settings{srv.URL(), "anon", "https://orvane.example/", "9.9.9"};
  // An empty list of roots gives the project scanner nothing to search, unlike nullopt, which
  // would select the home folder and the drives.
  auto s = startSessionWith(settings, nullptr, nullptr, nullptr, "", std::vector<repos::Root>{});
  ASSERT_TRUE(s.ok()) << s.error().Message();
  auto [ctx, cancel] = base::WithCancel(base::Context());
  std::thread run([&, ctx = ctx] { (void)s->agent->Run(ctx, false); });
  auto reached = [&](int n) {
    std::unique_lock lk(mu);
    // The 50 seconds must stay below the server's interval of 60: a second report within them can
    // then come only from the wake, not from the timer.
    return cv.wait_for(lk, std::chrono::seconds(50), [&] { return reports >= n; });
  };
  // EXPECT, not ASSERT: returning early here would destroy a joinable thread and terminate the
  // program.
  EXPECT_TRUE(reached(1));
  s->wake("the network came back");
  EXPECT_TRUE(reached(2)) << "the wake did not end the minute's wait";
  cancel();
  // Run still uses the agent and its log until it returns, so the join has to come before close.
  run.join();
  s->close();
  std::string log = readFile(stdfs::path(home) / "agent.log");
  EXPECT_NE(log.find(" the network came back; reporting now\n"), std::string::npos) << log;
}

// Only a count of exactly 1 takes "library"; 0 and 2 take "libraries", while games keep "game(s)"
// throughout.
TEST(Session, InstalledGamesLineCountsLibrariesInWords) {
  struct Case {
    games::Description d;
    std::string line;
  } cases[] = {
      {{0, 0, 0}, "games: 0 Steam libraries with 0 game(s), 0 Epic game(s) installed"},
      {{1, 12, 3}, "games: 1 Steam library with 12 game(s), 3 Epic game(s) installed"},
      {{2, 1, 0}, "games: 2 Steam libraries with 1 game(s), 0 Epic game(s) installed"},
  };
  for (const auto& c : cases) EXPECT_EQ(installedLine(c.d), c.line);
}

TEST(Session, DeviceNameIsTheHostNameOrPC) {
  struct Case {
    std::string host, name;
  } cases[] = {{"", "PC"}, {"DESKTOP-7Q2", "DESKTOP-7Q2"}, {"pc", "pc"}};
  // Only an empty host name becomes "PC"; "pc" passes through with its case unchanged.
  for (const auto& c : cases) EXPECT_EQ(deviceName([&] { return c.host; }), c.name) << c.host;
}

}  // namespace
}  // namespace orvane::main
