/*
 * Opens a loopback listener through Winsock, which has to be started before the first socket call.
 */
#include <winsock2.h>

#include "silent_test.h"

namespace orvane::integration {

SilentPort::SilentPort() {
  WSADATA wsa;
  if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return;
  base::ScopedSocket s(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
  if (!s) return;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int len = sizeof a;
  if (bind(s.Get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(s.Get(), 16) != 0 ||
      getsockname(s.Get(), reinterpret_cast<sockaddr*>(&a), &len) != 0)
    return;
  // Set last, so a held sock_ tells the destructor that Winsock was started and there is a socket
  // to close.
  sock_ = std::move(s);
  port_ = ntohs(a.sin_port);
}

SilentPort::~SilentPort() {
  if (sock_) {
    sock_.Reset();  // before the cleanup, which would leave it unclosable
    WSACleanup();
  }
}

}  // namespace orvane::integration
