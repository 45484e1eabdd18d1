// Remote control end to end: the whole agent, assembled by the session, against the stand-in.
// The dashboard's side queues each kind of command and reads how it went, opens a live session
// and sends signed mouse and keyboard messages over the realtime service. The system actions are
// the platform's own for starting programs and, on Linux, for power (through fake systemctl and
// loginctl first on the PATH); power under Wine and every mouse, keyboard and media event are
// recorded instead, so nothing here touches the machine's own desktop or power.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <mutex>

#include <nlohmann/json.hpp>

#include "base/crypto.h"
#include "base/json.h"
#include "fixture_test.h"
#include "remote/system.h"
#include "running_test.h"

#ifdef _WIN32
#include "remote/system_win.h"
#endif

namespace orvane::integration {
namespace {

namespace json = base::json;

#ifdef _WIN32
constexpr bool onWindows = true;
constexpr char exeSuffix[] = ".exe";
#else
constexpr bool onWindows = false;
constexpr char exeSuffix[] = "";
#endif

// The platform's actions where they are safe to run, a record of every call. Power goes to the
// real actions only when asked: on Linux to systemctl and loginctl, which the test replaces; on
// Windows restart and shut down to the shutdown.exe of the given folder, which is the fake too.
class recordingSystem : public remote::System {
 public:
  explicit recordingSystem(bool forwardPower, std::unique_ptr<remote::System> r = nullptr)
      : forwardPower_(forwardPower), real_(r ? std::move(r) : remote::NewSystem()) {}

  std::vector<std::string> Calls() {
    std::lock_guard lk(mu_);
    return calls_;
  }
  bool Has(const std::string& call) {
    for (const auto& c : Calls())
      if (c == call) return true;
    return false;
  }

  remote::Caps Caps() override {
    remote::Caps c = real_->Caps();
    c.Input = c.Media = c.Power = true;
    return c;
  }
  bool Exists(const std::string& path) override { return real_->Exists(path); }
  base::Error Key(const std::string& name) override { return note("key " + name); }
  base::Error Media(const std::string& action) override { return note("media " + action); }
  base::Error MouseButton(const std::string& button, bool down) override {
    return note("button " + button + (down ? " down" : " up"));
  }
  base::Error MouseMove(int dx, int dy) override {
    return note("move " + std::to_string(dx) + " " + std::to_string(dy));
  }
  base::Error Open(const std::string& target, const std::vector<std::string>& args) override {
    (void)note("open " + target);
    return real_->Open(target, args);
  }
  base::Error Power(const std::string& action) override {
    (void)note("power " + action);
    const bool safe = !onWindows || action == "restart" || action == "shutdown";
    return forwardPower_ && safe ? real_->Power(action) : base::Error();
  }
  base::Error Scroll(int dx, int dy) override {
    return note("scroll " + std::to_string(dx) + " " + std::to_string(dy));
  }
  base::Error SetVolume(int level) override { return note("volume " + std::to_string(level)); }
  base::Error TypeText(const std::string& text) override { return note("type " + text); }

