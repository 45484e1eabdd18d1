// The program itself: its command line, its ready line and its clean stop on a signal.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "base/http.h"
#include "base/scoped_handle.h"
#include "buildinfo.h"
#include "fixture.h"

// Runs the built server as a separate process and judges it from outside, by its exit status, its
// standard output, its replies and the database file it leaves. A test spawns a Child and, where
// the server should come up, reads its first line before sending anything, since with port 0 only
// that line tells which port was bound. It then sends a request, signals the process and waits for
// the status. Runs that must fail to start go straight from Spawn to Wait.
extern char** environ;

namespace orvane::devserver::test {
namespace {

std::string program() { return ORVANE_DEVSERVER_PROGRAM; }

// Owns one process and the read end of its output. A pid above 0 means a process not yet reaped;
// -1 means none, after a failed spawn, a move or a successful Wait.
struct Child {
  pid_t pid = -1;
  base::ScopedFD out;  // its standard output

  Child() = default;
  // Leaves -1 behind, so the moved-from object's destructor does not kill the process that now
  // belongs to this one.
  Child(Child&& o) noexcept : pid(std::exchange(o.pid, -1)), out(std::move(o.out)) {}
  ~Child() {
    // Reached with a live pid when a test fails early. The guard matters: kill with -1 would
    // signal every process this user may signal.
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }

  static Child Spawn(std::vector<std::string> args) {
    Child c;
    int fds[2];
    if (pipe(fds) != 0) return c;
    c.out.Reset(fds[0]);
    base::ScopedFD in(fds[1]);  // the child's end: ours closes as Spawn returns
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The actions run in order, so the pipe must become descriptor 1 before the originals are
    // closed.
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    posix_spawn_file_actions_addclose(&fa, fds[1]);
    args.insert(args.begin(), program());
    std::vector<char*> argv;
    // These pointers reach into the strings of args, which must not change again before the spawn.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&c.pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) c.pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    return c;
  }

  // The first line of its output, waiting at most 10 seconds.
  std::string Line() {
    std::string line;
    char ch;
    while (line.size() < 4096) {
      pollfd p{out.Get(), POLLIN, 0};
      // Reads byte by byte to stop exactly at the newline. A timeout, an error or the end of
      // output also ends the loop, and the caller gets what came so far.
      if (poll(&p, 1, 10'000) <= 0 || read(out.Get(), &ch, 1) != 1 || ch == '\n') break;
      line += ch;
    }
    return line;
  }

  // Its exit status, or -1 when it did not end on its own within 10 seconds.
  int Wait() {
    for (int i = 0; i < 1000; ++i) {
      int status = 0;
      pid_t r = waitpid(pid, &status, WNOHANG);
      if (r == pid) {
        // Once reaped, the number may be reused by another process, so the destructor must not
        // signal it.
        pid = -1;
        // Death by a signal cannot pass for a clean exit: an unhandled SIGTERM (15) gives 143, not
        // 0.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      usleep(10'000);
    }
    return -1;
  }
};

TEST(Program, AnnouncesItsAddressServesWithTheDefaultKeyAndStopsOnSignals) {
  const std::string defaultKey =
      orvane::build::AnonKey[0] ? orvane::build::AnonKey : "orvane-local-anon-key";
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    std::string dir = MakeTempDir();
    Child c = Child::Spawn({"--port", "0", "--data", dir + "/nested"});
    // Has to be fatal, as the kill below must not run with -1.
    ASSERT_GT(c.pid, 0);
    std::smatch m;
    std::string line = c.Line();
    ASSERT_TRUE(std::regex_match(
        line, m, std::regex(R"(orvane-devserver: listening on http://127\.0\.0\.1:(\d+))")))
        << line;
    uint16_t port = static_cast<uint16_t>(std::stoi(m[1]));

    HttpResult r =
        HttpCall(port, "POST", "/rest/v1/rpc/machine_pair_poll", R"({"p_device_code":"d"})",
                 {{"apikey", defaultKey}, {"Authorization", "Bearer " + defaultKey}});
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json(), Json({{"status", "expired"}}));
    // Without --test-clock nobody can move the clock.
    EXPECT_EQ(HttpCall(port, "POST", "/admin/clock", R"({"advance_ms":1})",
                       {{"Content-Type", "application/json"}})
                  .status,
              404);

    ASSERT_EQ(kill(c.pid, sig), 0);
    EXPECT_EQ(c.Wait(), 0);
    EXPECT_TRUE(std::filesystem::exists(dir + "/nested/devserver.db"));
    std::filesystem::remove_all(dir);
  }
}

TEST(Program, RefusesBadArgumentsAndATakenPort) {
  // The first element spells out its type because the loop deduces the list's type from it; bare
  // braces give nothing to deduce from.
  for (std::vector<std::string> args : {std::vector<std::string>{"--port", "70000"},
                                        {"--port"},
                                        {"--bogus"},
                                        {"--key", ""},
                                        {"--host", ""},
                                        {"--host", "evil.example/x"},
                                        {"--host", "devbox:80"},
                                        {"--tls-cert", "c.pem"},
                                        {"--tls-key", "c.key"}}) {
    Child c = Child::Spawn(args);
    ASSERT_GT(c.pid, 0);
    EXPECT_EQ(c.Wait(), 2) << args[0];
  }
  Stand s;
  std::string dir = MakeTempDir();
  Child c = Child::Spawn({"--port", std::to_string(s.Port()), "--data", dir});
  ASSERT_GT(c.pid, 0);
  // Arguments that parse but cannot be carried out end with 1, unlike the 2 above.
  EXPECT_EQ(c.Wait(), 1);
  std::filesystem::remove_all(dir);
}

TEST(Program, ServesHTTPSWithTheGivenCertificate) {
  std::string dir = MakeTempDir();
  ASSERT_TRUE(MakeTestCert(dir, "local", "IP:127.0.0.1"));
  Child bad = Child::Spawn({"--port", "0", "--data", dir + "/data", "--tls-cert",
                            dir + "/missing.pem", "--tls-key", dir + "/local.key"});
  ASSERT_GT(bad.pid, 0);
  EXPECT_EQ(bad.Wait(), 1);

  Child c = Child::Spawn({"--port", "0", "--data", dir + "/data", "--tls-cert", dir + "/local.pem",
                          "--tls-key", dir + "/local.key"});
  ASSERT_GT(c.pid, 0);
  std::smatch m;
  std::string line = c.Line();
  ASSERT_TRUE(std::regex_match(
      line, m, std::regex(R"(orvane-devserver: listening on (https://127\.0\.0\.1:\d+))")))
      << line;
  const std::string defaultKey =
      orvane::build::AnonKey[0] ? orvane::build::AnonKey : "orvane-local-anon-key";
  base::HTTPClient client(20s, {.caFile = dir + "/local.pem"});
  base::HTTPRequest req;
  req.url = m[1].str() + "/rest/v1/rpc/machine_pair_poll";
  req.body = R"({"p_device_code":"d"})";
  req.headers = {{"apikey", defaultKey}, {"Authorization", "Bearer " + defaultKey}};
  auto r = client.Do(base::Context::Background(), req, 1 << 20);
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_EQ(r->status, 200) << r->body;
  EXPECT_EQ(Json::parse(r->body, nullptr, false), Json({{"status", "expired"}}));
  ASSERT_EQ(kill(c.pid, SIGTERM), 0);
  EXPECT_EQ(c.Wait(), 0);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace orvane::devserver::test
