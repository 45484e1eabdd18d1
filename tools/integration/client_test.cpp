// The real back-end client against the stand-in: the seven procedures, refusals and injected
// faults, over real HTTP (WinHTTP under Wine, libcurl natively).
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include <nlohmann/json.hpp>

#include "agent/agent.h"
#include "api/client.h"
#include "fixture_test.h"

namespace orvane::integration {
namespace {

namespace json = base::json;
using api::Client;

class DevserverClient : public ::testing::Test {
 protected:
  void SetUp() override {
    auto b = FixtureBackend();
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs with a null admin.
    ASSERT_TRUE(b.ok()) << b.error().Message();
    backend = *b;
    admin = std::make_unique<Admin>(backend.url);
    // The trailing "/" is how a release might be configured; the client drops it.
    client = api::New(backend.url + "/", backend.key);
  }

  // Returns a value, so it can't use ASSERT_*, which needs a void function; a failure is recorded
  // and an empty code comes back.
  static std::string deviceCode() {
    auto c = agent::newDeviceCode();
    EXPECT_TRUE(c.ok());
    return c.ok() ? *c : std::string();
  }

  // A device code the dashboard has confirmed, as linking leaves it.
  std::string linked(std::string* machineID, const std::string& name = "Wine PC") {
    // The order matters: the start issues the user code, the confirmation consumes it, and only
    // after that does a poll answer "paired". The checks are non-fatal because a value is
    // returned, so a caller that needs the machine asserts that its id isn't empty.
    std::string code = deviceCode();
    auto started =
        client.PairStart(ctx, code, "WINE-PC", json::Value::object(), "0.1.0-integration");
    EXPECT_TRUE(started.ok()) << started.error().Message();
    if (!started.ok()) return code;
    auto confirmed =
        admin->Post("/admin/confirm", {{"user_code", started->UserCode}, {"name", name}});
    EXPECT_EQ(confirmed.status, 200) << confirmed.body;
    auto polled = client.PairPoll(ctx, code);
    EXPECT_TRUE(polled.ok() && polled->Status == "paired");
    // Left untouched when the start failed, and skipped for callers that pass nullptr because they
    // don't look at the machine.
    if (machineID) *machineID = started->MachineID;
    return code;
  }

