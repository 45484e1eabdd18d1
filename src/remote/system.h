// The operating-system actions the remote controller needs. Command handling and live input use
// only this interface, so they run against a fake in tests; the Windows and Linux programs pass
// their own implementation in.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "remote/records.h"

namespace orvane::remote {

// Implementations may be called from any task; they hold no state of their own beyond, on Linux,
// the one X connection every operation shares.
class System {
 public:
  virtual ~System() = default;
  virtual remote::Caps Caps() = 0;
  virtual bool Exists(const std::string& path) = 0;
  virtual base::Error Key(const std::string& name) = 0;
  virtual base::Error Media(const std::string& action) = 0;
  virtual base::Error MouseButton(const std::string& button, bool down) = 0;
  virtual base::Error MouseMove(int dx, int dy) = 0;
  virtual base::Error Open(const std::string& target, const std::vector<std::string>& args) = 0;
  virtual base::Error Power(const std::string& action) = 0;
  virtual base::Error Scroll(int dx, int dy) = 0;
  virtual base::Error SetVolume(int level) = 0;
  virtual base::Error TypeText(const std::string& text) = 0;
};

// This platform's implementation (Windows: SendInput and friends; Linux: XTEST, systemd). `log`
// (optional) hears what an action could not do as asked although it succeeded.
std::unique_ptr<System> NewSystem(std::function<void(std::string_view)> log = {});

}  // namespace orvane::remote
