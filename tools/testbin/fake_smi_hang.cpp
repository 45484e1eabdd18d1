// Stands in for a stuck nvidia-smi: starts to answer, then hangs well past any time limit.
#include <chrono>
#include <cstdio>
#include <thread>

int main() {
  std::printf("0, NVIDIA GeForce RTX 3080");
  std::fflush(stdout);
  std::this_thread::sleep_for(std::chrono::seconds(30));
  std::printf(", 551.86, 12, 1024, 10240, 45, 35.50, 30\n");
  return 0;
}
