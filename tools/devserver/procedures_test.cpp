// The seven procedures and the /admin/ routes, over real loopback HTTP.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "backend.h"
#include "fixture.h"

namespace orvane::devserver::test {
namespace {

// Leaves out I, L, O, 0 and 1, which are easily confused when a code is read aloud or typed. The
// remaining 31 characters are the whole set the pairing test accepts.
const std::string kAlphabet = "ABCDEFGHJKMNPQRSTUVWXYZ23456789";

// Works on its own copy, so the caller's code stays as issued. The cast to unsigned char is needed
// because tolower has undefined behaviour for negative char values.
std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Fetches the full machine list on each call, so the result reflects the server state at that
// moment. An id that is not listed gives a null Json instead of a failed check here.
Json machineById(Stand& s, const std::string& id) {
  Json all = s.AdminOK("GET", "/admin/machines");
  for (const Json& m : all) {
    if (m.value("machine_id", "") == id) return m;
  }
  return Json();
}

// Checks that a refusal has the expected status and a JSON object body with non-empty string
// fields code and message. The ASSERT leaves only this helper, so the calling test carries on
// after a failure.
void expectError(const HttpResult& r, int status) {
  EXPECT_EQ(r.status, status) << r.body;
  Json b = r.json();
  ASSERT_TRUE(b.is_object()) << r.body;
  // contains is tested before the field is read because operator[] on a mutable Json would insert
  // a null for a missing key.
  EXPECT_TRUE(b.contains("code") && b["code"].is_string() && !b["code"].get<std::string>().empty())
      << r.body;
  EXPECT_TRUE(b.contains("message") && b["message"].is_string() &&
              !b["message"].get<std::string>().empty())
      << r.body;
}

// Runs the whole pairing cycle three times on one server: start, poll, confirm, poll, start again,
// then confirm a second time. Each case has its own device code, so the rounds do not share a
// machine.
TEST(Pairing, ConfirmedCodeLinksTheDeviceWhateverFormItIsTypedIn) {
  Stand s;
  struct Case {
    std::string device;
    // A plain function pointer is enough because the lambdas below capture nothing.
    std::string (*typed)(const std::string&);
  };
  // For a code ABCDEFGH the three forms are ABCDEFGH, abcd-efgh and abcDEFGH with spaces around
  // it. The server has to ignore case, the hyphen and outer spaces before it compares.
  const Case cases[] = {
      {"device-as-issued", [](const std::string& c) { return c; }},
      {"device-hyphen-lower",
       [](const std::string& c) { return lower(c.substr(0, 4) + "-" + c.substr(4)); }},
      {"device-spaces-mixed",
       [](const std::string& c) { return "  " + lower(c.substr(0, 3)) + c.substr(3) + " "; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.device);
    Json start = s.Call("machine_pair_start", Stand::PairStart(c.device));
    // A fatal check, because the code and id read next mean nothing unless the pairing is pending.
    ASSERT_EQ(start.value("status", ""), "pending");
    const std::string code = start.value("user_code", "");
    const std::string id = start.value("machine_id", "");
    EXPECT_EQ(start.value("expires_in", 0), 600);
    EXPECT_FALSE(id.empty());

    // Polling before the confirmation must not change anything: it repeats the same code and stays
    // pending.
    Json poll = s.Call("machine_pair_poll", {{"p_device_code", c.device}});
    EXPECT_EQ(poll.value("status", ""), "pending");
    EXPECT_EQ(poll.value("user_code", ""), code);

    Json confirmed =
        s.AdminOK("POST", "/admin/confirm", {{"user_code", c.typed(code)}, {"name", "Den PC"}});
    // The id handed out at the start is already the final one; confirming links that machine and
    // does not create another.
    EXPECT_EQ(confirmed.value("machine_id", ""), id);

    poll = s.Call("machine_pair_poll", {{"p_device_code", c.device}});
    EXPECT_EQ(poll.value("status", ""), "paired");
    EXPECT_EQ(poll.value("name", ""), "Den PC");
    EXPECT_EQ(poll.value("machine_id", ""), id);

    // An agent restarted after the confirmation learns it is linked already.
    Json again = s.Call("machine_pair_start", Stand::PairStart(c.device));
    EXPECT_EQ(again.value("status", ""), "paired");
    EXPECT_EQ(again.value("machine_id", ""), id);
    EXPECT_EQ(again.value("name", ""), "Den PC");

    // The code is used up.
    expectError(s.Admin("POST", "/admin/confirm", {{"user_code", code}}), 404);

    // The dashboard's view must agree with the agent's: linked, renamed, and with no user_code
    // field left once the code has been spent.
    Json m = machineById(s, id);
    EXPECT_EQ(m.value("linked", false), true);
    EXPECT_EQ(m.value("name", ""), "Den PC");
    EXPECT_FALSE(m.contains("user_code"));
  }
}

// Starts the same device 40 times, which draws a new code each time while the pairing stays
// unconfirmed.
TEST(Pairing, CodesAreFreshEightUnambiguousCharactersAndReplaceTheLastOne) {
  Stand s;
  std::set<std::string> seen;
  std::string last;
  for (int i = 0; i < 40; ++i) {
    Json a = s.Call("machine_pair_start", Stand::PairStart("same-device"));
    std::string code = a.value("user_code", "");
    ASSERT_EQ(code.size(), 8u) << code;
    // Each character is checked on its own, so a single stray one such as O or 1 fails with the
    // full code in the message.
    for (char ch : code) EXPECT_NE(kAlphabet.find(ch), std::string::npos) << code;
    seen.insert(code);
    last = code;
  }
  // At least 36 of the 40 codes must differ, which leaves room for four repeats. With 31
  // characters in eight places there are about 850 billion codes, so even one repeat is very
  // unlikely.
  EXPECT_GT(seen.size(), 35u);
  // Only the newest code links; an older one was replaced.
  for (const std::string& old : seen) {
    // The set is ordered by text and not by time of issue, so the newest code can turn up anywhere
    // and has to be skipped. The break below means one replaced code is tried.
    if (old == last) continue;
    expectError(s.Admin("POST", "/admin/confirm", {{"user_code", old}}), 404);
    break;
  }
  // Without a name from the dashboard the PC keeps the name it proposed.
  s.AdminOK("POST", "/admin/confirm", {{"user_code", last}});
  Json poll = s.Call("machine_pair_poll", {{"p_device_code", "same-device"}});
  EXPECT_EQ(poll.value("name", ""), "HOST-same");
}

// Moves the server's clock by hand to both sides of the ten-minute limit, so the test does not
// have to wait.
TEST(Pairing, CodeExpiresAfterTenMinutes) {
  Stand s;
  Json a = s.Call("machine_pair_start", Stand::PairStart("slow-user"));
  const std::string code = a.value("user_code", "");

  // Advance takes milliseconds while expires_in counts seconds: 599'000 ms of the 600 s are used
  // up, which leaves exactly 1.
  s.Advance(599'000);
  Json poll = s.Call("machine_pair_poll", {{"p_device_code", "slow-user"}});
  EXPECT_EQ(poll.value("status", ""), "pending");
  EXPECT_EQ(poll.value("expires_in", 0), 1);

  // This brings the total to exactly 600 s, and the code must already be expired at that point,
  // not one tick later.
  s.Advance(1'000);
  poll = s.Call("machine_pair_poll", {{"p_device_code", "slow-user"}});
  EXPECT_EQ(poll.value("status", ""), "expired");
  expectError(s.Admin("POST", "/admin/confirm", {{"user_code", code}}), 404);
  // An expired code also disappears from the machine's entry in the list, even though nobody
  // confirmed it.
  EXPECT_FALSE(machineById(s, a.value("machine_id", "")).contains("user_code"));

  // The agent asks again with the same device code and gets a new code that works.
  Json b = s.Call("machine_pair_start", Stand::PairStart("slow-user"));
  EXPECT_EQ(b.value("status", ""), "pending");
  // Expiry ends the code but not the machine: the same device code leads back to the same id.
  // Removal is different, as the token test shows.
  EXPECT_EQ(b.value("machine_id", ""), a.value("machine_id", ""));
  EXPECT_NE(b.value("user_code", ""), code);
  s.AdminOK("POST", "/admin/confirm", {{"user_code", b.value("user_code", "")}, {"name", "Late"}});
  EXPECT_EQ(s.Call("machine_pair_poll", {{"p_device_code", "slow-user"}}).value("status", ""),
            "paired");
}

// Covers three ways a token can fail to be linked: never seen, started but not confirmed, and
// linked but later removed. All three must get the same answer.
TEST(Tokens, OnlyALinkedDeviceCodeIsKnown) {
  Stand s;
  s.Call("machine_pair_start", Stand::PairStart("pending-device"));
  const std::string removedId = s.Link("removed-device", "Gone");
  s.AdminOK("POST", "/admin/remove", {{"machine_id", removedId}});
  // Removing the same machine twice is an error, so the second request finds nothing and gets 404.
  expectError(s.Admin("POST", "/admin/remove", {{"machine_id", removedId}}), 404);

  for (std::string token : {"never-seen", "pending-device", "removed-device"}) {
    SCOPED_TRACE(token);
    // The parameters are well formed on purpose, since malformed ones would get 400 and hide the
    // token check. The command id x names no command, yet the answer must still be about the
    // token.
    const std::pair<std::string, Json> calls[] = {
        {"machine_report", {{"p_sample", Json::object()}, {"p_token", token}}},
        {"machine_repos_report", {{"p_repos", Json::array()}, {"p_token", token}}},
        {"machine_game_sessions_report", {{"p_sessions", Json::array()}, {"p_token", token}}},
        {"machine_commands_take", {{"p_token", token}}},
        {"machine_commands_finish",
         {{"p_id", "x"}, {"p_ok", true}, {"p_result", Json::object()}, {"p_token", token}}},
    };
    for (const auto& [name, params] : calls) {
      // The whole object is compared, so an extra field such as interval or commands would fail
      // the test too.
      EXPECT_EQ(s.Call(name, params), Json({{"status", "unknown"}})) << name;
    }
  }
  // A forgotten device is sent back to asking for a code, and is then a new machine.
  EXPECT_EQ(s.Call("machine_pair_poll", {{"p_device_code", "removed-device"}}).value("status", ""),
            "expired");
  EXPECT_EQ(s.Call("machine_pair_poll", {{"p_device_code", "never-seen"}}).value("status", ""),
            "expired");
  Json again = s.Call("machine_pair_start", Stand::PairStart("removed-device"));
  EXPECT_EQ(again.value("status", ""), "pending");
  // Removal forgets the identity as well, so the same device code gets a different machine id the
  // next time it asks.
  EXPECT_NE(again.value("machine_id", ""), removedId);
}

// The order matters: default intervals are checked first, then the settings change, and the later
// reports must carry the new values.
TEST(Reports, KeepTheLatestFiguresABoundedHistoryAndAnswerTheSetIntervals) {
  Stand s;
  const std::string id = s.Link("reporter", "Rig");
  // The zero core count is deliberate input for the comparison further down: it must be stored as
  // given and not dropped as if it were missing.
  const Json specs = {{"hostname", "rig"}, {"cpu", "Some CPU"}, {"cores", 0}};

  // This is the only report here with specs and an agent version, and its 12.5 is the first
  // history entry. Both facts are used by the checks at the end.
  Json a = s.Call("machine_report", {{"p_agent_version", "0.2.0"},
                                     {"p_sample", {{"cpu", 12.5}}},
                                     {"p_specs", specs},
                                     {"p_token", "reporter"}});
  EXPECT_EQ(a, Json({{"status", "ok"}, {"interval", 10}}));
  EXPECT_EQ(s.Call("machine_repos_report", {{"p_repos", Json::array()}, {"p_token", "reporter"}}),
            Json({{"status", "ok"}, {"interval", 600}}));
  EXPECT_EQ(s.Call("machine_commands_take", {{"p_token", "reporter"}}),
            Json({{"status", "ok"}, {"interval", 5}, {"commands", Json::array()}}));

  // Zero is a valid interval and must come back as zero, not be replaced by the default of 5.
  Json set = s.AdminOK("POST", "/admin/settings",
                       {{"report_interval", 3}, {"repos_interval", 120}, {"commands_interval", 0}});
  EXPECT_EQ(set, Json({{"report_interval", 3}, {"repos_interval", 120}, {"commands_interval", 0}}));
  EXPECT_EQ(
      s.AdminOK("POST", "/admin/settings", {{"repos_interval", 90}}).value("report_interval", -1),
      3);
  EXPECT_EQ(s.AdminOK("GET", "/admin/settings").value("repos_interval", -1), 90);
  // One fraction, one negative number and one number sent as text. None of them may change a
  // stored setting, which the intervals 3, 90 and 0 in the answers below confirm.
  for (const Json& bad : {Json{{"report_interval", 10.5}}, Json{{"repos_interval", -1}},
                          Json{{"commands_interval", "5"}}}) {
    expectError(s.Admin("POST", "/admin/settings", bad), 400);
  }

  // Reports without specs keep the specs of the last one that had them.
  for (int i = 1; i <= kHistory + 5; ++i) {
    Json r = s.Call("machine_report",
                    {{"p_sample", {{"cpu", i}, {"uptime", 100 + i}}}, {"p_token", "reporter"}});
    ASSERT_EQ(r, Json({{"status", "ok"}, {"interval", 3}}));
  }
  EXPECT_EQ(s.Call("machine_repos_report", {{"p_repos", Json::array()}, {"p_token", "reporter"}})
                .value("interval", 0),
            90);
  // The fallback is -1 because 0 is the expected value; a missing field would otherwise look like
  // a correct one.
  EXPECT_EQ(s.Call("machine_commands_take", {{"p_token", "reporter"}}).value("interval", -1), 0);

  Json m = machineById(s, id);
  // The newest sample replaces the previous one as a whole, so both fields come from the last pass
  // of the loop.
  EXPECT_EQ(m["sample"], Json({{"cpu", kHistory + 5}, {"uptime", 100 + kHistory + 5}}));
  EXPECT_EQ(m["specs"], specs);
  // The loop's reports leave out the agent version as well, and the earlier one must survive them
  // just as the specs do.
  EXPECT_EQ(m.value("agent_version", ""), "0.2.0");
  EXPECT_TRUE(m["last_report_at"].is_string());

  // Samples come oldest first. The test sends kHistory + 6 in total, so the six oldest fall out:
  // 12.5 and then 1 to 5. That leaves 6 at the front and kHistory + 5 at the back.
  Json history = s.AdminOK("GET", "/admin/machines/" + id + "/samples");
  ASSERT_EQ(history.size(), size_t(kHistory));
  EXPECT_EQ(history.front()["sample"].value("cpu", 0), 6);  // the 12.5 and the first five went
  EXPECT_EQ(history.back()["sample"].value("cpu", 0), kHistory + 5);
}

// Contrasts two ways of storing a list: a project report stands for the complete list, while a
// session report only adds or updates the entries it names.
TEST(Reports, ProjectsAreReplacedAndPlaySessionsUpsertedById) {
  Stand s;
  const std::string id = s.Link("gamer", "Box");
  const Json a = {{"path", "C:\\a"}, {"name", "a"}}, b = {{"path", "C:\\b"}, {"name", "b"}};
  s.Call("machine_repos_report", {{"p_repos", {a, b}}, {"p_token", "gamer"}});
  // Project a is missing from this second report, so it must be gone from the machine afterwards.
  s.Call("machine_repos_report", {{"p_repos", {b}}, {"p_token", "gamer"}});

  const Json s1 = {{"id", "s1"}, {"key", "steam:1"}, {"seconds", 10}, {"open", true}};
  const Json s2 = {{"id", "s2"}, {"key", "epic:x"}, {"seconds", 5}, {"open", false}};
  // Has the same id as s1 but is longer and closed, as when a play session that was reported while
  // running has ended.
  const Json s1done = {{"id", "s1"}, {"key", "steam:1"}, {"seconds", 70}, {"open", false}};
  EXPECT_EQ(
      s.Call("machine_game_sessions_report", {{"p_sessions", {s1, s2}}, {"p_token", "gamer"}}),
      Json({{"status", "ok"}}));
  // Only s1 is sent this time. Session s2 must remain, and the updated s1 must keep its place
  // ahead of it.
  s.Call("machine_game_sessions_report", {{"p_sessions", {s1done}}, {"p_token", "gamer"}});

  Json m = machineById(s, id);
  EXPECT_EQ(m["repos"], Json::array({b}));
  EXPECT_EQ(m["sessions"], Json::array({s1done, s2}));

  // Another machine's session with the same id is its own.
  const std::string other = s.Link("gamer2", "Box 2");
  s.Call("machine_game_sessions_report", {{"p_sessions", {s2}}, {"p_token", "gamer2"}});
  // The first machine's sessions are looked at again to show that the other machine's report did
  // not touch them.
  EXPECT_EQ(machineById(s, id)["sessions"].size(), 2u);
  EXPECT_EQ(machineById(s, other)["sessions"], Json::array({s2}));
}

// Follows commands through the states queued, taken and finished, and tries each step out of turn
// or from the wrong machine as well.
TEST(Commands, AreHandedOutOnceAndFinishedOnce) {
  Stand s;
  const std::string id = s.Link("pc", "PC");
  s.Link("other-pc", "Other");
  const Json args1 = {{"action", "restart"}}, args2 = {{"level", 40}};
  std::string c1 =
      s.AdminOK("POST", "/admin/commands", {{"machine_id", id}, {"kind", "power"}, {"args", args1}})
          .value("id", "");
  std::string c2 = s.AdminOK("POST", "/admin/commands",
                             {{"machine_id", id}, {"kind", "volume"}, {"args", args2}})
                       .value("id", "");
  ASSERT_FALSE(c1.empty());
  ASSERT_NE(c1, c2);
  // Until a command is finished, ok and result are present but null, so a reader can tell no
  // outcome yet from a failure.
  EXPECT_EQ(s.AdminOK("GET", "/admin/commands/" + c1), Json({{"id", c1},
                                                             {"kind", "power"},
                                                             {"state", "queued"},
                                                             {"ok", nullptr},
                                                             {"result", nullptr}}));

  // Returns just the status text, or an empty string if the answer has none, so each attempt below
  // fits on one line.
  auto finish = [&](const std::string& token, const std::string& cmd, bool ok, const Json& result) {
    return s
        .Call("machine_commands_finish",
              {{"p_id", cmd}, {"p_ok", ok}, {"p_result", result}, {"p_token", token}})
        .value("status", "");
  };
  // Not handed out yet: nobody can have carried it out.
  EXPECT_NE(finish("pc", c1, true, Json::object()), "ok");

  // One take hands over everything queued for the machine, in the order it was queued, and marks
  // it as taken.
  Json taken = s.Call("machine_commands_take", {{"p_token", "pc"}});
  EXPECT_EQ(taken["commands"], Json::array({{{"id", c1}, {"kind", "power"}, {"args", args1}},
                                            {{"id", c2}, {"kind", "volume"}, {"args", args2}}}));
  EXPECT_EQ(s.AdminOK("GET", "/admin/commands/" + c1).value("state", ""), "taken");
  // A second take gets nothing because the commands are no longer queued. The other machine gets
  // nothing because they were never addressed to it.
  EXPECT_EQ(s.Call("machine_commands_take", {{"p_token", "pc"}})["commands"], Json::array());
  EXPECT_EQ(s.Call("machine_commands_take", {{"p_token", "other-pc"}})["commands"], Json::array());

  // Neither another machine's token nor an unknown id may finish a command. The valid finish right
  // after shows that these attempts left c1 untouched.
  EXPECT_NE(finish("other-pc", c1, true, Json::object()), "ok");
  EXPECT_NE(finish("pc", "no-such-command", true, Json::object()), "ok");
  EXPECT_EQ(finish("pc", c1, true, Json::object()), "ok");
  const Json failure = {{"error", "failed"}, {"message", "it did not work"}};
  // A command that went wrong is finished too; the failure is recorded in ok and result and not in
  // a separate state.
  EXPECT_EQ(finish("pc", c2, false, failure), "ok");
  const std::string twice = finish("pc", c1, false, failure);
  EXPECT_NE(twice, "ok");
  // An answer with no status at all would also pass the check for not being ok, so an empty one is
  // ruled out here.
  EXPECT_FALSE(twice.empty());

  // The first outcome stands: the refused second finish reported a failure, but ok is still true
  // and the result still empty.
  EXPECT_EQ(s.AdminOK("GET", "/admin/commands/" + c1), Json({{"id", c1},
                                                             {"kind", "power"},
                                                             {"state", "finished"},
                                                             {"ok", true},
                                                             {"result", Json::object()}}));
  EXPECT_EQ(s.AdminOK("GET", "/admin/commands/" + c2), Json({{"id", c2},
                                                             {"kind", "volume"},
                                                             {"state", "finished"},
                                                             {"ok", false},
                                                             {"result", failure}}));

  expectError(s.Admin("GET", "/admin/commands/no-such-command"), 404);
  // An unknown machine gives 404, while a missing kind below gives 400 even though the machine
  // exists.
  expectError(s.Admin("POST", "/admin/commands", {{"machine_id", "nobody"}, {"kind", "power"}}),
              404);
  expectError(s.Admin("POST", "/admin/commands", {{"machine_id", id}}), 400);
  // Without arguments a command carries an empty object.
  std::string c3 =
      s.AdminOK("POST", "/admin/commands", {{"machine_id", id}, {"kind", "lock"}}).value("id", "");
  EXPECT_EQ(s.Call("machine_commands_take", {{"p_token", "pc"}})["commands"],
            Json::array({{{"id", c3}, {"kind", "lock"}, {"args", Json::object()}}}));
}

TEST(Errors, WrongKeysGet401WithCodeAndMessage) {
  Stand s;
  // The body is valid for this procedure, so the keys alone decide the outcome.
  const std::string body = Dump(Json{{"p_device_code", "x"}});
  const std::string path = "/rest/v1/rpc/machine_pair_poll";
  const std::string good = kKey;
  // In turn: wrong apikey, wrong bearer token, bearer token without its scheme word, apikey
  // missing, and no headers at all. Authorization may be left out, but if it is sent it has to
  // match.
  const Headers cases[] = {
      {{"apikey", "wrong"}, {"Authorization", "Bearer " + good}},
      {{"apikey", good}, {"Authorization", "Bearer wrong"}},
      {{"apikey", good}, {"Authorization", good}},
      {{"Authorization", "Bearer " + good}},
      {},
  };
  for (const Headers& h : cases) {
    HttpResult r = HttpCall(s.Port(), "POST", path, body, h);
    SCOPED_TRACE(h.empty() ? "no keys" : h.front().second);
    expectError(r, 401);
  }
  // The wrong key is refused before anything else: an unknown procedure too.
  expectError(s.Rpc("machine_nothing", Json::object(), "wrong"), 401);
  // The key alone, without Authorization, is enough.
  EXPECT_EQ(HttpCall(s.Port(), "POST", path, body, {{"apikey", good}}).status, 200);
}

TEST(Errors, MalformedCallsGet400UnknownProceduresGet404) {
  Stand s;
  // Sends the body as raw text, since several cases are not valid JSON and could not be built as a
  // Json value.
  auto raw = [&](const std::string& name, const std::string& body) {
    return HttpCall(s.Port(), "POST", "/rest/v1/rpc/" + name, body,
                    {{"apikey", kKey}, {"Authorization", std::string("Bearer ") + kKey}});
  };
  // The token t belongs to no linked device, yet these calls must get 400 and not the unknown
  // status. So the shape of the parameters has to be checked before the token is looked up.
  const std::pair<std::string, std::string> cases[] = {
      {"machine_pair_start", "not json"},
      {"machine_pair_start", ""},
      {"machine_report", "[]"},
      {"machine_report", R"({"p_sample":{}})"},
      {"machine_report", R"({"p_token":"t","p_sample":[]})"},
      {"machine_report", R"({"p_token":"t","p_sample":{},"p_specs":"x"})"},
      {"machine_pair_start", R"({"p_device_code":"d","p_name":"n","p_agent_version":"v"})"},
      {"machine_pair_start",
       R"({"p_device_code":"","p_name":"n","p_specs":{},"p_agent_version":"v"})"},
      {"machine_pair_poll", R"({"p_device_code":7})"},
      {"machine_repos_report", R"({"p_token":"t","p_repos":{}})"},
      {"machine_game_sessions_report", R"({"p_token":"t","p_sessions":[{"key":"no id"}]})"},
      {"machine_commands_take", R"({"p_token":null})"},
      {"machine_commands_finish", R"({"p_token":"t","p_id":"i","p_ok":"yes","p_result":{}})"},
      {"machine_commands_finish", R"({"p_token":"t","p_id":"i","p_ok":true,"p_result":[]})"},
  };
  for (const auto& [name, body] : cases) {
    SCOPED_TRACE(name + " " + body);
    expectError(raw(name, body), 400);
  }
  expectError(raw("machine_unknown", "{}"), 404);
  expectError(raw("", "{}"), 404);
  // A known path called with the wrong method gives 405, as opposed to the 404 for a path that
  // does not exist.
  expectError(HttpCall(s.Port(), "GET", "/rest/v1/rpc/machine_pair_poll", "", {{"apikey", kKey}}),
              405);
  expectError(s.Admin("GET", "/admin/nothing"), 404);
  expectError(s.Admin("POST", "/admin/confirm", Json()), 400);
  expectError(
      HttpCall(s.Port(), "POST", "/admin/confirm", "[1]", {{"Content-Type", "application/json"}}),
      400);
  expectError(s.Admin("GET", "/admin/confirm"), 405);
}

// A fault is queued for one named procedure and used up by its next calls, after which the
// procedure answers normally again.
TEST(Faults, InjectedStatusDelayAndCloseApplyToTheNextCalls) {
  Stand s;
  s.Link("flaky", "Flaky");
  const Json report = {{"p_sample", Json::object()}, {"p_token", "flaky"}};

  s.AdminOK("POST", "/admin/faults",
            {{"procedure", "machine_report"},
             {"count", 2},
             {"status", 503},
             {"body", {{"code", "down"}, {"message", "for maintenance"}}}});
  for (int i = 0; i < 2; ++i) {
    HttpResult r = s.Rpc("machine_report", report);
    EXPECT_EQ(r.status, 503);
    EXPECT_EQ(r.json(), Json({{"code", "down"}, {"message", "for maintenance"}}));
  }
  // The count of 2 has been spent by the loop, so the third call reaches the real procedure.
  EXPECT_EQ(s.Call("machine_report", report).value("status", ""), "ok");

  // A text body goes out exactly, for answers that are not JSON.
  s.AdminOK("POST", "/admin/faults",
            {{"procedure", "machine_report"}, {"status", 200}, {"body", "{not json"}});
  HttpResult text = s.Rpc("machine_report", report);
  EXPECT_EQ(text.status, 200);
  EXPECT_EQ(text.body, "{not json");

  // Faults of one procedure leave the others alone; a delayed call is then answered normally.
  s.AdminOK("POST", "/admin/faults", {{"procedure", "machine_commands_take"}, {"delay_ms", 30}});
  s.AdminOK("POST", "/admin/faults", {{"procedure", "machine_pair_poll"}, {"close", true}});
  // The text fault above gave no count and applied once, so this report is normal again. The
  // faults waiting for the other two procedures must not affect it.
  EXPECT_EQ(s.Call("machine_report", report).value("status", ""), "ok");
  EXPECT_EQ(s.Call("machine_commands_take", {{"p_token", "flaky"}}).value("status", ""), "ok");
  HttpResult closed = s.Rpc("machine_pair_poll", {{"p_device_code", "flaky"}});
  // Status 0 means no HTTP answer arrived; the closed flag tells a dropped connection from other
  // failures.
  EXPECT_EQ(closed.status, 0);
  EXPECT_TRUE(closed.closed) << closed.error;
  EXPECT_EQ(s.Call("machine_pair_poll", {{"p_device_code", "flaky"}}).value("status", ""),
            "paired");

  // Refused in turn: an unknown procedure, no effect given, status together with close, a count of
  // zero, an impossible status, close set to false with nothing else, and a body without a status.
  const Json bad[] = {
      {{"procedure", "machine_nothing"}, {"status", 500}},
      {{"procedure", "machine_report"}},
      {{"procedure", "machine_report"}, {"status", 500}, {"close", true}},
      {{"procedure", "machine_report"}, {"status", 500}, {"count", 0}},
      {{"procedure", "machine_report"}, {"status", 42}},
      {{"procedure", "machine_report"}, {"close", false}},
      {{"procedure", "machine_report"}, {"delay_ms", 10}, {"body", "x"}},
  };
  for (const Json& b : bad) {
    SCOPED_TRACE(Dump(b));
    expectError(s.Admin("POST", "/admin/faults", b), 400);
  }
  // A refused fault must not be queued either; a leftover 500 or close would show up in this call.
  EXPECT_EQ(s.Call("machine_report", report).value("status", ""), "ok");
}

// Puts one item of each kind into the server, restarts it, and then checks both the stored data
// and that unfinished business can still be completed.
TEST(Storage, EverythingSurvivesARestart) {
  Stand s;
  const std::string id = s.Link("durable", "Keeper");
  s.Call("machine_report",
         {{"p_sample", {{"cpu", 3}}}, {"p_specs", {{"os", "Windows 11"}}}, {"p_token", "durable"}});
  // The extra pair of braces makes an array holding one object. Without it the value would be a
  // single object, which this procedure refuses with 400.
  s.Call("machine_repos_report",
         {{"p_repos", {{{"path", "C:\\r"}, {"name", "r"}}}}, {"p_token", "durable"}});
  s.Call("machine_game_sessions_report",
         {{"p_sessions", {{{"id", "g1"}, {"seconds", 9}}}}, {"p_token", "durable"}});
  std::string cmd =
      s.AdminOK("POST", "/admin/commands", {{"machine_id", id}, {"kind", "lock"}}).value("id", "");
  s.AdminOK("POST", "/admin/settings", {{"report_interval", 7}});
  Json pending = s.Call("machine_pair_start", Stand::PairStart("waiting"));
  // Taken after the last change and just before the restart, so the two lists can be compared as a
  // whole, including the pairing still waiting.
  const Json before = s.AdminOK("GET", "/admin/machines");

  s.Restart();

  EXPECT_EQ(s.AdminOK("GET", "/admin/machines"), before);
  EXPECT_EQ(s.Call("machine_report", {{"p_sample", Json::object()}, {"p_token", "durable"}})
                .value("interval", 0),
            7);
  // The command was queued but not taken before the restart, so it must still be handed out, and
  // only once in the list.
  Json taken = s.Call("machine_commands_take", {{"p_token", "durable"}});
  ASSERT_EQ(taken["commands"].size(), 1u);
  EXPECT_EQ(taken["commands"][0].value("id", ""), cmd);
  // Uses the code issued before the restart, so pending codes have to be stored as well as linked
  // machines.
  s.AdminOK("POST", "/admin/confirm", {{"user_code", pending.value("user_code", "")}});
  EXPECT_EQ(s.Call("machine_pair_poll", {{"p_device_code", "waiting"}}).value("status", ""),
            "paired");
}

// Searches the server's files for the raw device code, which doubles as the agent's token and
// would let a reader of the files act as that machine.
TEST(Storage, DeviceCodesAreNotKeptInTheClear) {
  const std::string device = "a-device-code-nobody-should-read-back-1234567";
  Stand s;
  s.Link(device, "Secret");
  // The server is stopped before its files are read, so the search sees what it leaves behind and
  // not a state halfway through a write.
  s.Stop();
  std::string all;
  for (const auto& e : std::filesystem::directory_iterator(s.Dir())) {
    // Binary mode keeps the bytes exactly as stored, with no line-ending translation that could
    // disturb the search.
    std::ifstream f(e.path(), std::ios::binary);
    all.append(std::istreambuf_iterator<char>(f), {});
  }
  // Without this check an empty or wrong directory would make the search below pass for no reason.
  EXPECT_FALSE(all.empty());
  EXPECT_EQ(all.find(device), std::string::npos);
}

}  // namespace
}  // namespace orvane::devserver::test
