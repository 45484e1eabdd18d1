// Boost.Beast WebSocket. The stream belongs to one io_context thread per connection and the
// callers only post work to it and wait for the outcome: Beast's synchronous API with a reader
// and a writer thread is a data race. A caller whose context ends closes the socket, which
// completes everything pending at once.
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "base/url.h"
#include "base/text.h"
#include "realtime/ws.h"
#include "realtime/ws_internal.h"

namespace orvane::realtime::ws {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using error_code = beast::error_code;

// The outcome of one operation, handed from the io thread to the waiting caller.
struct Outcome {
  std::mutex mu;
  std::condition_variable cv;
  // Marks completion by itself, since a successful operation leaves ec empty.
  bool done = false;
  error_code ec;
  std::string data;
  void finish(error_code e, std::string d = {}) {
    {
      std::lock_guard lk(mu);
      done = true;
      ec = e;
      data = std::move(d);
    }
    // Handlers hold the Outcome by shared_ptr, so it still exists here even if the waiter has
    // gone.
    cv.notify_all();
  }
};

// `limit` serves the message text only. An aborted operation gets the same text that Read and
// Write give on a closed connection, so callers see one message whether Close came before or
// during the call.
base::Error ecError(const error_code& ec, size_t limit) {
  if (ec == websocket::error::message_too_big || ec == beast::http::error::buffer_overflow) {
    return base::Error("message larger than " + std::to_string(limit) + " bytes");
  }
  if (ec == websocket::error::closed) return base::Error("the server closed the connection");
  if (ec == asio::error::eof || ec == beast::http::error::end_of_stream) return base::Error("EOF");
  if (ec == asio::error::operation_aborted) return base::Error("use of closed network connection");
  std::string text = base::LowerFirst(ec.message());
  if (ec.category() == asio::error::get_system_category())
    return base::Error(text, base::ErrorKind::OS, ec.value());
  return base::Error(text);
}

// Shared by the two stream kinds: what the callers see.
class connBase : public Conn {
 public:
  // The guard keeps run() from returning while nothing is pending; without it the thread would end
  // between operations and later posts would never run.
  connBase() : work_(asio::make_work_guard(ioc_)) {}
  // The io thread starts only once the stream exists (in the derived constructor).
  void startThread() {
    thread_ = std::jthread([this] { ioc_.run(); });
  }
  ~connBase() override = default;

 protected:
  // Runs fn on the io thread and waits for it to finish `o`, or for ctx to end.
  base::Result<std::string> await(const base::Context& ctx, const std::shared_ptr<Outcome>& o,
                                  std::function<void()> fn) {
    // Nothing has been posted yet, so an ended context leaves the connection open here.
    if (ctx.Done()) return ctx.Err();
    asio::post(ioc_, std::move(fn));
    std::unique_lock lk(o->mu);
    // A context that ends during the wait costs the whole connection, not just this call: the
    // other direction fails as well. The operation's handler may still run later, on an Outcome it
    // keeps alive.
    if (!base::WaitFor(ctx, lk, o->cv, [&] { return o->done; })) {
      lk.unlock();
      Close();
      return ctx.Err();
    }
    if (o->ec) return ecError(o->ec, limit_);
    return std::move(o->data);
  }

  // For the derived destructor: ends everything and waits for the io thread.
  void shutdown() {
    // Close comes first, so that pending operations are cancelled; with the guard gone, run() then
    // returns once their handlers are through. A read left pending would keep join() waiting.
    Close();
    work_.reset();
    if (thread_.joinable()) thread_.join();
  }

  asio::io_context ioc_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::jthread thread_;
  size_t limit_ = 0;
  // Set from any task and read before work is posted, hence atomic.
  std::atomic<bool> closed_{false};
};

template <class WS>
class StreamConn final : public connBase {
 public:
  template <class... A>
  explicit StreamConn(size_t limit, A&&... a) : ws_(ioc_, std::forward<A>(a)...) {
    limit_ = limit;
    ws_.read_message_max(limit);
    startThread();
  }
  // Done here and not in the base destructor, because handlers on the io thread use ws_, resolver_
  // and buf_, which are gone by the time the base is destroyed.
  ~StreamConn() override { shutdown(); }

  // One Outcome passes through resolve, connect, the TLS handshake if there is one, and upgrade.
  // The first step to fail finishes it, otherwise the end of the upgrade does, so ctx bounds the
  // whole sequence.
  base::Error Dial(const base::Context& ctx, const base::URLParts& u) {
    auto o = std::make_shared<Outcome>();
    auto r = await(ctx, o, [this, o, u] { resolve(o, u); });
    return r ? base::Error() : r.error();
  }

  base::Result<std::string> Read(const base::Context& ctx) override {
    if (closed_) return base::Error("use of closed network connection");
    auto o = std::make_shared<Outcome>();
    return await(ctx, o, [this, o] {
      ws_.async_read(buf_, [this, o](error_code ec, size_t) {
        std::string data = beast::buffers_to_string(buf_.data());
        // async_read appends to the buffer, so a message left in it would come back in front of
        // the next one.
        buf_.consume(buf_.size());
        o->finish(ec, ec ? std::string() : std::move(data));
      });
    });
  }

