/*
 * Turns each accepted loopback socket into a connection object that reads requests, lets Backend
 * decide the outcome and writes it back. An HttpConn that meets a valid upgrade gives its socket
 * to a WsConn, which passes frames between the client and the Hub. With TLS, a TlsConn on the
 * public port relays decrypted bytes to the plain listener on an inner port. A connection lives as
 * long as some pending handler holds it; Impl keeps weak pointers, just enough for stop() to close
 * it. Start opens the data and the ports, Run drives the handlers, and closing everything is what
 * lets Run return.
 */
#include "server.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <csignal>
#include <deque>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <unordered_map>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "addressing.h"
#include "backend.h"
#include "hub.h"
#include "records.h"
#include "store.h"
#include "web.h"

namespace orvane::devserver {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using beast::error_code;

constexpr size_t kBodyLimit = 8 * 1024 * 1024;
// Bounds one incoming WebSocket message; what waits to go out is bounded by
// Options::sendQueueLimit instead.
constexpr size_t kMessageLimit = 1024 * 1024;
// Bodies and answers may be large and slow; the headers are bounded by Options::headerTimeout.
constexpr auto kTransfer = std::chrono::minutes(5);

// What the server must be able to end at once when it stops.
class Conn {
 public:
  virtual ~Conn() = default;
  // Closes the socket without releasing the object: the pending operations then fail, and their
  // handlers do the cleaning up and let go of the last references.
  virtual void Shutdown() = 0;
};

}  // namespace

struct Server::Impl {
  Options opts;
  std::unique_ptr<Records> records;
  Clock clock{false};
  std::unique_ptr<Hub> hub;
  std::unique_ptr<Backend> backend;
  // Weak, so that the map never prolongs a connection, and keyed by address so that one can remove
  // itself. Touched only by handlers on the io_context's thread, hence without a lock.
  std::unordered_map<Conn*, std::weak_ptr<Conn>> conns;
  bool stopping = false;
  std::optional<asio::ssl::context> tls;  // set when serving TLS
  // Declared after what the connections use, so that pending handlers (which own the
  // connections) are destroyed while the store, hub and backend still exist.
  asio::io_context ioc{1};
  struct Listener {
    Listener(asio::io_context& ioc, bool tls) : acceptor(ioc), pause(ioc), isTLS(tls) {}
    tcp::acceptor acceptor;
    asio::steady_timer pause;
    const bool isTLS;      // its connections are relayed to `plain`
    bool failing = false;  // within a run of failed accepts, logged once
  };
  Listener plain{ioc, false};
  // With TLS this one takes the given port, and `plain` listens on a private one that only
  // the relays below connect to.
  Listener secure{ioc, true};
  // Set only with TLS: the port the system picked for `plain`.
  uint16_t innerPort = 0;
  asio::signal_set signals{ioc};
  // Counted on the io_context's thread but read by AcceptFailures from others, hence atomic.
  std::atomic<uint64_t> acceptFailures{0};
  // The port really bound, which differs from opts.port when that is 0.
  uint16_t port = 0;
  SelfAddress self;
  // With PostgreSQL, the calls that reach the database run here, one per connection, so a slow
  // one holds up no other; the rest stays on the io_context's thread. Declared last, so it is
  // joined before anything its calls use goes away.
  std::optional<asio::thread_pool> pool;
  std::mutex logLock;

  // Backend is given this as its log and may run on a pool thread while a handler logs on the
  // io_context's thread; the lock keeps their lines from reaching opts.log at the same time.
  void log(std::string_view line) {
    std::lock_guard<std::mutex> hold(logLock);
    if (opts.log) opts.log(line);
  }
  base::Error loadTLS();
  void accept(Listener& l);
  void stop();
  void add(const std::shared_ptr<Conn>& c) { conns[c.get()] = c; }
  void drop(Conn* c) { conns.erase(c); }
};

namespace {

// One realtime connection.
class WsConn : public Conn, public Peer, public std::enable_shared_from_this<WsConn> {
 public:
  WsConn(Server::Impl& s, tcp::socket socket, Vsn vsn) : s_(s), ws_(std::move(socket)), vsn_(vsn) {}

