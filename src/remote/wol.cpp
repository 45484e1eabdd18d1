/*
 * Parses and formats card and IPv4 addresses, works out where a wake has to go, sends it, and
 * finds the card that carries this PC's outgoing route. Wake hands the real sender to wake, which
 * adds the local broadcast addresses and a real sleep; wakeTo then runs the passes using only what
 * it is given. broadcastsOf and localNetOf likewise work on a list passed in, while
 * localBroadcasts and LocalNet fetch that list from the system. Nothing is kept between calls.
 */
#include "remote/wol.h"

#include <algorithm>
#include <thread>

#include "base/hex_digit.h"
#include "base/text.h"

namespace orvane::remote {

namespace {

// Reads groups of `width` hex digits split by `sep` into out; false on any other shape.
bool readGroups(std::string_view s, char sep, size_t width, MAC& out) {
  // Width 2 gives 6 groups in 17 characters, width 4 gives 3 groups in 14. Checking the exact
  // length first keeps every index below in range.
  size_t groups = 12 / width;
  if (s.size() != groups * width + (groups - 1)) return false;
  size_t k = 0;
  for (size_t g = 0; g < groups; g++) {
    size_t at = g * (width + 1);
    if (g > 0 && s[at - 1] != sep) return false;
    for (size_t i = 0; i < width; i += 2) {
      int hi = base::HexDigitValue(s[at + i]), lo = base::HexDigitValue(s[at + i + 1]);
      if (hi < 0 || lo < 0) return false;
      out[k++] = uint8_t(hi << 4 | lo);
    }
  }
  return true;
}

base::Error notMAC() { return base::Error("not a network card address"); }

}  // namespace

base::Result<MAC> ParseMAC(std::string_view text) {
  std::string_view s = base::TrimSpace(text);
  MAC m{};
  // A failed try may leave some bytes in m. That does no harm, since a try that succeeds writes
  // all six.
  if (!readGroups(s, ':', 2, m) && !readGroups(s, '-', 2, m) && !readGroups(s, '.', 4, m))
    return notMAC();
  // Both flags start true and survive only if every byte agrees, so one differing byte is enough
  // to accept the address.
  bool zero = true, ones = true;
  for (uint8_t b : m) {
    zero = zero && b == 0;
    ones = ones && b == 0xFF;
  }
  if (zero || ones) return notMAC();
  return m;
}

std::string FormatMAC(const MAC& mac) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < mac.size(); i++) {
    if (i) out.push_back(':');
    out.push_back(digits[mac[i] >> 4]);
    out.push_back(digits[mac[i] & 15]);
  }
  return out;
}

std::string MagicPacket(const MAC& mac) {
  std::string p(6, '\xFF');
  for (int i = 0; i < 16; i++) p.append(reinterpret_cast<const char*>(mac.data()), mac.size());
  return p;
}

std::string FormatIPv4(const IPv4& ip) {
  return std::to_string(ip[0]) + "." + std::to_string(ip[1]) + "." + std::to_string(ip[2]) + "." +
         std::to_string(ip[3]);
}

std::optional<IPv4> ParseIPv4(std::string_view s) {
  IPv4 ip{};
  size_t i = 0;
  for (int part = 0; part < 4; part++) {
    if (part > 0) {
      if (i >= s.size() || s[i] != '.') return std::nullopt;
      i++;
    }
    // At most three digits are taken, so v cannot pass 999. A fourth digit is left standing and
    // fails the check for the dot or the end. "0" passes, but "001" is refused for its leading
    // zero.
    size_t start = i;
    int v = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9' && i - start < 3) v = v * 10 + (s[i++] - '0');
    size_t len = i - start;
    if (len == 0 || v > 255 || (len > 1 && s[start] == '0')) return std::nullopt;
    ip[size_t(part)] = uint8_t(v);
  }
  if (i != s.size()) return std::nullopt;
  return ip;
}

bool isPrivate(const IPv4& ip) {
  // The mask keeps the upper four bits of the second byte, so 172.16 to 172.31 match: 31 & 0xF0 is
  // 16, while 32 & 0xF0 is 32.
  return ip[0] == 10 || (ip[0] == 172 && (ip[1] & 0xF0) == 16) || (ip[0] == 192 && ip[1] == 168);
}

bool isLinkLocal(const IPv4& ip) { return ip[0] == 169 && ip[1] == 254; }

std::optional<IPv4> lanBroadcast(std::string_view text) {
  auto ip = ParseIPv4(base::TrimSpace(text));
  if (!ip) return std::nullopt;
  if (*ip == IPv4{255, 255, 255, 255} || isPrivate(*ip) || isLinkLocal(*ip)) return ip;
  return std::nullopt;
}

