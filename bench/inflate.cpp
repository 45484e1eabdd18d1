// Times the prefix decoder on the commits of a pack against zlib's inflate() fed a small output
// buffer at a time and stopped the same way, and prints CPU per commit and the ratio: the
// decoder exists only because it beats that, so the figure says whether it still does.
// Usage: bench_inflate <pack.idx> [rounds]
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "git/inflate.h"
#include "git/object.h"
#include "measure.h"

namespace {

using namespace orvane::git;

std::string_view mapFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return {};
  struct stat st {};
  fstat(fd, &st);
  void* p = mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
  ::close(fd);
  if (p == MAP_FAILED) return {};
  return {static_cast<const char*>(p), static_cast<size_t>(st.st_size)};
}

uint32_t be32(const char* p) {
  auto u = reinterpret_cast<const unsigned char*>(p);
  return uint32_t(u[0]) << 24 | uint32_t(u[1]) << 16 | uint32_t(u[2]) << 8 | u[3];
}

struct Entry {
  std::string_view data;  // the compressed bytes onwards (to the pack's end)
  size_t size;
};

// The commits of a version 2 index's pack, with 32-bit offsets only: enough for a bench corpus.
std::vector<Entry> commits(std::string_view idx, std::string_view pack) {
  std::vector<Entry> out;
  if (idx.size() < 8 + 1024 || be32(idx.data() + 4) != 2) return out;
  uint32_t n = be32(idx.data() + 8 + 255 * 4);
  const char* offs = idx.data() + 8 + 1024 + size_t(n) * 24;
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t off = be32(offs + 4 * i);
    if (off & 0x80000000u || off >= pack.size()) continue;
    auto p = reinterpret_cast<const unsigned char*>(pack.data() + off);
    unsigned type = (p[0] >> 4) & 7;
    size_t size = p[0] & 15, shift = 4, len = 1;
    while (p[len - 1] & 0x80) {
      size |= size_t(p[len] & 0x7f) << shift;
      shift += 7;
      ++len;
    }
    if (type == 1) out.push_back({pack.substr(off + len), size});
  }
  // In the pack's order, as a walk from the newest commit mostly reads them: a figure of cache
  // misses is not one of decoding.
  std::sort(out.begin(), out.end(),
            [](const Entry& a, const Entry& b) { return a.data.data() < b.data.data(); });
  return out;
}

// zlib as a streaming read would use it: 64 bytes of output at a time, asked after each step.
size_t zlibPrefix(z_stream& zs, const Entry& e, char* out, size_t cap, HeaderPart part) {
  inflateReset(&zs);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(e.data.data()));
  zs.avail_in = static_cast<uInt>(std::min<size_t>(e.data.size(), 1u << 20));
  size_t n = 0, from = 0;
  while (n < cap) {
    size_t step = std::min<size_t>(64, cap - n);
    zs.next_out = reinterpret_cast<Bytef*>(out + n);
    zs.avail_out = static_cast<uInt>(step);
    int rc = inflate(&zs, Z_NO_FLUSH);
    const size_t was = n;
    n += step - zs.avail_out;
    // Only the new line feeds, each with its line's start, as the decoder's stop is asked.
    std::string_view b(out, n);
    for (size_t nl = b.find('\n', was); nl != std::string_view::npos; nl = b.find('\n', nl + 1)) {
      size_t end = HeaderPartEnd(b, from, nl, part);
      if (end != std::string_view::npos) return end;
      from = nl + 1;
    }
    if (rc != Z_OK) break;
  }
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_inflate <pack.idx> [rounds]\n");
    return 2;
  }
  std::string idxPath = argv[1];
  int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 15;
  std::string packPath = idxPath.substr(0, idxPath.size() - 4) + ".pack";
  auto list = commits(mapFile(idxPath), mapFile(packPath));
  if (list.empty()) {
    std::fprintf(stderr, "bench_inflate: no commits in %s\n", idxPath.c_str());
    return 1;
  }
  z_stream zs{};
  inflateInit(&zs);
  inflateValidate(&zs, 0);
  static char buf[4096];
  std::printf("%zu commits\n%-12s %12s %12s %6s\n", list.size(), "stop", "ours ns", "zlib ns",
              "ratio");
  for (auto [name, part] :
       {std::pair{"parents", HeaderPart::Parents}, std::pair{"committer", HeaderPart::Committer},
        std::pair{"whole", HeaderPart::Whole}}) {
    std::vector<double> t[2];
    size_t sums[2] = {0, 0};
    for (int r = 0; r < rounds; ++r) {
      for (int side = 0; side < 2; ++side) {
        size_t sum = 0;
        double c0 = bench::CPUSeconds();
        for (const Entry& e : list) {
          size_t cap = std::min<size_t>(e.size, sizeof buf);
          if (side == 0) {
            PrefixRead pr = InflatePrefix(e.data, buf, cap, HeaderStop(part));
            sum += pr.produced;
          } else {
            sum += zlibPrefix(zs, e, buf, cap, part);
          }
        }
        t[side].push_back((bench::CPUSeconds() - c0) * 1e9 / static_cast<double>(list.size()));
        sums[side] = sum;
      }
    }
    double ours = bench::Median(t[0]), z = bench::Median(t[1]);
    std::printf("%-12s %12.1f %12.1f %6.2f%s\n", name, ours, z, ours / z,
                sums[0] == sums[1] ? "" : "  (output lengths differ!)");
  }
  inflateEnd(&zs);
  return 0;
}