  Backend backend;
  std::unique_ptr<Admin> admin;
  // Holds a client with no address only until SetUp assigns the real one.
  Client client = api::New("", "");
  base::Context ctx;
};

TEST_F(DevserverClient, PairsThroughTheDashboardReportsAndIsForgottenWhenRemoved) {
  const std::string code = deviceCode();
  json::Value specs = {
      {"hostname", "WINE-PC"}, {"os", "Windows 10 Pro"}, {"memory_total", 17179869184}};

  auto first = client.PairStart(ctx, code, "WINE-PC", specs, "0.1.0-integration");
  ASSERT_TRUE(first.ok()) << first.error().Message();
  EXPECT_EQ(first->Status, "pending");
  EXPECT_EQ(first->UserCode.size(), 8u);
  // In seconds. The clock step further down is 601000 ms, or 601 s, one second past this limit.
  EXPECT_EQ(first->ExpiresIn, 600);
  EXPECT_FALSE(first->MachineID.empty());
  auto polled = client.PairPoll(ctx, code);
  ASSERT_TRUE(polled.ok()) << polled.error().Message();
  EXPECT_EQ(polled->Status, "pending");
  // Polling shows the same code again; it doesn't issue another.
  EXPECT_EQ(polled->UserCode, first->UserCode);
  // A code that waits for confirmation is no token yet.
  auto early = client.Report(ctx, code, json::Value::object(), std::nullopt, "");
  // The refusal arrives as a status inside a successful answer, not as an error, so ok() has to
  // hold here too.
  ASSERT_TRUE(early.ok()) << early.error().Message();
  EXPECT_EQ(early->Status, "unknown");

  // Nobody typed it for ten minutes: the code expires and a new one is issued.
  ASSERT_EQ(admin->Post("/admin/clock", {{"advance_ms", 601000}}).status, 200);
  polled = client.PairPoll(ctx, code);
  ASSERT_TRUE(polled.ok()) << polled.error().Message();
  EXPECT_EQ(polled->Status, "expired");
  // The old user code must be dead before a new one is asked for, or a late confirmation could
  // still link the PC.
  EXPECT_EQ(admin->Post("/admin/confirm", {{"user_code", first->UserCode}}).status, 404);
  auto second = client.PairStart(ctx, code, "WINE-PC", specs, "0.1.0-integration");
  ASSERT_TRUE(second.ok()) << second.error().Message();
  EXPECT_EQ(second->Status, "pending");
  // The device code stays the same over the expiry; only the code shown to the user changes.
  EXPECT_NE(second->UserCode, first->UserCode);

  auto confirmed =
      admin->Post("/admin/confirm", {{"user_code", Typed(second->UserCode)}, {"name", "Wine PC"}});
  ASSERT_EQ(confirmed.status, 200) << confirmed.body;
  const std::string machineID = confirmed.json.value("machine_id", "");
  EXPECT_EQ(machineID, second->MachineID);
  polled = client.PairPoll(ctx, code);
  ASSERT_TRUE(polled.ok()) << polled.error().Message();
  EXPECT_EQ(polled->Status, "paired");
  EXPECT_EQ(polled->Name, "Wine PC");
  // Starting with a code that is already linked issues no new user code; it reports the link and
  // its name, so an agent that asks twice isn't sent back to confirmation.
  auto again = client.PairStart(ctx, code, "WINE-PC", specs, "0.1.0-integration");
  ASSERT_TRUE(again.ok()) << again.error().Message();
  EXPECT_EQ(again->Status, "paired");
  EXPECT_EQ(again->Name, "Wine PC");

  // The interval is the dashboard's setting; the latest sample and the specs are kept.
  ASSERT_EQ(admin->Post("/admin/settings", {{"report_interval", 7}}).status, 200);
  // 8589934592 is 2^33 and the 17179869184 in the specs is 2^34, so the comparisons below would
  // also show a value cut to 32 bits on the way.
  json::Value sample = {{"cpu", 12.5}, {"mem_used", 8589934592}, {"uptime", 3600}};
  auto report = client.Report(ctx, code, sample, specs, "0.1.0-integration");
  ASSERT_TRUE(report.ok()) << report.error().Message();
  EXPECT_EQ(report->Status, "ok");
  EXPECT_EQ(report->Interval, 7);
  json::Value m = admin->Machine(machineID);
  // Needed before the lookups: operator[] on a null JSON value turns it into an object and inserts
  // members, which would hide that the machine wasn't listed.
  ASSERT_TRUE(m.is_object()) << admin->Machines().dump();
  EXPECT_EQ(m["name"], "Wine PC");
  EXPECT_EQ(m["linked"], true);
  EXPECT_TRUE(m["last_report_at"].is_string());
  EXPECT_EQ(m["sample"], sample);
  EXPECT_EQ(m["specs"], specs);
  EXPECT_EQ(m["agent_version"], "0.1.0-integration");

  // Removed in the dashboard: every report procedure now answers "unknown".
  ASSERT_EQ(admin->Post("/admin/remove", {{"machine_id", machineID}}).status, 200);
  EXPECT_TRUE(admin->Machine(machineID).is_null());
  // The same device code worked a moment ago, so "unknown" here comes from the removal and not
  // from a bad token.
  auto r = client.Report(ctx, code, sample, std::nullopt, "");
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_EQ(r->Status, "unknown");
  auto repos = client.ReposReport(ctx, code, json::Value::array());
  ASSERT_TRUE(repos.ok()) << repos.error().Message();
  EXPECT_EQ(repos->Status, "unknown");
  auto games = client.GameSessionsReport(ctx, code, json::Value::array());
  ASSERT_TRUE(games.ok()) << games.error().Message();
  EXPECT_EQ(games->Status, "unknown");
  auto take = client.CommandsTake(ctx, code);
  ASSERT_TRUE(take.ok()) << take.error().Message();
  EXPECT_EQ(take->Status, "unknown");
  EXPECT_TRUE(take->Commands.empty());
}

// Contrasts two ways of storing: a projects report replaces the whole list, while a play sessions
// report merges by id and leaves the sessions it doesn't mention.
TEST_F(DevserverClient, StoresProjectsAndUpsertsPlaySessions) {
  std::string machineID;
  const std::string code = linked(&machineID);
  ASSERT_FALSE(machineID.empty());
  ASSERT_EQ(admin->Post("/admin/settings", {{"repos_interval", 300}}).status, 200);

  // The second project leaves out head_sha, github and claude. As the stored list is compared
  // whole, absent members must stay absent and not come back as null or a default.
  json::Value repos = json::Parse(R"([
    {"path": "C:\\Users\\me\\src\\tool", "name": "tool", "branch": "main", "head_sha": "0123abcd",
     "unpushed": 2, "dirty": 0, "github": "me/tool", "claude": true},
    {"path": "D:\\work\\site", "name": "site", "branch": "dev", "unpushed": 0, "dirty": 3}
  ])")
                          .value();
  auto sent = client.ReposReport(ctx, code, repos);
  ASSERT_TRUE(sent.ok()) << sent.error().Message();
  EXPECT_EQ(sent->Status, "ok");
  EXPECT_EQ(sent->Interval, 300);
  EXPECT_EQ(admin->Machine(machineID)["repos"], repos);
  // An absent list goes out as [] and replaces the projects with none.
  sent = client.ReposReport(ctx, code, nullptr);
  ASSERT_TRUE(sent.ok()) << sent.error().Message();
  EXPECT_EQ(sent->Status, "ok");
  EXPECT_EQ(admin->Machine(machineID)["repos"], json::Value::array());

