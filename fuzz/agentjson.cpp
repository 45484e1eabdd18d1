// The saved link, "agent.json", read as the agent reads it at the start. A state that loads
// must save and load again unchanged.
#include <cstddef>
#include <cstdint>

#include "scratch.h"
#include "store/state.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using orvane::fuzz::broken;
  using namespace orvane::store;
  std::string path = orvane::fuzz::putFile(
      "agent.json", std::string_view(reinterpret_cast<const char*>(data), size));
  File f(path);
  auto s = f.Load();
  if (!s) return 0;
  if (size > kMaxStateSize) broken("a state file above the bound was read");
  if (f.Save(*s)) broken("a loaded state does not save");
  auto again = File(path).Load();
  if (!again || !(*again == *s)) broken("a saved state loads differently");
  return 0;
}
