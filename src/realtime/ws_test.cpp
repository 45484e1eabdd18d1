// The WebSocket against a small server in the test that writes its frames by hand over
// loopback: pings (empty, with a payload, a flood, between the fragments of a message),
// unsolicited pongs, fragmented, binary and large messages, and a close. The same cases run
// natively (Beast) and under Wine (WinHTTP).
#include "realtime/ws.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "base/crypto.h"
#include "base/testing/env.h"
#include "base/testing/httpserver_sock.h"

namespace orvane::realtime::ws {
namespace {

namespace sock = test::sock;
using namespace std::chrono_literals;

enum : uint8_t { kCont = 0, kText = 1, kBinary = 2, kClose = 8, kPing = 9, kPong = 10 };

struct frame {
  uint8_t opcode;
  std::string payload;
  bool fin = true;
};

std::string encode(const frame& f) {
  std::string out;
  out += char((f.fin ? 0x80 : 0) | f.opcode);
  size_t n = f.payload.size();
  if (n < 126) {
    out += char(n);
  } else if (n <= 0xFFFF) {
    out += char(126);
    out += char(n >> 8);
    out += char(n & 0xFF);
  } else {
    out += char(127);
    for (int i = 7; i >= 0; i--) out += char((uint64_t(n) >> (8 * i)) & 0xFF);
  }
  return out + f.payload;
}

// One connection's server side: the upgrade, then the frames of the case, then whatever the
// client sends until it goes (closing first could reset the connection before the client has
// read everything).
class peer {
 public:
  peer() : listener_(sock::Listen(&port_)) {}
  ~peer() {
    if (thread_.joinable()) thread_.join();
    sock::Close(listener_);
  }
  std::string URL() const { return "ws://127.0.0.1:" + std::to_string(port_) + "/socket"; }

  void Serve(std::vector<frame> frames) {
    thread_ = std::thread([this, frames = std::move(frames)] {
      if (!sock::WaitReadable(listener_, 20000)) return;
      intptr_t s = sock::Accept(listener_);
      if (s == sock::kInvalid) return;
      if (upgrade(s)) {
        std::string out;
        for (const auto& f : frames) out += encode(f);
        if (sock::SendAll(s, out)) {
          for (frame f; readFrame(s, f);) {
            got_.push_back(f);
            if (f.opcode == kClose) break;  // the closing handshake is done
          }
        }
      }
      sock::Close(s);
    });
  }
  // The frames the client sent; read only once Serve's task is joined.
  const std::vector<frame>& Got() {
    if (thread_.joinable()) thread_.join();
    return got_;
  }

 private:
  bool fill(intptr_t s, size_t n) {
    while (buf_.size() < n) {
      if (!sock::WaitReadable(s, 20000)) return false;
      char b[4096];
      long r = sock::Recv(s, b, sizeof b);
      if (r <= 0) return false;
      buf_.append(b, size_t(r));
    }
    return true;
  }