  // The request was already read by HttpConn, so async_accept gets it instead of reading one from
  // the socket. The hub learns of this peer only once the handshake is done, so it cannot send a
  // frame before that.
  void Start(http::request<http::string_body> req) {
    ws_.read_message_max(kMessageLimit);
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    urlKey_ = QueryParam(std::string_view(req.target().data(), req.target().size()), "apikey");
    ws_.async_accept(req, [self = shared_from_this()](error_code ec) {
      if (ec) return self->finish();
      self->s_.hub->Attach(self.get(), self->urlKey_, self->vsn_);
      self->read();
    });
  }

  // Queues a frame and starts the writer if it is idle. The frame being written still counts in
  // queued_. With a limit of 4194304 and 4000000 bytes queued, a frame of 194304 bytes still fits
  // and one of 194305 drops the connection; into an empty queue a frame of whatever size is taken.
  void Send(std::string frame, bool binary) override {
    // Later frames are discarded without telling the caller, as the hub may still list this peer
    // until Detach.
    if (closing_ || done_ || dropped_) return;
    // A member that does not read would make the server hold every frame for it. The one frame
    // being written may be large; beyond that the queue is bounded.
    if (!queue_.empty() && queued_ + frame.size() > s_.opts.sendQueueLimit) {
      dropped_ = true;
      s_.log("dropped a realtime connection that fell " + std::to_string(queued_) +
             " bytes behind");
      // Only the socket is closed here, as the hub may be walking its members; the failed
      // read then detaches this connection.
      return Shutdown();
    }
    queued_ += frame.size();
    queue_.push_back(Frame{std::move(frame), binary});
    if (!writing_) write();
  }

  // Lets queued frames go out first: with a write running, its handler closes once the queue is
  // empty. With none running the queue is already empty.
  void Close() override {
    closing_ = true;
    if (!writing_) closeNow();
  }

  // Ends the TCP connection without a WebSocket close frame. The error is ignored, so a second
  // call does no harm.
  void Shutdown() override {
    error_code ec;
    beast::get_lowest_layer(ws_).socket().close(ec);
  }

 private:
  // Keeps one read pending at a time and starts the next after the hub has taken the message, so
  // messages reach it in order. This pending read is also what keeps the connection alive and what
  // notices its end.
  void read() {
    ws_.async_read(buf_, [self = shared_from_this()](error_code ec, size_t) {
      if (ec) return self->finish();
      std::string text = beast::buffers_to_string(self->buf_.data());
      self->buf_.consume(self->buf_.size());
      // got_binary tells of the message just read, so it is asked before the next read starts.
      if (self->ws_.got_binary()) {
        self->s_.hub->ReceiveBinary(self.get(), text);
      } else {
        self->s_.hub->Receive(self.get(), text);
      }
      self->read();
    });
  }

  // Beast allows one write at a time, which writing_ enforces. The buffer only points at the
  // frame's bytes, so the frame stays at the front until the handler runs; pushing to the back of
  // a deque does not move it.
  void write() {
    writing_ = true;
    ws_.binary(queue_.front().binary);
    ws_.async_write(asio::buffer(queue_.front().bytes),
                    [self = shared_from_this()](error_code ec, size_t) {
                      self->writing_ = false;
                      self->queued_ -= self->queue_.front().bytes.size();
                      self->queue_.pop_front();
                      // After a failed write nothing more can be sent. Closing the socket makes
                      // the pending read fail, and finish() detaches from there.
                      if (ec) {
                        self->queue_.clear();
                        self->queued_ = 0;
                        return self->Shutdown();
                      }
                      if (!self->queue_.empty()) return self->write();
                      if (self->closing_) self->closeNow();
                    });
  }

  // Reached from Close, which may be called twice, and from the write handler; closeSent_ keeps it
  // to one close frame. The socket is closed however the closing handshake ends.
  void closeNow() {
    if (closeSent_) return;
    closeSent_ = true;
    ws_.async_close(websocket::close_code::going_away,
                    [self = shared_from_this()](error_code) { self->Shutdown(); });
  }

