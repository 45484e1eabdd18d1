#include <winsock2.h>

#include <gtest/gtest.h>

#include "base/scoped_handle.h"

namespace orvane::base {
namespace {

bool isSocket(SOCKET s) {
  int type = 0, len = sizeof type;
  return getsockopt(s, SOL_SOCKET, SO_TYPE, reinterpret_cast<char*>(&type), &len) == 0;
}

TEST(ScopedSocket, ClosesWithClosesocketUnlessReleased) {
  WSADATA d;
  ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &d), 0);
  EXPECT_FALSE(ScopedSocket(INVALID_SOCKET).IsValid());
  SOCKET raw = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  ASSERT_NE(raw, INVALID_SOCKET);
  { ScopedSocket s(raw); }
  EXPECT_FALSE(isSocket(raw));
  EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);

  raw = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  ASSERT_NE(raw, INVALID_SOCKET);
  SOCKET kept;
  {
    ScopedSocket s(raw);
    kept = s.Release();
  }
  EXPECT_TRUE(isSocket(kept));
  ScopedSocket(kept).Reset();
  EXPECT_FALSE(isSocket(kept));
  WSACleanup();
}

}  // namespace
}  // namespace orvane::base
