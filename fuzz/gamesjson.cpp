// The saved play sessions, "games.json". Sessions that load must save and load again
// unchanged. Times are written in local time: the zone is pinned so that a replay is the same
// everywhere.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <ctime>

#include "games/tracker.h"
#include "scratch.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("TZ", "UTC", 1);
  tzset();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using orvane::fuzz::broken;
  std::string path = orvane::fuzz::putFile(
      "games.json", std::string_view(reinterpret_cast<const char*>(data), size));
  orvane::games::File f(path);
  auto s = f.Load();
  if (!s) return 0;
  if (f.Save(*s)) broken("loaded sessions do not save");
  auto again = f.Load();
  if (!again || !(*again == *s)) broken("saved sessions load differently");
  return 0;
}
