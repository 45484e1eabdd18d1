#include "base/testing/httpserver.h"

#include <algorithm>
#include <cstdlib>

#include "base/testing/httpserver_sock.h"

namespace orvane::test {

namespace {

constexpr size_t kMaxHead = 64 * 1024;

bool equalFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lo = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lo(a[i]) != lo(b[i])) return false;
  }
  return true;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

const char* reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 204:
      return "No Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    default:
      return "Status";
  }
}

// Parses the head (request line and headers, without the blank line).
bool parseHead(std::string_view head, HTTPServerRequest* r) {
  size_t eol = head.find("\r\n");
  std::string_view line = head.substr(0, eol);
  size_t sp1 = line.find(' ');
  size_t sp2 = line.rfind(' ');
  // The first and last spaces enclose the target: in "GET /a HTTP/1.1" they are at 3 and 6, so it
  // is the 2 characters from 4, "/a". A line with one space or none is refused.
  if (sp1 == std::string_view::npos || sp2 == sp1) return false;
  r->method = std::string(line.substr(0, sp1));
  r->target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
  // The last header has no line end after it: find gives npos, substr takes the rest, and the loop
  // stops once it is stored.
  while (eol != std::string_view::npos) {
    head.remove_prefix(eol + 2);
    eol = head.find("\r\n");
    std::string_view h = head.substr(0, eol);
    size_t colon = h.find(':');
    if (colon == std::string_view::npos) return false;
    r->headers.emplace_back(std::string(h.substr(0, colon)),
                            std::string(trim(h.substr(colon + 1))));
  }
  return true;
}

std::string statusAndHeaders(const HTTPServerResponse& a, bool withLength) {
  std::string out = "HTTP/1.1 " + std::to_string(a.status) + " " + reason(a.status) + "\r\n";
  bool hasLength = false;
  for (const auto& [n, v] : a.headers) {
    out += n + ": " + v + "\r\n";
    hasLength = hasLength || equalFold(n, "Content-Length");
  }
  // A Content-Length set by the handler wins, so a test can announce a length other than the
  // body's.
  if (withLength && !hasLength) out += "Content-Length: " + std::to_string(a.body.size()) + "\r\n";
  return out + "\r\n";
}

}  // namespace

std::string HTTPServerRequest::Header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (equalFold(n, name)) return v;
  }
  return {};
}

bool HTTPServerRequest::HasHeader(std::string_view name) const {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const auto& h) { return equalFold(h.first, name); });
}

HTTPServer::HTTPServer(Handler handler, int port) : handler_(std::move(handler)) {
  port_ = port;
  listener_ = sock::Listen(&port_);
  if (listener_ == sock::kInvalid) std::abort();  // a test cannot go on without its server
  acceptor_ = std::thread([this] { acceptLoop(); });
}

HTTPServer::~HTTPServer() { Stop(); }

std::string HTTPServer::URL() const { return "http://127.0.0.1:" + std::to_string(port_); }

void HTTPServer::EndStalls() {
  {
    std::lock_guard lk(mu_);
    stallsEnded_ = true;
  }
  cv_.notify_all();
}

// Must not be called from the handler, which runs on one of the workers joined here. A call after
// a completed one finds the acceptor joined and returns.
void HTTPServer::Stop() {
  {
    std::lock_guard lk(mu_);
    if (stopping_ && !acceptor_.joinable()) return;
    stopping_ = true;
  }
  cv_.notify_all();
  if (acceptor_.joinable()) acceptor_.join();
  // The acceptor has ended, so the list of workers no longer grows.
  for (auto& w : workers_) w.join();
  workers_.clear();
  sock::Close(listener_);
  listener_ = sock::kInvalid;
}

std::vector<HTTPServerRequest> HTTPServer::Requests() const {
  std::lock_guard lk(mu_);
  return requests_;
}

int HTTPServer::Connections() const {
  std::lock_guard lk(mu_);
  return connections_;
}

bool HTTPServer::waitOrStop(std::chrono::milliseconds d) {
  std::unique_lock lk(mu_);
  // False as soon as the server is stopping, true when the whole of d has passed.
  return !cv_.wait_for(lk, d, [&] { return stopping_; });
}

void HTTPServer::acceptLoop() {
  for (;;) {
    {
      std::lock_guard lk(mu_);
      if (stopping_) return;
    }
    // The wait is bounded so that the loop looks at stopping_ again even if nobody connects.
    if (!sock::WaitReadable(listener_, 20)) continue;
    std::intptr_t s = sock::Accept(listener_);
    if (s == sock::kInvalid) continue;
    std::lock_guard lk(mu_);
    ++connections_;
    workers_.emplace_back([this, s] { serve(s); });
  }
}

