/*
 * Gives tests blocking calls over asynchronous networking to a server on the loopback address, and
 * temporary PostgreSQL databases. An HTTP call or a WebSocket client owns its own io_context, and
 * handlers run only while one of these functions drives it, so no background thread is involved.
 * HttpCall builds and drops everything within one call. WsClient keeps a read pending from Connect
 * onwards, and the messages it collects wait in a queue until Read fetches them.
 */
#include "testclient.h"

#include <libpq-fe.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <deque>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

namespace orvane::devserver::test {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using beast::error_code;
using Clock = std::chrono::steady_clock;

// Runs handlers until `done` or the deadline.
bool runUntil(asio::io_context& ioc, const bool& done, Clock::time_point deadline) {
  // `done` is a reference to a flag that a handler sets, so it is checked again after each
  // handler. A context that ran out of work stays stopped until restart, and run_one_for would
  // then return at once. On false, operations may still be pending.
  while (!done) {
    auto now = Clock::now();
    if (now >= deadline) return false;
    if (ioc.stopped()) ioc.restart();
    ioc.run_one_for(deadline - now);
  }
  return true;
}

tcp::endpoint loopback(uint16_t port) { return {asio::ip::address_v4::loopback(), port}; }

}  // namespace

HttpResult HttpCall(uint16_t port, const std::string& method, const std::string& target,
                    const std::string& body, const Headers& headers,
                    std::chrono::milliseconds timeout) {
  HttpResult out;
  asio::io_context ioc;
  beast::tcp_stream stream(ioc);
  auto deadline = Clock::now() + timeout;
  stream.expires_after(timeout);

  http::request<http::string_body> req;
  req.method_string(method);
  req.target(target);
  req.version(11);
  req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  // set replaces a field of the same name, so a caller's header can override Host, and the last of
  // two equal names wins.
  for (const auto& [k, v] : headers) req.set(k, v);
  req.body() = body;
  req.keep_alive(false);
  // Derives Content-Length from the body, so it has to come after the body is set.
  req.prepare_payload();

  beast::flat_buffer buf;
  http::response<http::string_body> res;
  bool done = false;
  error_code failure;
  // Connect, write and read are chained, each started by the success of the one before; whichever
  // step fails first records its error and ends the wait.
  stream.async_connect(loopback(port), [&](error_code ec) {
    if (ec) {
      failure = ec;
      done = true;
      return;
    }
    http::async_write(stream, req, [&](error_code ec, size_t) {
      if (ec) {
        failure = ec;
        done = true;
        return;
      }
      http::async_read(stream, buf, res, [&](error_code ec, size_t) {
        failure = ec;
        done = true;
      });
    });
  });
  if (!runUntil(ioc, done, deadline)) {
    // The pending handlers refer to locals of this function. Closing the socket makes them
    // complete with an error, and run lets them finish before those locals go away.
    stream.socket().close();
    ioc.run();
    out.error = "no answer in time";
    return out;
  }
  if (failure) {
    out.error = failure.message();
    // The peer hanging up can surface as any of these three, depending on when it happens; other
    // failures leave `closed` as it was.
    out.closed = failure == http::error::end_of_stream || failure == asio::error::eof ||
                 failure == asio::error::connection_reset;
    return out;
  }
  out.status = static_cast<int>(res.result_int());
  out.contentType = std::string(res[http::field::content_type]);
  out.cacheControl = std::string(res[http::field::cache_control]);
  out.securityPolicy = std::string(res["Content-Security-Policy"]);
  out.body = std::move(res.body());
  return out;
}

namespace {

// Runs one statement that takes no values (the names it holds are made here); empty or why not.
std::string adminStatement(const std::string& sql) {
  // PQfinish is needed even when the connection failed, and the error text must be copied before
  // the connection or result it belongs to is released.
  PGconn* c = PQconnectdb(PgDatabase::Cluster().c_str());
  std::string err;
  if (PQstatus(c) != CONNECTION_OK) {
    err = PQerrorMessage(c);
  } else {
    PGresult* r = PQexec(c, sql.c_str());
    if (PQresultStatus(r) != PGRES_COMMAND_OK) err = PQresultErrorMessage(r);
    PQclear(r);
  }
  PQfinish(c);
  return err;
}

}  // namespace

// Must be in keyword=value form, not a connection URI, because the constructor appends a dbname to
// it.
std::string PgDatabase::Cluster() {
  const char* v = std::getenv("ORVANE_TEST_POSTGRES");
  return v ? v : "";
}

PgDatabase::PgDatabase() {
  // The process id separates test processes running at once, the counter separates databases
  // within one: process 4321 gets orvane_test_4321_1, then orvane_test_4321_2.
  static std::atomic<int> n{0};
  name_ = "orvane_test_" + std::to_string(getpid()) + "_" + std::to_string(++n);
  error_ = adminStatement("create database " + name_);
  // A later keyword wins in a libpq connection string.
  if (error_.empty()) conninfo_ = Cluster() + " dbname=" + name_;
}

// conninfo_ is filled only after the database was created, so it also tells whether there is one
// to drop. FORCE ends sessions still connected, which would otherwise block the drop.
PgDatabase::~PgDatabase() {
  if (!conninfo_.empty())
    (void)adminStatement("drop database if exists " + name_ + " with (force)");
}

