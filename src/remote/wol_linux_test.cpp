// Real sockets, heard back inside a network namespace this test makes for itself: nothing
// leaves the machine.
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>

#include "base/scoped_handle.h"
#include "remote/wol.h"

namespace orvane::remote {
namespace {

int listenUDP(int port) {
  int s = ::socket(AF_INET, SOCK_DGRAM, 0);
  int on = 1;
  ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  ::setsockopt(s, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
  timeval tv{0, 300000};
  ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return -1;
  return s;
}

// Runs in the child, inside the new namespace; reports "key value" lines.
void inNamespace(std::ostream& out) {
  const char* setup =
      "ip link add v0 type veth peer name v1 && "
      // Without IPv6 the labelled address is the card's last entry.
      "(echo 1 >/proc/sys/net/ipv6/conf/v0/disable_ipv6 || true) && "
      "ip addr add 192.168.77.2/24 "
      "dev v0 && "
      "ip link set v0 up && ip link set v1 up && ip route add default dev v0 && "
      // A second network under a label: still the card "v0".
      "ip addr add 10.55.0.2/24 dev v0 label v0:1";
  // Only a loopback and no route yet: no card, no broadcast address.
  if (std::system("ip link set lo up >/dev/null 2>&1") == 0) {
    out << "bare " << (LocalNet() ? "found" : "none") << " " << localBroadcasts().size() << "\n";
  }
  if (std::system((std::string(setup) + " >/dev/null 2>&1").c_str()) != 0) {
    out << "skip the veth pair could not be made (is iproute2 installed?)\n";
    return;
  }
  // /sys still shows the old namespace; ask ip.
  std::string sysMAC;
  if (FILE* f = ::popen("ip -o link show v0", "r")) {
    char line[1024];
    if (std::fgets(line, sizeof line, f)) {
      std::string l = line;
      auto at = l.find("link/ether ");
      if (at != std::string::npos) sysMAC = l.substr(at + 11, 17);
    }
    ::pclose(f);
  }
  out << "sysmac " << sysMAC << "\n";
  for (const auto& b : localBroadcasts()) out << "broadcast " << FormatIPv4(b) << "\n";
  if (auto n = LocalNet())
    out << "localnet " << n->MAC << "|" << n->Broadcast << "|" << n->Iface << "\n";

  int l9 = listenUDP(9), l7 = listenUDP(7);
  if (l9 < 0 || l7 < 0) {
    out << "error listening: " << std::strerror(errno) << "\n";
    return;
  }
  MAC mac = *ParseMAC("02:11:22:33:44:55");
  auto n = Wake(mac, "192.168.77.255");
  out << "wake " << (n.ok() ? std::to_string(*n) : n.error().Message()) << "\n";
  for (auto [s, port] : {std::pair{l9, 9}, std::pair{l7, 7}}) {
    int heard = 0, wrong = 0;
    char buf[2048];
    for (;;) {
      ssize_t k = ::recv(s, buf, sizeof buf, 0);
      if (k < 0) break;
      if (std::string(buf, size_t(k)) == MagicPacket(mac)) {
        heard++;
      } else {
        wrong++;
      }
    }
    out << "port" << port << " " << heard << "\n";
    out << "wrong" << port << " " << wrong << "\n";
  }
}

TEST(WakeOnLANNamespace, HearsItsOwnBroadcasts) {
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  base::ScopedFD readEnd(p[0]), writeEnd(p[1]);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    readEnd.Reset();
    std::ostringstream out;
    if (::unshare(CLONE_NEWNET) != 0) {
      out << "skip unshare -n is not permitted here: " << std::strerror(errno) << "\n";
    } else {
      inNamespace(out);
    }
    std::string s = out.str();
    (void)!::write(writeEnd.Get(), s.data(), s.size());
    ::_exit(0);
  }
  writeEnd.Reset();  // the child's copy is then the last, so the reads below end with it
  std::string text;
  char buf[4096];
  ssize_t k;
  while ((k = ::read(readEnd.Get(), buf, sizeof buf)) > 0) text.append(buf, size_t(k));
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text;

  std::multimap<std::string, std::string> got;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    auto sp = line.find(' ');
    got.emplace(line.substr(0, sp), sp == std::string::npos ? "" : line.substr(sp + 1));
  }
  if (got.count("skip")) GTEST_SKIP() << got.find("skip")->second;
  ASSERT_EQ(got.count("error"), 0u) << text;
  ASSERT_EQ(got.count("bare"), 1u) << text;
  EXPECT_EQ(got.find("bare")->second, "none 0");
  std::vector<std::string> broadcasts;
  for (auto [it, end] = got.equal_range("broadcast"); it != end; ++it)
    broadcasts.push_back(it->second);
  EXPECT_EQ(broadcasts, (std::vector<std::string>{"192.168.77.255", "10.55.0.255"})) << text;
  ASSERT_EQ(got.count("localnet"), 1u) << text;
  EXPECT_EQ(got.find("localnet")->second, got.find("sysmac")->second + "|192.168.77.255|v0");
  // Three targets (the argument repeats a network's own), two ports, three passes.
  EXPECT_EQ(got.find("wake")->second, "18");
  EXPECT_EQ(got.find("port9")->second, "9") << text;
  EXPECT_EQ(got.find("port7")->second, "9") << text;
  EXPECT_EQ(got.find("wrong9")->second, "0");
  EXPECT_EQ(got.find("wrong7")->second, "0");
}

}  // namespace
}  // namespace orvane::remote
