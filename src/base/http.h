// A small HTTP client: one request at a time per call, whole-request time-out, cancellation.
// libcurl's multi interface on Linux, WinHTTP in asynchronous mode on Windows.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/result.h"

namespace orvane::base {

struct HTTPRequest {
  std::string method = "POST";
  std::string url;  // http:// or https://
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

struct HTTPResponse {
  int status = 0;
  std::string body;        // at most the bound given to Do
  bool truncated = false;  // the answer was longer than the bound; the rest was not read
  // The status arrived but the body did not come whole: a broken connection, the time-out
  // (kind DeadlineExceeded) or ctx's end (its Err()). `body` holds what did arrive.
  Error readErr;
};

// Checks that an address can be requested: http or https, a host, a valid port, no user info,
// no spaces or control characters.
Error CheckURL(std::string_view url);

// For tests and benchmarks only: nothing in the program's settings leads here.
struct HTTPClientTestOptions {
  // PEM certificates trusted instead of the system's (libcurl; WinHTTP refuses every request).
  std::string caFile;
  // Each connection makes a full TLS handshake, to measure what resumption saves (libcurl).
  bool noTLSResumption = false;
};

class HTTPClient {
 public:
  // `timeout` bounds each whole request: connecting, sending and reading the answer; zero
  // means no bound.
  explicit HTTPClient(std::chrono::milliseconds timeout);
  HTTPClient(std::chrono::milliseconds timeout, const HTTPClientTestOptions& test);
  ~HTTPClient();
  HTTPClient(const HTTPClient&) = delete;
  HTTPClient& operator=(const HTTPClient&) = delete;

  // Sends the request. Failures before the status arrives are errors of the form
  // `Post "<url>": <cause>`; the cause is the time-out (kind DeadlineExceeded), ctx's end (its
  // Err(), within 100 ms) or what failed ("connecting to <host> port <n>: connection refused").
  // Any status code is a response; redirects are not followed. Only the headers given are
  // sent, besides Host, Content-Length and Connection. Header names or values that would break
  // the request's framing (CR, LF, NUL) are refused. Safe to call from several threads at once;
  // each call opens a connection of its own and closes it at the end, so a request is never sent
  // twice over a kept connection that died. TLS certificates are always verified; TLS sessions
  // are resumed across those connections, so that a fresh one stays cheap.
  Result<HTTPResponse> Do(const Context& ctx, const HTTPRequest& req, size_t maxBody);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvane::base
