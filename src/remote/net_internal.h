// Socket address conversions the Linux and Windows network code share.
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <cstdint>
#include <cstring>
#include <vector>

#include "remote/wol.h"

namespace orvane::remote {

inline sockaddr_in addrOf(const IPv4& ip, int port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(uint16_t(port));
  std::memcpy(&sa.sin_addr, ip.data(), 4);
  return sa;
}

inline IPv4 ipOf(const sockaddr_in& sa) {
  IPv4 ip;
  std::memcpy(ip.data(), &sa.sin_addr, 4);
  return ip;
}

// The 4 or 16 bytes of an IPv4 or IPv6 address; nothing for another family or none.
inline std::vector<uint8_t> bytesOf(const sockaddr* sa) {
  if (!sa) return {};
  if (sa->sa_family == AF_INET) {
    auto* p = reinterpret_cast<const uint8_t*>(&reinterpret_cast<const sockaddr_in*>(sa)->sin_addr);
    return {p, p + 4};
  }
  if (sa->sa_family == AF_INET6) {
    auto* p =
        reinterpret_cast<const uint8_t*>(&reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr);
    return {p, p + 16};
  }
  return {};
}

}  // namespace orvane::remote
