/*
 * Checks the live channel client against a scripted service and a fake clock, after table tests of
 * address building and frame coding. Rig builds a client and replaces its dialer, waits and clock;
 * fakeService hands out connections, answers joins as told and records what is written. A test
 * scripts the service, calls Listen, pushes frames or failures on the newest connection, then
 * waits for log lines, deliveries or recorded waits. Two mutexes are in play: a read may take
 * Rig's while holding the service's, so code holding Rig's must not ask for the service's. Seams
 * are set before Listen, since serving tasks call them.
 */
#include "realtime/realtime.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "base/json.h"
#include "base/signal.h"
#include "realtime/realtime_internal.h"

namespace orvane::realtime {
namespace {

// Pins how the socket address is derived: trailing slashes go, the scheme is matched in any case,
// and a query or fragment on the base is dropped while its path stays. The key is escaped as a
// form value, so a space turns into "+" and the two UTF-8 bytes of "é" into "%C3%A9".
TEST(RealtimeNew, Endpoint) {
  struct Case {
    std::string base, key, want;
  } cases[] = {
      {"http://127.0.0.1:54321", "k",
       "ws://127.0.0.1:54321/realtime/v1/websocket?apikey=k&vsn=1.0.0"},
      {"http://127.0.0.1:54321///", "k",
       "ws://127.0.0.1:54321/realtime/v1/websocket?apikey=k&vsn=1.0.0"},
      {"HTTPS://abc.supabase.co", "k",
       "wss://abc.supabase.co/realtime/v1/websocket?apikey=k&vsn=1.0.0"},
      {"https://h/base?x=1#f", "k", "wss://h/base/realtime/v1/websocket?apikey=k&vsn=1.0.0"},
      {"http://h", "a b/c+d&e=é",
       "ws://h/realtime/v1/websocket?apikey=a+b%2Fc%2Bd%26e%3D%C3%A9&vsn=1.0.0"},
  };
  for (const auto& c : cases) {
    auto got = New(c.base, c.key);
    ASSERT_TRUE(got.ok()) << c.base << ": " << got.error().Message();
    EXPECT_EQ((*got)->Endpoint(), c.want) << c.base;
  }
  for (auto [base, msg] : {std::pair{"ftp://h", "unexpected scheme \"ftp\""},
                           std::pair{"127.0.0.1:54321", "unexpected scheme \"\""},
                           std::pair{"", "unexpected scheme \"\""}}) {
    auto got = New(base, "k");
    ASSERT_FALSE(got.ok()) << base;
    EXPECT_EQ(got.error().Message(), msg);
  }
}

TEST(RealtimeFrame, Encode) {
  EXPECT_EQ(encodeFrame({"phoenix", "heartbeat", "{}", "2", std::nullopt}),
            R"({"topic":"phoenix","event":"heartbeat","payload":{},"ref":"2"})");
  // An absent ref still has its key with null, while an absent join_ref, as in the case above,
  // leaves no key at all.
  EXPECT_EQ(encodeFrame({"realtime:c", "x", "", std::nullopt, "1"}),
            R"({"topic":"realtime:c","event":"x","payload":null,"ref":null,"join_ref":"1"})");
}

// The wanted payloads keep their inner spaces and escapes, which shows that the payload is cut out
// of the text and not parsed and written again. Only the decoded topic has its lone surrogate
// replaced, by U+FFFD (EF BF BD).
TEST(RealtimeFrame, Decode) {
  struct Case {
    std::string text;
    bool ok;
    message want;
  } cases[] = {
      {R"({"topic":"t","event":"e","payload":{"a": [1, 2]},"ref":"5","join_ref":"1"})",
       true,
       {"t", "e", R"({"a": [1, 2]})", "5", "1"}},
      {R"({"event":"e","ref":null,"join_ref":null,"other":3})",
       true,
       {"", "e", "", std::nullopt, std::nullopt}},
      {R"({"topic":"a","topic":"b","payload":"x"})",
       true,
       {"b", "", "\"x\"", std::nullopt, std::nullopt}},
      {R"({"topic":null,"event":"e"})", true, {"", "e", "", std::nullopt, std::nullopt}},
      // Half of an emoji, as JSON.stringify writes it: read, and the payload kept as sent.
      {R"({"topic":"t\ud800","event":"b","payload":{"m":"[[\"t\",\"\udc00\"]]"}})",
       true,
       {"t\xEF\xBF\xBD", "b", R"({"m":"[[\"t\",\"\udc00\"]]"})", std::nullopt, std::nullopt}},
      {R"({"topic":5,"event":"e"})", false, {}},
      {R"({"topic":"t","ref":2})", false, {}},
      {R"({"topic":"t","join_ref":{}})", false, {}},
      {R"([1,2])", false, {}},
      {R"({"topic":"t")", false, {}},
      {"", false, {}},
  };
  for (const auto& c : cases) {
    message got;
    base::Error e = decodeFrame(c.text, got);
    // An empty Error means success, so !e is true for a frame that was read.
    EXPECT_EQ(!e, c.ok) << c.text << ": " << e.Message();
    if (!c.ok) {
      // Just the prefix is compared; what follows it is the parser's own wording. The contents of
      // got after a failure are left unchecked.
      EXPECT_EQ(e.Message().rfind("unreadable frame: ", 0), 0u) << e.Message();
      continue;
    }
    EXPECT_EQ(got, c.want) << c.text;
  }
}

// A scripted realtime service: connections are fakes that answer the join as told and then
// deliver whatever the test pushes.
class fakeService {
 public:
  // One scripted connection. Reads take from inbox in order, and its state is guarded by the
  // service's mutex, so a test can change the script and inspect connections under one lock.
  struct FakeConn : ws::Conn {
    fakeService* svc;
    // Under svc->mu; each frame with the time the clock moves on when it is read.
    std::deque<std::pair<base::Result<std::string>, Duration>> inbox;
    // Set by Close() alone, not by destruction, so finding it true proves that the client closed
    // the connection itself.
    bool closed = false;

    base::Result<std::string> Read(const base::Context& ctx) override {
      std::unique_lock lk(svc->mu);
      if (!base::WaitFor(ctx, lk, svc->cv, [&] { return closed || !inbox.empty(); }))
        return ctx.Err();
      // Tested before the inbox: once closed, frames still queued are never delivered, as on a
      // real closed socket.
      if (closed) return base::Error("use of closed network connection");
      auto [r, later] = std::move(inbox.front());
      inbox.pop_front();
      // The clock moves before the frame is returned, so a client asking for the time after this
      // read already sees the later one. This takes Rig's mutex while svc->mu is held, which fixes
      // the lock order.
      if (later > Duration::zero()) svc->advance(later);
      return r;
    }
    base::Error Write(const base::Context&, const std::string& text) override {
      std::unique_lock lk(svc->mu);
      if (closed) return base::Error("use of closed network connection");
      message m;
      // A failing heartbeat returns before it is recorded, so the count of written frames does not
      // include it.
      if (svc->failHeartbeats && !decodeFrame(text, m) && m.Event == "heartbeat") {
        return base::Error("broken pipe");
      }
      svc->written.push_back(text);
      // Waking waiters before the reply is queued is harmless: they need svc->mu, which is held
      // until this method returns, so they see the write and the reply together.
      svc->cv.notify_all();
      // Decoded again because the check above skips decoding unless failHeartbeats is set. The
      // reply echoes the join's topic, ref and join_ref, and goes behind the beforeReply frames so
      // that the client must pass over those first.
      if (!decodeFrame(text, m) && m.Event == "phx_join") {
        for (const auto& f : svc->beforeReply) inbox.push_back({f, {}});
        if (!svc->silentJoin) {
          inbox.push_back(
              {encodeFrame({m.Topic, "phx_reply", svc->replyPayload, m.Ref, m.JoinRef}), {}});
        }
      }
      return {};
    }
    void Close() override {
      std::lock_guard lk(svc->mu);
      closed = true;
      svc->cv.notify_all();
    }
  };

  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> written;
  std::vector<std::string> beforeReply;
  std::string replyPayload = R"({"status":"ok","response":{}})";
  // Leaves a join unanswered, so that a test can push its own frame or cancel while the client
  // waits.
  bool silentJoin = false;
  bool failHeartbeats = false;
  int dials = 0;
  int failDials = 0;  // the next this many dials fail
  // Shared with the handles given to the client, so a connection can be inspected after the client
  // has destroyed its own. The newest is last.
  std::vector<std::shared_ptr<FakeConn>> conns;
  std::function<void(Duration)> advance;  // moves the client's clock

  Client::Dialer dialer() {
    return [this](const base::Context& ctx, const std::string& url,
                  size_t limit) -> base::Result<std::unique_ptr<ws::Conn>> {
      EXPECT_EQ(limit, 65536u);
      EXPECT_EQ(url, "ws://h/realtime/v1/websocket?apikey=key&vsn=1.0.0");
      // A dial under an ended context fails before it is counted, so dials holds real attempts,
      // failed ones included.
      if (ctx.Done()) return ctx.Err();
      std::lock_guard lk(mu);
      dials++;
      cv.notify_all();
      if (failDials > 0) {
        failDials--;
        return base::Error("connection refused");
      }
      auto c = std::make_shared<FakeConn>();
      c->svc = this;
      conns.push_back(c);
      // The client wants sole ownership through a unique_ptr, while the test keeps the connection
      // too; this handle forwards each call to the shared one.
      struct Handle : ws::Conn {
        std::shared_ptr<FakeConn> c;
        base::Result<std::string> Read(const base::Context& x) override { return c->Read(x); }
        base::Error Write(const base::Context& x, const std::string& t) override {
          return c->Write(x, t);
        }
        void Close() override { c->Close(); }
      };
      auto h = std::make_unique<Handle>();
      h->c = c;
      return std::unique_ptr<ws::Conn>(std::move(h));
    };
  }

  // Delivers a frame (or a read failure) on the newest connection, the client's clock moving
  // on by `later` as it is read.
  void Push(base::Result<std::string> frame, Duration later = {}) {
    std::lock_guard lk(mu);
    conns.back()->inbox.push_back({std::move(frame), later});
    cv.notify_all();
  }
  // The predicate runs with mu held and so must not lock it again. False means that 60 seconds
  // passed without it turning true.
  bool WaitFor(const std::function<bool()>& pred) {
    std::unique_lock lk(mu);
    return cv.wait_for(lk, std::chrono::seconds(60), pred);
  }
};

// A client on the fake service with a fake clock: rejoin waits advance the clock and return.
struct Rig {
  fakeService svc;
  // The mutex and vectors declared below are destroyed before this member, and the client's tasks
  // write to them. A test that got a channel served therefore resets the client before it ends,
  // which waits for those tasks.
  std::shared_ptr<Client> client;
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> lines;
  std::vector<std::pair<std::string, std::string>> got;
  std::vector<Duration> waits;
  // The client's clock, starting at the epoch. It moves by rejoin waits and by Push's `later`,
  // never by real time, so connection lengths are exact.
  std::chrono::steady_clock::time_point now{};

  Rig() {
    client = New("http://h", "key").value();
    client->Logf = [this](std::string_view l) {
      std::lock_guard lk(mu);
      lines.emplace_back(l);
      cv.notify_all();
    };
    client->seams.dial = svc.dialer();
    // Waits on a signal that is never raised, so it returns when the context ends and no heartbeat
    // mixes with the frames a test counts.
    client->seams.heartbeatSleep = [](const base::Context& c, Duration) {
      base::Signal never;
      (void)never.Wait(c);
      return c.Err();
    };
    // Returns at once, but the clock moves on as if the wait had taken place. The recorded
    // durations let a test check the doubling without spending the time.
    client->seams.rejoinSleep = [this](const base::Context& c, Duration d) {
      std::lock_guard lk(mu);
      waits.push_back(d);
      now += d;
      return c.Err();
    };
    client->seams.now = [this] {
      std::lock_guard lk(mu);
      return now;
    };
    svc.advance = [this](Duration d) { Advance(d); };
  }
  remote::Listener::Callback Deliver() {
    return [this](const std::string& e, const std::string& p) {
      std::lock_guard lk(mu);
      got.emplace_back(e, p);
      cv.notify_all();
    };
  }
  bool Wait(const std::function<bool()>& pred) {
    std::unique_lock lk(mu);
    return cv.wait_for(lk, std::chrono::seconds(60), pred);
  }
  void Advance(Duration d) {
    std::lock_guard lk(mu);
    now += d;
  }
};

TEST(RealtimeClient, JoinsPassingOverEarlyFramesAndDelivers) {
  Rig r;
  // Neither may pass for the join's answer: the first has the right topic and event but ref "7"
  // instead of "1", the second has ref "1" but another topic and event. Taking the first would
  // fail the join, as its status is "error".
  r.svc.beforeReply = {
      R"({"topic":"realtime:c","event":"phx_reply","payload":{"status":"error"},"ref":"7"})",
      R"({"topic":"phoenix","event":"presence_state","payload":{},"ref":"1"})"};
  auto [ctx, cancel] = base::WithCancel(base::Context());
  ASSERT_FALSE(r.client->Listen(ctx, "c", r.Deliver()));
  {
    std::lock_guard lk(r.svc.mu);
    ASSERT_EQ(r.svc.written.size(), 1u);
    EXPECT_EQ(
        r.svc.written[0],
        R"({"topic":"realtime:c","event":"phx_join","payload":{"access_token":"key","config":{"broadcast":{"ack":false,"self":false},"postgres_changes":[],"presence":{"key":""},"private":false}},"ref":"1","join_ref":"1"})");
  }
  // Of these eight, the first and last are delivered. The six between have another topic, an empty
  // or non-text event name, an unreadable payload, or are no broadcasts. As frames are read in
  // order, "stop" arriving second proves that those six were passed over without losing the
  // connection.
  for (
      const char* f : {
          R"({"topic":"realtime:c","event":"broadcast","payload":{"type":"broadcast","event":"i","payload":{"c":1}},"ref":null})",
          R"({"topic":"realtime:other","event":"broadcast","payload":{"event":"i","payload":1},"ref":null})",
          R"({"topic":"realtime:c","event":"broadcast","payload":{"event":"","payload":2},"ref":null})",
          R"({"topic":"realtime:c","event":"broadcast","payload":{"event":3,"payload":3},"ref":null})",
          R"({"topic":"realtime:c","event":"broadcast","payload":"nope","ref":null})",
          R"({"topic":"realtime:c","event":"presence_diff","payload":{},"ref":null})",
          R"({"topic":"phoenix","event":"phx_reply","payload":{"status":"ok"},"ref":"2"})",
          R"({"topic":"realtime:c","event":"broadcast","payload":{"event":"stop"},"ref":null})",
      }) {
    r.svc.Push(std::string(f));
  }
  ASSERT_TRUE(r.Wait([&] { return r.got.size() == 2; }));
  EXPECT_EQ(r.got[0], (std::pair<std::string, std::string>{"i", R"({"c":1})"}));
  EXPECT_EQ(r.got[1], (std::pair<std::string, std::string>{"stop", ""}));
  cancel();
  r.client.reset();  // waits for the serving task
  // Once the client is gone no task writes to these, so they are read without the lock. A
  // cancelled channel logs nothing: it is not a lost connection.
  EXPECT_TRUE(r.lines.empty());
  EXPECT_EQ(r.svc.dials, 1);
}

// A failed first join goes back to the caller of Listen and is not tried again, hence the single
// dial in each case. A payload without a readable status leaves the parentheses empty. In the last
// case the dial itself fails, so conns is empty and there is nothing to check for closing.
TEST(RealtimeClient, FirstJoinFailures) {
  struct Case {
    std::string reply;
    int failDials;
    std::string want;
  } cases[] = {
      {R"({"status":"error","response":{"reason":"Invalid API key"}})", 0,
       "realtime: the server refused the channel (error)"},
      {R"("not an object")", 0, "realtime: the server refused the channel ()"},
      {R"({"response":{}})", 0, "realtime: the server refused the channel ()"},
      {"", 1, "realtime: connecting: connection refused"},
  };
  for (const auto& c : cases) {
    Rig r;
    r.svc.replyPayload = c.reply;
    r.svc.failDials = c.failDials;
    base::Error e = r.client->Listen(base::Context(), "c", r.Deliver());
    EXPECT_EQ(e.Message(), c.want);
    r.client.reset();
    EXPECT_EQ(r.svc.dials, 1);
    for (auto& conn : r.svc.conns) EXPECT_TRUE(conn->closed);
  }
  // A broken read or an unreadable frame during the join.
  for (auto [frame, want] : {std::pair<base::Result<std::string>, std::string>{
                                 base::Error("EOF"), "realtime: joining: EOF"},
                             {std::string("{"), "realtime: joining: unreadable frame: "}}) {
    Rig r;
    r.svc.silentJoin = true;
    auto [ctx, cancel] = base::WithCancel(base::Context());
    // Listen blocks until the join is answered, so the frame has to come from another thread. It
    // waits for the join to be written first, because Push needs an existing connection.
    std::thread pusher([&, frame = frame] {
      r.svc.WaitFor([&] { return !r.svc.written.empty(); });
      r.svc.Push(frame);
    });
    base::Error e = r.client->Listen(ctx, "c", r.Deliver());
    pusher.join();
    EXPECT_EQ(e.Message().rfind(want, 0), 0u) << e.Message();
  }
}

TEST(RealtimeClient, RejoinWaitsDoubleAndStartAfreshAfterALongConnection) {
  Rig r;
  auto [ctx, cancel] = base::WithCancel(base::Context());
  ASSERT_FALSE(r.client->Listen(ctx, "c", r.Deliver()));

  // Lost at once; four joins fail, the fifth works.
  {
    std::lock_guard lk(r.svc.mu);
    r.svc.failDials = 4;
  }
  r.svc.Push(std::string(R"({"topic":"realtime:c","event":"phx_close","payload":{},"ref":"1"})"));
  ASSERT_TRUE(r.Wait([&] { return r.lines.size() == 2; }));
  EXPECT_EQ(r.lines[0], "realtime: connection lost (the server closed the channel); joining again");
  EXPECT_EQ(r.lines[1], "realtime: joined again");
  // The loss costs the 1s wait; the four failed joins that follow lead to 2, 4, 8 and then 15
  // seconds, 16 being cut to the 15 second maximum. Failed rejoins log nothing, so there are just
  // two lines after five attempts.
  EXPECT_EQ(r.waits, (std::vector<Duration>{1s, 2s, 4s, 8s, 15s}));

  // This one breaks after 61 seconds: the wait starts at 1 second again.
  r.svc.Push(base::Error("connection reset by peer"), 61s);
  ASSERT_TRUE(r.Wait([&] { return r.lines.size() == 4; }));
  EXPECT_EQ(r.lines[2], "realtime: connection lost (connection reset by peer); joining again");
  EXPECT_EQ(r.waits.size(), 6u);
  EXPECT_EQ(r.waits.back(), 1s);

  // Lost again within a minute: the doubled wait; phx_error counts as a close.
  r.svc.Push(std::string(R"({"topic":"realtime:c","event":"phx_error","payload":{},"ref":null})"));
  ASSERT_TRUE(r.Wait([&] { return r.lines.size() == 6; }));
  EXPECT_EQ(r.waits.back(), 2s);

  // An unreadable frame loses the connection too.
  r.svc.Push(std::string("not json"));
  ASSERT_TRUE(r.Wait([&] { return r.lines.size() == 8; }));
  EXPECT_EQ(r.lines[6].rfind("realtime: connection lost (unreadable frame: ", 0), 0u) << r.lines[6];
  EXPECT_EQ(r.waits.back(), 4s);

  cancel();
  r.client.reset();
  EXPECT_EQ(r.lines.size(), 8u);
  for (auto& conn : r.svc.conns) EXPECT_TRUE(conn->closed);
}

TEST(RealtimeClient, AWakeJoinsAgainAtOnceAndKeepsTheRejoinWaits) {
  Rig r;
  // Rejoin waits are recorded and then last until something ends them.
  r.client->seams.rejoinSleep = [&](const base::Context& c, Duration d) {
    {
      std::lock_guard lk(r.mu);
      r.waits.push_back(d);
      r.cv.notify_all();
    }
    base::Signal never;
    (void)never.Wait(c);
    return c.Err();
  };
  auto dials = [&] {
    std::lock_guard lk(r.svc.mu);
    return r.svc.dials;
  };
  auto [ctx, cancel] = base::WithCancel(base::Context());
  ASSERT_FALSE(r.client->Listen(ctx, "c", r.Deliver()));

  // A connection that looks alive is dropped and joined again without a wait.
  r.client->Wake();
  ASSERT_TRUE(r.Wait([&] { return r.lines.size() == 2; }));
  EXPECT_EQ(r.lines[0], "realtime: the PC woke or its network came back; joining again");
  EXPECT_EQ(r.lines[1], "realtime: joined again");
  // The wake skipped the wait but still used up the 1s step, which is why the next loss below
  // waits 2s.
  EXPECT_TRUE(r.waits.empty());
  ASSERT_TRUE(r.svc.WaitFor([&] { return r.svc.conns.size() == 2 && r.svc.conns[0]->closed; }));
  EXPECT_EQ(dials(), 2);
  r.svc.Push(std::string(
      R"({"topic":"realtime:c","event":"broadcast","payload":{"event":"i","payload":1},"ref":null})"));
  ASSERT_TRUE(r.Wait([&] { return r.got.size() == 1; }));

  // Lost while the network is down: a wake ends the wait, and the failed join that follows
  // waits twice as long, as it would have. (The join after the first wake counted, as a join
  // after a short connection does.)
  {
    std::lock_guard lk(r.svc.mu);
    r.svc.failDials = 1;
  }
  r.svc.Push(base::Error("EOF"));
  ASSERT_TRUE(r.Wait([&] { return r.waits.size() == 1; }));
  r.client->Wake();
  ASSERT_TRUE(r.Wait([&] { return r.waits.size() == 2; }));
  {
    std::lock_guard lk(r.mu);
    // 2s follows the EOF; the wake ends it, the third dial fails, and the next wait is 4s. Without
    // the wake the waits would be the same.
    EXPECT_EQ(r.waits, (std::vector<Duration>{2s, 4s}));
  }
  EXPECT_EQ(dials(), 3);
  r.client->Wake();
  ASSERT_TRUE(r.Wait([&] { return r.lines.size() == 4; }));
  EXPECT_EQ(r.lines[2], "realtime: connection lost (EOF); joining again");
  EXPECT_EQ(r.lines[3], "realtime: joined again");
  EXPECT_EQ(dials(), 4);
  cancel();
  r.client.reset();
  // The failed dial and the wakes during a wait added no lines: each loss gives one line and each
  // successful rejoin one more.
  EXPECT_EQ(r.lines.size(), 4u);
}

TEST(RealtimeClient, HeartbeatsAndAFailedHeartbeat) {
  Rig r;
  // Each heartbeat wait ends once the test allows one more beat.
  std::mutex m;
  std::condition_variable cv;
  int beats = 0, allowed = 3;
  r.client->seams.heartbeatSleep = [&](const base::Context& c, Duration d) {
    EXPECT_EQ(d, 25s);
    std::unique_lock lk(m);
    // beats counts over all connections, not per connection, so a new connection's first beat also
    // waits until the test raises `allowed`.
    if (!base::WaitFor(c, lk, cv, [&] { return beats < allowed; })) return c.Err();
    beats++;
    return base::Error();
  };
  auto allow = [&](int n) {
    std::lock_guard lk(m);
    allowed = n;
    cv.notify_all();
  };
  auto beat = [](int ref) {
    return R"({"topic":"phoenix","event":"heartbeat","payload":{},"ref":")" + std::to_string(ref) +
           R"("})";
  };
  auto [ctx, cancel] = base::WithCancel(base::Context());
  ASSERT_FALSE(r.client->Listen(ctx, "c", r.Deliver()));
  // The join and three beats, with refs "2" to "4"; ref "1" was the join's.
  ASSERT_TRUE(r.svc.WaitFor([&] { return r.svc.written.size() == 4; }));
  {
    std::lock_guard lk(r.svc.mu);
    EXPECT_EQ(r.svc.written[1], beat(2));
    EXPECT_EQ(r.svc.written[3], beat(4));
    // Set while the heartbeat task is held back at three beats, so the fourth is sure to meet it.
    r.svc.failHeartbeats = true;
  }
  // The failed write ends the connection; the new one numbers from "2" again.
  allow(4);
  ASSERT_TRUE(r.Wait([&] { return r.lines.size() == 2; }));
  EXPECT_EQ(r.lines[0], "realtime: connection lost (broken pipe); joining again");
  {
    std::lock_guard lk(r.svc.mu);
    // The new connection cannot beat yet, as beats and allowed are both 4, so the switch is back
    // before the next heartbeat is written.
    r.svc.failHeartbeats = false;
  }
  allow(5);
  ASSERT_TRUE(r.svc.WaitFor([&] { return r.svc.written.size() == 6; }));
  {
    std::lock_guard lk(r.svc.mu);
    EXPECT_NE(r.svc.written[4].find(R"("event":"phx_join")"), std::string::npos)
        << r.svc.written[4];
    // The failed beat was not recorded, so index 4 is the second join and index 5 the new
    // connection's first heartbeat.
    EXPECT_EQ(r.svc.written[5], beat(2));
  }
  cancel();
  r.client.reset();
}

