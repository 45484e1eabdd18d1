// The update loop with the back end, the download and the hand-over replaced; the records are
// the signed ones of testdata/release_cases.json, so the real verifier of each platform runs.
#include "update/updater.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/crypto.h"
#include "base/json.h"

namespace orvane::update {
namespace {

namespace json = base::json;
using Clock = std::chrono::steady_clock;

// Parsed on first use and kept for the whole run, so the returned reference stays valid. If the
// file cannot be read or parsed, the value is null.
const json::Value& table() {
  static const json::Value t = [] {
    std::ifstream in(
        std::string(ORVANE_TEST_SOURCE_DIR) + "/src/update/testdata/release_cases.json",
        std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    auto v = json::Parse(ss.str());
    return v ? *v : json::Value();
  }();
  return t;
}

// Looks a case up by its exact note, so rewording a note in the table breaks the tests that name
// it. ADD_FAILURE does not stop the test; the caller goes on with an empty record.
Release record(const std::string& note) {
  for (const json::Value& c : table()["cases"])
    if (c["note"] == note) return *FromJSON(c["record"]);
  ADD_FAILURE() << "no case " << note;
  return {};
}

// The length is given because the text ends in a zero byte; without it the string would stop after
// three bytes and match neither the recorded size nor the digest.
const std::string kFile("MZ\x90\x00", 4);  // what every case's record describes

// An Updater whose callbacks read their answers from the fields at the top and record what they
// were given in those below. The callbacks capture this, so a test can change an answer between
// two checks, and a Fixture must not be copied or moved. Nothing here touches the network or
// really sleeps.
struct Fixture {
  Offer offer;
  base::Error latestErr;
  Download download{200, kFile};
  base::Error applyErr;
  bool session = false;
  // Unset counts as on, the same as a Config without the callback.
  std::optional<bool> autoInstall;

  int asks = 0;
  std::vector<std::string> fetched;
  std::vector<std::string> applied;  // the bytes handed to Apply
  std::vector<Duration> slept;
  std::vector<std::string> downloading;
  // A clock moved by hand: it advances in Sleep and where a test adds to it, so hours of back-off
  // pass at once.
  Clock::time_point now{};
  base::StringWriter logText;
  std::shared_ptr<base::Logger> log = std::make_shared<base::Logger>(&logText);
  std::unique_ptr<Updater> u;

  explicit Fixture(
      const std::string& key = *base::Base64Decode(table()["key_spki"].get<std::string>()),
      bool install = true) {
    Config c;
    c.Key = key;
    c.Version = "1.1.0";
    c.Platform = kWindowsPlatform;
    c.Install = install;
    c.Latest = [this](const base::Context&, const std::string& token, const std::string& platform,
                      const std::string& version) -> base::Result<Offer> {
      EXPECT_EQ(token, "tok");
      EXPECT_EQ(platform, kWindowsPlatform);
      EXPECT_EQ(version, "1.1.0");
      asks++;
      if (latestErr) return latestErr;
      return offer;
    };
    c.Fetch = [this](const base::Context&, const std::string& url,
                     size_t limit) -> base::Result<Download> {
      // The extra byte is what lets the updater tell a file over the bound from one exactly at it.
      EXPECT_EQ(limit, static_cast<size_t>(kMaxSize) + 1);
      fetched.push_back(url);
      return download;
    };
    c.Apply = [this](const base::Context&, const Release&, const std::string& bytes) {
      // Recorded before applyErr is returned, so applied counts attempts and not successes.
      applied.push_back(bytes);
      return applyErr;
    };
    c.SessionActive = [this] { return session; };
    c.AutoInstall = [this] { return autoInstall.value_or(true); };
    c.OnDownloading = [this](const std::string& v) { downloading.push_back(v); };
    c.Log = log;
    c.Sleep = [this](const base::Context& ctx, Duration d) -> base::Error {
      slept.push_back(d);
      // Time passes here as it would in a real pause, which keeps deadlines taken from Now
      // consistent with the waits.
      now += std::chrono::duration_cast<Clock::duration>(d);
      // The session ends after the first pause.
      session = false;
      return ctx.Done() ? ctx.Err() : base::Error();
    };
    c.Now = [this] { return now; };
    u = std::make_unique<Updater>(std::move(c));
  }
  void offerCase(const std::string& note) { offer = {"ok", record(note)}; }
  Duration check() { return u->Check(ctx, "tok"); }
  // The log's messages, without their time stamps.
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    std::istringstream in(logText.Text());
    // Relies on the logger's prefix being 20 characters wide. A shorter line would make substr
    // throw, so a change of the log format shows up here.
    for (std::string l; std::getline(in, l);) out.push_back(l.substr(20));
    return out;
  }
  base::Context ctx;
};

TEST(Updater, TakesAVerifiedNewerReleaseAndHandsOver) {
  Fixture f;
  f.offerCase("a record signed with the release key");
  EXPECT_EQ(f.check(), kCheckEvery);
  EXPECT_EQ(f.fetched,
            std::vector<std::string>{record("a record signed with the release key").URL});
  EXPECT_EQ(f.applied, std::vector<std::string>{kFile});
  // The empty string is the signal that the download is over; it comes on success as well as on
  // failure.
  EXPECT_EQ(f.downloading, (std::vector<std::string>{"1.2.0", ""}));
  EXPECT_EQ(f.lines(), std::vector<std::string>{"update 1.2.0: verified; handing over"});
}

// The first six rows are refused on the record alone, the other five on what the download
// returned. Each must cost the first back-off step, log exactly one line and never reach Apply.
TEST(Updater, RefusesAndLeavesNothingToRun) {
  struct Case {
    const char* note;  // of the record offered
    // The truncated row carries just 1000 bytes, so it is the flag that must trigger the size
    // message. The row that broke off has 2 of 4 bytes, and must report the read error and not the
    // wrong length.
    Download download;
    const char* line;
  } cases[] = {
      {"a changed version", {200, kFile}, "update 1.2.1: the signature does not match"},
      {"a record signed by another key",
       {200, kFile},
       "update 1.2.0: the signature does not match"},
      {"a changed size", {200, kFile}, "update 1.2.0: the signature does not match"},
      {"an older version (signed)", {200, kFile}, "update 0.9: it is not newer than 1.1.0"},
      {"a release for Linux (signed)",
       {200, kFile},
       "update 1.2.0: it is for linux-x64, not windows-x64"},
      {"plain http to another machine (signed)",
       {200, kFile},
       "update 1.2.0: its address is plain http to another machine"},
      {"a record signed with the release key",
       {200, std::string("MZ\x90\x01", 4)},
       "update 1.2.0: the download's SHA-256 does not match"},
      {"a record signed with the release key",
       {200, kFile + "x"},
       "update 1.2.0: the download has 5 bytes, the record 4"},
      {"a record signed with the release key",
       {200, kFile.substr(0, 2), false, base::Error("connection reset")},
       "update 1.2.0: the download broke off: connection reset"},
      {"a record signed with the release key",
       {200, std::string(1000, 'x'), true},
       "update 1.2.0: the download is larger than 64 MiB"},
      {"a record signed with the release key",
       {404, ""},
       "update 1.2.0: the download answered HTTP 404"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // A fresh fixture for each row, because most rows offer 1.2.0 and a refusal left from the row
    // before would hold the next one back.
    Fixture f;
    f.offerCase(c.note);
    f.download = c.download;
    EXPECT_EQ(f.check(), kRefusedFirst);
    EXPECT_TRUE(f.applied.empty());
    EXPECT_EQ(f.lines(), std::vector<std::string>{std::string(c.line) + "; not installed"});
  }
}

TEST(Updater, APlainHttpLoopbackAddressIsTakenForTests) {
  Fixture f;
  f.offerCase("plain http to a loopback host, two-part version");
  EXPECT_EQ(f.check(), kCheckEvery);
  EXPECT_EQ(f.applied.size(), 1u);
  for (const char* url : {"http://127.0.0.1:9/x", "http://localhost/x", "http://[::1]:80/x",
                          "HTTP://127.1.2.3/x", "https://example.org/x"})
    EXPECT_EQ(CheckTransport(url).Message(), "") << url;
  // These look like loopback but are not: names that merely begin with a loopback host, a part
  // above 255, and a neighbouring IPv6 address. A loopback host does not excuse a scheme other
  // than http either.
  for (const char* url :
       {"http://127.0.0.1.example.org/x", "http://10.0.0.1/x", "http://localhost.example/x",
        "http://127.0.0.256/x", "http://[::2]/x", "ftp://127.0.0.1/x"})
    EXPECT_NE(CheckTransport(url).Message(), "") << url;
}

TEST(Updater, ARefusedVersionWaitsAnHourDoublingToADay) {
  Fixture f;
  f.offerCase("a record signed with the release key");
  // Four bytes, the size the record states, so the refusal comes from the digest.
  f.download = {200, "nope"};
  std::vector<Duration> waits;
  for (int i = 0; i < 7; ++i) {
    waits.push_back(f.check());
    // An early ask in between fetches nothing and logs nothing.
    const size_t fetched = f.fetched.size(), lines = f.lines().size();
    // Half an hour is shorter than the smallest back-off, so this ask falls inside the wait in
    // each round. In the fourth, 8 hours less 30 minutes leaves 7.5, which is cut to 6.
    f.now += std::chrono::minutes(30);
    EXPECT_EQ(f.check(), std::min<Duration>(waits.back() - 30min, kCheckEvery));
    EXPECT_EQ(f.fetched.size(), fetched);
    EXPECT_EQ(f.lines().size(), lines);
    // Moves the clock exactly to the deadline, where the version must be tried again and not held
    // for one more round.
    f.now += std::chrono::duration_cast<Clock::duration>(waits.back() - 30min);
  }
  EXPECT_EQ(waits, (std::vector<Duration>{1h, 2h, 4h, 8h, 16h, 24h, 24h}));
  // Another version is tried at once, with its own back-off.
  f.offerCase("a changed version");
  // The signature of 1.2.1 fails, but its wait is 1 hour although 1.2.0 has reached 24, because
  // the back-off is kept by version.
  EXPECT_EQ(f.check(), 1h);
  // Once the file is right, the refused version goes.
  f.offerCase("a record signed with the release key");
  // The last round left the clock at the deadline of 1.2.0, so the corrected file is fetched
  // without moving it further.
  f.download = {200, kFile};
  EXPECT_EQ(f.check(), kCheckEvery);
  EXPECT_EQ(f.applied.size(), 1u);
}

TEST(Updater, FailedAsksBackOffAndAreLoggedOnce) {
  Fixture f;
  f.latestErr = base::Error("machine_release_latest: HTTP 500");
  std::vector<Duration> waits;
  // The clock stands still here: the back-off for failed asks is just a returned wait, and a call
  // made early still asks the back end.
  for (int i = 0; i < 6; ++i) waits.push_back(f.check());
  // Doubling from 5 seconds would give 80 at the fifth failure, so the cap of 60 holds from there
  // on.
  EXPECT_EQ(waits, (std::vector<Duration>{5s, 10s, 20s, 40s, 60s, 60s}));
  EXPECT_EQ(f.lines(),
            std::vector<std::string>{"update check failed: machine_release_latest: HTTP 500"});
  f.latestErr = {};
  // An answer without a release is still an answer. It resets both the wait and the log-once flag,
  // which the next failure shows by returning 5 seconds and logging again.
  f.offer = {"none", std::nullopt};
  EXPECT_EQ(f.check(), kCheckEvery);
  f.latestErr = base::Error("again");
  EXPECT_EQ(f.check(), 5s);
  EXPECT_EQ(f.lines().back(), "update check failed: again");
}

TEST(Updater, WaitsForALiveSessionToEndBeforeHandingOver) {
  Fixture f;
  f.offerCase("a record signed with the release key");
  // The fixture's Sleep ends the session, so exactly one pause is expected, with the hand-over
  // after it.
  f.session = true;
  EXPECT_EQ(f.check(), kCheckEvery);
  EXPECT_EQ(f.slept, std::vector<Duration>{kSessionPoll});
  EXPECT_EQ(f.applied.size(), 1u);
  EXPECT_EQ(f.lines(),
            (std::vector<std::string>{"update 1.2.0: waiting for the live session to end",
                                      "update 1.2.0: verified; handing over"}));
}

TEST(Updater, OnlyAnnouncesWhereItDoesNotInstall) {
  for (bool linux : {true, false}) {
    SCOPED_TRACE(linux ? "linux" : "automatic updates off");
    // Only the install flag differs between the rounds. The platform stays windows-x64 in both, as
    // the signed record would otherwise be refused before the announcement.
    Fixture f(*base::Base64Decode(table()["key_spki"].get<std::string>()), !linux);
    // Off in both rounds, yet the first logs the plain line, because Install is tested before
    // AutoInstall.
    f.autoInstall = false;
    f.offerCase("a record signed with the release key");
    EXPECT_EQ(f.check(), kCheckEvery);
    // The second check must add no line, since announced_ already holds this version.
    EXPECT_EQ(f.check(), kCheckEvery);
    EXPECT_TRUE(f.fetched.empty());
    EXPECT_EQ(f.lines(), std::vector<std::string>{linux ? "Orvane Agent 1.2.0 is available"
                                                        : "Orvane Agent 1.2.0 is available; "
                                                          "automatic updates are off"});
    // A forged record is never announced.
    f.offerCase("a changed version");
    // 1.2.1 would be newer, but its signature is checked before the announcement, so the last line
    // is a refusal.
    f.check();
    EXPECT_EQ(f.lines().back(), "update 1.2.1: the signature does not match; not installed");
  }
}

TEST(Updater, WithoutAKeyItNeverAsks) {
  Fixture f("");
  f.offerCase("a record signed with the release key");
  EXPECT_FALSE(f.u->Ready());
  // Asked twice to show that the notice is logged once. Ready must answer from the configuration
  // alone, so the counters below stay at zero.
  EXPECT_FALSE(f.u->Ready());
  EXPECT_EQ(f.asks, 0);
  EXPECT_EQ(f.lines(),
            std::vector<std::string>{"updates are off: this build carries no release key"});
  EXPECT_TRUE(f.fetched.empty());
  EXPECT_TRUE(f.applied.empty());
  EXPECT_TRUE(f.slept.empty());
}

}  // namespace
}  // namespace orvane::update
