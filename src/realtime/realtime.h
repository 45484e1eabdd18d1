// The live channel: listens on one channel of the back end's realtime service (Phoenix
// protocol v1, JSON frames, over a WebSocket) and hands every broadcast to a callback. It only
// receives: after the join it sends nothing but heartbeats.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "base/signal.h"
#include "base/task_group.h"
#include "realtime/ws.h"
#include "remote/listener.h"

namespace orvane::realtime {

using namespace std::chrono_literals;
using Duration = std::chrono::nanoseconds;

inline constexpr size_t kMessageLimit = 65536;
inline constexpr Duration kJoinTimeout = 10s;
inline constexpr Duration kHeartbeatEvery = 25s;
inline constexpr Duration kHeartbeatWriteTimeout = 10s;
inline constexpr Duration kRejoinFirst = 1s;
inline constexpr Duration kRejoinMax = 15s;
inline constexpr Duration kLongConnection = 60s;  // lasted longer: the rejoin waits start afresh

class Client final : public remote::Listener {
 public:
  using Dialer = std::function<base::Result<std::unique_ptr<ws::Conn>>(const base::Context&,
                                                                       const std::string&, size_t)>;
  using Sleeper = std::function<base::Error(const base::Context&, Duration)>;

  // Optional; given whole lines without the date.
  std::function<void(std::string_view)> Logf;

  // Replaceable so tests can count waits and break connections on purpose.
  struct Seams {
    Dialer dial = ws::Dial;
    Sleeper rejoinSleep = base::SleepFor;
    Sleeper heartbeatSleep = base::SleepFor;
    std::function<std::chrono::steady_clock::time_point()> now = std::chrono::steady_clock::now;
  } seams;

  Client(std::string endpoint, std::string anonKey);
  // Ends every channel still served and waits for its tasks.
  ~Client() override;
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  base::Error Listen(const base::Context& ctx, const std::string& channel, Callback cb) override;
  // Drops each served connection and joins again at once; a channel waiting to join again stops
  // waiting. The waits after failed joins still grow as before.
  void Wake() override;

  const std::string& Endpoint() const { return endpoint; }

 private:
  base::Result<std::unique_ptr<ws::Conn>> join(const base::Context& ctx,
                                               const std::string& channel);
  base::Error serve(const base::Context& ctx, ws::Conn& conn, const std::string& channel,
                    const Callback& cb);
  void serving(const base::Context& ctx, std::unique_ptr<ws::Conn> conn, const std::string& channel,
               const Callback& cb, base::Signal& woken);
  void logf(std::string_view line);

  std::string endpoint;
  std::string anonKey;

  // One serving task per channel; the group's end is the client's.
  base::TaskGroup tasks_;
  std::mutex wakesMu_;
  std::vector<std::weak_ptr<base::Signal>> wakes_;  // a served channel's; expired when it ends
};

// The client for the back end at baseURL (http or https), or "unexpected scheme %q".
base::Result<std::shared_ptr<Client>> New(std::string_view baseURL, const std::string& anonKey);

}  // namespace orvane::realtime
