// WinHTTP's WebSocket in asynchronous mode: under Wine a blocked synchronous receive cannot be
// aborted by closing its handle, so every step completes through the status callback and the
// caller waits for the outcome or for its context itself. The shared state lives until WinHTTP
// says the last of its handles is closing, since callbacks (and a pending receive into its
// buffer) may still come after the caller has gone.
//
// WinHTTP answers pings itself and never hands them to us. Wine 8's WinHTTP answers a ping with
// an empty pong and leaves the ping's payload in the stream, so the receive after a ping that
// carries a payload fails inside WinHTTP with 12152 ("invalid answer from server") and the
// channel must join again; empty pings are fine. Nothing of it reaches this side to mend
// (ws_test.cpp pins it down under Wine; not checked on Windows itself).
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "base/url.h"
#include "base/http_win.h"
#include "base/scoped_handle.h"
#include "base/text.h"
#include "base/win.h"
#include "realtime/ws.h"
#include "realtime/ws_internal.h"
#include "realtime/ws_winhttp_internal.h"

namespace orvane::realtime::ws {

namespace {

constexpr size_t kChunk = 64 * 1024;

// The channel's own words for a closed connection and a time-out; the client's for the rest.
const char* codeText(DWORD code) {
  switch (code) {
    case ERROR_WINHTTP_OPERATION_CANCELLED:
      return "use of closed network connection";
    case ERROR_WINHTTP_TIMEOUT:
    case WSAETIMEDOUT:
      return "timeout";
    default:
      return base::winhttp::codeText(code);
  }
}

base::Error codeError(DWORD code) {
  const char* t = codeText(code);
  return base::Error(t ? t : "winhttp error " + std::to_string(code), base::ErrorKind::OS,
                     static_cast<long>(code));
}

const base::Error& closedError() {
  static const base::Error e("use of closed network connection");
  return e;
}

// One pending operation's outcome.
struct PendingOp {
  bool active = false;
  bool done = false;
  base::Error err;
  void start() {
    active = true;
    done = false;
    err = {};
  }
  void finish(base::Error e = {}) {
    active = false;
    done = true;
    err = std::move(e);
  }
};

struct ConnState {
  std::recursive_mutex mu;  // callbacks may come back on the thread that issued the call
  std::condition_variable_any cv;
  std::shared_ptr<ConnState> holdRequest, holdSocket;  // each until its handle closes
  base::ScopedInternet request;  // whoever gives it up moves it out under the lock
  // Raw, and closed by Close() alone: its closing event must still find it here to tell it
  // from the request's.
  HINTERNET socket = nullptr;
  bool closed = false;  // given up: no more calls on the handles
  size_t limit = 0;

  PendingOp dial, read, write;
  std::vector<char> chunk = std::vector<char>(kChunk);
  std::string message;  // the message being read
  std::string sending;  // kept alive for the asynchronous send

  void wake() { cv.notify_all(); }

  // Fails whatever waits; the handles are closed by whoever gives them up.
  void failAll(const base::Error& e) {
    if (dial.active) dial.finish(e);
    if (read.active) read.finish(e);
    if (write.active) write.finish(e);
    wake();
  }

  void receive() {
    DWORD rc = WinHttpWebSocketReceive(socket, chunk.data(), static_cast<DWORD>(chunk.size()),
                                       nullptr, nullptr);
    if (rc != NO_ERROR) read.finish(codeError(rc));
  }

  void onRead(const WINHTTP_WEB_SOCKET_STATUS& st) {
    if (!read.active) return;
    base::Error err;
    size_t n = std::min<size_t>(st.dwBytesTransferred, chunk.size());
    switch (takeBuffer(message, limit, st.eBufferType, chunk.data(), n, err)) {
      case readStep::More:
        receive();
        break;
      case readStep::Done:
        read.finish();
        break;
      case readStep::Failed:
        read.finish(std::move(err));
        break;
    }
    wake();
  }

