// What the benchmarks that race git measure with: CPU time of both sides, and medians.
#pragma once
#include <sys/resource.h>
#include <sys/time.h>

#include <algorithm>
#include <vector>

namespace bench {

// CPU time (user + system) of this process and of its waited-for children, in seconds: our
// side runs on this thread, git in children, so each side's share is what this moved during
// its run.
inline double CPUSeconds() {
  auto s = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  rusage self{}, kids{};
  getrusage(RUSAGE_SELF, &self);
  getrusage(RUSAGE_CHILDREN, &kids);
  return s(self.ru_utime) + s(self.ru_stime) + s(kids.ru_utime) + s(kids.ru_stime);
}

inline double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace bench
