// Runs the real orvane-agent against a loopback back end on the address compiled into it.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/json.h"
#include "base/scoped_handle.h"
#include "base/testing/httpserver.h"
#include "buildinfo.h"
#include "base/testing/env.h"
#include "base/testing/tempdir.h"

// POSIX leaves the declaration of this variable to the program.
extern char** environ;

namespace orvane::main {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;
using test::HTTPServer;
using test::HTTPServerRequest;
using test::HTTPServerResponse;

// Has to match the address built into the agent, so a test that serves requests needs this very
// port.
constexpr int kBackendPort = 54321;

// A file that does not exist reads as empty, so tests can poll for output before the agent has
// written any.
std::string readFile(const stdfs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Polls until cond holds; false after the deadline (a guard against hanging, not a measurement).
bool eventually(const std::function<bool()>& cond, std::chrono::seconds limit = 60s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(20ms);
  }
  // One last look, for a condition that came true during the final sleep.
  return cond();
}

// Another test program on this machine may hold the port for a while.
void waitForPort() {
  // Each try closes its socket again, which leaves the port free for the test's own server.
  // SO_REUSEADDR keeps connections left over from an earlier test from counting as a taken port.
  bool free = eventually(
      [] {
        base::ScopedFD s(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        int on = 1;
        setsockopt(s.Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(kBackendPort);
        return bind(s.Get(), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
      },
      120s);
  ASSERT_TRUE(free) << "port " << kBackendPort << " stays taken";
}

class Program {
 public:
  // Standard error goes to a file, or to `errTo` when given (a terminal, for instance).
  Program(const stdfs::path& root, const std::vector<std::string>& args,
          const std::string& errTo = "")
      : root_(root) {
    stdfs::create_directories(root_ / "bin");
    // Records its arguments, one a line, after their count.
    stdfs::path opener = root_ / "bin" / "xdg-open";
    // The path is quoted in the script because the root may contain spaces. Lines are appended, so
    // a second opening would show up as well.
    std::ofstream(opener) << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" >> \""
                          << (root_ / "opened").string() << "\"\n";
    stdfs::permissions(opener, stdfs::perms::owner_all);

    std::vector<std::string> env;
    for (char** e = environ; *e; e++) {
      // Inherited values of these are dropped, so that the ones added below are the only ones and
      // the agent cannot use the state folder of whoever runs the tests.
      std::string kv = *e;
      if (kv.rfind("ORVANE_AGENT_HOME=", 0) == 0 || kv.rfind("PATH=", 0) == 0 ||
          kv.rfind("LOCALAPPDATA=", 0) == 0)
        continue;
      env.push_back(kv);
    }
    const char* path = std::getenv("PATH");
    env.push_back("PATH=" + (root_ / "bin").string() + ":" + (path ? path : "/usr/bin:/bin"));
    env.push_back("ORVANE_AGENT_HOME=" + Home());

    std::string exe = std::string(ORVANE_TEST_BIN_DIR) + "/orvane-agent";
    std::vector<std::string> argv{exe};
    argv.insert(argv.end(), args.begin(), args.end());
    // posix_spawn wants arrays of pointers that end in a null. They point into argv and env, which
    // must not change from here until the spawn.
    std::vector<char*> av, ev;
    for (auto& a : argv) av.push_back(a.data());
    av.push_back(nullptr);
    for (auto& e : env) ev.push_back(e.data());
    ev.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The number runs over all objects of the test process, so a second agent under the same root
    // does not overwrite the first one's output.
    std::string err = (root_ / ("stderr-" + std::to_string(count_++))).string();
    errPath_ = err;
    if (errTo.empty()) {
      posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    } else {
      // O_NOCTTY keeps the terminal from becoming the agent's controlling one.
      posix_spawn_file_actions_addopen(&fa, 2, errTo.c_str(), O_RDWR | O_NOCTTY, 0);
    }
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    int rc = posix_spawn(&pid_, exe.c_str(), &fa, nullptr, av.data(), ev.data());
    posix_spawn_file_actions_destroy(&fa);
    EXPECT_EQ(rc, 0) << exe;
  }
  ~Program() {
    // Once the exit has been collected the process id may belong to another process, so it must
    // not be signalled then.
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  std::string Home() const { return (root_ / "state").string(); }
  std::string Log() const { return readFile(root_ / "state" / "agent.log"); }
  std::string State() const { return readFile(root_ / "state" / "agent.json"); }
  std::string Stderr() const { return readFile(errPath_); }
  std::string Opened() const { return readFile(root_ / "opened"); }
  // The log's messages, without their date and time.
  std::vector<std::string> Lines() const {
    // The first 20 characters of a line are cut off; a line no longer than that is kept whole.
    std::vector<std::string> out;
    std::istringstream in(Log());
    std::string l;
    while (std::getline(in, l)) out.push_back(l.size() > 20 ? l.substr(20) : l);
    return out;
  }
  // The whole message has to match, not a part of it.
  bool Logged(const std::string& msg) const {
    for (auto& l : Lines())
      if (l == msg) return true;
    return false;
  }
  // Collects the exit status without waiting. That works only once per process, so the result is
  // kept for Wait and for later calls.
  bool Running() {
    if (exited_) return false;
    int st = 0;
    if (waitpid(pid_, &st, WNOHANG) == pid_) {
      exited_ = true;
      status_ = st;
    }
    return !exited_;
  }
  // The exit code, or -1 when it did not end normally in time.
  int Wait() {
    if (!eventually([&] { return !Running(); })) return -1;
    // Death by a signal gives -1, so a test that expects 0 after sending one also shows that the
    // agent handled it.
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
  }
  void Signal(int sig) { kill(pid_, sig); }

 private:
  stdfs::path root_;
  std::string errPath_;
  pid_t pid_ = -1;
  bool exited_ = false;
  int status_ = 0;
  static inline int count_ = 0;
};

HTTPServerResponse json(const std::string& body) {
  HTTPServerResponse r;
  r.body = body;
  return r;
}

// The member names of a JSON object body, in the order sent.
std::vector<std::string> keys(const std::string& body) {
  std::vector<std::string> out;
  auto m = base::json::RawMembers(body);
  EXPECT_TRUE(m.ok()) << body;
  if (m.ok())
    for (auto& [k, v] : *m) out.push_back(k);
  return out;
}

// Bad JSON, a missing member and one that is not a string all give "", which carries takes as no
// match. A state file that is not there yet therefore does no harm.
std::string member(const std::string& body, const std::string& key) {
  auto v = base::json::Parse(body);
  if (!v.ok() || !v->contains(key) || !(*v)[key].is_string()) return "";
  return (*v)[key].get<std::string>();
}

// Other agents on this machine (another suite's, a developer's) may reach the same fixed port:
// only requests that carry this program's device code are its own.
bool carries(const HTTPServerRequest& r, const std::string& code) {
  // The quotes keep a longer value that contains the code from matching. An empty code is refused,
  // since it would match any body that holds an empty string.
  return !code.empty() && r.body.find("\"" + code + "\"") != std::string::npos;
}
std::vector<HTTPServerRequest> carrying(const std::vector<HTTPServerRequest>& reqs,
                                        const std::string& code) {
  std::vector<HTTPServerRequest> out;
  for (const auto& r : reqs)
    if (carries(r, code)) out.push_back(r);
  return out;
}

// Follows one agent through a whole link: it starts pairing, polls once, reports three times, is
// told that it is unknown, forgets the link and stops on SIGTERM.
TEST(Program, LinksReportsForgetsAndStops) {
  waitForPort();
  test::TempDir d;
  // Guards what the handler shares with the test: prog, the count and the two copies of the state.
  std::mutex mu;
  int reports = 0;
  std::string stateAtPairStart, stateAtFirstReport;
  // The server has to exist before the agent starts, so the handler gets the agent through this
  // pointer, set once it runs.
  Program* prog = nullptr;
  HTTPServer srv(
      [&](const HTTPServerRequest& r) {
        std::lock_guard lk(mu);
        // The state holds the device code before the first request goes out.
        if (!prog || !carries(r, member(prog->State(), "device_code"))) {
          HTTPServerResponse other;
          other.status = 404;
          return other;
        }
        if (r.target == "/rest/v1/rpc/machine_pair_start") {
          stateAtPairStart = prog->State();
          return json(R"({"status":"pending","user_code":"abcd1234","expires_in":600})");
        }
        if (r.target == "/rest/v1/rpc/machine_pair_poll")
          return json(R"({"status":"paired","name":"Desk"})");
        if (r.target == "/rest/v1/rpc/machine_report") {
          // The state is copied while the agent waits for its answer, so it shows what was saved
          // before the first report.
          if (++reports == 1) stateAtFirstReport = prog->State();
          // Reports 1 and 2 are accepted, with an interval of 1 to bring the next one soon; the
          // third gets "unknown".
          return json(reports < 3 ? R"({"status":"ok","interval":1})" : R"({"status":"unknown"})");
        }
        HTTPServerResponse nf;
        nf.status = 404;
        return nf;
      },
      kBackendPort);
  Program p(d.Path(), {});
  {
    std::lock_guard lk(mu);
    prog = &p;
  }

  ASSERT_TRUE(eventually([&] {
    return p.Logged("Orvane no longer knows this PC (removed in Orvane); forgetting the link");
  })) << p.Log();
  // The status follows the message above, so the test waits for it before it looks at the state
  // file.
  ASSERT_TRUE(eventually([&] {
    auto l = p.Lines();
    return !l.empty() && l.back() == "status: Not linked";
  })) << p.Log();
  // Forgetting the link empties the file but does not remove it.
  EXPECT_EQ(p.State(), "{}\n");
  EXPECT_TRUE(p.Running());
  p.Signal(SIGTERM);
  EXPECT_EQ(p.Wait(), 0);

  // The agent has forgotten its code by now, so it is taken from the copy made at the start of
  // pairing.
  std::string ownCode;
  {
    std::lock_guard lk(mu);
    ownCode = member(stateAtPairStart, "device_code");
  }
  auto reqs = carrying(srv.Requests(), ownCode);
  // One start, one poll and three reports.
  ASSERT_EQ(reqs.size(), 5u);
  const std::string code = member(reqs[0].body, "p_device_code");
  ASSERT_EQ(code.size(), 43u);
  // None of these characters needs escaping in JSON, so carries can find the code in the raw body.
  EXPECT_EQ(
      code.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
      std::string::npos);
  for (const auto& r : reqs) {
    EXPECT_EQ(r.Header("apikey"), build::AnonKey);
    EXPECT_EQ(r.Header("Authorization"), std::string("Bearer ") + build::AnonKey);
  }
  EXPECT_EQ(keys(reqs[0].body),
            (std::vector<std::string>{"p_agent_version", "p_device_code", "p_name", "p_specs"}));
  EXPECT_EQ(member(reqs[0].body, "p_agent_version"), build::Version);
  EXPECT_EQ(reqs[1].target, "/rest/v1/rpc/machine_pair_poll");
  EXPECT_EQ(reqs[1].body, R"({"p_device_code":")" + code + "\"}");
  EXPECT_EQ(keys(reqs[2].body),
            (std::vector<std::string>{"p_agent_version", "p_sample", "p_specs", "p_token"}));
  // The code that was paired goes on to serve as the token of the reports.
  EXPECT_EQ(member(reqs[2].body, "p_token"), code);
  // The remote commands loop marks the specs stale as it starts, racing the first report: one
  // later report may carry them once more.
  size_t again = 0;
  // These are the second and third reports. One without specs leaves out the agent's version too.
  for (size_t i : {3, 4}) {
    auto k = keys(reqs[i].body);
    if (k == keys(reqs[2].body)) {
      again++;
    } else {
      EXPECT_EQ(k, (std::vector<std::string>{"p_sample", "p_token"}));
    }
  }
  EXPECT_LE(again, 1u);

  // Compared as exact text: before pairing is done the file holds the code and nothing else.
  EXPECT_EQ(stateAtPairStart, "{\n  \"device_code\": \"" + code + "\"\n}\n");
  EXPECT_EQ(stateAtFirstReport, "{\n  \"device_code\": \"" + code +
                                    "\",\n  \"paired\": true,\n  \"name\": \"Desk\"\n}\n");

  // The server sent abcd1234; the agent shows it in capitals with a hyphen in the middle.
  const std::string page = std::string(build::DashboardURL) + "/pc?code=ABCD-1234";
  EXPECT_EQ(p.Opened(), "1\n" + page + "\n");  // one argument, no shell in between
  EXPECT_EQ(p.Stderr(),
            "To link this PC, type the code ABCD-1234 in Orvane, under My machines, or open " +
                page + "\n");

  auto lines = p.Lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), std::string("Orvane Agent ") + build::Version + " starting (state in " +
                               p.Home() + ")");
  EXPECT_EQ(lines.back(), "Orvane Agent stopping");
  EXPECT_TRUE(p.Logged("linked as \"Desk\""));
  // The code is also the report token, so it must not show up in the log or on standard error.
  EXPECT_EQ(p.Log().find(code), std::string::npos);
  EXPECT_EQ(p.Stderr().find(code), std::string::npos);
}

// Starts from a saved link, so the first request has to be a report, with no pairing before it.
TEST(Program, SavedLinkReportsAtOnceAndStopsOnASignal) {
  waitForPort();
  test::TempDir d;
  stdfs::create_directories(d.Path() / "state");
  std::ofstream(d.Path() / "state" / "agent.json")
      << R"({"device_code":"saved-token","paired":true,"name":"Desk"})";
  // With an interval of 60 no second report is due before the signal, so exactly one is expected
  // below.
  HTTPServer srv([](const HTTPServerRequest&) { return json(R"({"status":"ok","interval":60})"); },
                 kBackendPort);
  Program p(d.Path(), {"--background"});
  ASSERT_TRUE(eventually([&] { return !carrying(srv.Requests(), "saved-token").empty(); }))
      << p.Log();
  p.Signal(SIGINT);  // during the report or the 60-second wait after it
  EXPECT_EQ(p.Wait(), 0);
  auto reqs = carrying(srv.Requests(), "saved-token");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].target, "/rest/v1/rpc/machine_report");
  EXPECT_EQ(member(reqs[0].body, "p_token"), "saved-token");
  EXPECT_EQ(keys(reqs[0].body),
            (std::vector<std::string>{"p_agent_version", "p_sample", "p_specs", "p_token"}));
  EXPECT_EQ(p.Lines().back(), "Orvane Agent stopping");
  // With --background and no terminal, nothing goes to standard error.
  EXPECT_EQ(p.Stderr(), "");
  EXPECT_EQ(p.Log().find("saved-token"), std::string::npos);
}

