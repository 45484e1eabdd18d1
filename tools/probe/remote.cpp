// orvane-probe net and wake: this PC's network card as the agent reports it, and wake-on-LAN by
// hand.
#include <cstdio>

#include "base/json.h"
#include "probe.h"
#include "remote/wol.h"

namespace orvane::probe {
namespace {

int net(const std::vector<std::string>& args) {
  if (!args.empty()) {
    std::fprintf(stderr, "usage: orvane-probe net\n");
    return 2;
  }
  auto n = remote::LocalNet();
  // Having no such card is a failed lookup, exit code 1, unlike the 2 for wrong usage.
  if (!n) {
    std::fprintf(stderr, "net: no network card carries this PC's IPv4 traffic\n");
    return 1;
  }
  std::printf("%s\n", base::json::Dump(remote::ToJSON(*n)).c_str());
  return 0;
}

int wake(const std::vector<std::string>& args) {
  bool dry = false;
  std::vector<std::string> rest;
  // The flag may stand anywhere; what remains is read by position as the MAC and then the
  // broadcast address.
  for (const auto& a : args) {
    if (a == "--dry-run") {
      dry = true;
    } else {
      rest.push_back(a);
    }
  }
  if (rest.empty() || rest.size() > 2) {
    std::fprintf(stderr, "usage: orvane-probe wake MAC [BROADCAST] [--dry-run]\n");
    return 2;
  }
  auto mac = remote::ParseMAC(rest[0]);
  if (!mac) {
    std::fprintf(stderr, "wake: %s: %s\n", rest[0].c_str(), mac.error().Message().c_str());
    return 2;
  }
  // An empty text means that no address was given; the dry run and the real wake get the same
  // value.
  std::string broadcast = rest.size() > 1 ? rest[1] : "";
  if (dry) {
    // The very sends a wake makes, in order, with nothing sent.
    int pass = 1, inPass = 0;
    // Looked up once and given to both wakeTargets and wakeTo, so the count per pass matches the
    // sends that follow.
    std::vector<remote::IPv4> locals = remote::localBroadcasts();
    // One pass covers every target on every port. With two targets and two ports that is 4 sends,
    // so the fifth line is printed as pass 2.
    size_t perPass = remote::wakeTargets(broadcast, locals).size() * std::size(remote::kWakePorts);
    auto n = remote::wakeTo(
        *mac, broadcast,
        [&](const remote::IPv4& to, int port, std::string_view) {
          // Prints instead of sending and reports success, so wakeTo carries on through all its
          // passes. The empty pause function after it makes the dry run finish without waiting.
          std::printf("pass %d: %s port %d\n", pass, remote::FormatIPv4(to).c_str(), port);
          if (++inPass == int(perPass)) pass++, inPass = 0;
          return base::Error();
        },
        locals, [](std::chrono::milliseconds) {});
    std::printf("would send %d wake-up packets for %s\n", n.ok() ? *n : 0,
                remote::FormatMAC(*mac).c_str());
    return 0;
  }
  auto n = remote::Wake(*mac, broadcast);
  if (!n) {
    std::fprintf(stderr, "wake: %s\n", n.error().Message().c_str());
    return 1;
  }
  std::printf("sent %d wake-up packets for %s\n", *n, remote::FormatMAC(*mac).c_str());
  return 0;
}

Registration regNet("net",
                    "(no arguments): this PC's network card, as the JSON reported under \"net\"",
                    net);
Registration regWake(
    "wake",
    "MAC [BROADCAST] [--dry-run]: send wake-on-LAN packets (--dry-run: print the sends only)",
    wake);

}  // namespace
}  // namespace orvane::probe