  bool upgrade(intptr_t s) {
    size_t end;
    while ((end = buf_.find("\r\n\r\n")) == std::string::npos) {
      if (!fill(s, buf_.size() + 1)) return false;
    }
    std::string head = buf_.substr(0, end);
    buf_.erase(0, end + 4);
    std::string key;
    for (size_t at = 0; at < head.size();) {
      size_t nl = head.find("\r\n", at);
      std::string line = head.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
      at = nl == std::string::npos ? head.size() : nl + 2;
      std::string lower;
      for (char c : line.substr(0, line.find(':'))) lower += char(std::tolower((unsigned char)c));
      if (lower == "sec-websocket-key") {
        key = line.substr(line.find(':') + 1);
        while (!key.empty() && key.front() == ' ') key.erase(0, 1);
      }
    }
    auto digest = base::SHA1(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11");
    std::string accept = base::Base64Encode(
        std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
    return sock::SendAll(s,
                         "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                         "Connection: Upgrade\r\nSec-WebSocket-Accept: " +
                             accept + "\r\n\r\n");
  }

  bool readFrame(intptr_t s, frame& f) {
    if (!fill(s, 2)) return false;
    f.fin = (uint8_t(buf_[0]) & 0x80) != 0;
    f.opcode = uint8_t(buf_[0]) & 0x0F;
    size_t n = uint8_t(buf_[1]) & 0x7F, at = 2;
    if (n == 126 || n == 127) {
      size_t bytes = n == 126 ? 2 : 8;
      if (!fill(s, 2 + bytes)) return false;
      n = 0;
      for (size_t i = 0; i < bytes; i++) n = (n << 8) | uint8_t(buf_[2 + i]);
      at += bytes;
    }
    bool masked = (uint8_t(buf_[1]) & 0x80) != 0;
    if (!fill(s, at + (masked ? 4 : 0) + n)) return false;
    std::string mask = masked ? buf_.substr(at, 4) : std::string(4, '\0');
    at += masked ? 4 : 0;
    f.payload = buf_.substr(at, n);
    for (size_t i = 0; i < n; i++) f.payload[i] = char(f.payload[i] ^ mask[i % 4]);
    buf_.erase(0, at + n);
    return true;
  }

  int port_ = 0;
  intptr_t listener_;
  std::string buf_;
  std::vector<frame> got_;
  std::thread thread_;
};

TEST(WebSocket, ControlFramesFragmentsAndMessageKinds) {
  const std::string big(200000, 'b');
  std::vector<frame> flood;
  for (int i = 0; i < 200; i++) flood.push_back({kPing, "p" + std::to_string(i)});
  flood.push_back({kText, "after the flood"});
  struct Case {
    const char* name;
    std::vector<frame> frames;
    std::vector<std::string> want;  // the messages Read returns, in order
    std::vector<std::string> pongs;
  } cases[] = {
      {"an empty ping", {{kPing, ""}, {kText, "a"}}, {"a"}, {""}},
      {"a ping with a payload", {{kPing, "hello"}, {kText, "a"}}, {"a"}, {"hello"}},
      {"a ping between messages",
       {{kText, "a"}, {kPing, "x"}, {kText, "b"}, {kText, "c"}},
       {"a", "b", "c"},
       {"x"}},
      {"a ping flood", flood, {"after the flood"}, {}},
      {"an unsolicited pong", {{kPong, "u"}, {kText, "a"}}, {"a"}, {}},
      {"a fragmented message with a ping inside",
       {{kText, "hel", false}, {kPing, "f"}, {kCont, "l", false}, {kCont, "o"}},
       {"hello"},
       {"f"}},
      {"a binary message",
       {{kBinary, std::string("\0\xFF\x01", 3)}},
       {std::string("\0\xFF\x01", 3)},
       {}},
      {"a large message", {{kText, big}, {kText, "z"}}, {big, "z"}, {}},
      {"an empty message", {{kText, ""}, {kText, "z"}}, {"", "z"}, {}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    peer p;
    p.Serve(c.frames);
    auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), 30s);
    auto conn = Dial(ctx, p.URL(), 1 << 20);
    ASSERT_TRUE(conn.ok()) << conn.error().Message();
    std::string failed;
    for (const auto& want : c.want) {
      auto got = (*conn)->Read(ctx);
      if (!got.ok()) {
        failed = got.error().Message();
        break;
      }
      EXPECT_EQ(got->size(), want.size());
      EXPECT_TRUE(*got == want);
    }
    (*conn)->Close();
    std::vector<std::string> answered;
    for (const auto& f : p.Got()) {
      EXPECT_EQ(int(f.opcode), int(kPong));
      answered.push_back(f.payload);
    }
    bool payloadPing = std::any_of(c.frames.begin(), c.frames.end(), [](const frame& f) {
      return f.opcode == kPing && !f.payload.empty();
    });
    if (test::UnderWine() && payloadPing) {
      // Wine 8's WinHTTP answers a ping with an empty pong and leaves the ping's payload in the
      // stream, so the next receive fails inside WinHTTP (see ws_win.cpp). Should Wine mend
      // it, this fails, and the cases hold under Wine too.
      EXPECT_EQ(failed, "invalid answer from server");
      for (const auto& a : answered) EXPECT_EQ(a, "");
      cancel();
      continue;
    }
    EXPECT_EQ(failed, "");
    if (c.frames.size() == flood.size()) {
      // A peer may answer only the latest of pings that came together.
      ASSERT_FALSE(answered.empty());
      EXPECT_LE(answered.size(), 200u);
      EXPECT_EQ(answered.back(), "p199");
    } else {
      EXPECT_EQ(answered, c.pongs);
    }
    cancel();
  }
}

TEST(WebSocket, ACloseFrameEndsReading) {
  peer p;
  p.Serve({{kText, "a"}, {kClose, std::string("\x03\xE8", 2)}});
  auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), 30s);
  auto conn = Dial(ctx, p.URL(), 1 << 20);
  ASSERT_TRUE(conn.ok()) << conn.error().Message();
  auto a = (*conn)->Read(ctx);
  ASSERT_TRUE(a.ok()) << a.error().Message();
  EXPECT_EQ(*a, "a");
  EXPECT_FALSE((*conn)->Read(ctx).ok());
  EXPECT_FALSE(ctx.Done());
  (*conn)->Close();
  cancel();
}

}  // namespace
}  // namespace orvane::realtime::ws
