// The real orvane-agent links against the stand-in, reports, is removed from the dashboard and
// forgets the link, then stops on SIGTERM; and once more against the hosted project's functions
// in PostgreSQL, when ORVANE_TEST_POSTGRES names a cluster.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "buildinfo.h"
#include "server.h"
#include "testclient.h"

extern char** environ;

namespace orvane::e2e {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;
using devserver::Json;
using devserver::test::HttpCall;
using devserver::test::HttpResult;

std::string readFile(const stdfs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Polls until cond holds; a guard against hanging, not a measurement.
bool eventually(const std::function<bool()>& cond, std::chrono::seconds limit = 60s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return cond();
}

uint16_t backendPort() {
  std::string url = build::SupabaseURL;
  return static_cast<uint16_t>(std::stoi(url.substr(url.rfind(':') + 1)));
}

class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/orvane-e2e-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root = tmpl;
    stdfs::create_directories(root / "bin");
    stdfs::create_directories(root / "home");
    // The page opener records the address instead of starting a browser.
    std::ofstream(root / "bin" / "xdg-open")
        << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"" << (root / "opened").string() << "\"\n";
    stdfs::permissions(root / "bin" / "xdg-open", stdfs::perms::owner_all);
  }
  // Starts the back end: the SQLite file, or the PostgreSQL database `postgres` names.
  void serve(const std::string& postgres = "") {
    devserver::Options o;
    o.port = backendPort();
    o.dataDir = (root / "backend").string();
    o.postgres = postgres;
    o.key = build::AnonKey;
    // Another program may still be letting go of the port.
    ASSERT_TRUE(eventually(
        [&] {
          auto s = devserver::Server::Start(o);
          if (!s) return false;
          server = std::move(*s);
          return true;
        },
        120s))
        << "port " << o.port << " stays taken";
    serving = std::thread([this] { server->Run(); });
  }
  void TearDown() override {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    if (server) {
      server->Stop();
      serving.join();
    }
    std::error_code ec;
    stdfs::remove_all(root, ec);
  }

  HttpResult admin(const std::string& method, const std::string& path, const Json& body = Json()) {
    return HttpCall(backendPort(), method, path, body.is_null() ? "" : body.dump(),
                    {{"Content-Type", "application/json"}});
  }
  Json machines() { return admin("GET", "/admin/machines").json(); }

  // This agent's machine among those the back end lists: other worktrees' Windows agents under
  // Wine may reach the same port while this runs.
  Json ours() {
    Json all = machines();
    for (const Json& m : all.is_array() ? all : Json::array()) {
      if (m["specs"].is_object() && m["specs"].value("os", "").find("Windows") == std::string::npos)
        return m;
    }
    return Json();
  }

  // Waits for the agent's code and confirms it as a person would type it; the machine's id.
  std::string link(const std::string& name) {
    std::string code;
    EXPECT_TRUE(eventually([&] {
      Json m = ours();
      if (!m.is_object() || !m["user_code"].is_string()) return false;
      code = m["user_code"].get<std::string>();
      return !code.empty();
    })) << readFile(root / "stderr");
    auto confirmed = admin("POST", "/admin/confirm", {{"user_code", code}, {"name", name}});
    EXPECT_EQ(confirmed.status, 200) << confirmed.body;
    return confirmed.json().value("machine_id", "");
  }

