// Stands in for a broken nvidia-smi: prints a plausible line, then fails.
#include <cstdio>

int main() {
  std::printf("0, NVIDIA GeForce RTX 3080, 551.86, 12, 1024, 10240, 45, 35.50, 30\n");
  std::fprintf(stderr,
               "NVIDIA-SMI has failed because it couldn't communicate with the NVIDIA driver.\n");
  return 9;
}
