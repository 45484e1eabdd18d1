/*
 * Runs the client against HTTP servers started inside the test and checks both directions: what it
 * sends, and what it makes of the answers. A server takes a handler that returns a prepared
 * response and records the requests it gets, so a test can make its calls first and inspect
 * Requests() afterwards. Failures are judged by their text, which must begin with the procedure's
 * name, and by their kind. An answered refusal is ErrorKind::HTTP and carries an HTTPError; an
 * undecodable 2xx answer or a refused connection is not.
 */
#include "api/client.h"

#include <gtest/gtest.h>

#include <thread>

#include <nlohmann/json.hpp>

#include "base/testing/httpserver.h"

namespace orvane::api {
namespace {

using namespace std::chrono_literals;
using test::Behaviour;
using test::HTTPServer;
using test::HTTPServerRequest;
using test::HTTPServerResponse;
namespace json = base::json;

// Fields other than status and body keep their defaults; tests of broken transfers set `behaviour`
// on the result.
HTTPServerResponse reply(int status, std::string body) {
  HTTPServerResponse r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

// Bad JSON is recorded as a test failure and becomes a null value, so the result is not
// dereferenced without one. ASSERT_TRUE would not compile here, as it returns nothing from a
// function that must return a value.
json::Value parse(const std::string& s) {
  auto v = json::Parse(s);
  EXPECT_TRUE(v.ok()) << s;
  return v.ok() ? *v : json::Value();
}

// Makes all the calls first, then compares the server's record with a table in the same order. A
// call added, removed or moved above needs the same change in `want`.
TEST(Client, SendsEachProcedureWithSortedParametersAndTheKeyHeaders) {
  HTTPServer srv([](const HTTPServerRequest&) { return reply(200, R"({"status":"ok"})"); });
  // The two slashes must both go: the targets below start with a single "/" before "rest".
  Client c = New(srv.URL() + "//", "anon-key");
  base::Context ctx;
  json::Value specs = parse(R"({"hostname":"desk","cores":8})");
  json::Value sample = parse(R"({"cpu":12.5})");
  json::Value result = parse(R"({"level":40})");
  ASSERT_TRUE(c.PairStart(ctx, "dev", "Desk", specs, "1.2.3").ok());
  ASSERT_TRUE(c.PairPoll(ctx, "dev").ok());
  ASSERT_TRUE(c.Report(ctx, "tok", sample, specs, "1.2.3").ok());
  // No specs: the version "1.2.3" is passed but must not be sent, so the fourth row of the table
  // has neither key.
  ASSERT_TRUE(c.Report(ctx, "tok", sample, std::nullopt, "1.2.3").ok());
  // Here it is the empty version that drops out, while the specs are still sent.
  ASSERT_TRUE(c.Report(ctx, "tok", sample, specs, "").ok());
  // A null list and an empty one must give the same body, "p_repos":[].
  ASSERT_TRUE(c.ReposReport(ctx, "tok", json::Value()).ok());
  ASSERT_TRUE(c.ReposReport(ctx, "tok", json::Value::array()).ok());
  ASSERT_TRUE(c.GameSessionsReport(ctx, "tok", json::Value()).ok());
  ASSERT_TRUE(c.CommandsTake(ctx, "tok").ok());
  ASSERT_TRUE(c.CommandsFinish(ctx, "tok", "c1", true, result).ok());

  struct Want {
    const char* fn;
    const char* body;
  } want[] = {
      {"machine_pair_start",
       R"({"p_agent_version":"1.2.3","p_device_code":"dev","p_name":"Desk","p_specs":{"hostname":"desk","cores":8}})"},
      {"machine_pair_poll", R"({"p_device_code":"dev"})"},
      {"machine_report",
       R"({"p_agent_version":"1.2.3","p_sample":{"cpu":12.5},"p_specs":{"hostname":"desk","cores":8},"p_token":"tok"})"},
      {"machine_report", R"({"p_sample":{"cpu":12.5},"p_token":"tok"})"},
      {"machine_report",
       R"({"p_sample":{"cpu":12.5},"p_specs":{"hostname":"desk","cores":8},"p_token":"tok"})"},
      {"machine_repos_report", R"({"p_repos":[],"p_token":"tok"})"},
      {"machine_repos_report", R"({"p_repos":[],"p_token":"tok"})"},
      {"machine_game_sessions_report", R"({"p_sessions":[],"p_token":"tok"})"},
      {"machine_commands_take", R"({"p_token":"tok"})"},
      {"machine_commands_finish",
       R"({"p_id":"c1","p_ok":true,"p_result":{"level":40},"p_token":"tok"})"},
  };
  auto reqs = srv.Requests();
  // Must be an ASSERT: the loop indexes `want` by the request count, so a surplus request would
  // read past the table.
  ASSERT_EQ(reqs.size(), std::size(want));
  for (size_t i = 0; i < reqs.size(); i++) {
    const auto& r = reqs[i];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, std::string("/rest/v1/rpc/") + want[i].fn);
    // Compared as text, not as parsed JSON, so key order and spacing count. Only the parameters
    // are sorted: inside p_specs "hostname" stays before "cores", as it was given.
    EXPECT_EQ(r.body, want[i].body) << want[i].fn;
    EXPECT_EQ(r.Header("apikey"), "anon-key");
    EXPECT_EQ(r.Header("Authorization"), "Bearer anon-key");
    EXPECT_EQ(r.Header("Content-Type"), "application/json");
    EXPECT_EQ(r.Header("Accept"), "application/json");
  }
}

TEST(Client, DecodesAnswersAndKeepsCommandArgsExactly) {
  HTTPServer srv([](const HTTPServerRequest& r) {
    if (r.target.ends_with("machine_pair_start"))
      return reply(
          200, R"({"status":"pending","user_code":"abcd1234","expires_in":600,"machine_id":"m"})");
    if (r.target.ends_with("machine_commands_take"))
      return reply(
          200,
          R"({"status":"ok","interval":5,"commands":[{"id":"c1","kind":"volume","args":{"level": 40}}]})");
    // The answer to Report below: valid JSON without a single known key.
    return reply(200, "{}");
  });
  Client c = New(srv.URL(), "k");
  base::Context ctx;
  auto p = c.PairStart(ctx, "d", "n", json::Value::object(), "v");
  ASSERT_TRUE(p.ok());
  // The answer has no "name", so the last field stays empty without an error.
  EXPECT_EQ(*p, (PairAnswer{"pending", "abcd1234", 600, "m", ""}));
  auto cmds = c.CommandsTake(ctx, "t");
  ASSERT_TRUE(cmds.ok());
  ASSERT_EQ(cmds->Commands.size(), 1u);
  // The space after the colon must survive; parsing the arguments and writing them out again could
  // lose it.
  EXPECT_EQ(cmds->Commands[0], (Command{"c1", "volume", R"({"level": 40})"}));
  auto empty = c.Report(ctx, "t", json::Value::object(), std::nullopt, "");
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty->Status, "");  // the loops treat it as unexpected
}

// The dashboard's JavaScript can leave half of an emoji in a name or a command's arguments.
TEST(Client, AnswersWithUnpairedSurrogateEscapesAreRead) {
  HTTPServer srv([](const HTTPServerRequest& r) {
    if (r.target.ends_with("machine_pair_start"))
      return reply(200, R"({"status":"linked","machine_id":"m","name":"PC \ud83d"})");
    return reply(
        200,
        R"({"status":"ok","interval":5,"commands":[{"id":"c\udc00","kind":"launch","args":{"id":"\ud800"}}]})");
  });
  Client c = New(srv.URL(), "k");
  base::Context ctx;
  auto p = c.PairStart(ctx, "d", "n", json::Value::object(), "v");
  ASSERT_TRUE(p.ok()) << p.error().Message();
  // A decoded string gets U+FFFD, the bytes EF BF BD, in place of the lone half.
  EXPECT_EQ(p->Name, "PC \xEF\xBF\xBD");
  auto cmds = c.CommandsTake(ctx, "t");
  ASSERT_TRUE(cmds.ok()) << cmds.error().Message();
  ASSERT_EQ(cmds->Commands.size(), 1u);
  EXPECT_EQ(cmds->Commands[0], (Command{"c\xEF\xBF\xBD", "launch", R"({"id":"\ud800"})"}));
}

TEST(Client, RefusalsAndBadAnswersSayWhatFailed) {
  // Longer than the 200 bytes kept of a message, so the 404 case shows the cut.
  std::string longMsg(300, 'x');
  // The last two answers exceed the limit of 262144 bytes in different ways. The first is cut
  // inside a string and could not parse anyway. The second is a complete object followed by 300000
  // spaces, so its first part parses, and only the `cut` flag makes it an error.
  struct Case {
    HTTPServerResponse answer;
    std::string want;  // the error text, or its beginning when it ends in "..."
    bool http;
  } cases[] = {
      {reply(401, R"({"code":"PGRST301","message":"JWT expired","hint":null})"),
       "machine_report: HTTP 401: PGRST301 JWT expired", true},
      {reply(500, ""), "machine_report: HTTP 500", true},
      {reply(404, R"({"message":")" + longMsg + "\"}"),
       "machine_report: HTTP 404: " + std::string(200, 'x'), true},
      {reply(502, "<html>bad gateway</html>"), "machine_report: HTTP 502", true},
      {reply(200, R"({"status":"ok","interval":10.5})"), "machine_report: decoding answer: ...",
       false},
      {reply(200, "not json"), "machine_report: decoding answer: ...", false},
      {reply(200, R"({"status":"ok","pad":")" + std::string(300000, 'a') + "\"}"),
       "machine_report: decoding answer: ...", false},
      {reply(200, R"({"status":"ok"})" + std::string(300000, ' ')),
       "machine_report: decoding answer: ...", false},
  };
  for (const auto& c : cases) {
    // A new server for each case; the handler refers to `c`, which outlives it within the
    // iteration.
    HTTPServer srv([&](const HTTPServerRequest&) { return c.answer; });
    auto r =
        New(srv.URL(), "k").Report(base::Context(), "t", json::Value::object(), std::nullopt, "");
    ASSERT_FALSE(r.ok()) << c.want;
    const std::string& msg = r.error().Message();
    if (c.want.ends_with("...")) {
      // rfind with position 0 can match only at the start, which makes this a prefix test. The
      // rest of the text comes from the JSON helpers and is left open.
      EXPECT_EQ(msg.rfind(c.want.substr(0, c.want.size() - 3), 0), 0u) << msg;
    } else {
      EXPECT_EQ(msg, c.want);
    }
    // Status 200 with an unusable body must not look like a refusal to callers that test the kind.
    EXPECT_EQ(r.error().Is(base::ErrorKind::HTTP), c.http) << msg;
    if (c.http) {
      ASSERT_NE(r.error().As<HTTPError>(), nullptr);
      EXPECT_EQ(r.error().As<HTTPError>()->Function, "machine_report");
      EXPECT_EQ(r.error().As<HTTPError>()->Status, c.answer.status);
    }
  }
}

