// Stands in for nvidia-smi: prints known query lines when given the agent's two arguments.
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  const char* query =
      "--query-gpu=index,name,driver_version,utilization.gpu,memory.used,memory.total,temperature."
      "gpu,"
      "power.draw,fan.speed";
  if (argc != 3 || std::strcmp(argv[1], query) != 0 ||
      std::strcmp(argv[2], "--format=csv,noheader,nounits") != 0) {
    std::fprintf(stderr, "unexpected arguments\n");
    return 2;
  }
  std::printf("0, NVIDIA GeForce RTX 3080, 551.86, 12, 1024, 10240, 45, 35.50, 30\n");
  std::printf("1, NVIDIA RTX A2000, 551.86, 0, 0, 6144, 38, [N/A], [Not Supported]\n");
  return 0;
}