  void finish() {
    if (done_) return;
    // Set before Detach, so that a frame the hub may send this peer while removing it is
    // discarded.
    done_ = true;
    s_.hub->Detach(this);
    s_.drop(this);
    Shutdown();
  }

  struct Frame {
    std::string bytes;
    bool binary;
  };

  Server::Impl& s_;
  websocket::stream<beast::tcp_stream> ws_;
  Vsn vsn_;
  beast::flat_buffer buf_;
  std::string urlKey_;
  std::deque<Frame> queue_;
  size_t queued_ = 0;  // bytes in queue_
  // While this is false the queue is empty, which Send and Close rely on.
  bool writing_ = false;
  bool dropped_ = false;
  bool closing_ = false;
  bool closeSent_ = false;
  bool done_ = false;
};

// One HTTP connection, requests answered one after another.
class HttpConn : public Conn, public std::enable_shared_from_this<HttpConn> {
 public:
  HttpConn(Server::Impl& s, tcp::socket socket)
      : s_(s), stream_(std::move(socket)), timer_(s.ioc) {}

  void Start() { read(); }

  // The timer is cancelled too, because during a Delay no socket operation is pending that closing
  // could end.
  void Shutdown() override {
    timer_.cancel();
    error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
    stream_.socket().close(ec);
  }

 private:
  // A parser serves one message only, so each request gets a new one. buf_ is kept, as it may
  // already hold the start of the next request.
  void read() {
    parser_.emplace();
    parser_->body_limit(kBodyLimit);
    stream_.expires_after(s_.opts.headerTimeout);
    http::async_read_header(stream_, buf_, *parser_,
                            [self = shared_from_this()](error_code ec, size_t) {
                              if (ec) return self->finish();
                              self->readBody();
                            });
  }

  // Read apart from the header so that the body gets the longer kTransfer deadline.
  void readBody() {
    stream_.expires_after(kTransfer);
    http::async_read(stream_, buf_, *parser_, [self = shared_from_this()](error_code ec, size_t) {
      if (ec) {
        // The rest of the refused body may still be on its way and would be parsed as the next
        // request, so the connection ends with this answer.
        if (ec == http::error::body_limit) {
          return self->answer(Reply{413, "application/json",
                                    R"({"code":"too_large","message":"the body is too large"})"},
                              false);
        }
        return self->finish();
      }
      self->handle();
    });
  }

  static std::string_view view(beast::string_view v) { return {v.data(), v.size()}; }

