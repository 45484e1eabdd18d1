// Wake-on-LAN: magic packets as UDP broadcasts on every private network this PC is on; and the
// PC's own card, reported so that another PC can wake this one.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "remote/records.h"

namespace orvane::remote {

using MAC = std::array<uint8_t, 6>;
using IPv4 = std::array<uint8_t, 4>;

inline constexpr int kWakePorts[] = {9, 7};
inline constexpr int kWakePasses = 3;
inline constexpr std::chrono::milliseconds kWakePause{100};
inline constexpr std::chrono::seconds kSendDeadline{2};

// aa:bb:cc:dd:ee:ff, aa-bb-cc-dd-ee-ff or aabb.ccdd.eeff, either case, white space around it
// ignored; all zeros and all ones are refused ("not a network card address").
base::Result<MAC> ParseMAC(std::string_view text);
// Six lower-case hex pairs joined by ":".
std::string FormatMAC(const MAC& mac);
// Six 0xFF bytes, then the address 16 times: 102 bytes.
std::string MagicPacket(const MAC& mac);

std::string FormatIPv4(const IPv4& ip);
// Strict dotted decimal: four numbers 0-255 without leading zeros.
std::optional<IPv4> ParseIPv4(std::string_view text);
bool isPrivate(const IPv4& ip);
bool isLinkLocal(const IPv4& ip);

// Sends one datagram; the replaceable part of a wake.
using Sender = std::function<base::Error(const IPv4& to, int port, std::string_view packet)>;
using Pause = std::function<void(std::chrono::milliseconds)>;

// The number of packets sent, or "no magic packet could be sent: %w" when none was.
base::Result<int> Wake(const MAC& mac, std::string_view broadcast);
base::Result<int> wake(const MAC& mac, std::string_view broadcast, const Sender& send);
// The same with this PC's broadcast addresses and the pause between passes given.
base::Result<int> wakeTo(const MAC& mac, std::string_view broadcast, const Sender& send,
                         const std::vector<IPv4>& locals, const Pause& pause);
// The targets of a wake in send order, without repeats.
std::vector<IPv4> wakeTargets(std::string_view broadcast, const std::vector<IPv4>& locals);

// One IPv4 datagram with broadcasting allowed, given up after kSendDeadline.
base::Error sendUDP(const IPv4& to, int port, std::string_view packet);

// The "broadcast" argument of a wake, when it may be used: 255.255.255.255, a private or a
// link-local IPv4 address. Anything else is dropped without an error.
std::optional<IPv4> lanBroadcast(std::string_view text);

// An address with its mask, each 4 or 16 bytes.
struct netAddr {
  std::vector<uint8_t> ip;
  std::vector<uint8_t> mask;
};
std::optional<IPv4> broadcastOf(const netAddr& n);

struct netIface {
  std::string name;
  bool up = false;
  bool broadcast = false;
  bool loopback = false;
  std::string hw;  // the hardware address's bytes
  std::vector<netAddr> addrs;
};
// The interfaces in the system's order (platform).
base::Result<std::vector<netIface>> listInterfaces();
// The local address the system would send to 192.0.2.1:9 from; nothing is sent (platform).
std::optional<IPv4> routeLocalAddress();

// Directed broadcasts of the private networks of the up, broadcast, non-loopback interfaces.
std::vector<IPv4> broadcastsOf(const std::vector<netIface>& ifaces);
std::vector<IPv4> localBroadcasts();

// The card that carries the address `local`.
std::optional<NetInfo> localNetOf(const std::vector<netIface>& ifaces, const IPv4& local);
std::optional<NetInfo> LocalNet();

}  // namespace orvane::remote
