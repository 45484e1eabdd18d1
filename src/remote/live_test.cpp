/*
 * Checks live input sessions from the signature check up to the whole exchange. The first tests
 * call Session, clamp and apply directly; the later ones open a session through Handle on a Rig,
 * take the callback that the fake listener kept and feed it payloads signed with the session's
 * key, as the dashboard would. Results are read from the fake system's recorded calls and from the
 * log lines. Time moves by the Rig's fake clock, so limits of several minutes are tested without
 * waiting.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>

#include <nlohmann/json.hpp>

#include "base/crypto.h"
#include "base/text.h"
#include "fake_test.h"
#include "remote/remote.h"
#include "remote/remote_internal.h"
#include "remote/system_records.h"

namespace orvane::remote {
namespace {

using test::failureOf;
using test::Rig;
using namespace std::chrono_literals;
namespace json = base::json;

// The raw 32 bytes behind the base64 text the dashboard is given; Sign() takes this form.
std::string keyOf(const Session& s) { return *base::Base64Decode(s.Key()); }

std::string sign(const std::string& key, const std::string& channel, uint64_t c,
                 const std::string& m) {
  auto d = Sign(key, channel, c, m);
  return base::Base64Encode(std::string_view(reinterpret_cast<const char*>(d.data()), d.size()));
}

// The payload the dashboard broadcasts.
std::string payload(const std::string& key, const std::string& channel, uint64_t c,
                    const std::string& m) {
  // m travels as a JSON string that itself holds JSON, so the signature covers the batch's exact
  // text.
  json::Value v = json::Value::object();
  v["c"] = c;
  v["m"] = m;
  v["h"] = sign(key, channel, c, m);
  return json::Dump(v);
}

TEST(Session, NewSessionShape) {
  auto a = NewSession(SteadyTime{});
  auto b = NewSession(SteadyTime{});
  ASSERT_TRUE(a.ok() && b.ok());
  // 14 characters of prefix and 32 hex digits. The key's 32 bytes become 44 base64 characters, the
  // last one padding.
  EXPECT_EQ((*a)->Channel.size(), 14u + 32u);
  EXPECT_EQ((*a)->Channel.rfind("orvane-remote-", 0), 0u);
  EXPECT_EQ((*a)->Channel.find_first_not_of("0123456789abcdef", 14), std::string::npos);
  EXPECT_EQ((*a)->Key().size(), 44u);
  EXPECT_EQ(keyOf(**a).size(), 32u);
  EXPECT_NE((*a)->Channel, (*b)->Channel);
  EXPECT_NE((*a)->Key(), (*b)->Key());
}

// One session goes through the cases in order, so each depends on the counter and last message
// time left by the accepted ones before it. "largest" passes with counter 9 because the refused
// cases with 9 before it did not use the counter up.
TEST(Session, Verify) {
  SteadyTime t0(std::chrono::seconds(1000));
  auto s = std::make_shared<Session>("orvane-remote-00", std::string(32, 'k'), t0);
  std::string k(32, 'k'), ch = s->Channel, m = "[[\"p\"]]";
  std::string good5 = sign(k, ch, 5, m);
  struct Case {
    const char* name;
    std::chrono::seconds at;
    uint64_t c;
    std::string m, h;
    const char* want;  // "" for accepted
  } cases[] = {
      {"first", 0s, 1, m, sign(k, ch, 1, m), ""},
      {"gap", 10s, 5, m, good5, ""},
      {"same counter", 11s, 5, m, good5, "the message's counter is not above the last one"},
      {"lower counter", 11s, 2, m, sign(k, ch, 2, m),
       "the message's counter is not above the last one"},
      {"other channel", 12s, 9, m, sign(k, "orvane-remote-01", 9, m),
       "the message is not signed with the session's key"},
      {"other key", 12s, 9, m, sign(std::string(32, 'j'), ch, 9, m),
       "the message is not signed with the session's key"},
      {"leading zero", 12s, 9, m, base::Base64Encode([&] {
         // Signs the counter as "09" where Verify expects the plain "9", so the same number in
         // another spelling does not pass.
         auto d = base::HMACSHA256(k, ch + "\n09\n" + m);
         return std::string(reinterpret_cast<const char*>(d.data()), d.size());
       }()),
       "the message is not signed with the session's key"},
      {"unpadded", 12s, 9, m, sign(k, ch, 9, m).substr(0, 43),
       "the message is not signed with the session's key"},
      {"not base64", 12s, 9, m, "!!!!", "the message is not signed with the session's key"},
      {"truncated signature", 12s, 9, m, base::Base64Encode("short"),
       "the message is not signed with the session's key"},
      {"m changed", 12s, 9, m + " ", sign(k, ch, 9, m),
       "the message is not signed with the session's key"},
      {"too large", 12s, 9, std::string(8193, ' '), sign(k, ch, 9, std::string(8193, ' ')),
       "the message is too large"},
      {"largest", 12s, 9, std::string(8192, ' '), sign(k, ch, 9, std::string(8192, ' ')), ""},
      {"idle 299s", 311s, 10, m, sign(k, ch, 10, m), ""},
      {"counter 0 never", 312s, 0, m, sign(k, ch, 0, m),
       "the message's counter is not above the last one"},
      {"idle 300s", 611s, 11, m, sign(k, ch, 11, m), "the remote session has ended"},
  };
  // The idle limit runs from the last accepted message: from 12 s to 311 s is 299 s, still open.
  // The refusal at 312 s does not count as activity, so at 611 s exactly 300 s have passed since
  // 311 s and the session has ended.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    base::Error e = s->Verify(t0 + c.at, c.c, c.m, c.h);
    // An accepted message gives an empty error, whose message is "".
    EXPECT_EQ(e.Message(), c.want);
  }
}

TEST(Session, Expiry) {
  SteadyTime t0(std::chrono::seconds(1000));
  Session s("orvane-remote-00", std::string(32, 'k'), t0);
  std::string k(32, 'k');
  // Busy: a message every 4 minutes keeps it open until 30 minutes after its start.
  uint64_t c = 0;
  // Seven messages, the last at 1680 s, which puts the idle limit at 1980 s. The end at 1800 s can
  // then come only from the session's greatest length.
  for (auto at = 240s; at < 1800s; at += 240s) {
    c++;
    ASSERT_FALSE(s.Verify(t0 + at, c, "[]", sign(k, s.Channel, c, "[]")));
  }
  EXPECT_FALSE(s.Expired(t0 + 1799s));
  EXPECT_TRUE(s.Expired(t0 + 1800s));
}

TEST(Clamp, Table) {
  struct Case {
    double v, limit;
    int want;
  } cases[] = {{5000, 4000, 4000},    {-5000, 4000, -4000}, {4000, 4000, 4000},
               {2.5, 4000, 3},        {-2.5, 4000, -3},     {0.4, 4000, 0},
               {-0.5, 10, -1},        {1e300, 4800, 4800},  {-1e300, 4800, -4800},
               {std::nan(""), 10, 0}, {HUGE_VAL, 10, 10}};
  // Halves round away from zero, NaN becomes 0, and values far outside int's range, infinity
  // included, stop at the limit.
  for (const auto& c : cases) EXPECT_EQ(clamp(c.v, c.limit), c.want) << c.v;
}

// Runs each batch through apply() without a session or signature and compares the system calls and
// the poke flag. Commands with unknown names or unusable operands are skipped without an error,
// and the rest of the batch goes on.
TEST(Apply, Batches) {
  std::string t400, t401;
  for (int i = 0; i < 400; i++) t400 += "\xC3\xA9";  // 400 characters, 800 bytes
  t401 = t400 + "x";
  std::string bad400 = std::string(399, 'a') + "\xFF";  // an invalid byte counts as one
  std::string many = "[";
  // 65 commands, one above the limit, so the last must not reach the system. The final case puts a
  // poke in place 66 and expects it to be ignored as well.
  for (int i = 0; i < 65; i++) many += std::string(i ? "," : "") + "[\"m\", 1, 0]";
  many += "]";
  struct Case {
    const char* name;
    std::string m;
    std::vector<std::string> calls;
    bool poke;
  } cases[] = {
      {"not json", "[[\"m\", 1, 1]", {}, false},
      {"not a list", "{\"m\": [1, 1]}", {}, false},
      {"move clamped", "[[\"m\", 5000, -5000]]", {"move 4000 -4000"}, false},
      {"move rounds to nothing", "[[\"m\", 0.4, 0]]", {}, false},
      {"move halves", "[[\"m\", 2.5, -2.5]]", {"move 3 -3"}, false},
      {"move wrong kinds", "[[\"m\", \"1\", true, 3]]", {}, false},
      {"move one operand", "[[\"m\", 7]]", {"move 7 0"}, false},
      {"scroll", "[[\"s\", 0, -9000], [\"s\", 0, 0]]", {"scroll 0 -4800"}, false},
      {"buttons",
       "[[\"b\", \"l\", 1], [\"b\", \"r\", 0], [\"b\", \"m\", 0.5], [\"b\", \"x\", 1], [\"b\"]]",
       {"button l down", "button r up", "button m down"},
       false},
      {"click",
       "[[\"c\", \"r\"], [\"c\", \"x\"], [\"c\", 1]]",
       {"button r down", "button r up"},
       false},
      {"type", "[[\"t\", \"hi\\nthere\"], [\"t\", \"\"], [\"t\", 5]]", {"type hi\nthere"}, false},
      {"type 400", "[[\"t\", \"" + t400 + "\"]]", {"type " + t400}, false},
      {"type 401", "[[\"t\", \"" + t401 + "\"]]", {}, false},
      {"keys",
       "[[\"k\", \"enter\"], [\"k\", \"pageup\"], [\"k\", \"f1\"], [\"k\", \"Enter\"]]",
       {"key enter", "key pageup"},
       false},
      {"unknown names", "[[\"mm\", 1, 1], [\"M\", 1, 1], [], [5, 1], \"m\", 7, null]", {}, false},
      {"pokes once", "[[\"p\"], [\"m\", 1, 1], [\"p\"]]", {"move 1 1"}, true},
      {"first 64", many, std::vector<std::string>(64, "move 1 0"), false},
      {"poke after 64 dropped", many.substr(0, many.size() - 1) + ",[\"p\"]]",
       std::vector<std::string>(64, "move 1 0"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh Rig for each case, so no calls or log lines carry over.
    Rig rig;
    EXPECT_EQ(testPeer::apply(*rig.r, c.m), c.poke);
    EXPECT_EQ(rig.sys->Calls(), c.calls);
    // Skipped commands leave no trace in the log.
    EXPECT_TRUE(rig.Lines().empty());
  }
  // Invalid UTF-8 counted byte by byte: 399 letters and one stray byte make 400.
  EXPECT_EQ(base::RuneCount(bad400), 400u);
}

// Seeded mutations of real batches (bytes flipped, JSON punctuation inserted, spans repeated or
// cut), signed and sent as the dashboard would: nothing crashes, and whatever reaches the system
// stays inside the batch language's bounds.
std::string mutate(std::mt19937& rng, std::string s) {
  static const std::string punct = "[]{}\",:-.0123456789eE\\ntu\xC3\xA9\xFF";
  // One to four steps, each picked from five kinds of change.
  int steps = 1 + int(rng() % 4);
  for (int i = 0; i < steps; i++) {
    // Stays inside the string, or 0 when it is empty, so insert, erase and resize accept it.
    size_t at = s.empty() ? 0 : rng() % s.size();
    switch (rng() % 5) {
      case 0:
        if (!s.empty()) s[at] = char(rng());
        break;
      case 1:
        s.insert(at, 1, punct[rng() % punct.size()]);
        break;
      case 2:
        if (!s.empty()) s.erase(at, 1 + rng() % 8);
        break;
      case 3:
        // substr makes a copy first and stops at the end of the string, so a span of up to 64
        // bytes is doubled in place.
        s.insert(at, s.substr(at, 1 + rng() % 64));
        break;
      default:
        s.resize(at);
    }
  }
  return s;
}

// Each round sends two messages: a batch signed after its mutation, which tests apply()'s bounds,
// and a payload mutated after signing, which tests the checks in front of it.
TEST(Apply, MutatedBatchesStayInBounds) {
  const std::vector<std::string> seeds = {
      "[[\"m\", 5000, -3.5], [\"s\", 1, -9999], [\"b\", \"l\", 1], [\"c\", \"r\"], [\"p\"]]",
      "[[\"t\", \"h\\u00e9llo\\n\\ud83d\\ude00\"], [\"k\", \"enter\"], [\"k\", \"delete\"]]",
      "[[[[[[\"m\", 1, 1]]]]], {\"m\": 1}, null, true, [\"t\", [\"x\"]], [\"b\", \"m\", 1e308]]",
  };
  Rig rig;
  ASSERT_TRUE(rig.r->Handle(base::Context::Background(), "remote_session_start", "").ok());
  auto s = testPeer::openSession(*rig.r);
  auto cb = rig.listener->Joins()[0].cb;
  std::string key = keyOf(*s);
  // A fixed seed makes mt19937 give the same numbers on each run, so a failing batch comes up
  // again.
  std::mt19937 rng(13);
  uint64_t c = 0;
  size_t carried = 0;
  for (int i = 0; i < 3000; i++) {
    std::string m = mutate(rng, seeds[size_t(i) % seeds.size()]);
    rig.sys->Clear();
    // The counter rises each round even when the message is refused; gaps are allowed.
    cb("i", payload(key, s->Channel, ++c, m));
    auto calls = rig.sys->Calls();
    // A click makes two calls, press and release, so kMaxCommands commands can give twice as many.
    ASSERT_LE(calls.size(), 2 * kMaxCommands) << m;
    carried += calls.size();
    for (const auto& call : calls) {
      SCOPED_TRACE(m + " -> " + call);
      int x = 0, y = 0;
      // Both numbers must be read for a match, so other calls fall through to the next test.
      if (std::sscanf(call.c_str(), "move %d %d", &x, &y) == 2) {
        EXPECT_TRUE(std::abs(x) <= 4000 && std::abs(y) <= 4000 && (x || y));
      } else if (std::sscanf(call.c_str(), "scroll %d %d", &x, &y) == 2) {
        EXPECT_TRUE(std::abs(x) <= 4800 && std::abs(y) <= 4800 && (x || y));
      } else if (call.rfind("type ", 0) == 0) {
        // Skips the five characters of "type "; apply() sends no empty text, so something must
        // follow.
        EXPECT_LE(base::RuneCount(call.substr(5)), kMaxTyped);
        EXPECT_GT(call.size(), 5u);
      } else if (call.rfind("key ", 0) == 0) {
        EXPECT_TRUE(isNamedKey(call.substr(4)));
      } else {
        EXPECT_TRUE(call == "button l down" || call == "button l up" || call == "button r down" ||
                    call == "button r up" || call == "button m down" || call == "button m up");
      }
    }
    // Mutated payloads around a good one: dropped or refused, never carried out.
    rig.sys->Clear();
    // Uses counter c a second time: left as it was it is already spent, and changed it no longer
    // fits the signature.
    cb("i", mutate(rng, payload(key, s->Channel, c, m)));
    EXPECT_TRUE(rig.sys->Calls().empty());
  }
  EXPECT_TRUE(rig.r->SessionActive());
  EXPECT_GT(carried, 200u);  // enough batches stayed readable to reach the system
}

TEST(Apply, FailuresGoOnAndAreLoggedOnceAMinute) {
  Rig rig;
  rig.sys->errors["button"] = base::Error("SendInput took 0 of 1 events: denied");
  EXPECT_FALSE(testPeer::apply(*rig.r, "[[\"c\", \"l\"], [\"m\", 1, 2], [\"b\", \"l\", 0]]"));
  // A failed press is not followed by its release; the next command still runs.
  EXPECT_EQ(rig.sys->Calls(),
            (std::vector<std::string>{"button l down", "move 1 2", "button l up"}));
  // Two button calls failed, but within the same minute only the first is logged.
  EXPECT_EQ(rig.Lines(),
            std::vector<std::string>{
                "remote: a mouse or keyboard event failed: SendInput took 0 of 1 events: denied"});
}

TEST(LiveSession, StartReceiveStop) {
  Rig rig;
  auto ctx = base::Context::Background();
  auto r = rig.r->Handle(ctx, "remote_session_start", "");
  ASSERT_TRUE(r.ok()) << r.error().Message();
  auto s = testPeer::openSession(*rig.r);
  ASSERT_TRUE(s);
  // The JSON keys come out in alphabetical order, whatever order startSession() lists them in.
  EXPECT_EQ(json::Dump(ToJSON(*r)), "{\"channel\":\"" + s->Channel +
                                        "\",\"idle_seconds\":300,\"key\":\"" + s->Key() +
                                        "\",\"max_seconds\":1800}");
  EXPECT_TRUE(rig.r->SessionActive());
  auto joins = rig.listener->Joins();
  ASSERT_EQ(joins.size(), 1u);
  EXPECT_EQ(joins[0].channel, s->Channel);
  std::string key = keyOf(*s);

  auto send = [&](const std::string& event, const std::string& p) { joins[0].cb(event, p); };
  send("i", payload(key, s->Channel, 1, "[[\"m\", 3, 4], [\"p\"], [\"p\"]]"));
  EXPECT_EQ(rig.sys->Calls(), std::vector<std::string>{"move 3 4"});
  // Two pokes in one batch call OnPoke once.
  EXPECT_EQ(rig.pokes, 1);
  // Replayed, wrongly signed, other events, over-size and unreadable payloads do nothing.
  send("i", payload(key, s->Channel, 1, "[[\"m\", 3, 4]]"));
  // Counter 2 is new but the key is wrong: refused and counted, though not logged, as the replay
  // just before was logged in the same minute.
  send("i", payload(std::string(32, 'x'), s->Channel, 2, "[[\"m\", 3, 4]]"));
  // Dropped before the signature check for its event name, so it is not counted as a refusal.
  send("x", payload(key, s->Channel, 3, "[[\"m\", 3, 4]]"));
  std::string big = payload(key, s->Channel, 4, "[[\"m\", 3, 4]]");
  // The padding's own characters, "pad":"" and the comma, take 9 bytes, so the payload ends up at
  // 16385, one over the limit.
  big.insert(1, "\"pad\":\"" + std::string(16385 - big.size() - 9, ' ') + "\",");
  ASSERT_EQ(big.size(), 16385u);
  send("i", big);
  // A negative counter cannot be read as unsigned, and a list is no object, so neither gets as far
  // as Verify.
  send("i", "{\"c\": -1, \"m\": \"[]\", \"h\": \"\"}");
  send("i", "[1]");
  EXPECT_EQ(rig.sys->Calls().size(), 1u);
  // A payload of exactly 16,384 bytes is looked at.
  std::string most = payload(key, s->Channel, 5, "[[\"m\", 1, 1]]");
  most.insert(1, "\"pad\":\"" + std::string(16384 - most.size() - 9, ' ') + "\",");
  // Counter 5 follows 1 here, since the messages with 2, 3 and 4 were not accepted.
  send("i", most);
  EXPECT_EQ(rig.sys->Calls().size(), 2u);

  // Two refusals were counted; the first was logged at once with the count 1.
  auto lines = rig.Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "remote: mouse and keyboard session opened from Orvane");
  EXPECT_EQ(lines[1],
            "remote: refused 1 message(s) on the live channel (last: the message's counter is not "
            "above the last one)");
  // Lets the next refusal be logged. Its count of 2 is the wrong key from before and this replay.
  rig.clock.Advance(60s);
  send("i", payload(key, s->Channel, 5, "[]"));
  EXPECT_EQ(rig.Lines().back(),
            "remote: refused 2 message(s) on the live channel (last: the message's counter is not "
            "above the last one)");

  ASSERT_TRUE(rig.r->Handle(ctx, "remote_session_stop", "").ok());
  EXPECT_TRUE(joins[0].ctx.Done());
  EXPECT_FALSE(rig.r->SessionActive());
  EXPECT_EQ(rig.Lines().back(), "remote: mouse and keyboard session closed (ended from Orvane)");
  // A stop without a session succeeds quietly.
  size_t n = rig.Lines().size();
  ASSERT_TRUE(rig.r->Handle(ctx, "remote_session_stop", "").ok());
  EXPECT_EQ(rig.Lines().size(), n);
  // Messages for the ended session are refused.
  rig.clock.Advance(60s);
  // Rightly signed with a fresh counter, so the closed session is the only reason to refuse it.
  send("i", payload(key, s->Channel, 9, "[[\"m\", 1, 1]]"));
  EXPECT_EQ(rig.Lines().back(),
            "remote: refused 1 message(s) on the live channel (last: no remote session)");
  EXPECT_EQ(rig.sys->Calls().size(), 2u);
}

// JSON.stringify writes half of a split emoji as a lone surrogate escape, in the batch or, when
// "m" itself holds one, in the payload around it (the signature then covers U+FFFD, as the
// browser encodes it).
TEST(LiveSession, UnpairedSurrogatesInABatchAreTypedAsReplacement) {
  Rig rig;
  auto ctx = base::Context::Background();
  ASSERT_TRUE(rig.r->Handle(ctx, "remote_session_start", "").ok());
  auto s = testPeer::openSession(*rig.r);
  ASSERT_TRUE(s);
  std::string key = keyOf(*s);
  auto joins = rig.listener->Joins();
  ASSERT_EQ(joins.size(), 1u);

  joins[0].cb("i", payload(key, s->Channel, 1, R"([["m",10,0],["t","\ud800"],["t","Z"]])"));
  // The signature is made over U+FFFD; below, the same character in the finished payload is
  // swapped for the escape of a lone surrogate. Parsing turns that back into U+FFFD, so the
  // signature still fits.
  std::string m = "[[\"t\",\"\xEF\xBF\xBD!\"]]";
  std::string p = payload(key, s->Channel, 2, m);
  size_t at = p.find("\xEF\xBF\xBD");
  ASSERT_NE(at, std::string::npos);
  p.replace(at, 3, "\\udc00");
  joins[0].cb("i", p);
  EXPECT_EQ(rig.sys->Calls(), (std::vector<std::string>{"move 10 0", "type \xEF\xBF\xBD", "type Z",
                                                        "type \xEF\xBF\xBD!"}));
  EXPECT_EQ(rig.Lines().size(), 1u);  // nothing refused
}

TEST(LiveSession, ReplacedTurnedOffAndClosed) {
  Rig rig;
  auto ctx = base::Context::Background();
  ASSERT_TRUE(rig.r->Handle(ctx, "remote_session_start", "").ok());
  auto first = testPeer::openSession(*rig.r);
  ASSERT_TRUE(rig.r->Handle(ctx, "remote_session_start", "").ok());
  auto second = testPeer::openSession(*rig.r);
  ASSERT_NE(first, second);
  auto joins = rig.listener->Joins();
  ASSERT_EQ(joins.size(), 2u);
  // Starting a second session cancels the first one's channel.
  EXPECT_TRUE(joins[0].ctx.Done());
  EXPECT_FALSE(joins[1].ctx.Done());
  EXPECT_EQ(rig.Lines()[1], "remote: mouse and keyboard session closed (replaced by a new one)");
  // The old key on the old channel's callback: refused even though it is signed right.
  joins[0].cb("i", payload(keyOf(*first), first->Channel, 1, "[[\"m\", 1, 1]]"));
  EXPECT_TRUE(rig.sys->Calls().empty());
  EXPECT_EQ(rig.Lines().back(),
            "remote: refused 1 message(s) on the live channel (last: no remote session)");

  // Switched off in the tray: the next signed message ends the session and moves nothing.
  rig.SetEnabled(false);
  joins[1].cb("i", payload(keyOf(*second), second->Channel, 1, "[[\"m\", 1, 1]]"));
  EXPECT_TRUE(rig.sys->Calls().empty());
  EXPECT_FALSE(testPeer::openSession(*rig.r));
  EXPECT_EQ(rig.Lines().back(),
            "remote: mouse and keyboard session closed (remote control was turned off)");

  rig.SetEnabled(true);
  ASSERT_TRUE(rig.r->Handle(ctx, "remote_session_start", "").ok());
  // Close() ends the open session itself and cancels its channel.
  rig.r->Close();
  EXPECT_EQ(rig.Lines().back(),
            "remote: mouse and keyboard session closed (Orvane Agent is stopping)");
  EXPECT_TRUE(rig.listener->Joins().back().ctx.Done());
  EXPECT_FALSE(rig.r->SessionActive());
}

TEST(LiveSession, WatchEndsAnIdleSession) {
  Rig rig;
  ASSERT_TRUE(rig.r->Handle(base::Context::Background(), "remote_session_start", "").ok());
  auto s = testPeer::openSession(*rig.r);
  auto joins = rig.listener->Joins();
  // A message at 100 s moves the idle limit to 400 s.
  rig.clock.Advance(100s);
  joins[0].cb("i", payload(keyOf(*s), s->Channel, 1, "[]"));
  // Turned back, so the watch below starts from 0 s with the last message noted at 100 s. It then
  // needs 80 sleeps of 5 s to reach 400 s.
  rig.clock.Advance(-100s);
  // Runs the watch on this thread, where every sleep moves the clock at once.
  testPeer::watch(*rig.r, joins[0].ctx, s);
  EXPECT_EQ(rig.sleep.Slept(), std::vector<std::chrono::nanoseconds>(80, 5s));
  EXPECT_FALSE(rig.r->SessionActive());
  EXPECT_EQ(rig.Lines().back(), "remote: mouse and keyboard session closed (ran out)");
  // A watch of a replaced session leaves the open one alone and stops with its cancellation.
  ASSERT_TRUE(rig.r->Handle(base::Context::Background(), "remote_session_start", "").ok());
  auto open = testPeer::openSession(*rig.r);
  auto [c, cancel] = base::WithCancel(base::Context::Background());
  rig.clock.Advance(1h);
  std::thread stopper([&] { cancel(); });
  // Joined first, so the context is already cancelled when the watch starts; it returns after its
  // first sleep without looking at the session.
  stopper.join();
  testPeer::watch(*rig.r, c, s);
  EXPECT_EQ(testPeer::openSession(*rig.r), open);
}

// The limits are counted on the steady clock, so stepping the wall clock by up to a day either
// way, twice, must not move the idle limit.
TEST(LiveSession, WallClockStepsNeitherEndNorExtendASession) {
  for (auto step : {-24h, -1h, 1h, 24h}) {
    SCOPED_TRACE(step.count());
    Rig rig;
    ASSERT_TRUE(rig.r->Handle(base::Context::Background(), "remote_session_start", "").ok());
    auto s = testPeer::openSession(*rig.r);
    auto joins = rig.listener->Joins();
    const std::string key = keyOf(*s);
    rig.clock.StepWall(step);
    // One second inside the idle limit of 300 s; the message that follows starts the count anew.
    rig.clock.Advance(299s);
    EXPECT_TRUE(rig.r->SessionActive());
    joins[0].cb("i", payload(key, s->Channel, 1, "[[\"m\", 1, 1]]"));
    EXPECT_EQ(rig.sys->Calls().size(), 1u);
    rig.clock.StepWall(step);
    rig.clock.Advance(300s);  // idle since the message
    EXPECT_FALSE(rig.r->SessionActive());
    // SessionActive() is already false, but no watch has closed the session yet, so the refusal
    // comes from Verify and reads "has ended" rather than "no remote session".
    joins[0].cb("i", payload(key, s->Channel, 2, "[[\"m\", 1, 1]]"));
    EXPECT_EQ(rig.sys->Calls().size(), 1u);
    EXPECT_EQ(rig.Lines().back(),
              "remote: refused 1 message(s) on the live channel (last: the remote session has "
              "ended)");
    testPeer::watch(*rig.r, joins[0].ctx, s);
    // The limit is already past, so the first look after one sleep ends it.
    EXPECT_EQ(rig.sleep.Slept().size(), 1u);
    EXPECT_EQ(rig.Lines().back(), "remote: mouse and keyboard session closed (ran out)");
  }
}

TEST(LiveSession, StartFailures) {
  {
    // No listener is set, which startSession() reports before it makes a session.
    Rig rig(true, false);
    EXPECT_EQ(failureOf(rig.r->Handle(base::Context::Background(), "remote_session_start", "")),
              "unsupported: this Orvane Agent has no live channel");
  }
  {
    Rig rig;
    rig.sys->caps.Input = false;
    EXPECT_EQ(failureOf(rig.r->Handle(base::Context::Background(), "remote_session_start", "")),
              "unsupported: the mouse and the keyboard cannot be driven on this system");
  }
  {
    Rig rig;
    rig.listener->fail = base::Error("realtime: join refused: unauthorized");
    EXPECT_EQ(failureOf(rig.r->Handle(base::Context::Background(), "remote_session_start", "")),
              "failed: could not open the live channel: realtime: join refused: unauthorized");
    EXPECT_FALSE(testPeer::openSession(*rig.r));
    // A refused join cancels the session's context too, so the listener is told to stop.
    EXPECT_TRUE(rig.listener->Joins()[0].ctx.Done());
  }
  {
    // The command's own deadline runs out before the channel answers.
    Rig rig;
    rig.listener->hang = true;
    auto [ctx, cancel] = base::WithCancel(base::Context::Background());
    // Cancelled before the command starts, so the wait ends at once and the test does not sit
    // through kJoinWait.
    cancel();
    EXPECT_EQ(failureOf(rig.r->Handle(ctx, "remote_session_start", "")),
              "failed: could not open the live channel in time");
    EXPECT_FALSE(testPeer::openSession(*rig.r));
    rig.r->Close();  // the joining task ends once cancelled
    EXPECT_TRUE(rig.listener->Joins()[0].ctx.Done());
    // No session was opened, so neither an opening nor a closing line is written.
    EXPECT_EQ(rig.Lines().size(), 0u);
  }
}

TEST(LiveSession, KeyNeverLogged) {
  Rig rig;
  auto r = rig.r->Handle(base::Context::Background(), "remote_session_start", "");
  ASSERT_TRUE(r.ok());
  std::string key = r->Data.at("key").get<std::string>();
  rig.r->Close();
  EXPECT_EQ(rig.logText.Text().find(key), std::string::npos);
  // The raw bytes in hex would give the key away as well, so both spellings are looked for.
  EXPECT_EQ(rig.logText.Text().find(base::Hex(*base::Base64Decode(key))), std::string::npos);
}

TEST(LiveSession, NumberedToldAndKeptInTheHistory) {
  Rig rig;
  auto ctx = base::Context::Background();
  EXPECT_EQ(rig.r->LiveSession(), 0u);
  auto first = rig.r->Handle(ctx, "remote_session_start", "");
  ASSERT_TRUE(first.ok());
  // Numbers start at 1 and go up with each session; 0 stands for none open.
  EXPECT_EQ(rig.r->LiveSession(), 1u);
  EXPECT_EQ(rig.sessionChanges, 1);
  // The first 19 characters are the time without the space after it, as endSession() writes it to
  // the history.
  const std::string opened = base::Logger::Line(rig.clock.Now(), "").substr(0, 19);
  rig.clock.Advance(90s);
  auto second = rig.r->Handle(ctx, "remote_session_start", "");
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(rig.r->LiveSession(), 2u);
  EXPECT_EQ(rig.sessionChanges, 3);  // the first ended, the second opened
  const std::string reopened = base::Logger::Line(rig.clock.Now(), "").substr(0, 19);

  rig.r->EndSession("ended on this PC");
  EXPECT_EQ(rig.r->LiveSession(), 0u);
  EXPECT_FALSE(rig.r->SessionActive());
  EXPECT_EQ(rig.sessionChanges, 4);
  EXPECT_TRUE(rig.listener->Joins().back().ctx.Done());
  EXPECT_EQ(rig.Lines().back(), "remote: mouse and keyboard session closed (ended on this PC)");
  // Nothing happens for a session that is not open.
  rig.r->EndSession("ended on this PC");
  rig.r->Close();
  EXPECT_EQ(rig.sessionChanges, 4);

  // The old session's line comes before the second "done", because startSession() ends it while
  // the command is still running.
  EXPECT_EQ(rig.HistoryLines(),
            (std::vector<std::string>{
                "remote_session_start: done",
                "live mouse and keyboard session from " + opened + ": ended, replaced by a new one",
                "remote_session_start: done",
                "live mouse and keyboard session from " + reopened + ": ended, ended on this PC",
            }));
  const std::string text = rig.historyText.Text();
  // Both keys and both channel names must be absent from the history.
  for (const auto& r : {first, second}) {
    const std::string key = r->Data.at("key").get<std::string>();
    const std::string channel = r->Data.at("channel").get<std::string>();
    EXPECT_EQ(text.find(key), std::string::npos);
    EXPECT_EQ(text.find(channel), std::string::npos);
  }
}

}  // namespace
}  // namespace orvane::remote