  // Checks the host first, then sorts out upgrades, and passes what remains to serve(). Each
  // refusal made here also ends the connection. req_ stays a member, as carryOut still asks it for
  // keep_alive after its body has been moved into the Request.
  void handle() {
    req_ = parser_->release();
    // Before anything else, so that a rebound name reaches no route and no socket.
    auto host = req_.find(http::field::host);
    // A request without a Host header is refused like one that names another host.
    if (host == req_.end() || !HostIsSelf(view(host->value()), s_.self)) {
      return answer(Reply{421, "application/json",
                          R"({"code":"misdirected_request","message":"this server answers )"
                          R"(only requests addressed to it by its own name"})"},
                    false);
    }
    if (websocket::is_upgrade(req_)) {
      std::string_view target(req_.target().data(), req_.target().size());
      // Without a '?' find gives npos and substr keeps the whole target;
      // "/realtime/v1/websocket?vsn=2.0.0" is cut to "/realtime/v1/websocket".
      std::string_view path = target.substr(0, target.find('?'));
      std::string vsnText = QueryParam(target, "vsn");
      Vsn vsn = Vsn::V1;
      if (path != "/realtime/v1/websocket") {
        return answer(Reply{404, "application/json",
                            R"({"code":"not_found","message":"no WebSocket at this address"})"},
                      false);
      }
      // Browsers send the page's origin with every upgrade; programs send none.
      if (auto origin = req_.find(http::field::origin);
          origin != req_.end() && !OriginIsSelf(view(origin->value()), s_.self)) {
        return answer(Reply{403, "application/json",
                            R"({"code":"forbidden_origin","message":"only this server's own )"
                            R"(page may open a WebSocket here"})"},
                      false);
      }
      if (!ParseVsn(vsnText, vsn)) {
        return answer(Reply{400, "application/json",
                            R"({"code":"unsupported_version","message":"vsn 1.0.0 and 2.0.0 )"
                            R"(are spoken here"})"},
                      false);
      }
      // The key is checked before the upgrade, so a stranger holds no socket and reaches no
      // frame reader.
      if (QueryParam(target, "apikey") != s_.opts.key) {
        return answer(
            Reply{401, "application/json", R"({"code":"PGRST301","message":"Invalid API key"})"},
            false);
      }
      stream_.expires_never();
      auto ws = std::make_shared<WsConn>(s_, stream_.release_socket(), vsn);
      // The socket now belongs to the WsConn, so the map entry changes hands as well. Without the
      // new entry stop() could not close the WebSocket, and Run would wait on it. This object goes
      // away once the current handler returns.
      s_.drop(this);
      s_.add(ws);
      ws->Start(std::move(req_));
      return;
    }
    Request r;
    r.method = std::string(req_.method_string());
    r.target = std::string(req_.target());
    r.body = std::move(req_.body());
    if (auto it = req_.find("apikey"); it != req_.end()) r.apikey = std::string(it->value());
    if (auto it = req_.find(http::field::authorization); it != req_.end()) {
      r.authorization = std::string(it->value());
    }
    if (auto it = req_.find(http::field::content_type); it != req_.end()) {
      r.contentType = std::string(it->value());
    }
    error_code ec;
    auto peer = stream_.socket().remote_endpoint(ec);
    // A peer whose address cannot be read counts as not loopback. With TLS the peer seen here is
    // the relay's inner socket, not the client's.
    r.loopback = !ec && peer.address().is_loopback();
    serve(std::move(r), false);
  }

  // faultDone is false for a new request and true when carryOut sends the same one back after a
  // Delay, so that Backend can tell the two passes apart. No read is pending meanwhile, so one
  // connection has at most one call in the pool.
  void serve(Request r, bool faultDone) {
    if (s_.pool && Backend::UsesRecords(r)) {
      // The work guard keeps Run going until the answer is back on the io_context.
      asio::post(*s_.pool, [self = shared_from_this(), r = std::move(r), faultDone,
                            work = asio::make_work_guard(s_.ioc)]() mutable {
        Outcome o = self->s_.backend->Handle(r, faultDone);
        // The connection goes back whole, so it is never destroyed on this thread.
        asio::io_context& ioc = self->s_.ioc;
        // ioc was fetched beforehand because self is empty once moved into this handler.
        asio::post(ioc, [self = std::move(self), r = std::move(r), o = std::move(o)]() mutable {
          self->carryOut(std::move(r), std::move(o));
        });
      });
      return;
    }
    Outcome o = s_.backend->Handle(r, faultDone);
    carryOut(std::move(r), std::move(o));
  }

  // Runs on the io_context's thread whichever way serve() went. If the server stopped meanwhile
  // the socket is closed, and the write in answer() fails and ends in finish().
  void carryOut(Request r, Outcome o) {
    switch (o.kind) {
      case Outcome::Kind::Answer:
        return answer(std::move(o.reply), req_.keep_alive());
      case Outcome::Kind::Close:
        // The client sees the connection end without a response.
        return finish();
      case Outcome::Kind::Delay:
        stream_.expires_never();
        timer_.expires_after(std::chrono::milliseconds(o.delayMs));
        timer_.async_wait([self = shared_from_this(), r = std::move(r)](error_code ec) mutable {
          // Shutdown cancels the wait, so stopping does not sit out the delay.
          if (ec) return self->finish();
          self->serve(std::move(r), true);
        });
        return;
    }
  }

  // async_write refers to the response until it is done, so it is a member and not a local. The
  // next request is read only after that, which keeps the answers in the order of the requests.
  void answer(Reply reply, bool keepAlive) {
    res_ = {};
    res_.version(11);
    res_.result(static_cast<unsigned>(reply.status));
    res_.set(http::field::server, "orvane-devserver");
    res_.set(http::field::content_type, reply.contentType);
    res_.set(http::field::cache_control, "no-store");
    res_.set("Content-Security-Policy", ContentSecurityPolicy(s_.port));
    res_.set("X-Content-Type-Options", "nosniff");
    res_.keep_alive(keepAlive);
    res_.body() = std::move(reply.body);
    // Sets Content-Length from the body, so it has to follow the body.
    res_.prepare_payload();
    stream_.expires_after(kTransfer);
    http::async_write(stream_, res_, [self = shared_from_this(), keepAlive](error_code ec, size_t) {
      if (ec || !keepAlive) return self->finish();
      self->read();
    });
  }

  void finish() {
    s_.drop(this);
    Shutdown();
  }

  Server::Impl& s_;
  beast::tcp_stream stream_;
  asio::steady_timer timer_;
  beast::flat_buffer buf_;
  std::optional<http::request_parser<http::string_body>> parser_;
  http::request<http::string_body> req_;
  http::response<http::string_body> res_;
};

