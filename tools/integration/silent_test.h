// A loopback TCP port that takes connections (the system completes them) but never answers:
// what a stalled server looks like to a client.
#pragma once

#include <memory>

#include "base/scoped_handle.h"

namespace orvane::integration {

class SilentPort {
 public:
  SilentPort();
  ~SilentPort();
  SilentPort(const SilentPort&) = delete;
  SilentPort& operator=(const SilentPort&) = delete;
  int Port() const { return port_; }  // 0 when it could not be opened

 private:
  base::ScopedSocket sock_;
  int port_ = 0;
};

}  // namespace orvane::integration
