/*
 * Checks the decoding of answers and the wording of refusals directly on strings, with no server
 * or client involved. Decode returns an error object that is true when something failed, so
 * ASSERT_FALSE(Decode(...)) means that decoding succeeded. The decoding tests use a fresh record
 * for each body, since Decode fills in place.
 */
#include "api/records.h"

#include <gtest/gtest.h>

#include "api/client.h"
#include "api/client_internal.h"

namespace orvane::api {
namespace {

TEST(Decode, StrictAboutTypesLenientAboutMissingKeys) {
  ReportAnswer r;
  // The unknown key "extra" holds nested data and must still be ignored.
  ASSERT_FALSE(Decode(R"({"status":"ok","interval":30,"extra":{"x":[1]}})", r));
  EXPECT_EQ(r, (ReportAnswer{"ok", 30}));

  // The `ok` bodies are those that must read as an empty record; the others fail by a wrong type,
  // a wrong top-level value or broken JSON.
  struct Case {
    const char* body;
    bool ok;
  } cases[] = {
      {"{}", true},
      {"null", true},
      {R"({"status":null,"interval":null})", true},
      {R"({"status":"ok","interval":10.5})", false},
      {R"({"status":"ok","interval":0.5})", false},
      {R"({"status":"ok","interval":"10"})", false},
      {R"({"status":5})", false},
      {"[]", false},
      {R"("ok")", false},
      {R"({"status":"ok")", false},
      {"", false},
  };
  for (const auto& c : cases) {
    ReportAnswer a;
    EXPECT_EQ(Decode(c.body, a).ok(), c.ok) << c.body;
    // Records of failed bodies are not compared, since fields read before the error may be filled:
    // "status" is "ok" before "interval" 10.5 fails.
    if (c.ok) {
      EXPECT_EQ(a, ReportAnswer{}) << c.body;
    }
  }

  PairAnswer p;
  ASSERT_FALSE(Decode(
      R"({"status":"pending","user_code":"abcd1234","expires_in":600,"machine_id":"m","name":"N"})",
      p));
  EXPECT_EQ(p, (PairAnswer{"pending", "abcd1234", 600, "m", "N"}));
}

TEST(Decode, CommandArgsKeepTheirExactBytes) {
  const char* body = R"({"status":"ok","interval":5,"commands":[)"
                     R"({"id":"c1","kind":"volume","args":{"level": 40}},)"
                     R"({"id":"c2","kind":"power","args":  [1, 2.50, "\u00e9"]  },)"
                     R"({"id":"c3","kind":"lock"},)"
                     R"({"id":"c4","kind":"x","args":null},)"
                     R"(null]})";
  CommandsAnswer a;
  ASSERT_FALSE(Decode(body, a));
  EXPECT_EQ(a.Status, "ok");
  EXPECT_EQ(a.Interval, 5);
  // Five, because the null at the end of the list counts as a command; the indexes below rely on
  // it.
  ASSERT_EQ(a.Commands.size(), 5u);
  EXPECT_EQ(a.Commands[0], (Command{"c1", "volume", R"({"level": 40})"}));
  EXPECT_EQ(a.Commands[1], (Command{"c2", "power", R"([1, 2.50, "\u00e9"])"}));
  EXPECT_EQ(a.Commands[2], (Command{"c3", "lock", ""}));
  // Distinct from the command before it, whose missing "args" gives an empty string.
  EXPECT_EQ(a.Commands[3], (Command{"c4", "x", "null"}));
  EXPECT_EQ(a.Commands[4], Command{});

  // In turn: a list that is not an array, an element that is not an object, and an id of the wrong
  // type.
  for (const char* bad :
       {R"({"commands":{}})", R"({"commands":[5]})", R"({"commands":[{"id":7}]})"}) {
    CommandsAnswer b;
    EXPECT_TRUE(Decode(bad, b)) << bad;
  }
}

TEST(ErrorMessage, CodeAndMessageCutTo200Bytes) {
  EXPECT_EQ(errorMessage(R"({"code":"PGRST301","message":"JWT expired"})"), "PGRST301 JWT expired");
  EXPECT_EQ(errorMessage(R"({"message":"no such function"})"), "no such function");
  // Without a message the code alone is not reported.
  EXPECT_EQ(errorMessage(R"({"code":"X","message":""})"), "");
  // A code of the wrong type empties the whole explanation, although the message is usable.
  EXPECT_EQ(errorMessage(R"({"code":5,"message":"m"})"), "");
  EXPECT_EQ(errorMessage("<html>bad gateway</html>"), "");
  EXPECT_EQ(errorMessage(""), "");
  std::string longMsg(300, 'm');
  EXPECT_EQ(errorMessage(R"({"message":")" + longMsg + "\"}"), std::string(200, 'm'));
}

TEST(HTTPError, TextWithAndWithoutMessage) {
  base::Error e = MakeHTTPError({"machine_report", 401, "PGRST301 JWT expired"});
  EXPECT_EQ(e.Message(), "machine_report: HTTP 401: PGRST301 JWT expired");
  EXPECT_TRUE(e.Is(base::ErrorKind::HTTP));
  ASSERT_NE(e.As<HTTPError>(), nullptr);
  EXPECT_EQ(e.As<HTTPError>()->Status, 401);
  // An empty message also drops the ": " before it.
  EXPECT_EQ(MakeHTTPError({"machine_pair_poll", 500, ""}).Message(), "machine_pair_poll: HTTP 500");
}

}  // namespace
}  // namespace orvane::api
