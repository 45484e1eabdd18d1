/*
 * Reports addresses that appear on this machine by listening to the kernel's route-netlink
 * messages. WatchNetwork subscribes to address changes, asks for a listing of the present ones and
 * hands the socket to a netlinkWatch, whose own thread passes each batch to an addressSet. What
 * the listing brings only fills the set; later batches that add something to it lead to onBack. An
 * eventfd beside the socket wakes the thread when the watch is destroyed.
 */
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "base/error.h"
#include "base/scoped_handle.h"
#include "main/netwatch.h"
#include "main/netwatch_internal.h"

namespace orvane::main {

// Messages are applied one by one in order, so a removal and a return of the same address within
// one batch still count as news.
bool addressSet::Take(const char* data, size_t len) {
  bool added = false;
  for (auto* h = reinterpret_cast<const nlmsghdr*>(data); NLMSG_OK(h, len);
       h = NLMSG_NEXT(h, len)) {
    if (h->nlmsg_type != RTM_NEWADDR && h->nlmsg_type != RTM_DELADDR) continue;
    // A message too short for an ifaddrmsg is passed over before its fields are read.
    if (h->nlmsg_len < NLMSG_LENGTH(sizeof(ifaddrmsg))) continue;
    const auto* a = static_cast<const ifaddrmsg*>(NLMSG_DATA(h));
    // Loopback and link-local addresses come and go without a way out.
    if (a->ifa_scope != RT_SCOPE_UNIVERSE) continue;
    std::string key = std::to_string(a->ifa_index) + "/" + std::to_string(a->ifa_family) + "/";
    bool found = false;
    int rest = static_cast<int>(IFA_PAYLOAD(h));
    for (auto* rta = IFA_RTA(a); RTA_OK(rta, rest); rta = RTA_NEXT(rta, rest)) {
      if (rta->rta_type != IFA_ADDRESS && rta->rta_type != IFA_LOCAL) continue;
      key.append(static_cast<const char*>(RTA_DATA(rta)), RTA_PAYLOAD(rta));
      found = true;
      break;
    }
    // Without address bytes the key would stand for the whole interface and family.
    if (!found) continue;
    if (h->nlmsg_type == RTM_DELADDR) {
      // Forgetting the address is what makes its return news; erasing an unknown key does nothing.
      known_.erase(key);
    } else if (known_.insert(key).second) {
      added = true;
    }
  }
  return added;
}

namespace {

// An error ends the listing too, since otherwise listing_ would stay true and silence all later
// news.
bool endsListing(const char* data, size_t len) {
  for (auto* h = reinterpret_cast<const nlmsghdr*>(data); NLMSG_OK(h, len);
       h = NLMSG_NEXT(h, len)) {
    if (h->nlmsg_type == NLMSG_DONE || h->nlmsg_type == NLMSG_ERROR) return true;
  }
  return false;
}

class netlinkWatch final : public NetWatch {
 public:
  netlinkWatch(base::ScopedFD sock, base::ScopedFD stop, std::function<void()> onBack)
      : sock_(std::move(sock)), stop_(std::move(stop)), onBack_(std::move(onBack)) {
    task_ = std::jthread([this] { run(); });
  }
  ~netlinkWatch() override {
    uint64_t one = 1;
    // An eventfd write of 1 cannot fail short of an overflow that needs 2^64 writes.
    (void)!::write(stop_.Get(), &one, sizeof one);
    // Waits for a running onBack to finish, so the watch must not be destroyed from inside onBack.
    task_.join();
  }

 private:
  void run() {
    alignas(nlmsghdr) char buf[16384];
    for (;;) {
      pollfd fds[2] = {{sock_.Get(), POLLIN, 0}, {stop_.Get(), POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // Looked at before the socket, so waiting messages cause no more calls once a stop is asked
      // for.
      if (fds[1].revents) return;
      // Must not block here, where the eventfd could not wake the thread.
      ssize_t n = ::recv(sock_.Get(), buf, sizeof buf, MSG_DONTWAIT);
      if (n < 0) {
        // ENOBUFS: messages were dropped, so something changed.
        if (errno == ENOBUFS) onBack_();
        if (errno == EINTR || errno == EAGAIN || errno == ENOBUFS) continue;
        return;
      }
      bool added = known_.Take(buf, static_cast<size_t>(n));
      // The addresses there at the start are learnt, not news.
      if (listing_) {
        listing_ = !endsListing(buf, static_cast<size_t>(n));
      } else if (added) {
        onBack_();
      }
    }
  }

  // task_ comes last, so that the members its thread uses are built before it.
  base::ScopedFD sock_, stop_;
  std::function<void()> onBack_;
  addressSet known_;
  bool listing_ = true;  // only the watch's task
  std::jthread task_;
};

}  // namespace

base::Result<std::unique_ptr<NetWatch>> WatchNetwork(std::function<void()> onBack) {
  base::ScopedFD sock(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
  if (!sock) return base::LastOSError("watching the network: socket");
  sockaddr_nl addr{};
  addr.nl_family = AF_NETLINK;
  // Subscribing comes before the listing request, so an address added in between is not missed.
  addr.nl_groups = RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR;
  if (::bind(sock.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
    return base::LastOSError("watching the network: bind");
  struct {
    nlmsghdr h;
    ifaddrmsg a;
  } ask{};
  ask.h.nlmsg_len = sizeof ask;
  ask.h.nlmsg_type = RTM_GETADDR;
  ask.h.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  ask.h.nlmsg_seq = 1;
  ask.a.ifa_family = AF_UNSPEC;
  if (::send(sock.Get(), &ask, sizeof ask, 0) != static_cast<ssize_t>(sizeof ask))
    return base::LastOSError("watching the network: listing the addresses");
  base::ScopedFD stop(::eventfd(0, EFD_CLOEXEC));
  if (!stop) return base::LastOSError("watching the network: eventfd");
  return std::unique_ptr<NetWatch>(
      new netlinkWatch(std::move(sock), std::move(stop), std::move(onBack)));
}

}  // namespace orvane::main
