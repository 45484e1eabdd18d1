// The live channel client against the stand-in's realtime service over loopback: joins,
// broadcasts sent through the dashboard's side, dropped connections joined again, a refused
// key, an over-size message, and cancellation while it waits.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <random>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/signal.h"
#include "fixture_test.h"
#include "realtime/realtime.h"
#include "silent_test.h"

namespace orvane::integration {
namespace {

namespace json = base::json;

std::string freshChannel() {
  std::random_device rd;
  return "it-" + std::to_string(rd()) + std::to_string(rd());
}

// A client with its log and deliveries recorded; rejoin waits are recorded and skipped.
struct Live {
  std::shared_ptr<realtime::Client> client;
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> lines;
  std::vector<std::pair<std::string, std::string>> got;
  std::vector<realtime::Duration> waits;

  Live(const std::string& url, const std::string& key) {
    auto c = realtime::New(url, key);
    EXPECT_TRUE(c.ok());
    client = *c;
    client->Logf = [this](std::string_view l) {
      std::lock_guard lk(mu);
      lines.emplace_back(l);
      cv.notify_all();
    };
    client->seams.rejoinSleep = [this](const base::Context& ctx, realtime::Duration d) {
      std::lock_guard lk(mu);
      waits.push_back(d);
      return ctx.Err();
    };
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
  size_t Got() {
    std::lock_guard lk(mu);
    return got.size();
  }
};

class Realtime : public ::testing::Test {
 protected:
  void SetUp() override {
    auto b = FixtureBackend();
    ASSERT_TRUE(b.ok()) << b.error().Message();
    backend = *b;
    admin = std::make_unique<Admin>(backend.url);
  }
  // Broadcasts through the dashboard's side; how many members it reached.
  int64_t broadcast(const std::string& channel, const std::string& event,
                    const json::Value& payload) {
    auto r = admin->Post("/admin/broadcast",
                         {{"channel", channel}, {"event", event}, {"payload", payload}});
    EXPECT_EQ(r.status, 200) << r.body;
    return r.json.is_object() ? r.json.value("delivered", int64_t{-1}) : -1;
  }
  Backend backend;
  std::unique_ptr<Admin> admin;
};

TEST_F(Realtime, JoinsDeliversAndJoinsAgainAfterADropOrAnOverSizeMessage) {
  Live live(backend.url, backend.key);
  // Heartbeats go out quickly; the server's replies on "phoenix" are passed over.
  live.client->seams.heartbeatSleep = [](const base::Context& ctx, realtime::Duration) {
    return base::SleepFor(ctx, std::chrono::milliseconds(20));
  };
  const std::string channel = freshChannel();
  auto [ctx, cancel] = base::WithCancel(base::Context());
  ASSERT_FALSE(live.client->Listen(ctx, channel, live.Deliver()));

  EXPECT_EQ(broadcast(channel, "i", {{"c", 1}, {"m", "[[\"k\",\"a\"]]"}}), 1);
  EXPECT_EQ(broadcast(freshChannel(), "i", {{"c", 2}}), 0);
  ASSERT_TRUE(live.Wait([&] { return live.got.size() == 1; }));
  EXPECT_EQ(live.got[0].first, "i");
  EXPECT_EQ(json::Parse(live.got[0].second).value(),
            json::Value({{"c", 1}, {"m", "[[\"k\",\"a\"]]"}}));

  // Every connection gets phx_close and is closed; the client joins again.
  auto dropped = admin->Post("/admin/realtime/drop", json::Value::object());
  EXPECT_EQ(dropped.status, 200);
  ASSERT_TRUE(live.Wait([&] { return live.lines.size() == 2; }));
  EXPECT_EQ(live.lines[0],
            "realtime: connection lost (the server closed the channel); joining again");
  EXPECT_EQ(live.lines[1], "realtime: joined again");
  ASSERT_TRUE(Eventually([&] { return broadcast(channel, "i", {{"c", 3}}) == 1; }));
  ASSERT_TRUE(live.Wait([&] { return live.got.size() == 2; }));

  // A message above 65,536 bytes fails the read: lost, and joined again.
  EXPECT_EQ(broadcast(channel, "i", {{"big", std::string(70000, 'x')}}), 1);
  ASSERT_TRUE(live.Wait([&] { return live.lines.size() == 4; }));
  EXPECT_EQ(live.lines[2],
            "realtime: connection lost (message larger than 65536 bytes); joining again");
  EXPECT_EQ(live.lines[3], "realtime: joined again");
  ASSERT_TRUE(Eventually([&] { return broadcast(channel, "i", {{"c", 4}}) == 1; }));
  ASSERT_TRUE(live.Wait([&] { return live.got.size() == 3; }));
  EXPECT_EQ(live.got[2].second, R"({"c":4})");
  {
    std::lock_guard lk(live.mu);
    EXPECT_EQ(live.waits, (std::vector<realtime::Duration>{1s, 2s}));  // each lost within a minute
  }

  // Ending the context closes the connection: the server no longer has the member.
  cancel();
  live.client.reset();
  EXPECT_TRUE(Eventually([&] { return broadcast(channel, "i", {{"c", 5}}) == 0; }));
  EXPECT_EQ(live.lines.size(), 4u);
  EXPECT_EQ(live.got.size(), 3u);
}

TEST_F(Realtime, AWrongKeyIsRefused) {
  Live live(backend.url, "not-the-key");
  base::Error e = live.client->Listen(base::Context(), freshChannel(), live.Deliver());
  // The stand-in refuses the upgrade itself (401), before any channel is asked for.
  EXPECT_EQ(e.Message().rfind("realtime: connecting: ", 0), 0u) << e.Message();
}

TEST_F(Realtime, NothingListening) {
  int port;
  {
    SilentPort p;  // a port that was free a moment ago
    port = p.Port();
  }
  Live live("http://127.0.0.1:" + std::to_string(port), backend.key);
  base::Error e = live.client->Listen(base::Context(), "c", live.Deliver());
  EXPECT_EQ(e.Message().rfind("realtime: connecting: ", 0), 0u) << e.Message();
}

// Each wait ends promptly once the context ends; a hang here is a test time-out.
TEST_F(Realtime, CancellationEndsEveryWait) {
  SilentPort silent;
  ASSERT_NE(silent.Port(), 0);
  const std::string stalled = "http://127.0.0.1:" + std::to_string(silent.Port());

  // Opening the WebSocket: the server takes the connection and never answers the upgrade.
  {
    Live live(stalled, backend.key);
    auto [ctx, cancel] = base::WithCancel(base::Context());
    std::thread later([cancel = cancel] {
      std::this_thread::sleep_for(300ms);
      cancel();
    });
    base::Error e = live.client->Listen(ctx, "c", live.Deliver());
    later.join();
    EXPECT_EQ(e.Message(), "realtime: connecting: context canceled");
  }
  // The same stall ends at the join's 10-second deadline.
  {
    Live live(stalled, backend.key);
    base::Error e = live.client->Listen(base::Context(), "c", live.Deliver());
    EXPECT_EQ(e.Message(), "realtime: connecting: context deadline exceeded");
  }
  // Joined and idle: the pending read and the heartbeat wait.
  {
    Live live(backend.url, backend.key);
    auto [ctx, cancel] = base::WithCancel(base::Context());
    ASSERT_FALSE(live.client->Listen(ctx, freshChannel(), live.Deliver()));
    std::this_thread::sleep_for(200ms);
    cancel();
    live.client.reset();
    EXPECT_TRUE(live.lines.empty());
  }
  // Waiting to join again, on the real clock.
  {
    Live live(backend.url, backend.key);
    std::atomic<bool> waiting{false};
    live.client->seams.rejoinSleep = [&](const base::Context& c, realtime::Duration d) {
      waiting = true;
      return base::SleepFor(c, d + 1h);
    };
    auto [ctx, cancel] = base::WithCancel(base::Context());
    ASSERT_FALSE(live.client->Listen(ctx, freshChannel(), live.Deliver()));
    admin->Post("/admin/realtime/drop", json::Value::object());
    ASSERT_TRUE(Eventually([&] { return waiting.load(); }));
    cancel();
    live.client.reset();
    EXPECT_EQ(live.lines,
              std::vector<std::string>{
                  "realtime: connection lost (the server closed the channel); joining again"});
  }
}

}  // namespace
}  // namespace orvane::integration