void HTTPServer::serve(std::intptr_t s) {
  std::string buf;
  char chunk[16384];
  // Reads until `want` bytes are buffered or the peer closes; false on a close or a stop.
  auto fill = [&](size_t want) {
    while (buf.size() < want) {
      {
        std::lock_guard lk(mu_);
        if (stopping_) return false;
      }
      if (!sock::WaitReadable(s, 20)) continue;
      long n = sock::Recv(s, chunk, sizeof chunk);
      if (n <= 0) return false;
      buf.append(chunk, static_cast<size_t>(n));
    }
    return true;
  };
  for (;;) {
    size_t end;
    while ((end = buf.find("\r\n\r\n")) == std::string::npos) {
      // Asking for one byte more than is buffered forces one more read. The size is checked before
      // reading, so the buffer can pass kMaxHead by up to one chunk.
      if (buf.size() > kMaxHead || !fill(buf.size() + 1)) {
        sock::Close(s);
        return;
      }
    }
    HTTPServerRequest req;
    if (!parseHead(std::string_view(buf).substr(0, end), &req)) break;
    // Only the head goes; bytes read beyond it are the start of the body or of the next request.
    buf.erase(0, end + 4);
    if (equalFold(req.Header("Expect"), "100-continue"))
      sock::SendAll(s, "HTTP/1.1 100 Continue\r\n\r\n");
    size_t length = 0;
    if (req.HasHeader("Content-Length"))
      length = std::strtoull(req.Header("Content-Length").c_str(), nullptr, 10);
    if (req.HasHeader("Transfer-Encoding")) break;  // not needed by the clients under test
    if (!fill(length)) break;
    req.body = buf.substr(0, length);
    buf.erase(0, length);
    bool keepAlive = !equalFold(req.Header("Connection"), "close");
    {
      std::lock_guard lk(mu_);
      // Recorded once the body is complete and before the handler runs, so a request cut off
      // midway is not listed.
      requests_.push_back(req);
    }
    // Called without the lock, on the connection's own thread, so handlers of several connections
    // can run at once and must guard what they share.
    HTTPServerResponse a = handler_(req);
    bool noBody = req.method == "HEAD" || a.status == 204 || a.status == 304;
    bool ok = true;
    switch (a.behaviour) {
      case Behaviour::Close:
        ok = false;
        break;
      case Behaviour::Stall: {
        std::unique_lock lk(mu_);
        // Once stallsEnded_ is set, a stall goes straight on to the answer. The lock ends with
        // this block, before anything is sent.
        cv_.wait(lk, [&] { return stopping_ || stallsEnded_; });
        if (stopping_) {
          ok = false;
          break;
        }
      }
        [[fallthrough]];
      case Behaviour::Answer:
        // An answer to HEAD still gives the length of the body it leaves out; 204 and 304 get
        // neither a body nor an added length.
        ok = sock::SendAll(
            s, statusAndHeaders(a, a.status != 204 && a.status != 304) + (noBody ? "" : a.body));
        break;
      case Behaviour::Drip: {
        ok = sock::SendAll(s, statusAndHeaders(a, true));
        // At least 1, or the loop would not advance. With a step of 2, "abcde" goes out as "ab",
        // "cd" and "e", each after a wait.
        size_t step = std::max<size_t>(a.dripChunk, 1);
        for (size_t i = 0; ok && i < a.body.size(); i += step) {
          ok = waitOrStop(a.dripInterval) &&
               sock::SendAll(s, std::string_view(a.body).substr(i, step));
        }
        break;
      }
      case Behaviour::Cut:
        // The headers announce the whole body: with 10 bytes and cutAfter 4, the client is told
        // 10, gets 4 and then sees the connection close.
        sock::SendAll(
            s, statusAndHeaders(a, true) + a.body.substr(0, std::min(a.cutAfter, a.body.size())));
        ok = false;
        break;
    }
    if (!ok || !keepAlive) break;
  }
  sock::Close(s);
}

// Listens on port 0 to learn a free port, then closes the socket, so the port is not reserved for
// the caller.
int UnusedPort() {
  int port = 0;
  std::intptr_t s = sock::Listen(&port);
  sock::Close(s);
  return port;
}

}  // namespace orvane::test