// The heartbeat falls due while a delivery runs, and the delivery waits for it: it must be
// written from beside the reading, not after it.
TEST(RealtimeClient, ASlowDeliveryHoldsBackNoHeartbeat) {
  Rig r;
  base::Signal delivering;
  std::atomic<int> sleeps{0};
  r.client->seams.heartbeatSleep = [&](const base::Context& c, Duration) {
    // The first wait ends when the delivery begins, which makes the heartbeat due in the middle of
    // it. Later waits last until the connection ends.
    if (sleeps++ == 0) return delivering.Wait(c) ? base::Error() : c.Err();
    base::Signal never;
    (void)never.Wait(c);
    return c.Err();
  };
  auto beatWritten = [&] {
    // Reads written without locking, so it has to run as a predicate of svc.WaitFor, which holds
    // the mutex.
    return std::any_of(r.svc.written.begin(), r.svc.written.end(), [](const std::string& w) {
      return w.find(R"("event":"heartbeat")") != std::string::npos;
    });
  };
  std::atomic<bool> sawBeat{false};
  auto deliver = r.Deliver();
  auto [ctx, cancel] = base::WithCancel(base::Context());
  ASSERT_FALSE(r.client->Listen(ctx, "c", [&](const std::string& e, const std::string& p) {
    delivering.Raise();
    // Blocks the reading side until the heartbeat is written. A client that wrote heartbeats
    // between reads would leave this waiting for 60 seconds and then false. It is stored before
    // the delivery is recorded, so it is final once got has an entry.
    sawBeat = r.svc.WaitFor(beatWritten);
    deliver(e, p);
  }));
  r.svc.Push(std::string(
      R"({"topic":"realtime:c","event":"broadcast","payload":{"event":"i","payload":1},"ref":null})"));
  ASSERT_TRUE(r.Wait([&] { return r.got.size() == 1; }));
  EXPECT_TRUE(sawBeat);
  cancel();
  r.client.reset();
}

