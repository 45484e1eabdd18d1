/*
 * Creates live input sessions from random bytes and decides whether a message may be accepted.
 * NewSession makes the channel and key, Sign computes the digest that ties a message to its
 * channel and counter, and Verify compares digests before moving the counter and the idle time
 * that Expired reads.
 */
#include "remote/session_internal.h"

namespace orvane::remote {

bool Session::Expired(SteadyTime now) const {
  return now - started >= kMaxSession || now - used >= kMaxIdle;
}

base::SHA256Digest Sign(std::string_view key, std::string_view channel, uint64_t c,
                        std::string_view m) {
  std::string data;
  // 24 covers the two newlines and the 20 digits of the largest uint64_t.
  data.reserve(channel.size() + m.size() + 24);
  data.append(channel);
  data.push_back('\n');
  data.append(std::to_string(c));
  data.push_back('\n');
  data.append(m);
  return base::HMACSHA256(key, data);
}

bool constantTimeEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); i++) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

base::Error Session::Verify(SteadyTime now, uint64_t c, std::string_view m, std::string_view h) {
  if (Expired(now)) return base::Error("the remote session has ended");
  if (m.size() > kMaxBatch) return base::Error("the message is too large");
  auto sig = base::Base64Decode(h);
  if (!sig) return base::Error("the message is not signed with the session's key");
  base::SHA256Digest want = Sign(key, Channel, c, m);
  if (!constantTimeEqual(*sig,
                         std::string_view(reinterpret_cast<const char*>(want.data()), want.size())))
    return base::Error("the message is not signed with the session's key");
  // Comes after the signature check, so an unsigned message cannot move the counter. After 7,
  // another 7 is refused but 9 is accepted; gaps are allowed.
  if (c <= counter) return base::Error("the message's counter is not above the last one");
  counter = c;
  used = now;
  return {};
}

base::Result<std::shared_ptr<Session>> NewSession(SteadyTime now) {
  auto id = base::RandomBytes(16);
  if (!id) return id.error();
  auto key = base::RandomBytes(32);
  if (!key) return key.error();
  return std::make_shared<Session>(kChannelPrefix + base::Hex(*id), std::move(*key), now);
}

}  // namespace orvane::remote
