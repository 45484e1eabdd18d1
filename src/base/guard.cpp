/*
 * Turns whatever fn throws into text first and calls log only after that catch has ended, inside a
 * try of its own.
 */
#include "base/guard.h"

#include <exception>

namespace orvane::base {

void RunGuarded(std::string_view what, const std::function<void()>& fn,
                const std::function<void(const std::string&)>& log) {
  std::string why;
  try {
    fn();
    return;
  } catch (const std::exception& e) {
    why = e.what();
  } catch (...) {
    why = "unknown exception";
  }
  if (!log) return;
  try {
    log(std::string(what) + " failed: " + why);
  } catch (...) {
  }
}

}  // namespace orvane::base
