/*
 * Runs the address parsing, the choice of targets and the sending loop on made-up input, without
 * using the network. Interface data is built by hand, and wakeTo gets senders and a pause that
 * only record or refuse, so no packet leaves and no time is spent waiting. Expected counts follow
 * from targets times two ports times three passes. Each test holds its own data, so they can run
 * in any order.
 */
#include "remote/wol.h"

#include <gtest/gtest.h>

namespace orvane::remote {
namespace {

using namespace std::chrono_literals;

TEST(WakeOnLAN, ParseMAC) {
  // The 0x0d byte makes FormatMAC below prove that it keeps a leading zero.
  MAC want{0xaa, 0xbb, 0xcc, 0x0d, 0xee, 0xff};
  for (const char* ok :
       {"aa:bb:cc:0d:ee:ff", "AA-BB-CC-0D-EE-FF", "aabb.cc0d.eeff", "  Aa:bB:cc:0D:ee:fF\t\n"}) {
    auto m = ParseMAC(ok);
    ASSERT_TRUE(m.ok()) << ok;
    EXPECT_EQ(*m, want) << ok;
  }
  // Several of these have a valid length, so the length check alone would let them through:
  // "a:bb:cc:dd:ee:ff0" has the right 17 characters and "aabb:ccdd:eeff" the right 14. They must
  // fail on a separator or a digit.
  for (const char* bad :
       {"", "aa:bb:cc:dd:ee", "aa:bb:cc:dd:ee:ff:00:11", "00:00:00:00:00:00", "ff:ff:ff:ff:ff:ff",
        "FF-FF-FF-FF-FF-FF", "aa:bb-cc:dd:ee:ff", "aa:bb:cc:dd:ee:fg", "aabb.ccdd.ee",
        "a:bb:cc:dd:ee:ff0", "aabbccddeeff", "aa::bb:cc:dd:ee:f", "aabb:ccdd:eeff"}) {
    auto m = ParseMAC(bad);
    ASSERT_FALSE(m.ok()) << bad;
    EXPECT_EQ(m.error().Message(), "not a network card address");
  }
  EXPECT_EQ(FormatMAC(want), "aa:bb:cc:0d:ee:ff");
}

TEST(WakeOnLAN, MagicPacket) {
  // No byte is zero, because the comparison below uses a C string, which would end at a NUL.
  MAC m{1, 2, 3, 4, 5, 6};
  std::string p = MagicPacket(m);
  ASSERT_EQ(p.size(), 102u);
  EXPECT_EQ(p.substr(0, 6), std::string(6, '\xFF'));
  // Copy i starts at 6 + 6 * i, so the last one covers bytes 96 to 101 and ends the packet.
  for (int i = 0; i < 16; i++) EXPECT_EQ(p.substr(6 + 6 * i, 6), "\x01\x02\x03\x04\x05\x06");
}

TEST(WakeOnLAN, LanBroadcast) {
  // 172.31 and 172.32 lie on either side of the private range's upper edge. The IPv4-mapped text
  // is refused although broadcastOf takes the same form as bytes, since the text must be plain
  // dotted decimal.
  struct Case {
    const char* text;
    const char* want;  // "" when not used
  } cases[] = {{"255.255.255.255", "255.255.255.255"},
               {" 192.168.1.255 ", "192.168.1.255"},
               {"10.1.2.3", "10.1.2.3"},
               {"172.16.0.255", "172.16.0.255"},
               {"172.31.255.255", "172.31.255.255"},
               {"172.32.0.255", ""},
               {"169.254.255.255", "169.254.255.255"},
               {"203.0.113.255", ""},
               {"8.8.8.8", ""},
               {"", ""},
               {"ff02::1", ""},
               {"::ffff:192.168.1.255", ""},
               {"192.168.1", ""},
               {"192.168.001.255", ""},
               {"192.168.1.256", ""},
               {"192.168.1.255.1", ""},
               {"host.local", ""}};
  for (const auto& c : cases) {
    auto b = lanBroadcast(c.text);
    EXPECT_EQ(b ? FormatIPv4(*b) : "", c.want) << c.text;
  }
}

TEST(WakeOnLAN, BroadcastOfAndLocalNetworks) {
  auto v4 = [](std::initializer_list<uint8_t> b) { return std::vector<uint8_t>(b); };
  // The length 5 is needed: without it the string would end at the first NUL and the address would
  // have too few bytes.
  auto hw = [](char last) { return std::string("\x02\0\0\0\0", 5) + char(last); };
  std::vector<uint8_t> mapped(16, 0);
  mapped[10] = mapped[11] = 0xFF;
  mapped[12] = 10, mapped[13] = 0, mapped[14] = 5, mapped[15] = 1;
  std::vector<uint8_t> mask16(16, 0xFF);
  mask16[15] = 0;
  EXPECT_EQ(FormatIPv4(*broadcastOf({v4({192, 168, 1, 20}), v4({255, 255, 255, 0})})),
            "192.168.1.255");
  EXPECT_EQ(FormatIPv4(*broadcastOf({v4({172, 20, 3, 4}), v4({255, 240, 0, 0})})),
            "172.31.255.255");
  EXPECT_EQ(FormatIPv4(*broadcastOf({mapped, mask16})), "10.0.5.255");
  // Sixteen bytes without the mapped prefix are IPv6 and have no broadcast address, whatever the
  // mask.
  EXPECT_FALSE(broadcastOf({std::vector<uint8_t>(16, 0x20), mask16}));
  EXPECT_FALSE(broadcastOf({v4({192, 168, 1, 20}), v4({255, 255})}));

  std::vector<NetIface> ifaces = {
      {"lo", true, false, true, "", {{v4({127, 0, 0, 1}), v4({255, 0, 0, 0})}}},
      {"eth0",
       true,
       true,
       false,
       hw(1),
       {{v4({192, 168, 1, 20}), v4({255, 255, 255, 0})}, {std::vector<uint8_t>(16, 0xFE), mask16}}},
      {"down", false, true, false, hw(2), {{v4({10, 0, 0, 2}), v4({255, 0, 0, 0})}}},
      {"public", true, true, false, hw(3), {{v4({203, 0, 113, 7}), v4({255, 255, 255, 0})}}},
      {"linklocal", true, true, false, hw(4), {{v4({169, 254, 3, 3}), v4({255, 255, 0, 0})}}},
      {"ptp", true, false, false, "", {{v4({10, 9, 0, 1}), v4({255, 255, 255, 255})}}},
      {"wifi", true, true, false, hw(5), {{v4({10, 20, 30, 40}), v4({255, 255, 0, 0})}}},
  };
  std::vector<std::string> got;
  for (const auto& b : broadcastsOf(ifaces)) got.push_back(FormatIPv4(b));
  // eth0 counts once, as its second address is IPv6. The others drop out for being loopback, down,
  // public, link-local or, for ptp, private but without broadcast.
  EXPECT_EQ(got, (std::vector<std::string>{"192.168.1.255", "10.20.255.255"}));

  auto n = localNetOf(ifaces, {10, 20, 30, 40});
  ASSERT_TRUE(n);
  EXPECT_EQ(n->MAC, "02:00:00:00:00:05");
  EXPECT_EQ(n->Broadcast, "10.20.255.255");
  EXPECT_EQ(n->Iface, "wifi");
  EXPECT_FALSE(localNetOf(ifaces, {10, 9, 0, 1}));  // no 6-byte card address
  // This address is on none of the interfaces.
  EXPECT_FALSE(localNetOf(ifaces, {10, 99, 0, 1}));
}

// One call of the recording sender, kept in order.
struct sent {
  std::string to;
  int port;
};

TEST(WakeOnLAN, TargetsPassesAndCounts) {
  MAC mac{2, 0, 0, 0, 0, 9};
  std::vector<sent> log;
  std::vector<std::chrono::milliseconds> pauses;
  // An empty Error means success, so wakeTo counts each of these calls as sent.
  Sender all = [&](const IPv4& to, int port, std::string_view p) {
    EXPECT_EQ(p, MagicPacket(mac));
    log.push_back({FormatIPv4(to), port});
    return base::Error();
  };
  Pause pause = [&](std::chrono::milliseconds d) { pauses.push_back(d); };

  // One private network; the argument repeats one of the targets.
  auto n = wakeTo(mac, "192.168.1.255", all, {{192, 168, 1, 255}}, pause);
  ASSERT_TRUE(n.ok());
  // Two targets, two ports and three passes make 12. Had the repeated argument become a target of
  // its own, it would be 18.
  EXPECT_EQ(*n, 12);
  ASSERT_EQ(log.size(), 12u);
  std::vector<std::string> firstPass;
  // The ports form the inner loop, so a target gets both before the next target's turn.
  for (size_t i = 0; i < 4; i++) firstPass.push_back(log[i].to + ":" + std::to_string(log[i].port));
  EXPECT_EQ(firstPass, (std::vector<std::string>{"192.168.1.255:9", "192.168.1.255:7",
                                                 "255.255.255.255:9", "255.255.255.255:7"}));
  EXPECT_EQ(pauses, (std::vector<std::chrono::milliseconds>{100ms, 100ms}));

  struct Case {
    const char* arg;
    std::vector<IPv4> locals;
    std::vector<std::string> targets;
  } cases[] = {
      {"", {}, {"255.255.255.255"}},
      {"169.254.1.255", {}, {"255.255.255.255", "169.254.1.255"}},
      {"203.0.113.255", {}, {"255.255.255.255"}},
      {"fe80::1", {{10, 0, 0, 255}}, {"10.0.0.255", "255.255.255.255"}},
      {"10.0.0.255",
       {{10, 0, 0, 255}, {10, 0, 0, 255}, {172, 16, 255, 255}},
       {"10.0.0.255", "172.16.255.255", "255.255.255.255"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> got;
    for (const auto& t : wakeTargets(c.arg, c.locals)) got.push_back(FormatIPv4(t));
    EXPECT_EQ(got, c.targets) << c.arg;
  }

  // Port 7 refused: the wake still succeeds with the port-9 packets.
  Sender nine = [&](const IPv4&, int port, std::string_view) {
    return port == 7 ? base::Error("write: connection refused") : base::Error();
  };
  n = wakeTo(mac, "", nine, {{192, 168, 1, 255}}, pause);
  ASSERT_TRUE(n.ok());
  // Two targets over three passes, with one working port each time.
  EXPECT_EQ(*n, 6);

  int calls = 0;
  Sender none = [&](const IPv4&, int port, std::string_view) {
    calls++;
    return base::Error("write to port " + std::to_string(port) + ": network is unreachable");
  };
  n = wakeTo(mac, "10.0.0.255", none, {}, pause);
  ASSERT_FALSE(n.ok());
  // Every send is still tried, 2 * 2 * 3 = 12: a failure does not cut the loop short.
  EXPECT_EQ(calls, 12);
  // The error kept is the last one, and port 7 comes after port 9 for each target.
  EXPECT_EQ(n.error().Message(),
            "no magic packet could be sent: write to port 7: network is unreachable");
}

}  // namespace
}  // namespace orvane::remote
