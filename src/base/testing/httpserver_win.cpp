/*
 * The Winsock counterpart of the BSD socket calls, with the same contract: Listen, then Accept,
 * then waiting, reading and writing on the connection until Close. Winsock must be started before
 * the first socket exists, and Listen does that. SOCKET values are cast to and from the integer
 * type that callers hold.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include "base/scoped_handle.h"
#include "base/testing/httpserver_sock.h"

namespace orvane::test::sock {

namespace {
void startup() {
  // A static local is initialised once, even with several threads calling, so WSAStartup runs a
  // single time per process.
  static const bool ok = [] {
    WSADATA d;
    return WSAStartup(MAKEWORD(2, 2), &d) == 0;
  }();
  (void)ok;
}
}  // namespace

std::intptr_t Listen(int* port) {
  startup();
  base::ScopedSocket s(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
  if (!s) return kInvalid;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<u_short>(*port));
  int len = sizeof a;
  if (bind(s.Get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(s.Get(), 64) != 0 ||
      getsockname(s.Get(), reinterpret_cast<sockaddr*>(&a), &len) != 0)
    return kInvalid;
  *port = ntohs(a.sin_port);
  return static_cast<std::intptr_t>(s.Release());
}

std::intptr_t Accept(std::intptr_t listener) {
  SOCKET s = accept(static_cast<SOCKET>(listener), nullptr, nullptr);
  return s == INVALID_SOCKET ? kInvalid : static_cast<std::intptr_t>(s);
}

bool WaitReadable(std::intptr_t s, int ms) {
  fd_set r;
  FD_ZERO(&r);
  FD_SET(static_cast<SOCKET>(s), &r);
  // The split keeps microseconds below a second: 1500 ms becomes 1 s and 500000 µs.
  timeval tv{ms / 1000, (ms % 1000) * 1000};
  // Winsock ignores the first argument. SOCKET_ERROR is not 0, so a failure counts as readable,
  // and only a timeout gives false.
  return select(0, &r, nullptr, nullptr, &tv) != 0;
}

long Recv(std::intptr_t s, char* buf, size_t len) {
  return recv(static_cast<SOCKET>(s), buf, static_cast<int>(len), 0);
}

bool SendAll(std::intptr_t s, std::string_view data) {
  while (!data.empty()) {
    int n = send(static_cast<SOCKET>(s), data.data(), static_cast<int>(data.size()), 0);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

void Close(std::intptr_t s) { base::ScopedSocket(static_cast<SOCKET>(s)).Reset(); }

}  // namespace orvane::test::sock