 private:
  base::Error note(std::string call) {
    std::lock_guard lk(mu_);
    calls_.push_back(std::move(call));
    return {};
  }
  const bool forwardPower_;
  std::unique_ptr<remote::System> real_;
  std::mutex mu_;
  std::vector<std::string> calls_;
};

// PATH with a folder in front, for the test's lifetime.
struct PathFirst {
  explicit PathFirst(const std::string& dir) {
    const char* p = std::getenv("PATH");
    old = p ? p : "";
    had = p != nullptr;
    std::string now = dir + (old.empty() ? "" : ":" + old);
    test::SetEnv("PATH", now.c_str());
  }
  ~PathFirst() { test::SetEnv("PATH", had ? old.c_str() : nullptr); }
  std::string old;
  bool had = false;
};

std::string escapeJSON(const std::string& s) { return json::Dump(json::Value(s)); }

TEST(DevserverRemote, CommandsAndALiveSessionFromTheDashboard) {
  auto b = FixtureBackend();
  ASSERT_TRUE(b.ok()) << b.error().Message();
  Admin admin(b->url);
  ASSERT_EQ(
      admin.Post("/admin/settings", {{"report_interval", 1}, {"commands_interval", 1}}).status,
      200);
  test::TempDir d;
  const stdfs::path home = d.Path() / "state";
  stdfs::create_directories(home);
  HomeIs h(home.string());
  const stdfs::path recorder =
      stdfs::path(ORVANE_TEST_BIN_DIR) / (std::string("fake-recorder") + exeSuffix);
  ASSERT_TRUE(stdfs::exists(recorder)) << recorder;
  const stdfs::path fakeLog = d.Path() / "started.txt";
  test::SetEnv("ORVANE_FAKE_LOG", fakeLog.string().c_str());

  // Power goes to fakes that only write down their arguments: systemctl and loginctl first on
  // the PATH on Linux, and on Windows a shutdown.exe in the system folder the actions are given.
  std::unique_ptr<PathFirst> path;
  const stdfs::path bin = d.Path() / "bin";
  stdfs::create_directories(bin);
  std::unique_ptr<remote::System> real;
  if (!onWindows) {
    stdfs::create_symlink(recorder, bin / "systemctl");
    stdfs::create_symlink(recorder, bin / "loginctl");
    path = std::make_unique<PathFirst>(bin.string());
  } else {
    stdfs::copy_file(recorder, bin / "shutdown.exe");
#ifdef _WIN32
    real = remote::newWinSystem(bin.string());
#endif
  }

  // Allowed, with one program of the user's list.
  {
    std::ofstream out(home / "remote.json", std::ios::binary);
    out << "{\"enabled\": true, \"apps\": [{\"name\": \"Recorder\", \"path\": "
        << escapeJSON(recorder.string()) << ", \"args\": [\"two words\", \"x\"]}]}\n";
  }
  auto system = std::make_shared<recordingSystem>(true, std::move(real));
  const main::Settings settings{b->url, b->key, b->url, "0.1.0-remote"};
  auto agentLog = [&] { return readFile(home / "agent.log"); };
  auto logged = [&](const std::string& line) {
    return agentLog().find(" " + line + "\n") != std::string::npos;
  };

  Running run(settings, true, home.string(), system);
  ASSERT_EQ(run.error, "");
  ASSERT_TRUE(Eventually([&] { return run.Last().Phase == agent::PhaseWaitingForCode; }))
      << agentLog();
  auto confirmed =
      admin.Post("/admin/confirm", {{"user_code", run.Last().UserCode}, {"name", "Remote PC"}});
  ASSERT_EQ(confirmed.status, 200) << confirmed.body;
  const std::string machineID = confirmed.json.value("machine_id", "");
  ASSERT_TRUE(Eventually([&] { return run.Last().Phase == agent::PhaseLinked; })) << agentLog();
  EXPECT_TRUE(logged("remote: remote control from Orvane is allowed on this machine"))
      << agentLog();

  // The report tells the dashboard that remote control is on, with the capabilities.
  ASSERT_TRUE(Eventually([&] {
    json::Value m = admin.Machine(machineID);
    return m.is_object() && m["specs"].is_object() && m["specs"].contains("remote");
  })) << agentLog();
  json::Value specs = admin.Machine(machineID)["specs"];
  EXPECT_EQ(specs["remote"]["enabled"], true) << specs.dump();
  EXPECT_EQ(specs["remote"]["os"], onWindows ? "windows" : "linux") << specs.dump();

  // Queues a command and waits until the agent has finished it: {ok, result}.
  auto command = [&](const std::string& kind,
                     const json::Value& args) -> std::pair<bool, json::Value> {
    auto queued =
        admin.Post("/admin/commands", {{"machine_id", machineID}, {"kind", kind}, {"args", args}});
    EXPECT_EQ(queued.status, 200) << queued.body;
    const std::string id = queued.json.value("id", "");
    json::Value outcome;
    bool finished = Eventually([&] {
      outcome = admin.Call("GET", "/admin/commands/" + id).json;
      return outcome.is_object() && outcome.value("state", "") == "finished";
    });
    EXPECT_TRUE(finished) << kind << ": " << outcome.dump() << "\n" << agentLog();
    return {outcome["ok"] == true, outcome["result"]};
  };
  auto failure = [](const std::string& code, const std::string& message) {
    return json::Value{{"error", code}, {"message", message}};
  };

  // The list, and starting its one program with its arguments.
  auto [listed, apps] = command("apps_list", json::Value::object());
  ASSERT_TRUE(listed) << apps.dump();
  ASSERT_TRUE(apps["apps"].is_array() && !apps["apps"].empty()) << apps.dump();
  json::Value app = apps["apps"][0];
  EXPECT_EQ(app["name"], "Recorder");
  EXPECT_EQ(app["kind"], "app");
  const std::string appID = app.value("id", "");
  EXPECT_EQ(appID.rfind("app:", 0), 0u) << appID;
  auto [launched, started] = command("launch", {{"id", appID}});
  EXPECT_TRUE(launched) << started.dump();
  EXPECT_EQ(started, (json::Value{{"id", appID}, {"name", "Recorder"}}));
  EXPECT_TRUE(Eventually([&] {
    return readFile(fakeLog).find("\ttwo words\tx") != std::string::npos;
  })) << readFile(fakeLog);
  EXPECT_TRUE(logged("remote: starting Recorder"));
  EXPECT_EQ(command("launch", {{"id", "app:0000000000000000"}}),
            (std::pair{false, failure("unknown_app", "that entry is not in this machine's list")}));

  // Media and volume.
  EXPECT_EQ(command("media", {{"action", "play_pause"}}),
            (std::pair{true, json::Value{{"action", "play_pause"}}}));
  EXPECT_EQ(command("media", {{"action", "set_volume"}, {"level", 40.4}}),
            (std::pair{true, json::Value{{"action", "set_volume"}, {"level", 40}}}));
  EXPECT_EQ(command("media", {{"action", "set_volume"}, {"level", 101}}),
            (std::pair{false, failure("bad_args", "the volume is a number from 0 to 100")}));
  EXPECT_EQ(command("media", {{"action", "louder"}}),
            (std::pair{false, failure("bad_args", "unknown media action")}));
  EXPECT_TRUE(system->Has("media play_pause"));
  EXPECT_TRUE(system->Has("volume 40"));

  // The person at the PC is told before each action, which the notice does not change: the fake
  // has not run yet when it is shown.
  std::mutex noticesMu;
  std::vector<std::string> notices;
  auto ranFor = [](const std::string& text) -> std::string {
    if (text.find("restarting") != std::string::npos)
      return onWindows ? "\tshutdown\t/r\t" : "systemctl\treboot";
    if (text.find("locking") != std::string::npos) return onWindows ? "" : "loginctl\tlock-session";
    return "?";
  };
  run.s.notices->Connect(
      [&](const std::string& text) {
        const std::string marker = ranFor(text);
        const bool before = marker.empty() || readFile(fakeLog).find(marker) == std::string::npos;
        std::lock_guard lk(noticesMu);
        notices.push_back((before ? "before: " : "after: ") + text);
      },
      nullptr);

  // Power: answered first, carried out a second later.
  EXPECT_EQ(command("power", {{"action", "restart"}}),
            (std::pair{true, json::Value{{"action", "restart"}}}));
  EXPECT_EQ(command("power", {{"action", "lock"}}),
            (std::pair{true, json::Value{{"action", "lock"}}}));
  EXPECT_EQ(command("power", {{"action", "hibernate"}}),
            (std::pair{false, failure("bad_args", "unknown power action")}));
  EXPECT_TRUE(
      Eventually([&] { return system->Has("power restart") && system->Has("power lock"); }));
  EXPECT_TRUE(logged("remote: restart asked from Orvane"));
  if (!onWindows) {
    EXPECT_TRUE(Eventually([&] {
      std::string s = readFile(fakeLog);
      return s.find("systemctl\treboot") != std::string::npos &&
             s.find("loginctl\tlock-session") != std::string::npos;
    })) << readFile(fakeLog);
  } else {
    EXPECT_TRUE(Eventually([&] {
      return readFile(fakeLog).find("\tshutdown\t/r\t/t\t0\n") != std::string::npos;
    })) << readFile(fakeLog);
  }
  {
    std::lock_guard lk(noticesMu);
    EXPECT_EQ(notices, (std::vector<std::string>{
                           "before: Orvane: restarting this PC, as asked from your dashboard.",
                           "before: Orvane: locking this PC, as asked from your dashboard.",
                       }));
  }
  run.s.notices->Disconnect();

  // Wake with an address no card has: refused before any packet goes out.
  EXPECT_EQ(
      command("wake", {{"mac", "ff:ff:ff:ff:ff:ff"}}),
      (std::pair{false,
                 failure("bad_args",
                         "the address of the machine to wake is not a network card address")}));
  EXPECT_EQ(command("dance", json::Value::object()),
            (std::pair{false, failure("unsupported",
                                      "this version of Orvane Agent does not know that command")}));
  EXPECT_TRUE(
      logged("remote: dance not done: this version of Orvane Agent does not know that command"));

  // A live session, driven as the dashboard drives it.
  auto [opened, session] = command("remote_session_start", json::Value::object());
  ASSERT_TRUE(opened) << session.dump() << "\n" << agentLog();
  const std::string channel = session.value("channel", "");
  const std::string key64 = session.value("key", "");
  EXPECT_EQ(channel.rfind("orvane-remote-", 0), 0u) << channel;
  EXPECT_EQ(key64.size(), 44u);
  EXPECT_EQ(session["max_seconds"], 1800);
  EXPECT_EQ(session["idle_seconds"], 300);
  auto key = base::Base64Decode(key64);
  ASSERT_TRUE(key.ok());
  EXPECT_TRUE(logged("remote: mouse and keyboard session opened from Orvane"));

  auto send = [&](uint64_t c, const std::string& m, bool badSignature = false) {
    auto mac = base::HMACSHA256(*key, channel + "\n" + std::to_string(c) + "\n" + m);
    std::string h =
        base::Base64Encode(std::string_view(reinterpret_cast<const char*>(mac.data()), mac.size()));
    if (badSignature) h[0] = h[0] == 'A' ? 'B' : 'A';
    json::Value payload{{"c", c}, {"m", m}, {"h", h}};
    auto r = admin.Post("/admin/broadcast",
                        {{"channel", channel}, {"event", "i"}, {"payload", payload}});
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json.value("delivered", int64_t{0}), 1) << r.body;
  };
  send(1, R"([["m",10,-5],["c","l"]])");
  send(1, R"([["m",1,1]])");                      // the counter again: refused
  send(2, R"([["m",2,2]])", true);                // not signed with the key: refused
  send(7, R"([["t","h\u00e9"],["k","enter"]])");  // gaps in the counter are fine
  ASSERT_TRUE(Eventually([&] { return system->Has("key enter"); })) << agentLog();
  std::vector<std::string> input;
  for (const auto& c : system->Calls()) {
    if (c.rfind("power", 0) != 0 && c.rfind("media", 0) != 0 && c.rfind("volume", 0) != 0 &&
        c.rfind("open", 0) != 0) {
      input.push_back(c);
    }
  }
  EXPECT_EQ(input, (std::vector<std::string>{"move 10 -5", "button l down", "button l up",
                                             "type h\xc3\xa9", "key enter"}));
  // The first refusal is logged at once, the next within the minute only counted.
  EXPECT_TRUE(
      logged("remote: refused 1 message(s) on the live channel (last: the message's counter is not "
             "above the "
             "last one)"))
      << agentLog();

  EXPECT_EQ(command("remote_session_stop", json::Value::object()),
            (std::pair{true, json::Value::object()}));
  EXPECT_TRUE(logged("remote: mouse and keyboard session closed (ended from Orvane)"))
      << agentLog();
  EXPECT_TRUE(Eventually([&] {
    auto r = admin.Post("/admin/broadcast",
                        {{"channel", channel}, {"event", "i"}, {"payload", json::Value::object()}});
    return r.json.value("delivered", int64_t{-1}) == 0;
  })) << "the session's channel is left";

  EXPECT_TRUE(run.Stop());
  const std::string log = agentLog();
  EXPECT_EQ(log.find(key64), std::string::npos) << "the session key reached the log";
  EXPECT_EQ(log.find("remote: asking Orvane for commands failed"), std::string::npos) << log;
  test::SetEnv("ORVANE_FAKE_LOG", nullptr);
}

}  // namespace
}  // namespace orvane::integration
