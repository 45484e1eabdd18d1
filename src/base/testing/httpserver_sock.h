// The few socket operations the test server needs; BSD sockets or Winsock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace orvane::test::sock {

constexpr std::intptr_t kInvalid = -1;

// A listening TCP socket on 127.0.0.1; port 0 picks a free one, written back.
std::intptr_t Listen(int* port);
std::intptr_t Accept(std::intptr_t listener);
// True when the socket can be read (or has failed) within ms milliseconds.
bool WaitReadable(std::intptr_t s, int ms);
// Bytes read; 0 when the peer closed, negative on an error.
long Recv(std::intptr_t s, char* buf, size_t len);
bool SendAll(std::intptr_t s, std::string_view data);
void Close(std::intptr_t s);

}  // namespace orvane::test::sock
