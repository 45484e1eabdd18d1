// A loopback HTTP/1.1 server for tests: it runs in the test process, on 127.0.0.1 and a free
// port, and answers each request through a handler that also picks how the answer misbehaves.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace orvane::test {

using HTTPHeaders = std::vector<std::pair<std::string, std::string>>;

struct HTTPServerRequest {
  std::string method;
  std::string target;   // path and query as sent
  HTTPHeaders headers;  // in the order received
  std::string body;
  // The first value of a header, by case-insensitive name; empty when absent.
  std::string Header(std::string_view name) const;
  bool HasHeader(std::string_view name) const;
};

enum class Behaviour {
  Answer,  // the whole answer at once
  Stall,   // nothing until EndStalls() (then the answer) or the server stops (then a close)
  Drip,    // the status and headers, then the body in dripChunk bytes every dripInterval
  Close,   // closes the connection without answering
  Cut,     // announces the whole body, sends its first cutAfter bytes, then closes
};

struct HTTPServerResponse {
  int status = 200;
  HTTPHeaders headers;  // Content-Length is added unless given
  std::string body;
  Behaviour behaviour = Behaviour::Answer;
  std::chrono::milliseconds dripInterval{20};
  size_t dripChunk = 1;
  size_t cutAfter = 0;
};

class HTTPServer {
 public:
  using Handler = std::function<HTTPServerResponse(const HTTPServerRequest&)>;

  // Starts listening at once; the handler runs on the connection's thread. A port of 0 takes a
  // free one; a fixed port is for programs whose back-end address is compiled in.
  explicit HTTPServer(Handler handler, int port = 0);
  ~HTTPServer();  // Stop()
  HTTPServer(const HTTPServer&) = delete;
  HTTPServer& operator=(const HTTPServer&) = delete;

  int Port() const { return port_; }
  // "http://127.0.0.1:<port>"
  std::string URL() const;

  // Lets every stalled answer, present and future, go out.
  void EndStalls();
  // Closes every connection and joins every thread; stalled and dripping answers end.
  void Stop();

  // The requests received so far, in order.
  std::vector<HTTPServerRequest> Requests() const;
  // The connections accepted so far.
  int Connections() const;

 private:
  void acceptLoop();
  void serve(std::intptr_t sock);
  bool waitOrStop(std::chrono::milliseconds d);  // false when the server stops

  Handler handler_;
  std::intptr_t listener_ = -1;
  int port_ = 0;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;
  bool stallsEnded_ = false;
  std::vector<HTTPServerRequest> requests_;
  int connections_ = 0;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

// A loopback port that nothing listens on (it was free a moment ago).
int UnusedPort();

}  // namespace orvane::test