struct WsClient::Impl {
  // Declared before ws, which is built on it and has to be destroyed first.
  asio::io_context ioc;
  websocket::stream<beast::tcp_stream> ws{ioc};
  beast::flat_buffer buf;
  std::deque<std::string> inbox;
  std::deque<bool> binary;  // whether each message of inbox came as binary
  bool lastBinary = false;
  bool closed = false;

  // Starts itself again after each message, so one read is pending until an error sets `closed`.
  // inbox and binary grow together and must be popped together. The buffer is emptied because
  // async_read appends to it, and the next message would otherwise follow the old one.
  void readMore() {
    ws.async_read(buf, [this](error_code ec, size_t) {
      if (ec) {
        closed = true;
        return;
      }
      inbox.push_back(beast::buffers_to_string(buf.data()));
      binary.push_back(ws.got_binary());
      buf.consume(buf.size());
      readMore();
    });
  }
};

WsClient::WsClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Drops the TCP connection without a WebSocket closing handshake. The pending read holds a pointer
// to Impl, so the context runs for up to two seconds to let it finish before Impl is freed.
WsClient::~WsClient() {
  error_code ec;
  beast::get_lowest_layer(impl_->ws).socket().close(ec);
  impl_->ioc.restart();
  impl_->ioc.run_for(2s);
}

std::unique_ptr<WsClient> WsClient::Connect(uint16_t port, const std::string& target,
                                            std::string* error, const Headers& headers) {
  auto impl = std::make_unique<Impl>();
  impl->ws.set_option(websocket::stream_base::decorator([headers](websocket::request_type& req) {
    for (const auto& [k, v] : headers) req.set(k, v);
  }));
  auto deadline = Clock::now() + 5s;
  bool done = false;
  error_code failure;
  websocket::response_type res;
  beast::get_lowest_layer(impl->ws).expires_after(5s);
  beast::get_lowest_layer(impl->ws).async_connect(loopback(port), [&](error_code ec) {
    if (ec) {
      failure = ec;
      done = true;
      return;
    }
    impl->ws.async_handshake(res, "127.0.0.1:" + std::to_string(port), target, [&](error_code ec) {
      failure = ec;
      done = true;
    });
  });
  // When the server declines the upgrade, `res` holds its HTTP answer, and the status goes into
  // the error text.
  if (!runUntil(impl->ioc, done, deadline) || failure) {
    if (error) {
      *error = done ? failure.message() + " (HTTP " + std::to_string(res.result_int()) + ")"
                    : "no handshake in time";
    }
    return nullptr;
  }
  // The five-second limit was for connecting; left on, it would cut off a connection that is
  // merely quiet.
  beast::get_lowest_layer(impl->ws).expires_never();
  impl->ws.text(true);
  // The read handler keeps a pointer to Impl, which stays valid because moving the unique_ptr does
  // not move the object.
  impl->readMore();
  return std::unique_ptr<WsClient>(new WsClient(std::move(impl)));
}

bool WsClient::Send(const std::string& text) { return write(text, false); }

bool WsClient::SendBinary(const std::string& bytes) { return write(bytes, true); }

bool WsClient::write(const std::string& text, bool binary) {
  if (impl_->closed) return false;
  bool done = false;
  error_code failure;
  // The mode sticks to the stream, so it is set for each message. Messages that arrive while the
  // write is being waited for land in the inbox.
  impl_->ws.binary(binary);
  impl_->ws.async_write(asio::buffer(text), [&](error_code ec, size_t) {
    failure = ec;
    done = true;
  });
  return runUntil(impl_->ioc, done, Clock::now() + 5s) && !failure;
}

// Queued messages are handed out even after the connection closed. An empty result means a timeout
// or a close; Closed tells which.
std::optional<std::string> WsClient::Read(std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  while (impl_->inbox.empty() && !impl_->closed && Clock::now() < deadline) {
    if (impl_->ioc.stopped()) impl_->ioc.restart();
    impl_->ioc.run_one_for(deadline - Clock::now());
  }
  if (impl_->inbox.empty()) return std::nullopt;
  std::string m = std::move(impl_->inbox.front());
  impl_->inbox.pop_front();
  impl_->lastBinary = impl_->binary.front();
  impl_->binary.pop_front();
  return m;
}

std::optional<Json> WsClient::ReadJson(std::chrono::milliseconds timeout) {
  auto m = Read(timeout);
  if (!m) return std::nullopt;
  // Parsing without exceptions: invalid JSON gives an empty result, just like no message, and the
  // message is used up either way.
  Json j = Json::parse(*m, nullptr, false);
  if (j.is_discarded()) return std::nullopt;
  return j;
}

// Messages that arrive while waiting stay queued for Read.
bool WsClient::WaitClosed(std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  while (!impl_->closed && Clock::now() < deadline) {
    if (impl_->ioc.stopped()) impl_->ioc.restart();
    impl_->ioc.run_one_for(deadline - Clock::now());
  }
  return impl_->closed;
}

// Does not run the context, so a close shows up only after another call has processed it.
bool WsClient::Closed() const { return impl_->closed; }

bool WsClient::LastBinary() const { return impl_->lastBinary; }

}  // namespace orvane::devserver::test
