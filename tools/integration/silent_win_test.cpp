#include <winsock2.h>

#include "silent_test.h"

namespace orvane::integration {

SilentPort::SilentPort() {
  WSADATA wsa;
  if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return;
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int len = sizeof a;
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(s, 16) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    closesocket(s);
    return;
  }
  sock_ = static_cast<long long>(s);
  port_ = ntohs(a.sin_port);
}

SilentPort::~SilentPort() {
  if (sock_ >= 0) {
    closesocket(static_cast<SOCKET>(sock_));
    WSACleanup();
  }
}

}  // namespace orvane::integration
