// What the network watches decide from, for their tests.
#pragma once

#include <cstddef>
#include <set>
#include <string>

namespace orvane::main {

// Linux: the addresses that lead off this machine, from route-netlink messages. An address seen
// again (a renewed lease, a refreshed lifetime) is no news; one that was not there is.
class addressSet {
 public:
  // True when the batch adds an address that was not there.
  bool Take(const char* data, size_t len);

 private:
  std::set<std::string> known_;  // interface, family and address bytes
};

}  // namespace orvane::main
