/*
 * Opens a loopback listener and publishes the socket and its port together, only once every call
 * has succeeded.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "silent_test.h"

namespace orvane::integration {

SilentPort::SilentPort() {
  base::ScopedSocket s(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!s) return;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  // sin_port is still zero, so bind takes any free port and getsockname reads back which.
  if (bind(s.Get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(s.Get(), 16) != 0 ||
      getsockname(s.Get(), reinterpret_cast<sockaddr*>(&a), &len) != 0)
    return;
  sock_ = std::move(s);
  port_ = ntohs(a.sin_port);
}

SilentPort::~SilentPort() = default;

}  // namespace orvane::integration