  void startAgent() {
    std::string path = "PATH=" + (root / "bin").string() + ":/usr/bin:/bin";
    std::string home = "ORVANE_AGENT_HOME=" + (root / "state").string();
    std::string homeDir = "HOME=" + (root / "home").string();
    std::vector<std::string> env = {path, home, homeDir};
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string prog = ORVANE_AGENT_PROGRAM;
    char* argv[] = {prog.data(), nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    std::string err = (root / "stderr").string();
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_EQ(posix_spawn(&pid, prog.c_str(), &fa, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&fa);
  }
  int stopAgent() {
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  std::string state() { return readFile(root / "state" / "agent.json"); }
  std::string log() { return readFile(root / "state" / "agent.log"); }

  stdfs::path root;
  std::unique_ptr<devserver::Server> server;
  std::thread serving;
  pid_t pid = -1;
};

TEST_F(EndToEnd, LinksReportsAndForgetsWhenRemoved) {
  serve();
  ASSERT_EQ(admin("POST", "/admin/settings", {{"report_interval", 1}}).status, 200);
  startAgent();

  // The agent asks for a code at once; the "dashboard" confirms it as a person would type it.
  std::string code;
  ASSERT_TRUE(eventually([&] {
    Json m = machines();
    if (!m.is_array() || m.empty() || !m[0].contains("user_code") || !m[0]["user_code"].is_string())
      return false;
    code = m[0]["user_code"].get<std::string>();
    return !code.empty();
  })) << readFile(root / "stderr");
  std::string shown = code.substr(0, 4) + "-" + code.substr(4);
  EXPECT_TRUE(eventually(
      [&] { return readFile(root / "opened").find("/pc?code=" + shown) != std::string::npos; }));
  EXPECT_NE(readFile(root / "stderr").find(shown), std::string::npos);
  std::string lower;
  for (char c : shown)
    lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  auto confirmed = admin("POST", "/admin/confirm", {{"user_code", lower}, {"name", "Test PC"}});
  ASSERT_EQ(confirmed.status, 200) << confirmed.body;
  std::string machineID = confirmed.json()["machine_id"].get<std::string>();

  // Linked: the state file holds the three keys, and reports with samples and specs arrive.
  ASSERT_TRUE(eventually([&] { return state().find("\"paired\": true") != std::string::npos; }))
      << state();
  EXPECT_NE(state().find("\"name\": \"Test PC\""), std::string::npos);
  ASSERT_TRUE(eventually([&] {
    Json m = machines();
    return m.is_array() && !m.empty() && m[0]["last_report_at"].is_string() &&
           m[0]["specs"].is_object() && m[0]["sample"].is_object();
  }));
  Json m = machines()[0];
  EXPECT_EQ(m["name"], "Test PC");
  EXPECT_TRUE(m["linked"].get<bool>());
  std::string deviceCode = Json::parse(state())["device_code"].get<std::string>();
  EXPECT_EQ(deviceCode.size(), 43u);

  // Removed in the dashboard: the next report hears "unknown" and the link is forgotten.
  ASSERT_EQ(admin("POST", "/admin/remove", {{"machine_id", machineID}}).status, 200);
  ASSERT_TRUE(eventually([&] { return state() == "{}\n"; })) << state();

  EXPECT_EQ(stopAgent(), 0);
  std::string text = log();
  EXPECT_NE(text.find(" Orvane Agent stopping\n"), std::string::npos);
  EXPECT_EQ(text.find(deviceCode), std::string::npos) << "the device code reached the log";
  EXPECT_EQ(readFile(root / "stderr").find(deviceCode), std::string::npos);
}

TEST_F(EndToEnd, LinksReportsAndForgetsWhenRemovedAgainstPostgres) {
  if (devserver::test::PgDatabase::Cluster().empty())
    GTEST_SKIP() << "ORVANE_TEST_POSTGRES names no cluster";
  devserver::test::PgDatabase db;
  ASSERT_FALSE(db.conninfo().empty()) << db.error();
  serve(db.conninfo());
  ASSERT_EQ(
      admin("POST", "/admin/settings", {{"report_interval", 1}, {"commands_interval", 1}}).status,
      200);
  // A project in the home folder, which the agent looks through first.
  const stdfs::path project = root / "home" / "work" / "demo";
  stdfs::create_directories(project);
  const std::string git = "git -C '" + project.string() + "' ";
  ASSERT_EQ(std::system(
                (git + "init -q && " + git +
                 "-c user.name=T -c user.email=t@example.invalid commit -q --allow-empty -m first")
                    .c_str()),
            0);

  // Remote control allowed, with one entry of the user's own, so a command has work to do.
  stdfs::create_directories(root / "state");
  std::ofstream(root / "state" / "remote.json")
      << "{\"enabled\": true, \"apps\": [{\"name\": \"Shell\", \"path\": \"/bin/true\"}]}\n";

  startAgent();
  const std::string machineID = link("Postgres PC");
  ASSERT_FALSE(machineID.empty());
  ASSERT_TRUE(eventually([&] { return state().find("\"paired\": true") != std::string::npos; }))
      << state();
  EXPECT_NE(state().find("\"name\": \"Postgres PC\""), std::string::npos);

  // Reports with specs and samples, a history, and the project.
  ASSERT_TRUE(eventually([&] {
    Json m = ours();
    return m.is_object() && m.value("machine_id", "") == machineID &&
           m["last_report_at"].is_string() && m["sample"].is_object();
  })) << machines().dump();
  ASSERT_TRUE(eventually(
      [&] {
        for (const Json& r : ours().value("repos", Json::array())) {
          if (r.value("path", "") == project.string()) return true;
        }
        return false;
      },
      240s))
      << machines().dump();
  Json samples = admin("GET", "/admin/machines/" + machineID + "/samples").json();
  ASSERT_TRUE(samples.is_array());
  EXPECT_GE(samples.size(), 1u);

  // A command queued in the dashboard is taken, carried out and finished through the
  // database's procedures.
  HttpResult queued =
      admin("POST", "/admin/commands",
            {{"machine_id", machineID}, {"kind", "apps_list"}, {"args", Json::object()}});
  ASSERT_EQ(queued.status, 200) << queued.body;
  const std::string commandID = queued.json().value("id", "");
  Json outcome;
  ASSERT_TRUE(eventually([&] {
    outcome = admin("GET", "/admin/commands/" + commandID).json();
    return outcome.is_object() && outcome.value("state", "") == "finished";
  })) << outcome.dump()
      << "\n"
      << log();
  EXPECT_EQ(outcome["ok"], true) << outcome.dump();
  ASSERT_TRUE(outcome["result"]["apps"].is_array()) << outcome.dump();
  EXPECT_EQ(outcome["result"]["apps"][0]["name"], "Shell") << outcome.dump();

  // Removed in the dashboard: the link is forgotten, as with the stand-in's own store.
  ASSERT_EQ(admin("POST", "/admin/remove", {{"machine_id", machineID}}).status, 200);
  ASSERT_TRUE(eventually([&] { return state() == "{}\n"; })) << state();
  EXPECT_EQ(stopAgent(), 0);
}

}  // namespace
}  // namespace orvane::e2e
