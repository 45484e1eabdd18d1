// The Windows network pieces against Wine's real interface list and sockets, on loopback only.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include "base/scoped_handle.h"
#include "remote/wol.h"

namespace orvane::remote {
namespace {

TEST(WakeOnLANWin, InterfacesAndLocalNet) {
  auto ifaces = listInterfaces();
  ASSERT_TRUE(ifaces.ok()) << ifaces.error().Message();
  bool loopback = false;
  for (const auto& i : *ifaces) loopback = loopback || i.loopback;
  // Shows that the list really was read and the flag filled in; an empty list would let the loop
  // below pass unnoticed.
  EXPECT_TRUE(loopback);
  // The loopback is never a wake-up target.
  for (const auto& b : broadcastsOf(*ifaces)) EXPECT_NE(b[0], 127);
  auto local = routeLocalAddress();
  auto n = LocalNet();
  // Without a route LocalNet must come back empty too, which is checked before skipping.
  if (!local) {
    EXPECT_FALSE(n);
    GTEST_SKIP() << "no IPv4 route here";
  }
  ASSERT_TRUE(n) << FormatIPv4(*local);
  // Six hex pairs and five colons.
  EXPECT_EQ(n->MAC.size(), 17u);
  EXPECT_FALSE(n->Iface.empty());
  // LocalNet reads the interfaces afresh, so this relies on them not changing during the test.
  EXPECT_EQ(n.value(), localNetOf(*ifaces, *local).value());
}

TEST(WakeOnLANWin, SendsOneDatagram) {
  WSADATA d;
  ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &d), 0);
  base::ScopedSocket s(socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP));
  ASSERT_TRUE(s.IsValid());
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port in a is 0, so the system picks a free one, and getsockname then reads it back for the
  // sender.
  ASSERT_EQ(bind(s.Get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  int len = sizeof a;
  ASSERT_EQ(getsockname(s.Get(), reinterpret_cast<sockaddr*>(&a), &len), 0);
  // Winsock takes this timeout as a DWORD in milliseconds. A lost datagram then fails the test
  // after five seconds instead of hanging it.
  DWORD ms = 5000;
  setsockopt(s.Get(), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);

  MAC mac{2, 0x11, 0x22, 0x33, 0x44, 0x55};
  ASSERT_FALSE(sendUDP({127, 0, 0, 1}, ntohs(a.sin_port), MagicPacket(mac)));
  char buf[256];
  int n = recv(s.Get(), buf, sizeof buf, 0);
  ASSERT_EQ(n, 102);
  EXPECT_EQ(std::string(buf, size_t(n)), MagicPacket(mac));
}

}  // namespace
}  // namespace orvane::remote
