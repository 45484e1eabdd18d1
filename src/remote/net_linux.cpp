/*
 * Lists the network cards with their addresses, finds the local IPv4 address that outgoing traffic
 * uses, and sends single UDP datagrams, broadcasts included. The three functions share no state:
 * each opens what it needs and releases it before returning. Failures come back as values.
 */
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <string_view>

#include "base/scoped_handle.h"
#include "remote/net_internal.h"
#include "remote/wol.h"

namespace orvane::remote {

base::Result<std::vector<netIface>> listInterfaces() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return base::LastOSError("listing the network interfaces");
  // By interface index, which is the order the system lists them in.
  std::map<unsigned, netIface> byIndex;
  // getifaddrs gives one entry per address, so a card can come up several times; entries with the
  // same index fill one netIface. A card with one IPv4 and one IPv6 address usually gives three:
  // link layer, IPv4, IPv6.
  for (ifaddrs* a = list; a; a = a->ifa_next) {
    unsigned index = ::if_nametoindex(a->ifa_name);
    netIface& i = byIndex[index];
    // An address under a label ("eth0:1") belongs to the card itself; card names hold no ':'.
    std::string_view name = a->ifa_name;
    i.name = std::string(name.substr(0, name.find(':')));
    i.up = a->ifa_flags & IFF_UP;
    i.broadcast = a->ifa_flags & IFF_BROADCAST;
    i.loopback = a->ifa_flags & IFF_LOOPBACK;
    // An entry may carry no address; its name and flags still count.
    if (!a->ifa_addr) continue;
    if (a->ifa_addr->sa_family == AF_PACKET) {
      auto* ll = reinterpret_cast<const sockaddr_ll*>(a->ifa_addr);
      // Some link types have addresses longer than sll_addr, so the length is capped to keep the
      // read inside the array.
      i.hw.assign(reinterpret_cast<const char*>(ll->sll_addr),
                  std::min<size_t>(ll->sll_halen, sizeof ll->sll_addr));
    } else if (a->ifa_addr->sa_family == AF_INET || a->ifa_addr->sa_family == AF_INET6) {
      i.addrs.push_back(netAddr{bytesOf(a->ifa_addr), bytesOf(a->ifa_netmask)});
    }
  }
  ::freeifaddrs(list);
  std::vector<netIface> out;
  for (auto& [_, i] : byIndex) out.push_back(std::move(i));
  return out;
}

std::optional<IPv4> routeLocalAddress() {
  base::ScopedFD s(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!s) return std::nullopt;
  sockaddr_in to = addrOf({192, 0, 2, 1}, 9);
  // Connecting a datagram socket sends nothing. It makes the kernel choose a route and a source
  // address, which getsockname then reads.
  if (::connect(s.Get(), reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0)
    return std::nullopt;
  sockaddr_in local{};
  socklen_t n = sizeof local;
  if (::getsockname(s.Get(), reinterpret_cast<sockaddr*>(&local), &n) != 0 ||
      local.sin_family != AF_INET)
    return std::nullopt;
  return ipOf(local);
}

base::Error sendUDP(const IPv4& to, int port, std::string_view packet) {
  std::string where = FormatIPv4(to) + ":" + std::to_string(port);
  base::ScopedFD s(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!s) return base::LastOSError("opening a socket for " + where);
  int on = 1;
  // Without this option the kernel refuses a send to a broadcast address.
  if (::setsockopt(s.Get(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0)
    return base::LastOSError("allowing broadcasts to " + where);
  timeval tv{};
  // Only whole seconds carry over: 2500 ms would become 2 s, and anything under a second 0, which
  // means no timeout.
  tv.tv_sec = std::chrono::duration_cast<std::chrono::seconds>(kSendDeadline).count();
  if (::setsockopt(s.Get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0)
    return base::LastOSError("setting the write deadline for " + where);
  sockaddr_in sa = addrOf(to, port);
  ssize_t n = ::sendto(s.Get(), packet.data(), packet.size(), MSG_NOSIGNAL,
                       reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
  if (n < 0) return base::LastOSError("write to " + where);
  if (size_t(n) != packet.size()) return base::Error("write to " + where + ": short write");
  return {};
}

}  // namespace orvane::remote
