/*
 * Implements the test server's socket calls on BSD sockets. Listen yields a bound loopback socket,
 * Accept takes connections from it, and WaitReadable, Recv and SendAll work on one connection
 * until Close. Sockets travel as plain integers, so whoever holds one must pass it to Close.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "base/scoped_handle.h"
#include "base/testing/httpserver_sock.h"

namespace orvane::test::sock {

std::intptr_t Listen(int* port) {
  base::ScopedSocket s(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!s) return kInvalid;
  if (*port != 0) {
    // A fixed port is bound again by the next test while the last one's closed connections
    // linger in TIME_WAIT.
    int on = 1;
    setsockopt(s.Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  }
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(*port));
  socklen_t len = sizeof a;
  // getsockname overwrites a with the address actually bound, which is how a port of 0 turns into
  // the chosen one.
  if (bind(s.Get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(s.Get(), 64) != 0 ||
      getsockname(s.Get(), reinterpret_cast<sockaddr*>(&a), &len) != 0)
    return kInvalid;
  *port = ntohs(a.sin_port);
  // Ownership passes to the caller here; on the failure returns above it stays with s.
  return s.Release();
}

std::intptr_t Accept(std::intptr_t listener) {
  int s = accept4(static_cast<int>(listener), nullptr, nullptr, SOCK_CLOEXEC);
  return s < 0 ? kInvalid : s;
}

bool WaitReadable(std::intptr_t s, int ms) {
  pollfd p{static_cast<int>(s), POLLIN, 0};
  int n = poll(&p, 1, ms);
  // Only a timeout gives false. A poll error (-1) counts as readable, so the caller's next Recv
  // meets it.
  return n != 0;
}

long Recv(std::intptr_t s, char* buf, size_t len) {
  ssize_t n;
  do {
    n = recv(static_cast<int>(s), buf, len, 0);
  } while (n < 0 && errno == EINTR);
  return static_cast<long>(n);
}

bool SendAll(std::intptr_t s, std::string_view data) {
  while (!data.empty()) {
    // Without MSG_NOSIGNAL, a peer that has closed would raise SIGPIPE and end the test process.
    ssize_t n = send(static_cast<int>(s), data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    // send may take only part of the data; the loop goes on with the rest.
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

void Close(std::intptr_t s) { base::ScopedSocket(static_cast<int>(s)).Reset(); }

}  // namespace orvane::test::sock
