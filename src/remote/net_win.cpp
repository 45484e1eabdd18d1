/*
 * Windows versions of the interface list, the local address lookup and the UDP send, built on IP
 * Helper and Winsock. The two socket functions call startWinsock first, since no socket can be
 * opened before it; listInterfaces does without. Failed Winsock calls in sendUDP are reported
 * through wsaError, while the adapter query returns its error code directly.
 */
#include <winsock2.h>
#include <ws2tcpip.h>
// After the socket headers.
#include <iphlpapi.h>
#include <windows.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "base/scoped_handle.h"
#include "base/win.h"
#include "remote/net_internal.h"
#include "remote/wol.h"

namespace orvane::remote {

namespace {

bool startWinsock() {
  // The static is initialised once, even when several threads arrive together, and a failed start
  // is remembered, not tried again.
  static bool ok = [] {
    WSADATA d;
    return WSAStartup(MAKEWORD(2, 2), &d) == 0;
  }();
  return ok;
}

// Call it right after the failing Winsock call, because a later one can overwrite the stored code.
base::Error wsaError(const std::string& what) {
  return base::OSError(what, static_cast<long>(WSAGetLastError()));
}

// A prefix length as a mask of `bytes` bytes.
std::vector<uint8_t> maskOf(unsigned bits, size_t bytes) {
  std::vector<uint8_t> m(bytes, 0);
  // Full bytes come first, then at most one partial byte, then zeros. For 20 bits over 4 bytes,
  // take is 8, 8 and 4, giving 255, 255, 240, 0; the cast drops the bits shifted past the low
  // byte.
  for (size_t i = 0; i < bytes && bits > 0; i++) {
    unsigned take = bits >= 8 ? 8 : bits;
    m[i] = uint8_t(0xFF << (8 - take));
    bits -= take;
  }
  return m;
}

}  // namespace

base::Result<std::vector<netIface>> listInterfaces() {
  ULONG flags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
  ULONG size = 15000;
  std::vector<unsigned char> buf;
  ULONG rc = ERROR_BUFFER_OVERFLOW;
  // Starting rc at the overflow code lets the first pass run. When the buffer is too small, the
  // call writes the needed size into size. The list can grow between two calls, so up to four
  // tries are made.
  for (int attempt = 0; attempt < 4 && rc == ERROR_BUFFER_OVERFLOW; attempt++) {
    buf.resize(size);
    rc = GetAdaptersAddresses(AF_UNSPEC, flags, nullptr,
                              reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()), &size);
  }
  if (rc == ERROR_NO_DATA) return std::vector<netIface>{};
  if (rc != ERROR_SUCCESS)
    return base::OSError("listing the network interfaces", static_cast<long>(rc));
  std::vector<netIface> out;
  // The entries and what they point to lie inside buf, so it must stay unchanged during the walk.
  for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()); a; a = a->Next) {
    netIface i;
    i.name = a->FriendlyName ? base::Narrow(a->FriendlyName) : std::string();
    i.up = a->OperStatus == IfOperStatusUp;
    // The adapter entry has no broadcast flag, so the link type stands in for it; a type not named
    // here gets neither flag.
    switch (a->IfType) {
      case IF_TYPE_ETHERNET_CSMACD:
      case IF_TYPE_ISO88025_TOKENRING:
      case IF_TYPE_IEEE80211:
      case IF_TYPE_IEEE1394:
      case IF_TYPE_ATM:
        i.broadcast = true;
        break;
      case IF_TYPE_SOFTWARE_LOOPBACK:
        i.loopback = true;
        break;
      default:
        break;
    }
    i.hw.assign(reinterpret_cast<const char*>(a->PhysicalAddress), a->PhysicalAddressLength);
    for (auto* u = a->FirstUnicastAddress; u; u = u->Next) {
      netAddr n;
      n.ip = bytesOf(u->Address.lpSockaddr);
      if (n.ip.empty()) continue;
      n.mask = maskOf(u->OnLinkPrefixLength, n.ip.size());
      i.addrs.push_back(std::move(n));
    }
    out.push_back(std::move(i));
  }
  return out;
}

std::optional<IPv4> routeLocalAddress() {
  if (!startWinsock()) return std::nullopt;
  base::ScopedSocket s(socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP));
  if (!s) return std::nullopt;
  sockaddr_in to = addrOf({192, 0, 2, 1}, 9);
  if (connect(s.Get(), reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) return std::nullopt;
  sockaddr_in local{};
  int n = sizeof local;
  if (getsockname(s.Get(), reinterpret_cast<sockaddr*>(&local), &n) != 0 ||
      local.sin_family != AF_INET)
    return std::nullopt;
  return ipOf(local);
}

base::Error sendUDP(const IPv4& to, int port, std::string_view packet) {
  std::string where = FormatIPv4(to) + ":" + std::to_string(port);
  if (!startWinsock())
    return base::Error("opening a socket for " + where + ": Winsock did not start");
  base::ScopedSocket s(socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP));
  if (!s) return wsaError("opening a socket for " + where);
  BOOL on = TRUE;
  if (setsockopt(s.Get(), SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char*>(&on),
                 sizeof on) != 0)
    return wsaError("allowing broadcasts to " + where);
  // Winsock takes this timeout as a DWORD of milliseconds, not as a timeval.
  DWORD ms = DWORD(std::chrono::duration_cast<std::chrono::milliseconds>(kSendDeadline).count());
  if (setsockopt(s.Get(), SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms) !=
      0)
    return wsaError("setting the write deadline for " + where);
  sockaddr_in sa = addrOf(to, port);
  int n = sendto(s.Get(), packet.data(), int(packet.size()), 0,
                 reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
  if (n == SOCKET_ERROR) return wsaError("write to " + where);
  if (size_t(n) != packet.size()) return base::Error("write to " + where + ": short write");
  return {};
}

}  // namespace orvane::remote
