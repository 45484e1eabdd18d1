// What the stand-in answers: the seven procedures, the dashboard's /admin/ routes and its page.
// Knows nothing of sockets; the server hands it each request and carries out the outcome.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "hub.h"
#include "json.h"
#include "records.h"

namespace orvane::devserver {

// The server's clock. A movable clock (for tests) stands still at the time it was made and
// moves only when POST /admin/clock moves it, so expiry can be reached exactly. Safe from any
// thread.
class Clock {
 public:
  explicit Clock(bool movable);
  Clock& operator=(const Clock& o) {
    movable_ = o.movable_;
    nowMs_ = o.nowMs_.load();
    return *this;
  }
  int64_t NowMs() const;
  bool Movable() const { return movable_; }
  void Advance(int64_t ms) { nowMs_ += ms; }

 private:
  bool movable_;
  std::atomic<int64_t> nowMs_;
};

struct Request {
  std::string method;
  std::string target;  // path and query as received
  std::string body;
  std::optional<std::string> apikey;
  std::optional<std::string> authorization;
  std::optional<std::string> contentType;
  bool loopback = true;  // the peer's address is a loopback address
};

struct Reply {
  int status = 200;
  std::string contentType = "application/json";
  std::string body;
};

struct Outcome {
  enum class Kind { Answer, Delay, Close };
  Kind kind = Kind::Answer;
  Reply reply;
  int64_t delayMs = 0;  // Delay: wait this long, then hand the request in again with faultDone
};

// The decoded value of `name` in the query part of `target` (empty when absent).
std::string QueryParam(std::string_view target, std::string_view name);
// "2024-05-01T12:00:00.123Z".
std::string FormatTime(int64_t unixMs);

class Backend {
 public:
  using Log = std::function<void(std::string_view)>;
  Backend(Records& records, Clock& clock, Hub& hub, std::string key, Log log);

  // Safe from several threads at once for the requests UsesRecords names, as long as the
  // records are; every other request must come from the thread that runs the hub.
  Outcome Handle(const Request& r, bool faultDone = false);
  // Serves the files of `dir` at /releases/<name>; empty serves none.
  void ServeReleases(std::string dir) { releases_ = std::move(dir); }
  // Larger files are not served: tests need some above the agent's 64 MiB bound.
  static constexpr size_t kMaxReleaseFile = size_t{128} << 20;
  // Whether answering `r` may wait for the records (and touches neither the hub nor the page).
  static bool UsesRecords(const Request& r);

 private:
  struct Fault {
    int count = 0;
    std::optional<int> status;
    std::string body;
    std::string contentType = "application/json";
    int64_t delayMs = 0;
    bool close = false;
  };

  Outcome rpc(const Request& r, std::string_view name, bool faultDone);
  Reply admin(const Request& r, std::string_view path);
  Reply realtimeBroadcast(const Request& r);
  bool keyOK(const Request& r) const;

  Reply pairStart(const Json& body);
  Reply pairPoll(const Json& body);
  Reply report(const Json& body);
  Reply reposReport(const Json& body);
  Reply sessionsReport(const Json& body);
  Reply commandsTake(const Json& body);
  Reply commandsFinish(const Json& body);
  Reply releaseLatest(const Json& body);

  Reply confirm(const Json& body);
  Reply machines();
  Reply samples(const std::string& id);
  Reply addCommand(const Json& body);
  Reply command(const std::string& id);
  Reply broadcast(const Json& body);
  Reply remove(const Json& body);
  Reply faults(const Json& body);
  Reply settings(const Json* body);
  Reply clock(const Json& body);
  Reply publish(const Json& body);
  Reply releaseFile(const Request& r, std::string_view name);

  // Confirms a user code typed by a person.
  base::Result<Confirmation> confirmCode(std::string_view typed, std::string_view name);
  int64_t setting(const char* name, int64_t fallback);

  Records& records_;
  Clock& clock_;
  Hub& hub_;
  std::string key_;
  Log log_;
  std::string releases_;
  std::mutex faultsLock_;
  std::map<std::string, std::deque<Fault>, std::less<>> faults_;
};

}  // namespace orvane::devserver