TEST(RealtimeClient, CancellationDuringTheRejoinWait) {
  Rig r;
  auto [ctx, cancel] = base::WithCancel(base::Context());
  std::atomic<bool> waiting{false};
  r.client->seams.rejoinSleep = [&](const base::Context& c, Duration d) {
    waiting = true;
    {
      // waiting is set before this lock is taken. The waiter tests it under the same mutex, so the
      // notification cannot fall between its test and its sleep.
      std::lock_guard lk(r.mu);
      r.cv.notify_all();
    }
    // An hour and a second for the first wait, so in practice the cancellation is what ends it.
    return base::SleepFor(c, d + 1h);
  };
  ASSERT_FALSE(r.client->Listen(ctx, "c", r.Deliver()));
  r.svc.Push(base::Error("EOF"));
  ASSERT_TRUE(r.Wait([&] { return waiting.load(); }));
  cancel();
  r.client.reset();
  EXPECT_EQ(r.lines, std::vector<std::string>{"realtime: connection lost (EOF); joining again"});
  // The cancelled wait is not followed by another join.
  EXPECT_EQ(r.svc.dials, 1);
}

TEST(RealtimeClient, CancellationDuringTheJoin) {
  Rig r;
  r.svc.silentJoin = true;
  auto [ctx, cancel] = base::WithCancel(base::Context());
  std::thread canceller([&, cancel = cancel] {
    // Cancelling after the join is written makes sure that the wait for the reply is interrupted,
    // not the dial.
    r.svc.WaitFor([&] { return !r.svc.written.empty(); });
    cancel();
  });
  base::Error e = r.client->Listen(ctx, "c", r.Deliver());
  canceller.join();
  EXPECT_EQ(e.Message(), "realtime: joining: context canceled");
}

TEST(RealtimeClient, TheClientGoingEndsItsChannels) {
  Rig r;
  // Neither context is ever cancelled, so the client's destruction alone has to end both serving
  // tasks. If it did not, the reset below would hang.
  ASSERT_FALSE(r.client->Listen(base::Context(), "a", r.Deliver()));
  ASSERT_FALSE(r.client->Listen(base::Context(), "b", r.Deliver()));
  r.client.reset();
  EXPECT_TRUE(r.lines.empty());
  for (auto& conn : r.svc.conns) EXPECT_TRUE(conn->closed);
}

}  // namespace
}  // namespace orvane::realtime