  void onHeaders() {
    DWORD status = 0;
    DWORD size = sizeof status;
    if (!WinHttpQueryHeaders(request.Get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size,
                             WINHTTP_NO_HEADER_INDEX)) {
      dial.finish(codeError(GetLastError()));
      return;
    }
    if (status != 101) {
      dial.finish(base::Error("bad handshake: the server answered " + std::to_string(status)));
      return;
    }
    HINTERNET s = WinHttpWebSocketCompleteUpgrade(request.Get(), reinterpret_cast<DWORD_PTR>(this));
    if (!s) {
      dial.finish(codeError(GetLastError()));
      return;
    }
    socket = s;
    holdSocket = holdRequest;
    dial.finish();
  }
};

void CALLBACK onStatus(HINTERNET handle, DWORD_PTR context, DWORD code, LPVOID info, DWORD) {
  auto* s = reinterpret_cast<ConnState*>(context);
  if (!s) return;
  if (code == WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING) {
    std::shared_ptr<ConnState> last;
    {
      std::lock_guard lk(s->mu);
      if (handle == s->socket) {
        last = std::move(s->holdSocket);
      } else {
        last = std::move(s->holdRequest);
      }
    }
    return;  // `last` may free the state here, after the lock is gone
  }
  std::lock_guard lk(s->mu);
  if (s->closed) return;
  switch (code) {
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
      if (!WinHttpReceiveResponse(s->request.Get(), nullptr))
        s->dial.finish(codeError(GetLastError()));
      break;
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
      s->onHeaders();
      break;
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
      if (handle == s->socket && info) s->onRead(*static_cast<WINHTTP_WEB_SOCKET_STATUS*>(info));
      break;
    case WINHTTP_CALLBACK_STATUS_WRITE_COMPLETE:
      if (handle == s->socket && s->write.active) s->write.finish();
      break;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR: {
      if (handle == s->socket) {
        auto* r = static_cast<WINHTTP_WEB_SOCKET_ASYNC_RESULT*>(info);
        base::Error e = codeError(r->AsyncResult.dwError);
        if (r->Operation == WINHTTP_WEB_SOCKET_RECEIVE_OPERATION) {
          if (s->read.active) s->read.finish(e);
        } else if (r->Operation == WINHTTP_WEB_SOCKET_SEND_OPERATION) {
          if (s->write.active) s->write.finish(e);
        } else {
          s->failAll(e);
        }
      } else {
        auto* r = static_cast<WINHTTP_ASYNC_RESULT*>(info);
        if (s->dial.active) s->dial.finish(codeError(r->dwError));
      }
      break;
    }
    default:
      return;
  }
  s->wake();
}

class WinHTTPConn final : public Conn {
 public:
  WinHTTPConn(size_t limit) : s_(std::make_shared<ConnState>()) { s_->limit = limit; }
  ~WinHTTPConn() override { Close(); }

  base::Error Dial(const base::Context& ctx, const base::URLParts& u) {
    session_.Reset(WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                               WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC));
    if (!session_) return base::LastOSError("opening http session");
    connect_.Reset(WinHttpConnect(session_.Get(), base::WideLossy(u.host).c_str(),
                                  static_cast<INTERNET_PORT>(u.port), 0));
    if (!connect_) return base::LastOSError("connecting");
    base::ScopedInternet opened(WinHttpOpenRequest(
        connect_.Get(), L"GET", base::WideLossy(u.target).c_str(), nullptr, WINHTTP_NO_REFERER,
        WINHTTP_DEFAULT_ACCEPT_TYPES, u.secure ? WINHTTP_FLAG_SECURE : 0));
    if (!opened) return base::LastOSError("opening request");
    const HINTERNET req = opened.Get();
    {
      std::lock_guard lk(s_->mu);
      s_->request = std::move(opened);
      s_->holdRequest = s_;
      s_->dial.start();
    }
    DWORD_PTR context = reinterpret_cast<DWORD_PTR>(s_.get());
    WinHttpSetOption(req, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context);
    WinHttpSetStatusCallback(
        req, onStatus, WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES, 0);
    DWORD off = WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_COOKIES;
    WinHttpSetOption(req, WINHTTP_OPTION_DISABLE_FEATURE, &off, sizeof off);
    if (!WinHttpSetOption(req, WINHTTP_OPTION_UPGRADE_TO_WEB_SOCKET, nullptr, 0)) {
      return base::LastOSError("asking for a websocket");
    }
    if (!WinHttpSendRequest(req, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0,
                            context)) {
      DWORD code = GetLastError();
      std::lock_guard lk(s_->mu);
      s_->dial.finish(codeError(code));
    }
    base::Error e = await(ctx, s_->dial);
    // The request handle is no longer needed once the socket exists, nor after a failure; it
    // closes outside the lock.
    base::ScopedInternet r;
    {
      std::lock_guard lk(s_->mu);
      r = std::move(s_->request);
    }
    return e;
  }

