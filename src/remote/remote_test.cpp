#include "remote/remote.h"

#include <gtest/gtest.h>

#include <random>
#include <regex>
#include <set>

#include <nlohmann/json.hpp>

#include "fake_test.h"
#include "remote/remote_internal.h"

namespace orvane::remote {
namespace {

using test::failureOf;
using test::Rig;
using test::WriteText;
namespace json = base::json;

// Folds success and failure into one string, so a table row needs a single expected text. A
// returned After does not show here; tests that care about it check it separately.
std::string dataOf(const base::Result<remote::Result>& r) {
  return r.ok() ? json::Dump(ToJSON(*r)) : failureOf(r);
}

TEST(Handle, OffRefusesEveryKindAndEndsTheSession) {
  Rig rig;
  auto ctx = base::Context::Background();
  ASSERT_TRUE(rig.r->Handle(ctx, "remote_session_start", "").ok());
  rig.SetEnabled(false);
  // The arguments are broken JSON and one kind does not exist, yet the answer stays
  // remote_disabled. This pins the order: permission is checked before the arguments are parsed or
  // the kind is looked up.
  for (const char* kind : {"remote_session_stop", "remote_session_start", "apps_list", "media",
                           "power", "launch", "wake", "no_such_kind"}) {
    EXPECT_EQ(failureOf(rig.r->Handle(ctx, kind, "[not even json")),
              "remote_disabled: remote control is turned off on this machine")
        << kind;
  }
  // Refusing commands is not enough when the permission goes away: the session opened earlier must
  // be closed too, with the reason in the log.
  EXPECT_FALSE(rig.r->SessionActive());
  EXPECT_EQ(rig.Lines()[1],
            "remote: mouse and keyboard session closed (remote control was turned off)");
  EXPECT_TRUE(rig.sys->Calls().empty());

  // An unreadable file counts as off.
  WriteText(rig.file->Path(), "{\"enabled\": true,");
  // The text just written lacks its closing brace. Parsing must fail towards off, even though the
  // part that can be read says enabled is true.
  EXPECT_EQ(failureOf(rig.r->Handle(ctx, "apps_list", "")),
            "remote_disabled: remote control is turned off on this machine");
}

TEST(Handle, Commands) {
  struct Case {
    const char* kind;
    const char* args;
    const char* want;   // the data as JSON, or the failure
    const char* calls;  // the system calls, joined by ";"
  } cases[] = {
      {"remote_session_stop", "", "{}", ""},
      {"remote_session_stop", "null", "{}", ""},
      {"apps_list", "[]", "bad_args: the command's arguments cannot be read", ""},
      {"apps_list", "\"text\"", "bad_args: the command's arguments cannot be read", ""},
      {"no_such_kind", "[1]", "bad_args: the command's arguments cannot be read", ""},
      {"media", "{\"action\": 5}", "bad_args: the command's arguments cannot be read", ""},
      {"media", "{\"action\": \"mute\", \"level\": \"10\"}",
       "bad_args: the command's arguments cannot be read", ""},
      {"media", "{\"action\": \"mute\"", "bad_args: the command's arguments cannot be read", ""},
      {"no_such_kind", "", "unsupported: this version of Orvane Agent does not know that command",
       ""},
      {"media", "{\"action\": \"mute\", \"unknown\": [1, {}]}", "{\"action\":\"mute\"}",
       "media mute"},
      {"media", "{\"action\": \"play_pause\"}", "{\"action\":\"play_pause\"}", "media play_pause"},
      {"media", "{\"action\": \"louder\"}", "bad_args: unknown media action", ""},
      {"media", "", "bad_args: unknown media action", ""},
      {"media", "{\"action\": \"set_volume\", \"level\": 99.5}",
       "{\"action\":\"set_volume\",\"level\":100}", "volume 100"},
      {"media", "{\"action\": \"set_volume\", \"level\": 0.4}",
       "{\"action\":\"set_volume\",\"level\":0}", "volume 0"},
      {"media", "{\"action\": \"set_volume\", \"level\": 100}",
       "{\"action\":\"set_volume\",\"level\":100}", "volume 100"},
      {"media", "{\"action\": \"set_volume\", \"level\": 100.01}",
       "bad_args: the volume is a number from 0 to 100", ""},
      {"media", "{\"action\": \"set_volume\", \"level\": -0.1}",
       "bad_args: the volume is a number from 0 to 100", ""},
      {"media", "{\"action\": \"set_volume\"}", "bad_args: the volume is a number from 0 to 100",
       ""},
      {"media", "{\"action\": \"set_volume\", \"level\": null}",
       "bad_args: the volume is a number from 0 to 100", ""},
      {"power", "{\"action\": \"hibernate\"}", "bad_args: unknown power action", ""},
      {"power", "{\"action\": \"restart\"}", "{\"action\":\"restart\"}",
       ""},  // the action runs later
      {"launch", "", "unknown_app: that entry is not in this machine's list", ""},
      {"launch", "{\"id\": \"app:0000000000000000\"}",
       "unknown_app: that entry is not in this machine's list", ""},
      {"wake", "{\"mac\": \"00:00:00:00:00:00\"}",
       "bad_args: the address of the machine to wake is not a network card address", ""},
      {"wake", "{\"mac\": \"ff:ff:ff:ff:ff:ff\"}",
       "bad_args: the address of the machine to wake is not a network card address", ""},
      {"wake", "{}", "bad_args: the address of the machine to wake is not a network card address",
       ""},
      {"wake", "{\"mac\": \"AA-BB-CC-DD-EE-0F\", \"broadcast\": \"192.168.1.255\"}",
       "{\"packets\":6}", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + " " + c.args);
    // A fresh Rig per row, so the recorded calls belong to this command alone.
    Rig rig;
    auto r = rig.r->Handle(base::Context::Background(), c.kind, c.args);
    EXPECT_EQ(dataOf(r), c.want);
    std::string calls;
    for (const auto& s : rig.sys->Calls()) calls += (calls.empty() ? "" : ";") + s;
    // Refused rows expect an empty string here, which proves that a bad command is stopped before
    // it reaches the system.
    EXPECT_EQ(calls, c.calls);
  }
}

// Seeded mutations of good arguments: every answer is a result or one of the known refusals.
TEST(Handle, MutatedArgumentsAreAnsweredOrRefused) {
  // The kinds are never mutated, so "unsupported" is left out on purpose: seeing it, or a "failed"
  // answer, would fail the test.
  const std::set<std::string> refusals = {
      "bad_args: the command's arguments cannot be read",
      "bad_args: the volume is a number from 0 to 100",
      "bad_args: unknown media action",
      "bad_args: unknown power action",
      "bad_args: the address of the machine to wake is not a network card address",
      "unknown_app: that entry is not in this machine's list",
  };
  const std::vector<std::pair<std::string, std::string>> seeds = {
      {"media", "{\"action\": \"set_volume\", \"level\": 42.5}"},
      {"media", "{\"action\": \"mute\", \"extra\": [1, {\"a\": null}]}"},
      {"power", "{\"action\": \"lock\"}"},
      {"launch", "{\"id\": \"moonlight\"}"},
      {"wake", "{\"mac\": \"aa:bb:cc:dd:ee:ff\", \"broadcast\": \"192.168.1.255\"}"},
      {"apps_list", "{}"},
  };
  Rig rig;
  // Makes the "moonlight" id launchable, so that seed can also reach the success path.
  rig.sys->existing.insert(moonlightPaths().front());
  // The fixed seed gives the same mutations on every run. Plain % is used instead of a standard
  // distribution, whose results may differ between library implementations.
  std::mt19937 rng(8);
  // Characters that matter to a JSON parser: brackets, quotes, number parts and the backslash,
  // plus the byte 0xFF, which is never valid in UTF-8.
  const std::string punct = "[]{}\",:-.0123456789eEnul\\\xFF";
  int answered = 0;
  for (int i = 0; i < 4000; i++) {
    // A copy, so the edits below leave the seed intact for its next turn, six rounds later.
    auto [kind, args] = seeds[size_t(i) % seeds.size()];
    // One to three edits per round. The loop stops once args is empty, because the % args.size()
    // below would then divide by zero.
    for (int k = 1 + int(rng() % 3); k > 0 && !args.empty(); k--) {
      size_t at = rng() % args.size();
      if (rng() % 2) {
        args.insert(at, 1, punct[rng() % punct.size()]);
      } else {
        // Removes one to four bytes; erase stops at the end of the string, so a position near the
        // end is fine.
        args.erase(at, 1 + rng() % 4);
      }
    }
    auto r = rig.r->Handle(base::Context::Background(), kind, args);
    if (r.ok()) {
      answered++;
    } else {
      EXPECT_EQ(refusals.count(failureOf(r)), 1u) << kind << " " << args << ": " << failureOf(r);
    }
  }
  // Keeps the test meaningful: if nearly every mutation were refused, the success path would
  // hardly be tried.
  EXPECT_GT(answered, 100);
  // Refused commands must not touch the system, and an answered one accounts for at most one call,
  // so the total cannot exceed the answered count.
  EXPECT_LE(rig.sys->Calls().size(), size_t(answered));
}

// The failure code follows the cause, not the text: a wrapped errUnavailable still gives
// "unsupported" and keeps its "keys: " prefix. An error that is neither of the two known ones
// becomes "failed" with its own message.
TEST(Handle, SystemErrorsThroughDone) {
  struct Case {
    base::Error err;
    const char* want;
  } cases[] = {
      {errUnavailable(), "unsupported: not available on this system"},
      {base::Wrap("keys", errUnavailable()), "unsupported: keys: not available on this system"},
      {errNoPermission(), "needs_permission: the system has not allowed Orvane Agent to do that"},
      {base::Error("SendInput took 0 of 2 events: denied"),
       "failed: SendInput took 0 of 2 events: denied"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    Rig rig;
    rig.sys->errors["media"] = c.err;
    EXPECT_EQ(
        failureOf(rig.r->Handle(base::Context::Background(), "media", "{\"action\":\"next\"}")),
        c.want);
  }
}

TEST(Handle, PowerAnswersFirstAndActsASecondLater) {
  Rig rig;
  auto r = rig.r->Handle(base::Context::Background(), "power", "{\"action\": \"sleep\"}");
  ASSERT_TRUE(r.ok());
  ASSERT_TRUE(r->After);
  EXPECT_TRUE(rig.sys->Calls().empty());
  EXPECT_EQ(rig.Lines()[0], "remote: sleep asked from Orvane");
  EXPECT_TRUE(rig.Notices().empty()) << "told before the dashboard's answer was sent";
  // Set only after Handle has answered, so this failure can come from After alone. The dashboard
  // already has its success by then, which leaves the log and the history as the places to learn
  // of it.
  rig.sys->errors["power"] = base::Error("Windows refused to sleep: no");
  r->After();
  // Exactly one wait of one second.
  EXPECT_EQ(rig.sleep.Slept(), std::vector<std::chrono::nanoseconds>{std::chrono::seconds(1)});
  EXPECT_EQ(rig.sys->Calls(), std::vector<std::string>{"power sleep"});
  EXPECT_EQ(rig.Lines()[1], "remote: sleep failed: Windows refused to sleep: no");
  // The person is told before the wait and the action, which keep their timing and argument.
  EXPECT_EQ(rig.Notices(),
            std::vector<std::string>{
                "0/0 Orvane: putting this PC to sleep, as asked from your dashboard."});
  // The first line is written when the command is accepted, before the action has run; a later
  // failure adds a second line instead of changing the first.
  EXPECT_EQ(rig.HistoryLines(),
            (std::vector<std::string>{"power sleep: done",
                                      "power sleep failed: Windows refused to sleep: no"}));

  // "lock" is a known action, so this refusal can only come from the missing capability.
  rig.sys->caps.Power = false;
  EXPECT_EQ(
      failureOf(rig.r->Handle(base::Context::Background(), "power", "{\"action\": \"lock\"}")),
      "unsupported: power commands are not available on this system");
}

TEST(Handle, LaunchAndWake) {
  Rig rig;
  WriteText(rig.file->Path(),
            "{\"enabled\": true, \"apps\": [{\"name\": \"Game\", \"path\": \"C:\\\\G\\\\g.exe\", "
            "\"args\": [\"-w\", \"a b\"]}]}");
  // The id is computed from the entry's name, path and arguments, so the test can work it out
  // without asking for the list first.
  std::string id = Entry{"Game", "C:\\G\\g.exe", {"-w", "a b"}}.ID();
  auto r = rig.r->Handle(base::Context::Background(), "launch", "{\"id\": \"" + id + "\"}");
  EXPECT_EQ(dataOf(r), "{\"id\":\"" + id + "\",\"name\":\"Game\"}");
  EXPECT_EQ(rig.sys->Calls(), std::vector<std::string>{"open C:\\G\\g.exe|-w|a b"});
  EXPECT_EQ(rig.Lines()[0], "remote: starting Game");
  // The entry edited since the list was sent.
  WriteText(rig.file->Path(),
            "{\"enabled\": true, \"apps\": [{\"name\": \"Game\", \"path\": \"C:\\\\G\\\\g.exe\", "
            "\"args\": [\"-w\"]}]}");
  // Dropping "a b" from the arguments changes the entry's id. The old id then matches nothing, and
  // a dashboard holding an outdated list cannot start something other than what it showed.
  EXPECT_EQ(
      failureOf(rig.r->Handle(base::Context::Background(), "launch", "{\"id\": \"" + id + "\"}")),
      "unknown_app: that entry is not in this machine's list");

  ASSERT_TRUE(
      rig.r->Handle(base::Context::Background(), "wake", "{\"mac\": \" aabb.ccdd.ee0f \"}").ok());
  // The spaces and the dotted grouping are gone: the address reaches Wake as lower-case pairs
  // joined by colons. An omitted broadcast arrives as an empty string.
  EXPECT_EQ(rig.wakes.back(), (std::pair<std::string, std::string>{"aa:bb:cc:dd:ee:0f", ""}));
  EXPECT_EQ(rig.Lines()[1], "remote: sent 6 wake-up packets for aa:bb:cc:dd:ee:0f");
  rig.wakeAnswer =
      base::Wrap("no magic packet could be sent", base::Error("network is unreachable"));
  EXPECT_EQ(failureOf(rig.r->Handle(base::Context::Background(), "wake",
                                    "{\"mac\": \"aa:bb:cc:dd:ee:0f\"}")),
            "failed: no magic packet could be sent: network is unreachable");
}

TEST(Handle, NoticesBeforeEachPowerActionAndLaunch) {
  struct Case {
    const char* action;
    const char* notice;
  } cases[] = {
      {"shutdown", "Orvane: shutting down this PC, as asked from your dashboard."},
      {"restart", "Orvane: restarting this PC, as asked from your dashboard."},
      {"sleep", "Orvane: putting this PC to sleep, as asked from your dashboard."},
      {"lock", "Orvane: locking this PC, as asked from your dashboard."},
  };
  for (const auto& c : cases) {
    Rig rig;
    auto r = rig.r->Handle(base::Context::Background(), "power",
                           std::string("{\"action\": \"") + c.action + "\"}");
    ASSERT_TRUE(r.ok() && r->After) << c.action;
    // The notice belongs to After, not to Handle, so without this call the list below would be
    // empty.
    r->After();
    EXPECT_EQ(rig.Notices(), std::vector<std::string>{std::string("0/0 ") + c.notice});
    EXPECT_EQ(rig.sys->Calls(), std::vector<std::string>{std::string("power ") + c.action});
  }
  // Refused power commands tell nobody anything.
  Rig rig;
  (void)rig.r->Handle(base::Context::Background(), "power", "{\"action\": \"hibernate\"}");
  // Second way to be refused: the action is valid but the capability is off. The one before had
  // the capability but an unknown action.
  rig.sys->caps.Power = false;
  (void)rig.r->Handle(base::Context::Background(), "power", "{\"action\": \"lock\"}");
  EXPECT_TRUE(rig.Notices().empty());

  WriteText(rig.file->Path(),
            "{\"enabled\": true, \"apps\": [{\"name\": \"Game\", \"path\": \"C:\\\\g.exe\"}]}");
  std::string id = Entry{"Game", "C:\\g.exe", {}}.ID();
  ASSERT_TRUE(
      rig.r->Handle(base::Context::Background(), "launch", "{\"id\": \"" + id + "\"}").ok());
  // Launching has no After: notice and start have both happened by the time Handle returns.
  EXPECT_EQ(rig.Notices(),
            std::vector<std::string>{"0/0 Orvane: starting Game, as asked from your dashboard."});
  EXPECT_EQ(rig.sys->Calls(), std::vector<std::string>{"open C:\\g.exe"});
}

TEST(History, OneLinePerCommandWithItsOutcome) {
  Rig rig;
  WriteText(rig.file->Path(),
            "{\"enabled\": true, \"apps\": [{\"name\": \"Game\", \"path\": \"C:\\\\g.exe\"}]}");
  const std::string id = Entry{"Game", "C:\\g.exe", {}}.ID();
  // Affects only the "media" call. Setting the volume goes through a separate "volume" call, so
  // set_volume 40 below still succeeds while mute fails.
  rig.sys->errors["media"] = base::Error("SendInput took 0 of 2 events: denied");
  auto ctx = base::Context::Background();
  // A known app is recorded by name, an unknown one by the id that was sent. One id holds a JSON
  // newline escape, which parsing turns into a real line break; the history must write it back as
  // a visible \n, or the sender could add a line that looks genuine.
  const std::pair<const char*, std::string> commands[] = {
      {"power", "{\"action\": \"restart\"}"},
      {"launch", "{\"id\": \"" + id + "\"}"},
      {"launch", "{\"id\": \"app:0000000000000000\"}"},
      {"media", "{\"action\": \"set_volume\", \"level\": 40}"},
      {"media", "{\"action\": \"mute\"}"},
      {"wake", "{\"mac\": \"aa:bb:cc:dd:ee:0f\"}"},
      {"apps_list", ""},
      {"launch", "{\"id\": \"x\\n2026/12/18 10:00:00 forged\"}"},
      {"dance", ""},
      {"apps_list", "[]"},
  };
  for (const auto& [kind, args] : commands) (void)rig.r->Handle(ctx, kind, args);
  // With permission off the command is refused, yet its history line still names the action,
  // "power shutdown".
  rig.SetEnabled(false);
  (void)rig.r->Handle(ctx, "power", "{\"action\": \"shutdown\"}");
  EXPECT_EQ(rig.HistoryLines(),
            (std::vector<std::string>{
                "power restart: done",
                "launch Game: done",
                "launch app:0000000000000000: not done (unknown_app: that entry is not in this "
                "machine's list)",
                "media set_volume 40: done",
                "media mute: not done (failed: SendInput took 0 of 2 events: denied)",
                "wake aa:bb:cc:dd:ee:0f: done",
                "apps_list: done",
                "launch x\\n2026/12/18 10:00:00 forged: not done (unknown_app: that entry is not "
                "in this machine's list)",
                "dance: not done (unsupported: this version of Orvane Agent does not know that "
                "command)",
                "apps_list: not done (bad_args: the command's arguments cannot be read)",
                "power shutdown: not done (remote_disabled: remote control is turned off on this "
                "machine)",
            }));
  // Every line carries its local date and time, and nothing else made a line of its own.
  const std::string text = rig.historyText.Text();
  // Eleven lines: ten commands from the table and the refused shutdown. The pattern must match the
  // whole text, so an extra or unstamped line fails it.
  const std::regex stamped(R"(^(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} [^\n]+\n){11}$)");
  EXPECT_TRUE(std::regex_match(text, stamped)) << text;
}

TEST(Apps, OrderDedupeMoonlightSteamAndCap) {
  Rig rig;
  std::string apps;
  // Three identical entries share one id, and only the first may stay in the list.
  for (int i = 0; i < 3; i++) apps += "{\"name\": \"Same\", \"path\": \"same.exe\"},";
  apps += "{\"name\": \"Other\", \"path\": \"other.exe\"}";
  WriteText(rig.file->Path(), "{\"enabled\": true, \"apps\": [" + apps + "]}");
  // Only the last candidate path exists, which forces the search through all the earlier ones.
  rig.sys->existing.insert(moonlightPaths().back());
  // Id 0 and the empty name are dropped, the second entry with id 10 loses to the first, and the
  // name of 90 letters is cut to 80. The rest come out sorted by name, not in this order.
  rig.steam = {
      {20, "beta"},       {0, "No id"}, {30, ""}, {10, "Alpha"}, {40, std::string(90, 'z')},
      {10, "Alpha again"}};
  auto list = testPeer::apps(*rig.r);
  std::vector<std::string> got;
  for (const auto& a : list) got.push_back(a.ID + " " + a.Kind + " " + a.Name + " " + a.target);
  EXPECT_EQ(got, (std::vector<std::string>{
                     Entry{"Same", "same.exe", {}}.ID() + " app Same same.exe",
                     Entry{"Other", "other.exe", {}}.ID() + " app Other other.exe",
                     "moonlight stream Moonlight " + moonlightPaths().back(),
                     "steam:10 game Alpha steam://rungameid/10",
                     "steam:20 game beta steam://rungameid/20",
                     "steam:40 game " + std::string(80, 'z') + " steam://rungameid/40",
                 }));
  // Every Moonlight place is asked, in order, until one exists.
  EXPECT_EQ(rig.sys->asked, moonlightPaths());

  auto r = rig.r->Handle(base::Context::Background(), "apps_list", "");
  ASSERT_TRUE(r.ok());
  // Index 2 follows the two file entries. The target path must stay out of what is sent.
  EXPECT_EQ(json::Dump(r->Data.at("apps")[2]),
            "{\"id\":\"moonlight\",\"name\":\"Moonlight\",\"kind\":\"stream\"}");

  // Games are ordered by their names' lower case, letters beyond ASCII included.
  rig.steam = {{1, "Метро"}, {2, "атом"},  {3, "Éb"}, {4, "éa"},
               {5, "Ωmega"}, {6, "αlpha"}, {7, "b"},  {8, "A"}};
  std::vector<std::string> games;
  for (const auto& a : testPeer::apps(*rig.r))
    if (a.Kind == "game") games.push_back(a.Name);
  // Lower-casing decides the order here: by raw code points É would come before é, Ω before α and
  // М before а, which would swap each of those pairs.
  EXPECT_EQ(games,
            (std::vector<std::string>{"A", "b", "éa", "Éb", "αlpha", "Ωmega", "атом", "Метро"}));

  // Never more than 400.
  rig.steam.clear();
  // Ids start at 1, since 0 would be dropped. With two file entries and Moonlight still present
  // there are 503 candidates, so the limit covers the whole list and not just the games.
  for (int i = 1; i <= 500; i++) rig.steam.push_back({i, "g" + std::to_string(i)});
  EXPECT_EQ(testPeer::apps(*rig.r).size(), kMaxApps);
}

TEST(Apps, EmptyListIsAnEmptyJSONList) {
  Rig rig;
  auto r = rig.r->Handle(base::Context::Background(), "apps_list", "");
  // With nothing to offer, the key must still be there with [], not null or missing.
  EXPECT_EQ(dataOf(r), "{\"apps\":[]}");
}

TEST(Describe, NetworkOnlyWhenOn) {
  Rig rig;
  auto [info, net] = rig.r->Describe();
  EXPECT_EQ(json::Dump(ToJSON(info)),
            "{\"enabled\":true,\"os\":\"test\",\"input\":true,\"power\":true,\"media\":true,"
            "\"launch\":true}");
  ASSERT_TRUE(net);
  EXPECT_EQ(net->MAC, "aa:bb:cc:dd:ee:ff");
  rig.net.reset();
  // Permission is on but no network was found: the rest of the description still comes back.
  EXPECT_FALSE(rig.r->Describe().second);

  // A network is available again, so its absence below can only be due to the permission being
  // off. The capabilities are reported either way.
  rig.net = NetInfo{"aa:bb:cc:dd:ee:ff", "", ""};
  rig.SetEnabled(false);
  auto off = rig.r->Describe();
  EXPECT_FALSE(off.first.Enabled);
  EXPECT_EQ(off.first.Caps, rig.sys->caps);
  EXPECT_FALSE(off.second);
}

TEST(InputFailed, OneLineAMinute) {
  Rig rig;
  testPeer::inputFailed(*rig.r, base::Error("first"));
  // At 59 seconds "second" is dropped. One more second makes exactly 60 since "first", and "third"
  // is written, so the limit is inclusive and a dropped line does not restart the wait.
  rig.clock.Advance(std::chrono::seconds(59));
  testPeer::inputFailed(*rig.r, base::Error("second"));
  rig.clock.Advance(std::chrono::seconds(1));
  testPeer::inputFailed(*rig.r, base::Error("third"));
  EXPECT_EQ(rig.Lines(),
            (std::vector<std::string>{"remote: a mouse or keyboard event failed: first",
                                      "remote: a mouse or keyboard event failed: third"}));
}

}  // namespace
}  // namespace orvane::remote
