// The stand-in's HTTP and WebSocket serving on 127.0.0.1, on one thread. Beast stays inside
// server.cpp.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"

namespace orvane::devserver {

struct Options {
  uint16_t port = 54321;  // 0: any free port
  std::string dataDir;    // holds "devserver.db"; created when missing
  // When set, a libpq connection string: the records live in that PostgreSQL database instead
  // of devserver.db, answered by the hosted project's functions.
  std::string postgres;
  // How many connections to that database; each call has one to itself.
  int postgresConnections = 4;
  std::string key;  // the publishable key every call must carry
  // A further name the server answers to besides 127.0.0.1, localhost and [::1] (a Host
  // header naming any other is refused); empty for none.
  std::string host;
  std::string releasesDir;     // served at /releases/<name> when set
  bool testClock = false;      // enables POST /admin/clock
  bool stopOnSignals = false;  // SIGINT and SIGTERM stop Run
  // PEM files; when given, the port speaks TLS only.
  std::string tlsCert;
  std::string tlsKey;
  std::function<void(std::string_view)> log;  // one line each, no newline
  // How long a connection may take to send a request's headers, idle time before them
  // included; a slow or silent client then loses the connection.
  std::chrono::milliseconds headerTimeout{10'000};
  // The pause after a failed accept (out of descriptors, say) before the next try.
  std::chrono::milliseconds acceptRetry{100};
  // Tests: when it answers true, an accepted connection is treated as a failed accept (as
  // when the process is out of descriptors).
  std::function<bool()> acceptFault;
  // A realtime member with more than this many bytes waiting to be sent is dropped.
  size_t sendQueueLimit = 4 * 1024 * 1024;
};

class Server {
 public:
  // Opens the data and binds the port; nothing is served until Run.
  static base::Result<std::unique_ptr<Server>> Start(Options o);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  uint16_t Port() const;
  // How many accepts have failed since the start. Safe from any thread.
  uint64_t AcceptFailures() const;
  std::string Address() const;  // "http://127.0.0.1:<port>", or https:// with TLS
  // Serves until Stop (or a signal, when asked for); returns once every connection is closed.
  void Run();
  // Safe from any thread.
  void Stop();

  struct Impl;  // opaque; public only so that server.cpp's connection types can name it

 private:
  explicit Server(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvane::devserver