  base::Result<std::string> Read(const base::Context& ctx) override {
    {
      std::lock_guard lk(s_->mu);
      if (s_->closed || !s_->socket) return closedError();
      s_->message.clear();
      s_->read.start();
      s_->receive();
    }
    if (base::Error e = await(ctx, s_->read)) {
      if (!ctx.Done()) Close();  // the stream is out of step after an over-long or broken message
      return e;
    }
    std::lock_guard lk(s_->mu);
    return std::move(s_->message);
  }

  base::Error Write(const base::Context& ctx, const std::string& text) override {
    {
      std::lock_guard lk(s_->mu);
      if (s_->closed || !s_->socket) return closedError();
      s_->sending = text;
      s_->write.start();
      DWORD rc = WinHttpWebSocketSend(s_->socket, WINHTTP_WEB_SOCKET_UTF8_MESSAGE_BUFFER_TYPE,
                                      s_->sending.data(), static_cast<DWORD>(s_->sending.size()));
      if (rc != NO_ERROR) s_->write.finish(codeError(rc));
    }
    return await(ctx, s_->write);
  }

  // No closing handshake: the handles go at once, and whatever waits fails.
  void Close() override {
    HINTERNET sock;
    base::ScopedInternet req;  // closes after the socket
    {
      std::lock_guard lk(s_->mu);
      if (s_->closed) return;
      s_->closed = true;
      sock = s_->socket;
      req = std::move(s_->request);
      s_->failAll(closedError());
    }
    if (sock) WinHttpCloseHandle(sock);  // raw: see ConnState::socket
  }

 private:
  // Waits for p to finish or ctx to end; ctx's end closes the connection.
  base::Error await(const base::Context& ctx, PendingOp& p) {
    bool ended = false;
    {
      base::Context::Registration reg = ctx.OnDone([raw = s_.get()] {
        std::lock_guard lk(raw->mu);
        raw->wake();
      });
      std::unique_lock lk(s_->mu);
      s_->cv.wait(lk, [&] { return p.done || ctx.Done(); });
      ended = !p.done;
    }
    if (ended) {
      Close();
      return ctx.Err();
    }
    std::lock_guard lk(s_->mu);
    return p.err;
  }

  std::shared_ptr<ConnState> s_;
  base::ScopedInternet session_;
  base::ScopedInternet connect_;  // declared after session_, so it closes first
};

}  // namespace

readStep takeBuffer(std::string& message, size_t limit, WINHTTP_WEB_SOCKET_BUFFER_TYPE type,
                    const char* data, size_t n, base::Error& err) {
  bool whole = false;
  switch (type) {
    case WINHTTP_WEB_SOCKET_CLOSE_BUFFER_TYPE:
      err = base::Error("the server closed the connection");
      return readStep::Failed;
    case WINHTTP_WEB_SOCKET_UTF8_MESSAGE_BUFFER_TYPE:
    case WINHTTP_WEB_SOCKET_BINARY_MESSAGE_BUFFER_TYPE:
      whole = true;
      break;
    case WINHTTP_WEB_SOCKET_UTF8_FRAGMENT_BUFFER_TYPE:
    case WINHTTP_WEB_SOCKET_BINARY_FRAGMENT_BUFFER_TYPE:
      break;
    default:
      // Left waiting, the read would never end and the channel would go deaf.
      err = base::Error("unexpected websocket buffer type " + std::to_string(int(type)));
      return readStep::Failed;
  }
  if (n > limit || message.size() > limit - n) {
    err = base::Error("message larger than " + std::to_string(limit) + " bytes");
    return readStep::Failed;
  }
  message.append(data, n);
  return whole ? readStep::Done : readStep::More;
}

base::Result<std::unique_ptr<Conn>> Dial(const base::Context& ctx, const std::string& url,
                                         size_t readLimit) {
  auto u = parseAddress(url);
  if (!u) return u.error();
  if (ctx.Done()) return ctx.Err();
  auto c = std::make_unique<WinHTTPConn>(readLimit);
  if (base::Error e = c->Dial(ctx, *u)) return e;
  return std::unique_ptr<Conn>(std::move(c));
}

}  // namespace orvane::realtime::ws