namespace {
// The IPv4 address in a 4-byte or an IPv4-mapped 16-byte form.
std::optional<IPv4> asIPv4(const std::vector<uint8_t>& b) {
  // The prefix of ::ffff:a.b.c.d. Other 16-byte addresses are IPv6 proper and give nothing.
  static const uint8_t mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  if (b.size() == 4) return IPv4{b[0], b[1], b[2], b[3]};
  if (b.size() == 16 && std::equal(mapped, mapped + 12, b.begin()))
    return IPv4{b[12], b[13], b[14], b[15]};
  return std::nullopt;
}
}  // namespace

std::optional<IPv4> broadcastOf(const netAddr& n) {
  auto ip = asIPv4(n.ip);
  if (!ip) return std::nullopt;
  const uint8_t* m;
  if (n.mask.size() == 4) {
    m = n.mask.data();
  } else if (n.mask.size() == 16) {
    // The IPv4 part of a 16-byte mask is its last four bytes. The mask's length need not match the
    // address's.
    m = n.mask.data() + 12;
  } else {
    return std::nullopt;
  }
  IPv4 b;
  for (size_t i = 0; i < 4; i++) b[i] = uint8_t((*ip)[i] | uint8_t(~m[i]));
  return b;
}

std::vector<IPv4> broadcastsOf(const std::vector<netIface>& ifaces) {
  std::vector<IPv4> out;
  for (const auto& i : ifaces) {
    if (!i.up || !i.broadcast || i.loopback) continue;
    for (const auto& a : i.addrs) {
      auto b = broadcastOf(a);
      auto own = asIPv4(a.ip);
      // The card's own address decides whether the network is private, not the broadcast address
      // worked out from it.
      if (b && own && isPrivate(*own)) out.push_back(*b);
    }
  }
  return out;
}

std::vector<IPv4> localBroadcasts() {
  auto ifaces = listInterfaces();
  // Failing to list the interfaces is no error for a wake: wakeTargets still adds 255.255.255.255.
  if (!ifaces) return {};
  return broadcastsOf(*ifaces);
}

std::vector<IPv4> wakeTargets(std::string_view broadcast, const std::vector<IPv4>& locals) {
  std::vector<IPv4> all = locals;
  all.push_back({255, 255, 255, 255});
  if (auto b = lanBroadcast(broadcast)) all.push_back(*b);
  std::vector<IPv4> out;
  for (const auto& t : all) {
    if (std::find(out.begin(), out.end(), t) == out.end()) out.push_back(t);
  }
  return out;
}

base::Result<int> wakeTo(const MAC& mac, std::string_view broadcast, const Sender& send,
                         const std::vector<IPv4>& locals, const Pause& pause) {
  std::vector<IPv4> targets = wakeTargets(broadcast, locals);
  std::string packet = MagicPacket(mac);
  int sent = 0;
  // Holds the latest failure, which is reported only if no send succeeds; otherwise the caller
  // just sees a lower count.
  base::Error last;
  for (int pass = 0; pass < kWakePasses; pass++) {
    // Pauses fall between passes only, so three passes have two.
    if (pass > 0) pause(kWakePause);
    for (const auto& t : targets) {
      for (int port : kWakePorts) {
        if (auto e = send(t, port, packet)) {
          last = e;
        } else {
          sent++;
        }
      }
    }
  }
  if (sent == 0) return base::Wrap("no magic packet could be sent", last);
  return sent;
}

base::Result<int> wake(const MAC& mac, std::string_view broadcast, const Sender& send) {
  return wakeTo(mac, broadcast, send, localBroadcasts(),
                [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); });
}

base::Result<int> Wake(const MAC& mac, std::string_view broadcast) {
  return wake(mac, broadcast, sendUDP);
}

std::optional<NetInfo> localNetOf(const std::vector<netIface>& ifaces, const IPv4& local) {
  for (const auto& i : ifaces) {
    // NetInfo needs a 6-byte address, so cards without one are passed over even if they carry
    // `local`. Unlike broadcastsOf, this does not look at the up, broadcast or loopback flags.
    if (i.hw.size() != 6) continue;
    for (const auto& a : i.addrs) {
      auto ip = asIPv4(a.ip);
      if (!ip || *ip != local) continue;
      NetInfo n;
      MAC m;
      for (size_t k = 0; k < m.size(); k++) m[k] = uint8_t(i.hw[k]);
      n.MAC = FormatMAC(m);
      // An address whose mask has an odd length still yields the card, with Broadcast left unset.
      if (auto b = broadcastOf(a)) n.Broadcast = FormatIPv4(*b);
      n.Iface = i.name;
      return n;
    }
  }
  return std::nullopt;
}

// The route's local address and the interface list come from separate calls. If the address is
// gone from the list by the second call, the result is empty.
std::optional<NetInfo> LocalNet() {
  auto local = routeLocalAddress();
  if (!local) return std::nullopt;
  auto ifaces = listInterfaces();
  if (!ifaces) return std::nullopt;
  return localNetOf(*ifaces, *local);
}

}  // namespace orvane::remote