  json::Value open = {{"id", "steam-570-1"},
                      {"name", "Dota 2"},
                      {"started_at", "2024-05-01T20:00:00+02:00"},
                      {"seconds", 60},
                      {"open", true}};
  json::Value other = {{"id", "epic-fn-1"},
                       {"name", "Fortnite"},
                       {"started_at", "2024-05-01T18:00:00+02:00"},
                       {"seconds", 1800},
                       {"open", false}};
  auto games = client.GameSessionsReport(ctx, code, json::Value::array({open, other}));
  ASSERT_TRUE(games.ok()) << games.error().Message();
  EXPECT_EQ(games->Status, "ok");
  // The same session later, now finished: stored over the first report of it.
  json::Value closed = open;
  // The id is kept, and it is what ties this report to the earlier one: two sessions must remain,
  // not three.
  closed["seconds"] = 5400;
  closed["open"] = false;
  // Only the finished session is sent; the other one has to survive being left out.
  games = client.GameSessionsReport(ctx, code, json::Value::array({closed}));
  ASSERT_TRUE(games.ok()) << games.error().Message();
  EXPECT_EQ(games->Status, "ok");
  json::Value stored = admin->Machine(machineID)["sessions"];
  ASSERT_TRUE(stored.is_array()) << stored.dump();
  ASSERT_EQ(stored.size(), 2u) << stored.dump();
  // Counted so that the order of the stored sessions doesn't matter. Had the first report of the
  // open session been kept, it would equal neither value and the count would stop at 1.
  int matched = 0;
  for (const auto& s : stored) {
    if (s == closed || s == other) matched++;
  }
  EXPECT_EQ(matched, 2) << stored.dump();
}

// Follows a command through its states, from queued to taken to finished, checking both what the
// client receives and what the dashboard records.
TEST_F(DevserverClient, HandsOutQueuedCommandsOnceAndRecordsTheirResults) {
  std::string machineID;
  const std::string code = linked(&machineID);
  ASSERT_FALSE(machineID.empty());
  ASSERT_EQ(admin->Post("/admin/settings", {{"commands_interval", 3}}).status, 200);

  // Arguments whose text a decoder and encoder would change (1.0, U+2028, key order), written
  // by hand so the dashboard's bytes are known.
  const std::string args =
      "{\"level\":40,\"ratio\":1.0,\"note\":\"a\xe2\x80\xa8"
      "b\",\"keys\":[\"b\",\"a\"]}";
  // Uses Call with a hand-built body because Post would serialize a JSON value and could rewrite
  // the arguments. The literal above is split after \xa8 because a hex escape swallows following
  // hex digits, and "b" is one.
  auto queued = admin->Call(
      "POST", "/admin/commands",
      "{\"machine_id\":\"" + machineID + "\",\"kind\":\"volume\",\"args\":" + args + "}");
  ASSERT_EQ(queued.status, 200) << queued.body;
  const std::string id = queued.json.value("id", "");
  ASSERT_FALSE(id.empty());
  auto bare = admin->Post("/admin/commands", {{"machine_id", machineID}, {"kind", "lock"}});
  ASSERT_EQ(bare.status, 200) << bare.body;

  auto taken = client.CommandsTake(ctx, code);
  ASSERT_TRUE(taken.ok()) << taken.error().Message();
  EXPECT_EQ(taken->Status, "ok");
  EXPECT_EQ(taken->Interval, 3);
  ASSERT_EQ(taken->Commands.size(), 2u);
  // Commands come out in the order they were queued, so the index identifies them.
  EXPECT_EQ(taken->Commands[0].ID, id);
  EXPECT_EQ(taken->Commands[0].Kind, "volume");
  // A comparison of strings, not of parsed JSON: 1.0 turned into 1, or the keys sorted, would fail
  // it.
  EXPECT_EQ(taken->Commands[0].Args, args);
  EXPECT_EQ(taken->Commands[1].ID, bare.json.value("id", ""));
  EXPECT_EQ(taken->Commands[1].Kind, "lock");
  // A command queued without arguments still yields an object, so its text can be parsed like the
  // others.
  EXPECT_EQ(taken->Commands[1].Args, "{}");
  EXPECT_EQ(admin->Call("GET", "/admin/commands/" + id).json.value("state", ""), "taken");
  // Each command is handed out once.
  auto next = client.CommandsTake(ctx, code);
  ASSERT_TRUE(next.ok()) << next.error().Message();
  EXPECT_EQ(next->Status, "ok");
  EXPECT_TRUE(next->Commands.empty());

  json::Value result = {{"level", 40}, {"muted", false}};
  auto finished = client.CommandsFinish(ctx, code, id, true, result);
  ASSERT_TRUE(finished.ok()) << finished.error().Message();
  EXPECT_EQ(finished->Status, "ok");
  json::Value state = admin->Call("GET", "/admin/commands/" + id).json;
  EXPECT_EQ(state["state"], "finished");
  EXPECT_EQ(state["ok"], true);
  EXPECT_EQ(state["result"], result);

  // Answers for a command no longer wanted: the loop then skips the follow-up.
  auto twice = client.CommandsFinish(ctx, code, id, true, result);
  ASSERT_TRUE(twice.ok()) << twice.error().Message();
  EXPECT_EQ(twice->Status, "already_finished");
  // The link is still valid here, so this "unknown" speaks of the command, although a removed
  // machine gets the same word.
  auto stranger = client.CommandsFinish(ctx, code, "no-such-command", false, json::Value::object());
  ASSERT_TRUE(stranger.ok()) << stranger.error().Message();
  EXPECT_EQ(stranger->Status, "unknown");
}

// Every procedure, as the loops call it; returns the call's error.
using Call =
    std::function<base::Error(const Client&, const base::Context&, const std::string& token)>;
// The name is more than a label: the wrong-key test builds the expected error text from it, so it
// must equal the procedure name the client puts in its errors.
struct Procedure {
  const char* name;
  Call call;
};
// The lambdas drop the differing result types and keep the error, which lets one loop run them
// all. A procedure added to the client needs an entry here, or the wrong-key test doesn't cover
// it.
const Procedure kProcedures[] = {
    {"machine_pair_start",
     [](const Client& c, const base::Context& x, const std::string& t) {
       return c.PairStart(x, t, "WINE-PC", json::Value::object(), "0.1.0").error();
     }},
    {"machine_pair_poll", [](const Client& c, const base::Context& x,
                             const std::string& t) { return c.PairPoll(x, t).error(); }},
    {"machine_report",
     [](const Client& c, const base::Context& x, const std::string& t) {
       return c.Report(x, t, json::Value::object(), std::nullopt, "").error();
     }},
    {"machine_repos_report",
     [](const Client& c, const base::Context& x, const std::string& t) {
       return c.ReposReport(x, t, nullptr).error();
     }},
    {"machine_game_sessions_report",
     [](const Client& c, const base::Context& x, const std::string& t) {
       return c.GameSessionsReport(x, t, nullptr).error();
     }},
    {"machine_commands_take", [](const Client& c, const base::Context& x,
                                 const std::string& t) { return c.CommandsTake(x, t).error(); }},
    {"machine_commands_finish",
     [](const Client& c, const base::Context& x, const std::string& t) {
       // The id need not exist, as the test using this table expects the key to be refused first.
       return c.CommandsFinish(x, t, "1", true, json::Value::object()).error();
     }},
};

// A bad key is an HTTP error, unlike an unlinked device code, which gets the status "unknown" in a
// good answer. The code used here is unlinked, so getting 401 shows that the key is judged first.
TEST_F(DevserverClient, AWrongKeyIsRefusedByEveryProcedure) {
  Client wrong = api::New(backend.url, backend.key + "-wrong");
  const std::string code = deviceCode();
  for (const auto& p : kProcedures) {
    SCOPED_TRACE(p.name);
    base::Error e = p.call(wrong, ctx, code);
    ASSERT_TRUE(e);
    EXPECT_EQ(e.Message(), std::string(p.name) + ": HTTP 401: PGRST301 Invalid API key");
    const api::HTTPError* h = e.As<api::HTTPError>();
    // Fatal, because the next line dereferences the pointer.
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(*h, (api::HTTPError{p.name, 401, "PGRST301 Invalid API key"}));
  }
}

TEST_F(DevserverClient, InjectedFaultsReachTheCallerAsErrors) {
  const std::string code = linked(nullptr);
  struct Case {
    const char* fault;  // the members of /admin/faults besides the procedure
    const char* want;   // the error's text, or its beginning when it ends in "…"
    // Whether the error must carry an HTTPError, which callers use to tell a refusal from a broken
    // answer.
    bool http;
  };
  // Bad statuses give an HTTPError. A JSON body adds its code and message to the text, while the
  // plain "upstream busy" is left out, so that text ends at 503. A 200 with HTML or with the
  // fractional interval 10.5 fails in decoding, and a closed connection gives no status at all.
  const Case cases[] = {
      {R"({"status": 500})", "machine_report: HTTP 500: injected injected fault", true},
      {R"({"status": 503, "body": "upstream busy"})", "machine_report: HTTP 503", true},
      {R"({"status": 404, "body": {"code": "PGRST202", "message": "gone"}})",
       "machine_report: HTTP 404: PGRST202 gone", true},
      {R"({"status": 200, "body": "<html>proxy</html>"})", "machine_report: decoding answer: …",
       false},
      {R"({"status": 200, "body": {"status": "ok", "interval": 10.5}})",
       "machine_report: decoding answer: …", false},
      {R"({"close": true})", "machine_report: …", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    json::Value fault = json::Parse(c.fault).value();
    // Aimed at the one procedure called below. The fault is used up by a single call, so it is
    // posted anew in each round, right before that call.
    fault["procedure"] = "machine_report";
    ASSERT_EQ(admin->Post("/admin/faults", fault).status, 200);
    // A fresh client for the close: when a reused connection closes unanswered, libcurl sends
    // the request once more on a new one, and that second call would be answered.
    Client fresh = api::New(backend.url, backend.key);
    const Client& caller = fault.contains("close") ? fresh : client;
    auto r = caller.Report(ctx, code, json::Value::object(), std::nullopt, "");
    ASSERT_FALSE(r.ok());
    std::string want = c.want;
    const std::string ellipsis = "\xe2\x80\xa6";
    // The size is compared first because the subtraction is unsigned and would wrap for a shorter
    // text. For "machine_report: …" the 19 bytes are cut to 16, since the ellipsis takes three
    // bytes in UTF-8.
    if (want.size() > ellipsis.size() && want.substr(want.size() - ellipsis.size()) == ellipsis) {
      want.resize(want.size() - ellipsis.size());
      // rfind from position 0 can match only at the start, so this tests for a prefix. The rest is
      // left open because it depends on the HTTP library or the JSON parser.
      EXPECT_EQ(r.error().Message().rfind(want, 0), 0u) << r.error().Message();
      EXPECT_GT(r.error().Message().size(), want.size()) << "no cause given";
    } else {
      EXPECT_EQ(r.error().Message(), want);
    }
    EXPECT_EQ(r.error().As<api::HTTPError>() != nullptr, c.http) << r.error().Message();
  }
  // The faults were used up; the next call goes through.
  auto r = client.Report(ctx, code, json::Value::object(), std::nullopt, "");
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_EQ(r->Status, "ok");
}

// Ends a call from another thread while it waits for its answer, then checks that the client can
// still be used.
TEST_F(DevserverClient, CancellationCutsADelayedAnswerShort) {
  const std::string code = linked(nullptr);
  // Far longer than the client's own 20-second bound, so only the cancellation can end it.
  ASSERT_EQ(
      admin->Post("/admin/faults", {{"procedure", "machine_commands_take"}, {"delay_ms", 120000}})
          .status,
      200);
  auto [callCtx, cancel] = base::WithCancel(ctx);
  // The init capture gives the lambda its own copy; C++17 doesn't let a lambda capture a
  // structured binding directly. The pause lets the request get under way before it is cancelled.
  std::thread canceller([cancel = cancel] {
    std::this_thread::sleep_for(300ms);
    cancel();
  });
  auto taken = client.CommandsTake(callCtx, code);
  // Joined before the assertions: a failed ASSERT returns at once, and destroying a thread that is
  // still joinable ends the whole test program.
  canceller.join();
  ASSERT_FALSE(taken.ok());
  // The kind matters, since a time-out would also be an error but would mean that the cancellation
  // went unnoticed.
  EXPECT_TRUE(taken.error().Is(base::ErrorKind::Cancelled)) << taken.error().Message();
  EXPECT_EQ(taken.error().Message().rfind("machine_commands_take: ", 0), 0u)
      << taken.error().Message();

  // The next call, without a fault, is answered at once.
  auto next = client.CommandsTake(ctx, code);
  // This call was given ctx, because callCtx stays cancelled for good.
  ASSERT_TRUE(next.ok()) << next.error().Message();
  EXPECT_EQ(next->Status, "ok");
}

}  // namespace
}  // namespace orvane::integration