// One TLS connection, relayed as plain bytes to the HTTP listener's private port, so that HTTP
// and WebSocket serving are the same with and without TLS.
class TlsConn : public Conn, public std::enable_shared_from_this<TlsConn> {
 public:
  // Needs s.tls to be set, which holds because Run accepts on `secure` only with TLS.
  TlsConn(Server::Impl& s, tcp::socket socket)
      : s_(s), tls_(std::move(socket), *s.tls), inner_(s.ioc), timer_(s.ioc) {}

  void Start() {
    // A client that connects and says nothing must not hold the connection for ever.
    timer_.expires_after(s_.opts.headerTimeout);
    // A wait that ends without error means time ran out; cancelling it in connect() gives an error
    // and does nothing. It covers the handshake alone, after which the HttpConn at the other end
    // of the relay keeps its own deadlines.
    timer_.async_wait([self = shared_from_this()](error_code ec) {
      if (!ec) self->finish();
    });
    tls_.async_handshake(asio::ssl::stream_base::server,
                         [self = shared_from_this()](error_code ec) { self->connect(ec); });
  }

  // Closing both sockets ends the pending operations of both directions.
  void Shutdown() override {
    timer_.cancel();
    error_code ec;
    tls_.next_layer().close(ec);
    inner_.close(ec);
  }

 private:
  void connect(error_code ec) {
    timer_.cancel();
    if (ec) return finish();
    tcp::endpoint to(asio::ip::address_v4::loopback(), s_.innerPort);
    inner_.async_connect(to, [self = shared_from_this()](error_code ec) {
      if (ec) return self->finish();
      // Relayed pieces go out at once: Nagle's wait would add a delayed ACK to every answer.
      self->tls_.next_layer().set_option(tcp::no_delay(true), ec);
      self->inner_.set_option(tcp::no_delay(true), ec);
      self->up();
      self->down();
    });
  }

  // Reads again only after the whole piece is written, so a slow receiver holds back its sender
  // and at most 16 KiB wait here in this direction. down() is its mirror image, with a buffer of
  // its own.
  void up() {
    tls_.async_read_some(
        asio::buffer(upBuf_), [self = shared_from_this()](error_code ec, size_t n) {
          if (ec) return self->finish();
          asio::async_write(self->inner_, asio::buffer(self->upBuf_, n),
                            [self](error_code ec, size_t) { ec ? self->finish() : self->up(); });
        });
  }

  void down() {
    inner_.async_read_some(
        asio::buffer(downBuf_), [self = shared_from_this()](error_code ec, size_t n) {
          // The HttpConn closes after its answer is written, and the end of the stream arrives
          // here only after the last bytes were read and relayed.
          if (ec) return self->finish();
          asio::async_write(self->tls_, asio::buffer(self->downBuf_, n),
                            [self](error_code ec, size_t) { ec ? self->finish() : self->down(); });
        });
  }