// Both agents have the same root and so the same state folder. The second has to leave with code 0
// and must not disturb the first.
TEST(Program, OneCopyPerStateFolder) {
  test::TempDir d;
  Program first(d.Path(), {"--background"});
  ASSERT_TRUE(eventually([&] { return first.Logged("status: Not linked"); })) << first.Log();
  Program second(d.Path(), {"--background"});
  EXPECT_EQ(second.Wait(), 0);
  // Read through first, but written by second: they share one log.
  EXPECT_TRUE(first.Logged("another copy is already running; exiting"));
  EXPECT_TRUE(first.Running());
  first.Signal(SIGTERM);
  EXPECT_EQ(first.Wait(), 0);
  EXPECT_EQ(first.Lines().back(), "Orvane Agent stopping");
}

// SIGTERM is left to the other tests. Unhandled, each of these signals would end the process, and
// Wait would return -1.
TEST(Program, EveryStopSignalStopsInOrder) {
  for (int sig : {SIGINT, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(sig);
    test::TempDir d;
    Program p(d.Path(), {"--background"});
    // Waits until the agent is up, so that the signal does not reach it while it is still
    // starting.
    ASSERT_TRUE(eventually([&] { return p.Logged("status: Not linked"); })) << p.Log();
    p.Signal(sig);
    EXPECT_EQ(p.Wait(), 0);
    EXPECT_EQ(p.Lines().back(), "Orvane Agent stopping");
  }
}

TEST(Program, VerboseWritesTheLogToStandardErrorToo) {
  test::TempDir d;
  Program p(d.Path(), {"--background", "--verbose"});
  ASSERT_TRUE(eventually([&] { return p.Logged("status: Not linked"); })) << p.Log();
  p.Signal(SIGTERM);
  EXPECT_EQ(p.Wait(), 0);
  EXPECT_EQ(p.Lines().back(), "Orvane Agent stopping");
  // Compared only after the exit, when both files are complete.
  EXPECT_EQ(p.Stderr(), p.Log());
}

// Gives the agent a pseudo-terminal as standard error and reads the other end. Without --verbose,
// the terminal alone has to be enough for the log to appear.
TEST(Program, ATerminalSeesTheLog) {
  base::ScopedFD master(posix_openpt(O_RDWR | O_NOCTTY));
  ASSERT_TRUE(master.IsValid());
  ASSERT_EQ(grantpt(master.Get()), 0);
  ASSERT_EQ(unlockpt(master.Get()), 0);
  std::string slave = ptsname(master.Get());
  test::TempDir d;
  Program p(d.Path(), {"--background"}, slave);
  std::string seen;
  // Takes in whatever arrives until 20 ms pass without any, then tells whether the status line has
  // been seen. Text piles up in seen, so a line split over two reads is still found.
  auto read = [&] {
    char buf[4096];
    for (;;) {
      pollfd pfd{master.Get(), POLLIN, 0};
      if (poll(&pfd, 1, 20) <= 0) break;
      ssize_t n = ::read(master.Get(), buf, sizeof buf);
      if (n <= 0) break;
      seen.append(buf, static_cast<size_t>(n));
    }
    // The terminal turns each line feed into a carriage return and a line feed. The leading space
    // is the one after the time.
    return seen.find(" status: Not linked\r\n") != std::string::npos;
  };
  EXPECT_TRUE(eventually(read)) << seen;
  p.Signal(SIGTERM);
  EXPECT_EQ(p.Wait(), 0);
  // Logged before the status line, so it is already in seen.
  EXPECT_NE(seen.find(" Orvane Agent " + std::string(build::Version) + " starting (state in " +
                      p.Home() + ")\r\n"),
            std::string::npos)
      << seen;
}

TEST(Program, StartAtSignInIsAnXDGAutostartEntry) {
  test::TempDir d;
  // The space in the name checks that the path is used whole.
  const stdfs::path config = d.Path() / "my config";
  // Program copies the test process's environment when it is made, so this has to come before the
  // first one.
  test::SetEnv("XDG_CONFIG_HOME", config.string().c_str());
  const stdfs::path entry = config / "autostart" / "orvane-agent.desktop";
  {
    Program on(d.Path(), {"--autostart", "on"});
    EXPECT_EQ(on.Wait(), 0) << on.Stderr();
  }
  // The entry is expected to name the real path, with links resolved.
  const std::string exe =
      stdfs::canonical(std::string(ORVANE_TEST_BIN_DIR) + "/orvane-agent").string();
  EXPECT_EQ(readFile(entry),
            "[Desktop Entry]\nType=Application\nName=Orvane Agent\n"
            "Comment=Links this PC to your Orvane account and reports to it\n"
            "Exec=\"" +
                exe + "\" --background\nTerminal=false\nX-GNOME-Autostart-enabled=true\n");
  EXPECT_FALSE(stdfs::exists(d.Path() / "state"));  // nothing else ran
  for (int i = 0; i < 2; i++) {                     // off twice: the second has nothing to remove
    Program off(d.Path(), {"--autostart", "off"});
    EXPECT_EQ(off.Wait(), 0) << off.Stderr();
    EXPECT_FALSE(stdfs::exists(entry));
  }
  Program bad(d.Path(), {"--autostart", "yes"});
  // A wrong argument gives code 2 and the usage line, unlike the 1 of an agent that cannot start.
  EXPECT_EQ(bad.Wait(), 2);
  EXPECT_EQ(bad.Stderr(), "usage: orvane-agent --autostart on|off\n");
  test::SetEnv("XDG_CONFIG_HOME", nullptr);
}

TEST(Program, CannotStartWithoutItsStateFolder) {
  test::TempDir d;
  // A plain file in the folder's place makes creating it fail even for root, which missing
  // permissions would not.
  std::ofstream(d.Path() / "state") << "a file where the folder belongs";
  Program p(d.Path(), {});
  EXPECT_EQ(p.Wait(), 1);
  // Only the start is compared; the system's own error text follows it.
  EXPECT_EQ(p.Stderr().rfind("Orvane Agent cannot start.\n\ncreating " + p.Home() + ": ", 0), 0u)
      << p.Stderr();
}

}  // namespace
}  // namespace orvane::main
