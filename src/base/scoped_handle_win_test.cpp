/*
 * Checks against the real Winsock and WinHTTP that the owners close what they hold at the end of
 * their scope and on Reset, but leave it open after Release. Each test keeps the raw value beside
 * the owner and probes it with a query that succeeds only on an open handle.
 */
#include <winsock2.h>
// After the socket header.
#include <windows.h>
#include <winhttp.h>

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
  // Winsock calls fail until WSAStartup has succeeded, so a failure ends the test here.
  ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &d), 0);
  EXPECT_FALSE(ScopedSocket(INVALID_SOCKET).IsValid());
  SOCKET raw = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  ASSERT_NE(raw, INVALID_SOCKET);
  { ScopedSocket s(raw); }
  EXPECT_FALSE(isSocket(raw));
  // Read straight after the probe, before another socket call can replace the error.
  EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);

  raw = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  ASSERT_NE(raw, INVALID_SOCKET);
  SOCKET kept;
  {
    ScopedSocket s(raw);
    kept = s.Release();
  }
  EXPECT_TRUE(isSocket(kept));
  // Release left the socket without an owner, so the test must close it itself; this also shows
  // that Reset closes.
  ScopedSocket(kept).Reset();
  EXPECT_FALSE(isSocket(kept));
  WSACleanup();
}

// Opening a session sends nothing; a closed one no longer answers.
bool isInternetHandle(HINTERNET h) {
  DWORD ms = 0, len = sizeof ms;
  return WinHttpQueryOption(h, WINHTTP_OPTION_CONNECT_TIMEOUT, &ms, &len);
}

TEST(ScopedInternet, ClosesWithWinHttpCloseHandleUnlessReleased) {
  EXPECT_FALSE(ScopedInternet(nullptr).IsValid());
  HINTERNET raw = WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                              WINHTTP_NO_PROXY_BYPASS, 0);
  ASSERT_NE(raw, nullptr);
  ASSERT_TRUE(isInternetHandle(raw));
  { ScopedInternet s(raw); }
  EXPECT_FALSE(isInternetHandle(raw));

  raw = WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                    WINHTTP_NO_PROXY_BYPASS, 0);
  ASSERT_NE(raw, nullptr);
  HINTERNET kept;
  {
    ScopedInternet s(raw);
    kept = s.Release();
  }
  EXPECT_TRUE(isInternetHandle(kept));
  ScopedInternet(kept).Reset();
  EXPECT_FALSE(isInternetHandle(kept));
}

}  // namespace
}  // namespace orvane::base