  base::Error Write(const base::Context& ctx, const std::string& text) override {
    if (closed_) return base::Error("use of closed network connection");
    auto o = std::make_shared<Outcome>();
    // asio::buffer refers to the bytes without owning them. The handlers share this copy because
    // the caller may return, and its text vanish, while the write is pending.
    auto msg = std::make_shared<std::string>(text);
    auto r = await(ctx, o, [this, o, msg] {
      ws_.text(true);
      ws_.async_write(asio::buffer(*msg), [o, msg](error_code ec, size_t) { o->finish(ec); });
    });
    return r ? base::Error() : r.error();
  }

  void Close() override {
    // Takes effect at once for new calls, while the socket work is posted because the stream
    // belongs to the io thread. Closing again does no harm: the shutdown's error is dropped.
    closed_ = true;
    asio::post(ioc_, [this] {
      resolver_.cancel();
      error_code ec;
      beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ec);
      beast::get_lowest_layer(ws_).close();
    });
  }

 private:
  void resolve(const std::shared_ptr<Outcome>& o, const base::URLParts& u) {
    resolver_.async_resolve(u.host, std::to_string(u.port),
                            [this, o, u](error_code ec, tcp::resolver::results_type found) {
                              if (ec) return o->finish(ec);
                              connect(o, u, found);
                            });
  }

  void connect(const std::shared_ptr<Outcome>& o, const base::URLParts& u,
               const tcp::resolver::results_type& found) {
    beast::get_lowest_layer(ws_).async_connect(found, [this, o, u](error_code ec,
                                                                   const tcp::endpoint&) {
      if (ec) return o->finish(ec);
      // Decided at compile time, since a plain stream's next layer has no TLS handle and the
      // branch would not compile for it.
      if constexpr (std::is_same_v<WS, websocket::stream<beast::ssl_stream<beast::tcp_stream>>>) {
        auto& tls = ws_.next_layer();
        // Names the host in the TLS greeting, so that a server with several certificates can pick
        // the right one; it has to be set before the handshake.
        if (!SSL_set_tlsext_host_name(tls.native_handle(), u.host.c_str())) {
          return o->finish(
              error_code(static_cast<int>(::ERR_get_error()), asio::error::get_ssl_category()));
        }
        // verify_peer checks the certificate chain; this also requires the certificate to be for
        // this host.
        tls.set_verify_callback(ssl::host_name_verification(u.host));
        tls.async_handshake(ssl::stream_base::client, [this, o, u](error_code ec) {
          if (ec) return o->finish(ec);
          upgrade(o, u);
        });
      } else {
        upgrade(o, u);
      }
    });
  }

  void upgrade(const std::shared_ptr<Outcome>& o, const base::URLParts& u) {
    ws_.set_option(websocket::stream_base::decorator(
        [](websocket::request_type& req) { req.erase(beast::http::field::user_agent); }));
    bool defaultPort = u.port == (u.secure ? 443 : 80);
    // The port is left out when it is the scheme's own: "h" on 443 over TLS stays "h", while "::1"
    // on 54321 becomes "[::1]:54321", bracketed to keep its colons apart from the port's.
    std::string host = u.host.find(':') != std::string::npos ? "[" + u.host + "]" : u.host;
    if (!defaultPort) host += ":" + std::to_string(u.port);
    ws_.async_handshake(host, u.target, [o](error_code ec) { o->finish(ec); });
  }

  WS ws_;
  tcp::resolver resolver_{ioc_};
  beast::flat_buffer buf_;
};

using plainWS = websocket::stream<beast::tcp_stream>;
using TLSWS = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

// Wraps a connection with the TLS context it needs to outlive.
class TLSConn final : public Conn {
 public:
  explicit TLSConn(size_t limit) : tls_(ssl::context::tls_client) {
    tls_.set_default_verify_paths();
    // Set before the stream is made, because a new SSL object copies the verify mode from its
    // context.
    tls_.set_verify_mode(ssl::verify_peer);
    inner_ = std::make_unique<StreamConn<TLSWS>>(limit, tls_);
  }
  base::Error Dial(const base::Context& ctx, const base::URLParts& u) {
    return inner_->Dial(ctx, u);
  }
  base::Result<std::string> Read(const base::Context& ctx) override { return inner_->Read(ctx); }
  base::Error Write(const base::Context& ctx, const std::string& text) override {
    return inner_->Write(ctx, text);
  }
  void Close() override { inner_->Close(); }

 private:
  ssl::context tls_;
  std::unique_ptr<StreamConn<TLSWS>> inner_;  // destroyed before tls_
};

}  // namespace

base::Result<std::unique_ptr<Conn>> Dial(const base::Context& ctx, const std::string& url,
                                         size_t readLimit) {
  auto u = parseAddress(url);
  if (!u) return u.error();
  // Setting up the TLS context or starting the thread can throw; callers get an Error instead.
  // When dialing fails, c's destructor closes the socket and joins the io thread before this
  // returns.
  try {
    if (u->secure) {
      auto c = std::make_unique<TLSConn>(readLimit);
      if (base::Error e = c->Dial(ctx, *u)) return e;
      return std::unique_ptr<Conn>(std::move(c));
    }
    auto c = std::make_unique<StreamConn<plainWS>>(readLimit);
    if (base::Error e = c->Dial(ctx, *u)) return e;
    return std::unique_ptr<Conn>(std::move(c));
  } catch (const std::exception& e) {
    return base::Error(std::string("websocket: ") + e.what());
  }
}

}  // namespace orvane::realtime::ws
