// A small HTTP and WebSocket client over loopback for the stand-in's tests. Every wait is
// bounded, so a server that does not answer fails a test instead of hanging it.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "json.h"

namespace orvane::devserver::test {

using namespace std::chrono_literals;

struct HttpResult {
  int status = 0;       // 0 when no answer came
  bool closed = false;  // the server closed the connection without answering
  std::string error;    // what went wrong when status is 0
  std::string contentType;
  std::string cacheControl;
  std::string securityPolicy;  // Content-Security-Policy
  std::string body;
  Json json() const { return Json::parse(body, nullptr, false); }
};

using Headers = std::vector<std::pair<std::string, std::string>>;

HttpResult HttpCall(uint16_t port, const std::string& method, const std::string& target,
                    const std::string& body, const Headers& headers,
                    std::chrono::milliseconds timeout = 10s);

// A fresh empty PostgreSQL database for one test, dropped at the end, in the cluster that
// ORVANE_TEST_POSTGRES names (a libpq connection string to a maintenance database).
class PgDatabase {
 public:
  // The cluster's connection string; empty when the tests were given none.
  static std::string Cluster();
  PgDatabase();
  ~PgDatabase();
  PgDatabase(const PgDatabase&) = delete;
  PgDatabase& operator=(const PgDatabase&) = delete;

  // Empty, with error() saying why, when the database could not be made.
  const std::string& conninfo() const { return conninfo_; }
  const std::string& error() const { return error_; }

 private:
  std::string name_, conninfo_, error_;
};

class WsClient {
 public:
  // Opens ws://127.0.0.1:<port><target>, with `headers` added to the upgrade request; nullptr
  // with `error` set on failure.
  static std::unique_ptr<WsClient> Connect(uint16_t port, const std::string& target,
                                           std::string* error, const Headers& headers = {});
  ~WsClient();

  bool Send(const std::string& text);
  bool Send(const Json& frame) { return Send(Dump(frame)); }
  bool SendBinary(const std::string& bytes);
  // The next message; absent when none came in time or the connection is closed.
  std::optional<std::string> Read(std::chrono::milliseconds timeout = 5s);
  std::optional<Json> ReadJson(std::chrono::milliseconds timeout = 5s);
  // Waits until the server closes the connection; true when it did within the time.
  bool WaitClosed(std::chrono::milliseconds timeout = 5s);
  bool Closed() const;
  // Whether the message Read gave last came as a binary one.
  bool LastBinary() const;

 private:
  struct Impl;
  bool write(const std::string& bytes, bool binary);
  explicit WsClient(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvane::devserver::test
