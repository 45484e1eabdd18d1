// WinHTTP in asynchronous mode: under Wine a synchronous call cannot be aborted by closing its
// handle, so every step completes through the status callback and the calling thread waits
// for the end, the time-out or the context itself. A request's state lives until WinHTTP says
// its handle is closing, since callbacks may still arrive after the caller has returned.
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "base/http_internal.h"
#include "base/http_win.h"
#include "base/scoped_handle.h"
#include "base/win.h"

namespace orvane::base {

namespace {

using httpdetail::RequestError;

constexpr size_t kChunk = 64 * 1024;

bool isTimeout(DWORD code) { return code == ERROR_WINHTTP_TIMEOUT || code == WSAETIMEDOUT; }

Error codeError(DWORD code) {
  const char* t = winhttp::codeText(code);
  return Error(t ? t : "winhttp error " + std::to_string(code), ErrorKind::OS,
               static_cast<long>(code));
}

struct Request {
  std::recursive_mutex mu;  // callbacks may come back on the thread that issued the call
  std::condition_variable_any cv;
  std::shared_ptr<Request> self;  // held until the handle closes
  ScopedInternet handle;          // closed only through release()
  bool closed = false;            // the caller gave the handle up: no more calls on it
  bool done = false;
  std::string host;
  int port = 0;
  std::wstring headers;  // kept alive for the asynchronous send
  std::string sendBody;
  size_t maxBody = 0;
  std::vector<char> chunk = std::vector<char>(kChunk);
  bool headersDone = false;
  bool bodyless = false;     // HEAD, 204 and 304 answers carry no body
  long long announced = -1;  // Content-Length, when given
  long long got = 0;         // body bytes read, kept or not
  int status = 0;
  std::string body;
  bool truncated = false;
  DWORD secureFlags = 0;  // why TLS failed, when WinHTTP said
  Error err;              // set with done on a failure

  void finish(Error e = {}) {
    done = true;
    err = std::move(e);
    cv.notify_all();
  }

  void fail(DWORD api, DWORD code) {
    if (isTimeout(code)) return finish(Error("timeout", ErrorKind::DeadlineExceeded));
    std::string step;
    switch (api) {
      case API_SEND_REQUEST:
        step = code == ERROR_WINHTTP_CANNOT_CONNECT || code == WSAECONNREFUSED ||
                       code == WSAENETUNREACH || code == WSAEHOSTUNREACH ||
                       code == ERROR_WINHTTP_NAME_NOT_RESOLVED
                   ? "connecting to " + host + " port " + std::to_string(port)
                   : "sending request";
        break;
      case API_RECEIVE_RESPONSE:
        step = "receiving answer";
        break;
      case API_WRITE_DATA:
        step = "sending body";
        break;
      default:
        step = "reading body";
        break;
    }
    // The generic TLS failure names no reason; the secure-failure event before it did.
    if (code == ERROR_WINHTTP_SECURE_FAILURE) {
      if (Error why = winhttp::secureFailure(secureFlags)) return finish(Wrap(step, why));
    }
    finish(Wrap(step, codeError(code)));
  }

  // The body ended. WinHTTP under Wine reports a connection closed early as a normal end.
  void end() {
    if (!bodyless && announced >= 0 && got < announced) {
      return finish(Error("connection closed with " + std::to_string(announced - got) +
                          " bytes of the body unread"));
    }
    finish();
  }