  // Both directions and the timer may each come here; erasing an absent entry and closing a closed
  // socket change nothing.
  void finish() {
    s_.drop(this);
    Shutdown();
  }

  Server::Impl& s_;
  asio::ssl::stream<tcp::socket> tls_;
  tcp::socket inner_;
  asio::steady_timer timer_;
  std::array<char, 16 * 1024> upBuf_;
  std::array<char, 16 * 1024> downBuf_;
};

}  // namespace

base::Error Server::Impl::loadTLS() {
  // Start calls this when either path is given, so a lone one ends here as an error instead of
  // falling back to plain HTTP.
  if (opts.tlsCert.empty() || opts.tlsKey.empty()) {
    return base::Error("TLS needs both a certificate and its key");
  }
  tls.emplace(asio::ssl::context::tls_server);
  tls->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                   asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                   asio::ssl::context::no_tlsv1_1);
  error_code ec;
  tls->use_certificate_chain_file(opts.tlsCert, ec);
  if (ec) return base::Error("reading the TLS certificate " + opts.tlsCert + ": " + ec.message());
  // Comes after the certificate, because OpenSSL then also refuses a key that does not belong to
  // it.
  tls->use_private_key_file(opts.tlsKey, asio::ssl::context::pem, ec);
  if (ec) return base::Error("reading the TLS key " + opts.tlsKey + ": " + ec.message());
  return {};
}

// Keeps one accept or one pause pending per listener. Capturing l by reference works because both
// listeners are members of Impl.
void Server::Impl::accept(Listener& l) {
  l.acceptor.async_accept([this, &l](error_code ec, tcp::socket socket) {
    if (stopping) return;
    if (!ec && opts.acceptFault && opts.acceptFault()) {
      socket.close(ec);
      ec = asio::error::no_descriptors;
    }
    if (ec) {
      // Out of descriptors the pending connection stays queued and the next accept fails at
      // once: pause instead of spinning, and log the first of a run only.
      ++acceptFailures;
      // With the default pause of 100 ms, five seconds without descriptors add about 50 to the
      // count but one line to the log.
      if (!l.failing) log("accepting a connection failed: " + ec.message());
      l.failing = true;
      l.pause.expires_after(opts.acceptRetry);
      l.pause.async_wait([this, &l](error_code wec) {
        // The timer may have fired just before stop() cancelled it, in which case wec shows no
        // error; stopping catches that.
        if (!wec && !stopping) accept(l);
      });
      return;
    }
    l.failing = false;
    auto serve = [this](auto c) {
      // Entered before Start, so that stop() can find it from its first operation on.
      add(c);
      c->Start();
    };
    if (l.isTLS) {
      serve(std::make_shared<TlsConn>(*this, std::move(socket)));
    } else {
      serve(std::make_shared<HttpConn>(*this, std::move(socket)));
    }
    accept(l);
  });
}

// Must run on the io_context's thread. It does not stop the io_context but closes all that is
// pending, so that the handlers still run and run() ends for want of work.
void Server::Impl::stop() {
  if (stopping) return;
  stopping = true;
  error_code ec;
  for (Listener* l : {&plain, &secure}) {
    l->acceptor.close(ec);
    l->pause.cancel();
  }
  signals.cancel(ec);
  // Walks a map of its own, so a finish() that follows finds no entry to erase. The clear() is
  // there because a moved-from map has no promised content.
  auto all = std::move(conns);
  conns.clear();
  for (auto& [raw, weak] : all) {
    if (auto c = weak.lock()) c->Shutdown();
  }
}

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Server::~Server() = default;

