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
  Error readErr;           // the status arrived but reading the body failed
};

// Checks that an address can be requested: http or https, a host, a valid port.
Error CheckURL(std::string_view url);

class HTTPClient {
 public:
  // `timeout` bounds each whole request: connecting, sending and reading the answer.
  explicit HTTPClient(std::chrono::milliseconds timeout);
  ~HTTPClient();
  HTTPClient(const HTTPClient&) = delete;
  HTTPClient& operator=(const HTTPClient&) = delete;

  // Sends the request. Transport failures, the time-out (kind DeadlineExceeded) and ctx's end
  // (its Err(), within 100 ms) are errors that say what failed. Any status code is a response.
  // Safe to call from several threads at once. TLS certificates are always verified.
  Result<HTTPResponse> Do(const Context& ctx, const HTTPRequest& req, size_t maxBody);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvane::base
