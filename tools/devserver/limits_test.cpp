// What a hostile or broken client cannot do to the stand-in: nest values until it crashes, leave
// it spinning on failed accepts, hold connections open, or make it queue without bound.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/http.h"
#include "base/scoped_handle.h"
#include "fixture.h"
#include "store.h"

namespace orvane::devserver::test {
namespace {

// Nothing but brackets: nested(2) is "[[]]", two levels deep.
std::string nested(size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

// A plain loopback socket, for clients that misbehave on purpose.
class RawClient {
 public:
  explicit RawClient(int fd = -1) : fd_(fd) {
    if (!fd_) fd_.Reset(socket(AF_INET, SOCK_STREAM, 0));
  }
  bool Connect(uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return connect(fd_.Get(), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  bool Write(const std::string& s) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a SIGPIPE
    // that would end the test program. A partial write counts as failure too.
    return send(fd_.Get(), s.data(), s.size(), MSG_NOSIGNAL) == ssize_t(s.size());
  }
  // Everything the server sends until it closes; false when it keeps the connection past
  // `timeout`.
  bool ReadToClose(std::string& out, std::chrono::milliseconds timeout) {
    // Fixed once, so a server that keeps trickling bytes cannot stretch the wait.
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{fd_.Get(), POLLIN, 0};
      // Both a timeout and an interrupted poll land here; the next round works out the time left
      // and gives up once there is none.
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buf[4096];
      ssize_t n = recv(fd_.Get(), buf, sizeof buf, 0);
      // Zero is an orderly close and a negative result an error such as a reset; both count as
      // closed.
      if (n <= 0) return true;
      out.append(buf, static_cast<size_t>(n));
    }
  }

 private:
  base::ScopedFD fd_;
};

// Waits up to 1000 * 10 ms, about 10 seconds. `cond` is called once more for the result, so it
// must stay true once it has been true.
bool waitFor(const std::function<bool()>& cond) {
  for (int i = 0; i < 1000 && !cond(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return cond();
}

TEST(Depth, DeepBodiesAreRefusedOnEveryRouteAndNothingIsStored) {
  Stand s;
  const std::string id = s.Link("deep-device", "Deep");
  const std::string deep = nested(20'000);
  // Compared with the list after all the refused requests, so a partial write to a machine, or its
  // removal, would show.
  const Json before = s.AdminOK("GET", "/admin/machines");
  struct Case {
    std::string path;
    std::string body;
  };
  // Each body is well-formed JSON around the deep value, so that depth is the reason left for a
  // refusal. The value sits in a different place from case to case, because the limit has to hold
  // for the body as a whole.
  const Case rpcs[] = {
      {"machine_pair_start",
       R"({"p_agent_version":"v","p_device_code":"new-device","p_name":"n","p_specs":{"x":)" +
           deep + "}}"},
      {"machine_pair_poll", R"({"p_device_code":"deep-device","p_extra":)" + deep + "}"},
      {"machine_report", R"({"p_token":"deep-device","p_sample":{"cpu":)" + deep + "}}"},
      {"machine_report", R"({"p_token":"deep-device","p_sample":{},"p_specs":{"x":)" + deep + "}}"},
      {"machine_repos_report", R"({"p_token":"deep-device","p_repos":)" + deep + "}"},
      {"machine_game_sessions_report",
       R"({"p_token":"deep-device","p_sessions":[{"id":"a","x":)" + deep + "}]}"},
      {"machine_commands_take", R"({"p_token":"deep-device","p_x":)" + deep + "}"},
      {"machine_commands_finish",
       R"({"p_token":"deep-device","p_id":"i","p_ok":true,"p_result":{"x":)" + deep + "}}"},
  };
  for (const Case& c : rpcs) {
    SCOPED_TRACE(c.path);
    // The body goes out as ready text. Stand::Rpc() would take a Json value and dump it, and the
    // library's writer recurses once per level, in the test's own process.
    HttpResult r = HttpCall(s.Port(), "POST", "/rest/v1/rpc/" + c.path, c.body,
                            {{"apikey", kKey}, {"Content-Type", "application/json"}});
    EXPECT_EQ(r.status, 400) << r.error << r.body;
    EXPECT_EQ(r.json().value("code", ""), "PGRST102") << r.body;
  }
  const Case admins[] = {
      {"/admin/confirm", R"({"user_code":"ABCDEFGH","name":)" + deep + "}"},
      {"/admin/commands", R"({"machine_id":")" + id + R"(","kind":"k","args":)" + deep + "}"},
      {"/admin/broadcast", R"({"channel":"c","event":"e","payload":)" + deep + "}"},
      {"/admin/remove", R"({"machine_id":")" + id + R"(","x":)" + deep + "}"},
      {"/admin/faults", R"({"procedure":"machine_report","status":500,"body":)" + deep + "}"},
      {"/admin/settings", R"({"report_interval":)" + deep + "}"},
      {"/admin/clock", R"({"advance_ms":)" + deep + "}"},
  };
  for (const Case& c : admins) {
    SCOPED_TRACE(c.path);
    HttpResult r =
        HttpCall(s.Port(), "POST", c.path, c.body, {{"Content-Type", "application/json"}});
    EXPECT_EQ(r.status, 400) << r.error << r.body;
    // Admin routes report the same refusal under a different code than the procedures above.
    EXPECT_EQ(r.json().value("code", ""), "bad_request") << r.body;
  }
  EXPECT_EQ(s.AdminOK("GET", "/admin/machines"), before);
  // The list above might not show a queued command, so the queue is asked directly. It also shows
  // that the device's token still works after the refused removal.
  EXPECT_EQ(s.Call("machine_commands_take", {{"p_token", "deep-device"}})["commands"],
            Json::array());

  // The agent's own reader takes 512 levels, so the stand-in does too (the body is one more).
  auto report = [&](size_t inner) {
    return HttpCall(s.Port(), "POST", "/rest/v1/rpc/machine_report",
                    R"({"p_token":"deep-device","p_sample":{"x":)" + nested(inner) + "}}",
                    {{"apikey", kKey}})
        .status;
  };
  // The body and `p_sample` are two levels around the inner arrays: 510 + 2 = 512 is just allowed,
  // and 511 + 2 = 513 is one too many.
  EXPECT_EQ(report(510), 200);
  EXPECT_EQ(report(511), 400);
}

TEST(Depth, ADeepRecordStoredEarlierDoesNotEndLaterReaders) {
  Stand s;
  const std::string id = s.Link("old-device", "Old");
  // The test is about to write to the database itself, so the server must have let go of it. The
  // folder stays, and the next Start() opens the same data.
  s.Stop();
  {
    // As an older server could have stored them.
    auto store = Store::Open(s.Dir() + "/devserver.db");
    ASSERT_TRUE(store.ok()) << store.error().Message();
    const std::string deep = nested(5'000);
    // The save calls return something that is false on success, hence ASSERT_FALSE. At 5,000
    // levels the texts are far over the 512 that Parse() accepts.
    ASSERT_FALSE((*store)->SaveReport(id, 1000, deep, deep, std::nullopt, 360));
    ASSERT_FALSE((*store)->SaveRepos(id, deep));
  }
  s.Start();
  Json all = s.AdminOK("GET", "/admin/machines");
  ASSERT_EQ(all.size(), 1u);
  // The unreadable values come back as null, or as an empty list for the repos, while the machine
  // and its sample row are still listed.
  EXPECT_TRUE(all[0]["sample"].is_null());
  EXPECT_TRUE(all[0]["specs"].is_null());
  EXPECT_EQ(all[0]["repos"], Json::array());
  Json samples = s.AdminOK("GET", "/admin/machines/" + id + "/samples");
  ASSERT_EQ(samples.size(), 1u);
  EXPECT_TRUE(samples[0]["sample"].is_null());
  EXPECT_EQ(HttpCall(s.Port(), "GET", "/", "", {}).status, 200);
}

TEST(Depth, DeepRealtimeFramesAreDroppedAndTheConnectionGoesOn) {
  Stand s;
  std::string err;
  auto c = WsClient::Connect(s.Port(), std::string("/realtime/v1/websocket?apikey=") + kKey, &err);
  ASSERT_TRUE(c) << err;
  const std::string deep = nested(20'000);
  // Here the deep value is the reference a reply would have to echo; in the join below it is the
  // payload. Neither frame can be decoded, so neither is answered.
  ASSERT_TRUE(
      c->Send(R"({"topic":"phoenix","event":"heartbeat","payload":{},"ref":)" + deep + "}"));
  ASSERT_TRUE(
      c->Send(R"({"topic":"realtime:x","event":"phx_join","payload":)" + deep + R"(,"ref":"1"})"));
  ASSERT_TRUE(c->Send(Json{
      {"topic", "phoenix"}, {"event", "heartbeat"}, {"payload", Json::object()}, {"ref", "2"}}));
  auto next = c->ReadJson();
  ASSERT_TRUE(next);
  // Replies come in order, so an answer to either deep frame, even an error, would have been read
  // before this one.
  EXPECT_EQ((*next)["ref"], "2");
}

// Both listening ports share one accept loop; each is tested here, the TLS one by what a
// client of its port sees.
class Accepting : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    // The parameter is true for TLS. The plain run leaves `dir_` empty, and TearDown() goes by
    // that.
    if (!GetParam()) return;
    dir_ = MakeTempDir();
    ASSERT_TRUE(MakeTestCert(dir_, "local", "IP:127.0.0.1"));
  }
  void TearDown() override {
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }
  void useTLS(Options& o) const {
    if (!GetParam()) return;
    o.tlsCert = dir_ + "/local.pem";
    o.tlsKey = dir_ + "/local.key";
  }
  base::Result<base::HTTPResponse> get(uint16_t port) const {
    base::HTTPClient client(std::chrono::seconds(20),
                            {.caFile = GetParam() ? dir_ + "/local.pem" : std::string()});
    base::HTTPRequest r;
    r.method = "GET";
    r.url = std::string(GetParam() ? "https" : "http") + "://127.0.0.1:" + std::to_string(port) +
            "/admin/settings";
    return client.Do(base::Context::Background(), r, 64 * 1024);
  }

  std::string dir_;
};

TEST_P(Accepting, AFailedAcceptPausesInsteadOfSpinning) {
  // The pause is long enough here that a second try within the test means no pause at all.
  std::atomic<int> faults{0};
  Stand s([&](Options& o) {
    useTLS(o);
    o.acceptRetry = std::chrono::hours(1);
    // Counts the call and then yields true, so every accept fails. `faults` is declared before the
    // Stand because the server's thread uses it until the Stand stops.
    o.acceptFault = [&] { return ++faults, true; };
  });
  RawClient client;
  ASSERT_TRUE(client.Connect(s.Port()));
  ASSERT_TRUE(waitFor([&] { return s.Get().AcceptFailures() >= 1; }));
  RawClient second;
  // The system completes the handshake for a listening socket by itself, so connecting works
  // although the server accepts nothing. It gives the accept loop a fresh reason to wake during
  // the pause.
  ASSERT_TRUE(second.Connect(s.Port()));
  // Very short beside the one-hour pause, yet long enough for a spinning loop to push both
  // counters well past 1.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(s.Get().AcceptFailures(), 1u);
  EXPECT_EQ(faults.load(), 1);
  // Stopping ends the pause.
  s.Stop();
}

TEST_P(Accepting, AcceptingResumesAfterThePause) {
  std::atomic<int> faults{0};
  std::vector<std::string> logged;
  std::mutex logLock;
  Stand s([&](Options& o) {
    useTLS(o);
    // Only the first accept fails. The retry pause keeps its default, so the test does not have to
    // wait an hour.
    o.acceptFault = [&] { return ++faults == 1; };
    o.log = [&](std::string_view line) {
      // The log callback can run on the server's thread while the test's thread owns the vector.
      std::lock_guard<std::mutex> hold(logLock);
      logged.emplace_back(line);
    };
  });
  // A bare connection, so that the failure is the accept's and not some later step's.
  RawClient first;
  ASSERT_TRUE(first.Connect(s.Port()));
  ASSERT_TRUE(waitFor([&] { return s.Get().AcceptFailures() >= 1; }));
  std::string got;
  EXPECT_TRUE(first.ReadToClose(got, std::chrono::seconds(10)));
  EXPECT_EQ(got, "");
  // A full request, over TLS in that variant, shows that the port serves again and not merely that
  // it accepts.
  auto r = get(s.Port());
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(s.Get().AcceptFailures(), 1u);
  // Joins the server's thread, so no line can still be added while the log is counted.
  s.Stop();
  std::lock_guard<std::mutex> hold(logLock);
  EXPECT_EQ(std::count_if(logged.begin(), logged.end(),
                          [](const std::string& l) {
                            // Searching backwards from position 0 can match only at the start,
                            // which makes this a prefix test.
                            return l.rfind("accepting a connection failed: ", 0) == 0;
                          }),
            1);
}

INSTANTIATE_TEST_SUITE_P(Connections, Accepting, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "TLS" : "Plain"; });

TEST(Connections, SlowOrSilentHeadersLoseTheConnection) {
  Stand s([](Options& o) { o.headerTimeout = std::chrono::milliseconds(200); });
  // One client says nothing at all; the other sends valid headers but never the blank line that
  // ends them.
  for (const std::string& sent : {std::string(), std::string("GET / HTTP/1.1\r\nHost: x\r\n")}) {
    SCOPED_TRACE(sent);
    RawClient c;
    ASSERT_TRUE(c.Connect(s.Port()));
    if (!sent.empty()) {
      ASSERT_TRUE(c.Write(sent));
    }
    std::string got;
    EXPECT_TRUE(c.ReadToClose(got, std::chrono::seconds(10)));
    // The connection is closed without any answer, not even an error status.
    EXPECT_EQ(got, "");
  }
  // A kept connection that goes quiet after its answer is closed the same way.
  RawClient kept;
  ASSERT_TRUE(kept.Connect(s.Port()));
  ASSERT_TRUE(kept.Write(
      "GET /admin/settings HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(s.Port()) + "\r\n\r\n"));
  std::string got;
  EXPECT_TRUE(kept.ReadToClose(got, std::chrono::seconds(10)));
  // ReadToClose() collects the answer and returns at the close, so one read covers both the reply
  // and the timeout after it.
  EXPECT_EQ(got.rfind("HTTP/1.1 200", 0), 0u) << got;
}

TEST(Realtime, AMemberThatDoesNotReadIsDroppedNotBuffered) {
  Stand s([](Options& o) { o.sendQueueLimit = 256 * 1024; });
  std::string err;
  const std::string target = std::string("/realtime/v1/websocket?apikey=") + kKey;
  auto slow = WsClient::Connect(s.Port(), target, &err);
  ASSERT_TRUE(slow) << err;
  ASSERT_TRUE(slow->Send(Json{{"topic", "realtime:room"},
                              {"event", "phx_join"},
                              {"payload", Json::object()},
                              {"ref", "1"}}));
  // Waiting for the join's reply makes sure the client is a member before the first broadcast;
  // otherwise `delivered` could be 0 at once and the loop would prove nothing.
  ASSERT_TRUE(slow->ReadJson());

  // The slow client's handlers do not run from here on, so it reads nothing.
  const Json payload = {{"blob", std::string(128 * 1024, 'x')}};
  // Starting at 1 lets the loop begin. The cap of 2000 rounds is about 250 MiB, so a server that
  // never drops the client fails the test instead of running on.
  int delivered = 1, sent = 0;
  for (; sent < 2000 && delivered > 0; ++sent) {
    Json r = s.AdminOK("POST", "/admin/broadcast",
                       {{"channel", "room"}, {"event", "e"}, {"payload", payload}});
    // An answer without the count gives -1, which ends the loop and fails the check for 0 below.
    delivered = r.value("delivered", -1);
  }
  EXPECT_EQ(delivered, 0) << "after " << sent << " broadcasts";
  EXPECT_TRUE(slow->WaitClosed(std::chrono::seconds(30)));

  // Others still join and hear the room.
  auto next = WsClient::Connect(s.Port(), target, &err);
  ASSERT_TRUE(next) << err;
  ASSERT_TRUE(next->Send(Json{{"topic", "realtime:room"},
                              {"event", "phx_join"},
                              {"payload", Json::object()},
                              {"ref", "1"}}));
  ASSERT_TRUE(next->ReadJson());
  // A count of exactly 1 shows that the new client is reached and the dropped one is no longer
  // counted. The route takes the channel as "room", while clients join "realtime:room".
  EXPECT_EQ(s.AdminOK("POST", "/admin/broadcast", {{"channel", "room"}, {"event", "e"}}),
            Json({{"delivered", 1}}));
}

}  // namespace
}  // namespace orvane::devserver::test