// Ordered by need: records and hub before the backend built on them, certificates before ports. A
// failure returns before a Server exists, and destroying impl releases what was opened.
base::Result<std::unique_ptr<Server>> Server::Start(Options o) {
  auto impl = std::make_unique<Impl>();
  impl->opts = std::move(o);
  impl->clock = Clock(impl->opts.testClock);
  if (!impl->opts.host.empty() && !ValidHostName(impl->opts.host)) {
    return base::Error("not a host name: " + impl->opts.host);
  }
  for (char& c : impl->opts.host) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (!impl->opts.postgres.empty()) {
    // Zero or less becomes 1. The pool gets as many threads as there are connections, so its calls
    // need not queue for one.
    const int n = std::max(1, impl->opts.postgresConnections);
    auto pg = PostgresRecords(impl->opts.postgres, n);
    if (!pg.ok()) return pg.error();
    impl->records = std::move(*pg);
    impl->pool.emplace(static_cast<size_t>(n));
  } else {
    std::error_code fec;
    std::filesystem::create_directories(impl->opts.dataDir, fec);
    if (fec) return base::Error("creating " + impl->opts.dataDir + ": " + fec.message());
    auto store = Store::Open((std::filesystem::path(impl->opts.dataDir) / "devserver.db").string());
    if (!store.ok()) return store.error();
    impl->records = SqliteRecords(std::move(*store));
  }
  impl->hub = std::make_unique<Hub>(impl->opts.key);
  // Stays valid after impl moves into the Server, as only the pointer moves, and Impl owns the
  // Backend that keeps it.
  Impl* raw = impl.get();
  impl->backend = std::make_unique<Backend>(*impl->records, impl->clock, *impl->hub, impl->opts.key,
                                            [raw](std::string_view l) { raw->log(l); });
  impl->backend->ServeReleases(impl->opts.releasesDir);

  bool secure = !impl->opts.tlsCert.empty() || !impl->opts.tlsKey.empty();
  if (secure) {
    if (auto e = impl->loadTLS()) return e;
  }
  error_code ec;
  // Each step is skipped once ec is set, so the message carries the first error.
  auto listen = [&](tcp::acceptor& a, uint16_t port) -> base::Error {
    tcp::endpoint ep(asio::ip::address_v4::loopback(), port);
    a.open(ep.protocol(), ec);
    if (!ec) a.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) a.bind(ep, ec);
    if (!ec) a.listen(asio::socket_base::max_listen_connections, ec);
    if (ec)
      return base::Error("listening on 127.0.0.1:" + std::to_string(port) + ": " + ec.message());
    return {};
  };
  if (auto e = listen((secure ? impl->secure : impl->plain).acceptor, impl->opts.port)) return e;
  if (secure) {
    if (auto e = listen(impl->plain.acceptor, 0)) return e;
    impl->innerPort = impl->plain.acceptor.local_endpoint(ec).port();
  }
  // Asked back from the socket, since port 0 lets the system choose.
  impl->port = (secure ? impl->secure : impl->plain).acceptor.local_endpoint(ec).port();
  impl->self = SelfAddress{impl->port, secure, impl->opts.host};
  // Registered before the address is announced, so a signal right after it is not lost.
  if (impl->opts.stopOnSignals) {
    impl->signals.add(SIGINT, ec);
    impl->signals.add(SIGTERM, ec);
  }
  return std::unique_ptr<Server>(new Server(std::move(impl)));
}

uint16_t Server::Port() const { return impl_->port; }

uint64_t Server::AcceptFailures() const { return impl_->acceptFailures.load(); }

std::string Server::Address() const {
  return (impl_->tls ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(impl_->port);
}

void Server::Run() {
  Impl& s = *impl_;
  if (s.opts.stopOnSignals) {
    s.signals.async_wait([&s](error_code ec, int) {
      if (!ec) s.stop();
    });
  }
  s.accept(s.plain);
  if (s.tls) s.accept(s.secure);
  // Returns when no accept, connection, timer or pool call is left, which is the state stop()
  // brings about.
  s.ioc.run();
  if (s.pool) s.pool->join();
}

// Posted, so that connections and flags are touched on one thread only. It returns before the
// server has stopped; called ahead of Run, it waits in the queue and ends that Run.
void Server::Stop() {
  Impl* s = impl_.get();
  asio::post(s->ioc, [s] { s->stop(); });
}

}  // namespace orvane::devserver
