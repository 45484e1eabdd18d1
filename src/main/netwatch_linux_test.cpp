/*
 * Checks the news rules twice: on hand-built netlink messages given straight to an addressSet, and
 * through WatchNetwork on a real route socket. The second test does its work in a thread that
 * moves into its own network namespace, changes addresses with the ip command and waits for the
 * callback's count to rise. It leaves its outcome in plain strings that the test reads after the
 * join.
 */
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sched.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "main/netwatch.h"
#include "main/netwatch_internal.h"

namespace orvane::main {
namespace {

// One address message as the kernel sends it: header, ifaddrmsg, one IFA_ADDRESS attribute.
std::string addrMessage(uint16_t type, int ifindex, unsigned char family, unsigned char scope,
                        const std::vector<unsigned char>& addr) {
  // The size includes padding up to the next message, so that messages can be joined into one
  // batch. For a 4-byte address the length is 16 + 8 + 8 = 32 bytes.
  std::string m(NLMSG_SPACE(sizeof(ifaddrmsg) + RTA_SPACE(addr.size())), '\0');
  auto* h = reinterpret_cast<nlmsghdr*>(m.data());
  h->nlmsg_len = NLMSG_LENGTH(sizeof(ifaddrmsg) + RTA_SPACE(addr.size()));
  h->nlmsg_type = type;
  auto* a = static_cast<ifaddrmsg*>(NLMSG_DATA(h));
  a->ifa_family = family;
  a->ifa_scope = scope;
  a->ifa_index = static_cast<unsigned>(ifindex);
  auto* rta = IFA_RTA(a);
  rta->rta_type = IFA_ADDRESS;
  rta->rta_len = static_cast<unsigned short>(RTA_LENGTH(addr.size()));
  std::memcpy(RTA_DATA(rta), addr.data(), addr.size());
  return m;
}

TEST(AddressSet, OnlyANewAddressOffTheMachineIsNews) {
  const std::vector<unsigned char> lan{192, 168, 1, 20}, other{10, 0, 0, 7};
  const struct {
    std::string batch;
    bool news;
    const char* why;
  } steps[] = {
      {addrMessage(RTM_NEWADDR, 2, AF_INET, RT_SCOPE_UNIVERSE, lan), true, "the lease"},
      {addrMessage(RTM_NEWADDR, 2, AF_INET, RT_SCOPE_UNIVERSE, lan), false, "a renewal"},
      {addrMessage(RTM_NEWADDR, 1, AF_INET, RT_SCOPE_HOST, {127, 0, 0, 1}), false, "loopback"},
      {addrMessage(RTM_NEWADDR, 2, AF_INET6, RT_SCOPE_LINK, std::vector<unsigned char>(16, 0xfe)),
       false, "link-local"},
      {addrMessage(RTM_DELADDR, 2, AF_INET, RT_SCOPE_UNIVERSE, lan), false, "cable out"},
      {addrMessage(RTM_NEWADDR, 2, AF_INET, RT_SCOPE_UNIVERSE, lan) +
           addrMessage(RTM_NEWADDR, 3, AF_INET, RT_SCOPE_UNIVERSE, other),
       true, "back, with a second network in the same batch"},
      {addrMessage(RTM_NEWADDR, 3, AF_INET, RT_SCOPE_UNIVERSE, lan), true,
       "the same address on another interface"},
      {std::string(7, '\x01'), false, "too short to be a message"},
  };
  // One set goes through all the rows, so their order matters: the fifth removes the lease, which
  // is why the sixth finds it new again. The last row is shorter than a message header, so the
  // walk ends at once.
  addressSet set;
  for (const auto& s : steps) EXPECT_EQ(set.Take(s.batch.data(), s.batch.size()), s.news) << s.why;
}

// The real route socket, in a network namespace of a thread's own so that nothing outside
// changes or is changed: a new address is news, its renewal and a loopback address are not.
TEST(WatchNetwork, InAPrivateNetwork) {
  std::mutex mu;
  std::condition_variable cv;
  int backs = 0;
  std::string skip, failed;
  std::thread inside([&] {
    // Moves only the calling thread, which therefore has to make the watch's socket and run the
    // commands itself.
    if (::unshare(CLONE_NEWNET) != 0) {
      skip = std::string("unshare -n is not permitted here: ") + std::strerror(errno);
      return;
    }
    auto w = WatchNetwork([&] {
      std::lock_guard lk(mu);
      backs++;
      cv.notify_all();
    });
    if (!w) {
      failed = w.error().Message();
      return;
    }
    auto ip = [&](const std::string& args) {
      if (std::system(("ip " + args + " >/dev/null 2>&1").c_str()) != 0)
        failed += "ip " + args + " failed; ";
    };
    auto reached = [&](int n) {
      std::unique_lock lk(mu);
      // Testing the count, not just the wake-up, covers a call that came before the wait began.
      if (!cv.wait_for(lk, std::chrono::seconds(30), [&] { return backs >= n; }))
        failed += "no news number " + std::to_string(n) + "; ";
    };
    ip("link set lo up");
    // Lies on the loopback interface but has universe scope, and the scope is what addressSet goes
    // by.
    ip("addr add 192.0.2.10/32 dev lo");
    reached(1);
    ip("addr change 192.0.2.10/32 dev lo valid_lft 600 preferred_lft 600");
    ip("addr add 127.0.0.2/8 dev lo");
    ip("addr add 198.51.100.7/32 dev lo");  // after the others, which came in order
    reached(2);
    // Without the removal, adding the address again would be no news.
    ip("addr del 192.0.2.10/32 dev lo");
    ip("addr add 192.0.2.10/32 dev lo");
    reached(3);
  });
  inside.join();
  if (!skip.empty()) GTEST_SKIP() << skip;
  EXPECT_EQ(failed, "");
  // reached accepts more calls than it asks for, so this exact count is what catches one made for
  // the renewal or for 127.0.0.2.
  EXPECT_EQ(backs, 3);
}

}  // namespace
}  // namespace orvane::main
