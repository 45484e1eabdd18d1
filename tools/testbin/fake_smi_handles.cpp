// Stands in for nvidia-smi on Windows and sets the event whose handle value is in
// ORVANE_FAKE_SMI_HANDLE. Only an inherited handle reaches the test's own event; a handle of the
// tool's own that has the same value is not that event.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

int main() {
  const char* v = std::getenv("ORVANE_FAKE_SMI_HANDLE");
  if (!v) return 2;
  SetEvent(reinterpret_cast<HANDLE>(static_cast<uintptr_t>(std::strtoull(v, nullptr, 10))));
  std::printf("done\n");
  return 0;
}
