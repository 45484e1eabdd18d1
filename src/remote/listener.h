// The live channel as the live input sessions see it.
#pragma once

#include <functional>
#include <string>

#include "base/context.h"
#include "base/error.h"

namespace orvane::remote {

class Listener {
 public:
  // payload: the broadcast's "payload" value as its raw JSON bytes.
  using Callback = std::function<void(const std::string& event, const std::string& payload)>;
  virtual ~Listener() = default;
  // Returns once the channel is joined (success) or could not be (the error why). From then on
  // calls cb for every broadcast on the channel, from the channel's own task, until ctx ends.
  virtual base::Error Listen(const base::Context& ctx, const std::string& channel, Callback cb) = 0;
  // The PC woke or its network came back, so a connection may be dead without knowing it: every
  // channel served joins again now. Safe from any task.
  virtual void Wake() {}
};

}  // namespace orvane::remote