  void queryData() {
    if (!WinHttpQueryDataAvailable(handle.Get(), nullptr))
      fail(API_QUERY_DATA_AVAILABLE, GetLastError());
  }
};

void CALLBACK onStatus(HINTERNET, DWORD_PTR context, DWORD code, LPVOID info, DWORD len) {
  auto* r = reinterpret_cast<Request*>(context);
  if (!r) return;
  if (code == WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING) {
    std::shared_ptr<Request> last;
    {
      std::lock_guard lk(r->mu);
      last = std::move(r->self);
    }
    return;  // `last` may free the request here, after the lock is gone
  }
  std::lock_guard lk(r->mu);
  if (r->closed || r->done) return;
  switch (code) {
    case WINHTTP_CALLBACK_STATUS_SECURE_FAILURE:
      if (info && len >= sizeof(DWORD)) r->secureFlags = *static_cast<DWORD*>(info);
      break;
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
      if (!WinHttpReceiveResponse(r->handle.Get(), nullptr))
        r->fail(API_RECEIVE_RESPONSE, GetLastError());
      break;
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE: {
      DWORD status = 0;
      DWORD size = sizeof status;
      if (!WinHttpQueryHeaders(
              r->handle.Get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
              WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
        r->fail(API_RECEIVE_RESPONSE, GetLastError());
        break;
      }
      r->status = static_cast<int>(status);
      r->headersDone = true;
      r->bodyless = r->bodyless || status == 204 || status == 304;
      wchar_t text[32];
      DWORD textSize = sizeof text;
      if (WinHttpQueryHeaders(r->handle.Get(), WINHTTP_QUERY_CONTENT_LENGTH,
                              WINHTTP_HEADER_NAME_BY_INDEX, text, &textSize,
                              WINHTTP_NO_HEADER_INDEX)) {
        r->announced = wcstoll(text, nullptr, 10);
      }
      r->queryData();
      break;
    }
    case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE: {
      DWORD n = info ? *static_cast<DWORD*>(info) : 0;
      if (n == 0) {
        r->end();
      } else if (r->body.size() >= r->maxBody) {
        r->truncated = true;  // more is there than the bound allows: leave it unread
        r->finish();
      } else {
        size_t want = std::min<size_t>({n, kChunk, r->maxBody - r->body.size()});
        if (!WinHttpReadData(r->handle.Get(), r->chunk.data(), static_cast<DWORD>(want), nullptr)) {
          r->fail(API_READ_DATA, GetLastError());
        }
      }
      break;
    }
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
      if (len == 0) {
        r->end();
      } else {
        r->got += len;
        r->body.append(r->chunk.data(), std::min<size_t>(len, r->maxBody - r->body.size()));
        r->queryData();
      }
      break;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR: {
      auto* res = static_cast<WINHTTP_ASYNC_RESULT*>(info);
      r->fail(static_cast<DWORD>(res->dwResult), res->dwError);
      break;
    }
    default:
      break;
  }
}

// Closes a handle whose Request may still get callbacks; from now on they do nothing.
void release(const std::shared_ptr<Request>& r) {
  ScopedInternet h;
  {
    std::lock_guard lk(r->mu);
    r->closed = true;
    h = std::move(r->handle);
  }
  // Closed here, outside the lock: the closing event may come on another thread and take it.
}

// Sets a new request up; on failure the caller closes the handle. `callbackOn` tells whether
// the status callback was set, and so whether a closing event will come.
Error setUp(const winhttp::Calls& c, HINTERNET handle, DWORD_PTR context,
            std::chrono::milliseconds timeout, bool& callbackOn) {
  callbackOn = false;
  if (!c.setOption(handle, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context))
    return LastOSError("setting the request's context");
  if (c.setCallback(handle, onStatus, winhttp::kCallbackFlags, 0) ==
      WINHTTP_INVALID_STATUS_CALLBACK)
    return LastOSError("setting the status callback");
  callbackOn = true;
  // Back-stops only: the wait in Do ends the request on time.
  int ms = static_cast<int>(std::max<long long>(timeout.count(), 0));  // 0: none
  if (!c.setTimeouts(handle, ms, ms, ms, ms)) return LastOSError("setting the time-outs");
  DWORD dms = static_cast<DWORD>(ms);
  if (!c.setOption(handle, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &dms, sizeof dms))
    return LastOSError("setting the answer time-out");
  // Answers are taken as they come, like libcurl does: no redirects, no cookies. A fresh
  // connection per request: a kept one that died can make the stack send the POST again, and
  // the back end must see each call at most once.
  DWORD off = WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_KEEP_ALIVE;
  if (!c.setOption(handle, WINHTTP_OPTION_DISABLE_FEATURE, &off, sizeof off))
    return LastOSError("turning off redirects, cookies and kept connections");
  return {};
}

}  // namespace

namespace winhttp {

Calls& calls() {
  static Calls c;
  return c;
}

const char* codeText(DWORD code) {
  switch (code) {
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      return "no such host";
    case ERROR_WINHTTP_CANNOT_CONNECT:
      return "cannot connect to server";
    case ERROR_WINHTTP_CONNECTION_ERROR:
      return "connection broken";
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
      return "invalid answer from server";
    case ERROR_WINHTTP_OPERATION_CANCELLED:
      return "operation cancelled";
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
      return "tls certificate expired or not yet valid";
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
      return "tls certificate is for another host";
    case ERROR_WINHTTP_SECURE_INVALID_CA:
      return "tls certificate signed by unknown authority";
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
      return "tls certificate revoked";
    case ERROR_WINHTTP_SECURE_CERT_REV_FAILED:
      return "tls certificate revocation could not be checked";
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
      return "invalid tls certificate";
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
      return "tls handshake failed";
    case ERROR_WINHTTP_SECURE_FAILURE:
      return "tls certificate verification failed";
    case ERROR_NOT_ENOUGH_MEMORY:
      return "out of memory";
    case WSAECONNREFUSED:
      return "connection refused";
    case WSAECONNRESET:
      return "connection reset by peer";
    case WSAECONNABORTED:
      return "connection aborted";
    case WSAENETUNREACH:
      return "network is unreachable";
    case WSAEHOSTUNREACH:
      return "no route to host";
    default:
      return nullptr;
  }
}

HINTERNET openSession(const Calls& c) {
  HINTERNET h = c.open(nullptr, WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                       WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
  if (h || GetLastError() != ERROR_INVALID_PARAMETER) return h;
  return c.open(nullptr, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
}

Error secureFailure(DWORD flags) {
  // The order of the tests is the order of preference.
  static const struct {
    DWORD flag, code;
  } reasons[] = {
      {WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED, ERROR_WINHTTP_SECURE_CERT_REVOKED},
      {WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA, ERROR_WINHTTP_SECURE_INVALID_CA},
      {WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID, ERROR_WINHTTP_SECURE_CERT_CN_INVALID},
      {WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID, ERROR_WINHTTP_SECURE_CERT_DATE_INVALID},
      {WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CERT, ERROR_WINHTTP_SECURE_INVALID_CERT},
      {WINHTTP_CALLBACK_STATUS_FLAG_CERT_REV_FAILED, ERROR_WINHTTP_SECURE_CERT_REV_FAILED},
      {WINHTTP_CALLBACK_STATUS_FLAG_SECURITY_CHANNEL_ERROR, ERROR_WINHTTP_SECURE_CHANNEL_ERROR},
  };
  for (const auto& r : reasons) {
    if (flags & r.flag) return codeError(r.code);
  }
  return {};
}

}  // namespace winhttp

struct HTTPClient::Impl {
  std::chrono::milliseconds timeout;
  ScopedInternet session;
  Error openErr;  // why the session could not be opened
};

HTTPClient::HTTPClient(std::chrono::milliseconds timeout)
    : HTTPClient(timeout, HTTPClientTestOptions{}) {}

// Schannel keeps TLS sessions per process on its own, so `noTLSResumption` has nothing to turn
// off here; extra roots go to the certificate store instead of a file.
HTTPClient::HTTPClient(std::chrono::milliseconds timeout, const HTTPClientTestOptions& test)
    : impl_(std::make_unique<Impl>()) {
  impl_->timeout = timeout;
  if (!test.caFile.empty()) {
    impl_->openErr =
        Error("a CA file is not supported here; trust the certificate in the Root store");
    return;
  }
  impl_->session.Reset(winhttp::openSession(winhttp::calls()));
  if (!impl_->session) impl_->openErr = LastOSError("opening http session");
}

HTTPClient::~HTTPClient() = default;

Result<HTTPResponse> HTTPClient::Do(const Context& ctx, const HTTPRequest& req, size_t maxBody) {
  auto url = ParseURL(req.url);
  if (!url.ok()) return RequestError(req, url.error());
  if (Error e = httpdetail::CheckRequest(req)) return RequestError(req, e);
  if (ctx.Done()) return RequestError(req, ctx.Err());
  if (!impl_->session) return RequestError(req, impl_->openErr);
  auto deadline = std::chrono::steady_clock::now() + impl_->timeout;

  // Closes after the request's own handle, which release() gives up first.
  ScopedInternet connect(WinHttpConnect(impl_->session.Get(), WideLossy(url->host).c_str(),
                                        static_cast<INTERNET_PORT>(url->port), 0));
  if (!connect) return RequestError(req, LastOSError("connecting"));
  ScopedInternet handle(WinHttpOpenRequest(
      connect.Get(), WideLossy(req.method).c_str(), WideLossy(url->target).c_str(), nullptr,
      WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, url->secure ? WINHTTP_FLAG_SECURE : 0));
  if (!handle) return RequestError(req, LastOSError("opening request"));
  const HINTERNET request = handle.Get();

  auto r = std::make_shared<Request>();
  r->self = r;
  r->handle = std::move(handle);
  r->host = url->host;
  r->port = url->port;
  r->maxBody = maxBody;
  r->bodyless = req.method == "HEAD";
  r->sendBody = req.body;
  for (const auto& [name, value] : req.headers)
    r->headers += WideLossy(name + ": " + value + "\r\n");
  DWORD_PTR context = reinterpret_cast<DWORD_PTR>(r.get());
  bool callbackOn = false;
  if (Error e = setUp(winhttp::calls(), request, context, impl_->timeout, callbackOn)) {
    // Without the callback no closing event will free the request's state: this does.
    if (!callbackOn) {
      std::lock_guard lk(r->mu);
      r->self.reset();
    }
    release(r);
    return RequestError(req, e);
  }

  Error sendErr;
  if (!WinHttpSendRequest(request,
                          r->headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : r->headers.c_str(),
                          r->headers.empty() ? 0 : static_cast<DWORD>(-1L),
                          r->sendBody.empty() ? WINHTTP_NO_REQUEST_DATA : r->sendBody.data(),
                          static_cast<DWORD>(r->sendBody.size()),
                          static_cast<DWORD>(r->sendBody.size()), context)) {
    DWORD code = GetLastError();
    std::lock_guard lk(r->mu);
    r->fail(API_SEND_REQUEST, code);
  }

  bool timedOut = false;
  {
    Context::Registration reg = ctx.OnDone([raw = r.get()] {
      std::lock_guard lk(raw->mu);
      raw->cv.notify_all();
    });
    std::unique_lock lk(r->mu);
    auto over = [&] { return r->done || ctx.Done(); };
    if (impl_->timeout.count() > 0) {
      timedOut = !r->cv.wait_until(lk, deadline, over);
    } else {
      r->cv.wait(lk, over);  // no time-out, as with libcurl
    }
  }
  release(r);
  connect.Reset();

  std::lock_guard lk(r->mu);
  Error err;
  if (!r->done) {
    err = timedOut ? httpdetail::TimeoutError(impl_->timeout) : ctx.Err();
  } else if (r->err.Is(ErrorKind::DeadlineExceeded)) {
    err = httpdetail::TimeoutError(impl_->timeout);
  } else {
    err = r->err;
  }
  if (err && !r->headersDone) return RequestError(req, err);
  HTTPResponse out;
  out.status = r->status;
  out.body = std::move(r->body);
  out.truncated = r->truncated;
  out.readErr = err;
  return out;
}

}  // namespace orvane::base