TEST(Client, TransportFailuresBeginWithTheProcedure) {
  base::Context bg;
  // Nobody listens.
  auto refused =
      New("http://127.0.0.1:" + std::to_string(test::UnusedPort()), "k").PairPoll(bg, "d");
  ASSERT_FALSE(refused.ok());
  // The text after the prefix is not pinned here.
  EXPECT_EQ(refused.error().Message().rfind("machine_pair_poll: ", 0), 0u)
      << refused.error().Message();
  EXPECT_FALSE(refused.error().Is(base::ErrorKind::HTTP));

  // A malformed base address.
  auto bad = New("not a url", "k").PairPoll(bg, "d");
  ASSERT_FALSE(bad.ok());
  // The address fails before any connection is tried, hence "building request".
  EXPECT_EQ(bad.error().Message().rfind("machine_pair_poll: building request: ", 0), 0u)
      << bad.error().Message();

  // The answer breaks off.
  HTTPServer cut([](const HTTPServerRequest&) {
    // The body is 29 bytes long and the cut is set at 5, so the failure belongs to reading and
    // must not be reported as "decoding answer".
    HTTPServerResponse r = reply(200, R"({"status":"ok","interval":10})");
    r.behaviour = Behaviour::Cut;
    r.cutAfter = 5;
    return r;
  });
  auto broken = New(cut.URL(), "k").CommandsTake(bg, "t");
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error().Message().rfind("machine_commands_take: reading answer: ", 0), 0u)
      << broken.error().Message();

  // The caller's cancellation aborts a call that hangs.
  HTTPServer stall([](const HTTPServerRequest&) {
    HTTPServerResponse r = reply(200, "{}");
    r.behaviour = Behaviour::Stall;
    return r;
  });
  auto [ctx, cancel] = base::WithCancel(bg);
  // Cancels only once the server has recorded the request, so that a call in flight is aborted and
  // not one that has yet to start.
  std::thread canceller([&stall, c = cancel] {
    while (stall.Requests().empty()) std::this_thread::sleep_for(1ms);
    c();
  });
  auto cancelled = New(stall.URL(), "k").Report(ctx, "t", json::Value::object(), std::nullopt, "");
  // Joined before the first ASSERT: a failing ASSERT returns at once, and destroying a thread that
  // is still joinable ends the whole program.
  canceller.join();
  ASSERT_FALSE(cancelled.ok());
  // The cancellation must stay recognisable beneath the procedure's prefix, not just appear in the
  // text.
  EXPECT_TRUE(cancelled.error().Is(base::Cancelled())) << cancelled.error().Message();
  EXPECT_EQ(cancelled.error().Message().rfind("machine_report: ", 0), 0u);
}

}  // namespace
}  // namespace orvane::api
