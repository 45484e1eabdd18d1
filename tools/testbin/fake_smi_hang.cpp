// Stands in for a slow or stuck nvidia-smi: starts to answer, waits (ORVANE_FAKE_SMI_SLEEP_MS
// milliseconds, 30 s when unset: well past any time limit), then finishes the answer.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

int main() {
  std::printf("0, NVIDIA GeForce RTX 3080");
  std::fflush(stdout);
  const char* ms = std::getenv("ORVANE_FAKE_SMI_SLEEP_MS");
  std::this_thread::sleep_for(std::chrono::milliseconds(ms ? std::atol(ms) : 30000));
  std::printf(", 551.86, 12, 1024, 10240, 45, 35.50, 30\n");
  return 0;
}
