/*
 * Reads the machine's description and live figures from /proc, /sys and a few system calls. The
 * reader class fetches text with bounded reads and hands it to the parse functions; the adapter
 * and processor scans take the root of the tree to read instead. Whatever cannot be read or parsed
 * becomes an absent value or an empty string or list. The reader keeps nothing between calls; the
 * load's previous reading lives behind cpuLoadSincePrevious. Lines and fields are views, so the
 * text they were cut from must outlive them.
 */
#include "measure/machine_linux_internal.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <set>

#include <fmt/format.h>

#include "base/files.h"
#include "base/text.h"
#include "measure/names_internal.h"

namespace orvane::measure::linuxsys {

namespace {

// Bounds for files of the kernel and the system; none of these is near them in practice.
constexpr size_t kSmallFile = 4096;
constexpr size_t kMediumFile = 64 * 1024;
constexpr size_t kLargeFile = 1024 * 1024;

// Takes the first line off text. After the last line text is empty, with or without a final
// newline, which is what ends the callers' loops.
std::string_view nextLine(std::string_view& text) {
  size_t nl = text.find('\n');
  std::string_view line = text.substr(0, nl);
  text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
  return line;
}

std::vector<std::string_view> fields(std::string_view line) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) i++;
    size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') i++;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

// The whole string must be digits of the base: a sign, a blank, a 0x prefix or trailing letters
// give nothing, and so does a value beyond 64 bits.
std::optional<uint64_t> number(std::string_view s, int base = 10) {
  uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// At most limit bytes of a file; absent when it cannot be opened or read.
std::optional<std::string> readBounded(const std::string& path, size_t limit) {
  auto r = base::ReadFileHead(path, limit);
  if (!r) return std::nullopt;
  return std::move(*r);
}

std::string firstLine(const std::string& path) {
  auto text = readBounded(path, kSmallFile);
  if (!text) return {};
  std::string_view t = *text;
  return std::string(base::TrimSpace(nextLine(t)));
}

std::vector<std::string> listDir(const std::string& path) {
  std::vector<std::string> names;
  if (auto entries = base::ListDir(path))
    for (auto& e : *entries) names.push_back(std::move(e.name));
  return names;
}

bool allDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Mount tables write blanks in names as a backslash and three octal digits: \040 is 32, a space.
// Values above 255, such as \400, and incomplete sequences are copied unchanged.
std::string unescapeMount(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); i++) {
    if (s[i] == '\\' && s.size() - i >= 4) {
      auto v = number(s.substr(i + 1, 3), 8);
      if (v && *v < 256) {
        out += static_cast<char>(*v);
        i += 3;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

std::string vendorLabel(uint64_t vendor) {
  switch (vendor) {
    case 0x10de:
      return "NVIDIA";
    case 0x1002:
      return "AMD";
    case 0x8086:
      return "Intel";
    case 0x15ad:
      return "VMware";
    case 0x1af4:
      return "Virtio";
    case 0x1234:
      return "QEMU";
    default:
      return "";
  }
}

class linuxMachine : public Machine {
 public:
  std::string hostname() override {
    // Zeroed and passed one byte short, so a name cut off at the end is still terminated.
    char buf[256] = {};
    if (gethostname(buf, sizeof buf - 1) != 0) return {};
    return buf;
  }

  std::string osName() override {
    for (const char* p : {"/etc/os-release", "/usr/lib/os-release"}) {
      // The first readable file decides, even when it has no pretty name.
      if (auto text = readBounded(p, kMediumFile)) return cleanName(prettyName(*text));
    }
    return {};
  }

  std::string cpuName() override {
    // This file grows with the number of processors, but the first model name is enough, so a
    // cut-off tail does no harm.
    auto text = readBounded("/proc/cpuinfo", kMediumFile);
    return text ? cleanName(modelName(*text)) : std::string();
  }

  std::string motherboard() override {
    return boardName(firstLine("/sys/class/dmi/id/board_vendor"),
                     firstLine("/sys/class/dmi/id/board_name"));
  }

  std::vector<GPUSpec> displayAdapters() override { return drmAdapters("/sys"); }

  CPUCounts processors() override { return topology("/sys"); }

  std::optional<memStats> memory() override {
    auto text = readBounded("/proc/meminfo", kMediumFile);
    if (!text) return std::nullopt;
    return parseMeminfo(*text);
  }

  std::optional<double> cpuLoad() override { return cpuLoadSincePrevious(); }

  std::optional<std::vector<ifCounters>> netIO() override {
    auto text = readBounded("/proc/net/dev", kLargeFile);
    if (!text) return std::nullopt;
    auto list = parseNetDev(*text);
    if (!list) return std::nullopt;
    for (auto& i : *list) {
      // The name becomes part of a path, so one that could lead elsewhere is not looked up and
      // keeps loopback false.
      if (i.name.find('/') != std::string::npos || i.name == "." || i.name == "..") continue;
      std::string dir = "/sys/class/net/" + i.name + "/";
      std::string f = firstLine(dir + "flags");
      if (base::HasPrefix(f, "0x")) {
        // For example, 0x9 has the bit 0x8 set and is a loopback; 0x1003 has not. The type below
        // is consulted when the flags cannot be read.
        if (auto v = number(std::string_view(f).substr(2), 16)) {
          i.loopback = (*v & 0x8) != 0;  // IFF_LOOPBACK
          continue;
        }
      }
      i.loopback = firstLine(dir + "type") == "772";  // ARPHRD_LOOPBACK
    }
    return list;
  }

  std::vector<DiskUsage> fixedDisks(const base::Context& ctx) override {
    std::vector<DiskUsage> out;
    auto text = readBounded("/proc/self/mounts", kLargeFile);
    if (!text) return out;
    std::set<dev_t> seen;
    for (const auto& m : parseMounts(*text)) {
      // On cancellation the disks found so far are returned.
      if (ctx.Done()) break;
      if (!localDisk(m)) continue;
      struct stat st;
      // Bind mounts of single files are passed over here, before they can claim their file
      // system's device number.
      if (stat(m.point.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
      // A file system mounted more than once (bind mounts) is one disk, named where it was
      // mounted first.
      if (!seen.insert(st.st_dev).second) continue;
      struct statvfs v;
      if (statvfs(m.point.c_str(), &v) != 0) continue;
      uint64_t total = uint64_t(v.f_blocks) * v.f_frsize;
      if (total == 0) continue;
      // f_bfree includes the blocks reserved for root, so the reserve does not count as used.
      uint64_t free = uint64_t(v.f_bfree) * v.f_frsize;
      out.push_back(DiskUsage{m.point, total - free, total});
    }
    return out;
  }

  std::optional<uint64_t> uptime() override {
    std::string line = firstLine("/proc/uptime");
    auto f = fields(line);
    if (f.empty()) return std::nullopt;
    double v = 0;
    auto [end, ec] = std::from_chars(f[0].data(), f[0].data() + f[0].size(), v);
    // The negated comparison also refuses NaN, and the upper limit keeps the conversion to an
    // integer within range. A fraction is cut off: 3600.97 gives 3600.
    if (ec != std::errc() || end != f[0].data() + f[0].size() || !(v >= 0) || v > 1e18)
      return std::nullopt;
    return static_cast<uint64_t>(v);
  }
};

}  // namespace

// At least four times must be there; later ones that are missing count as zero. With "cpu 10 0 5
// 80 5" the total is 100, idle and iowait make 85, and busy is 15.
std::optional<CPUTimes> parseStat(std::string_view text) {
  auto f = fields(nextLine(text));
  if (f.size() < 5 || f[0] != "cpu") return std::nullopt;
  // user nice system idle iowait irq softirq steal; guest time is already inside user.
  uint64_t v[8] = {};
  for (size_t i = 1; i < f.size() && i <= 8; i++) {
    auto n = number(f[i]);
    if (!n) return std::nullopt;
    v[i - 1] = *n;
  }
  uint64_t total = 0;
  for (uint64_t x : v) total += x;
  uint64_t idle = v[3] + v[4];
  return CPUTimes{total - idle, total};
}

// A total of 16000 kB with 12000 kB available gives 16384000 bytes, 4096000 of them used. Both
// lines are required; available memory above the total gives zero used instead of wrapping round.
std::optional<memStats> parseMeminfo(std::string_view text) {
  std::optional<uint64_t> total, avail;
  while (!text.empty()) {
    auto f = fields(nextLine(text));
    if (f.size() < 2) continue;
    uint64_t unit = f.size() >= 3 && f[2] == "kB" ? 1024 : 1;
    if (f[0] == "MemTotal:") {
      if (auto n = number(f[1])) total = *n * unit;
    } else if (f[0] == "MemAvailable:") {
      if (auto n = number(f[1])) avail = *n * unit;
    }
  }
  if (!total || !avail) return std::nullopt;
  return memStats{*total, *avail < *total ? *total - *avail : 0};
}

std::optional<std::vector<ifCounters>> parseNetDev(std::string_view text) {
  std::vector<ifCounters> out;
  bool header = false;
  while (!text.empty()) {
    std::string_view line = nextLine(text);
    if (line.find('|') != std::string_view::npos) header = true;
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view name = base::TrimSpace(line.substr(0, colon));
    // Split after the colon because the first count may follow it without a blank. Received bytes
    // are field 0 and, after eight receive columns, sent bytes are field 8.
    auto f = fields(line.substr(colon + 1));
    if (name.empty() || f.size() < 9) continue;
    auto recv = number(f[0]), sent = number(f[8]);
    if (!recv || !sent) continue;
    out.push_back(ifCounters{std::string(name), *recv, *sent, false});
  }
  // A file without the kernel's header is not this file; one without interfaces reads as
  // no traffic.
  if (!header) return std::nullopt;
  return out;
}

std::vector<mountEntry> parseMounts(std::string_view text) {
  std::vector<mountEntry> out;
  while (!text.empty()) {
    auto f = fields(nextLine(text));
    if (f.size() < 3) continue;
    // Unescaped after splitting, or a mount point with a space, written \040, would break into two
    // fields.
    out.push_back(mountEntry{unescapeMount(f[0]), unescapeMount(f[1]), unescapeMount(f[2])});
  }
  return out;
}

bool localDisk(const mountEntry& m) {
  // Images mounted read-only (snaps, optical discs) are no disks of the machine.
  static const std::set<std::string, std::less<>> images = {"squashfs", "iso9660", "udf", "erofs",
                                                            "cramfs"};
  // Local file systems that name no block device as their source.
  static const std::set<std::string, std::less<>> deviceless = {"zfs", "overlay", "bcachefs"};
  // Images are ruled out first, because they are often mounted from a /dev/loop device and would
  // pass the last test.
  if (images.count(m.type)) return false;
  if (deviceless.count(m.type)) return true;
  return base::HasPrefix(m.source, "/dev/");
}

std::string prettyName(std::string_view text) {
  while (!text.empty()) {
    std::string_view line = base::TrimSpace(nextLine(text));
    if (!base::HasPrefix(line, "PRETTY_NAME=")) continue;
    // Twelve is the length of PRETTY_NAME=. In double quotes a backslash is dropped and the
    // character after it kept; single-quoted and unquoted text is taken literally.
    std::string_view v = line.substr(12);
    if (v.size() >= 2 && (v[0] == '"' || v[0] == '\'') && v.back() == v[0]) {
      char q = v[0];
      v = v.substr(1, v.size() - 2);
      if (q == '\'') return std::string(v);
      std::string out;
      for (size_t i = 0; i < v.size(); i++) {
        if (v[i] == '\\' && i + 1 < v.size()) i++;
        out += v[i];
      }
      return out;
    }
    return std::string(v);
  }
  return {};
}

// Keys are padded with tabs, hence the trimming; a file without such a line gives an empty name.
std::string modelName(std::string_view text) {
  while (!text.empty()) {
    std::string_view line = nextLine(text);
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    if (base::TrimSpace(line.substr(0, colon)) == "model name")
      return std::string(base::TrimSpace(line.substr(colon + 1)));
  }
  return {};
}

std::vector<GPUSpec> drmAdapters(const std::string& sys) {
  std::vector<GPUSpec> out;
  std::string dir = sys + "/class/drm/";
  std::vector<std::string> cards;
  for (auto& n : listDir(dir)) {
    // Takes card0 but leaves out connectors such as card0-HDMI-A-1.
    if (base::HasPrefix(n, "card") && allDigits(std::string_view(n).substr(4))) cards.push_back(n);
  }
  // Shorter names first, so card2 comes before card10.
  std::sort(cards.begin(), cards.end(), [](const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() < b.size() : a < b;
  });
  for (const auto& c : cards) {
    std::string dev = dir + c + "/device/";
    std::string vendorText = firstLine(dev + "vendor"), deviceText = firstLine(dev + "device");
    // Only PCI devices are graphics hardware; firmware frame buffers carry no vendor.
    if (!base::HasPrefix(vendorText, "0x") || !base::HasPrefix(deviceText, "0x")) continue;
    auto vendor = number(std::string_view(vendorText).substr(2), 16);
    auto device = number(std::string_view(deviceText).substr(2), 16);
    if (!vendor || !device) continue;
    std::string name = cleanName(firstLine(dev + "product_name"));
    if (name.empty()) {
      // Vendor 0x8086 with device 0x9a gives "Intel GPU [8086:009a]"; an unlisted vendor gives
      // just the GPU part.
      std::string label = vendorLabel(*vendor);
      name =
          fmt::format("{}{}GPU [{:04x}:{:04x}]", label, label.empty() ? "" : " ", *vendor, *device);
    }
    if (!realAdapter(name)) continue;
    GPUSpec g;
    g.Name = name;
    if (auto vram = number(firstLine(dev + "mem_info_vram_total")); vram && *vram > 0)
      g.MemTotal = *vram;
    out.push_back(std::move(g));
  }
  return out;
}

// If cpu0 and cpu1 both list 0-1, they make two threads and one core, since equal lists fall
// together in the set. Other entries of the folder, such as cpufreq, fail the digits test.
CPUCounts topology(const std::string& sys) {
  std::string dir = sys + "/devices/system/cpu/";
  std::set<std::string> cores;
  int64_t threads = 0;
  for (const auto& n : listDir(dir)) {
    if (!base::HasPrefix(n, "cpu") || !allDigits(std::string_view(n).substr(3))) continue;
    // Offline processors have no topology; each core is told apart by the list of its threads.
    std::string siblings = firstLine(dir + n + "/topology/core_cpus_list");
    if (siblings.empty()) siblings = firstLine(dir + n + "/topology/thread_siblings_list");
    if (siblings.empty()) continue;
    threads++;
    cores.insert(siblings);
  }
  CPUCounts c;
  if (threads > 0) {
    c.threads = threads;
    c.cores = int64_t(cores.size());
  }
  return c;
}

}  // namespace orvane::measure::linuxsys

namespace orvane::measure {

std::optional<CPUTimes> systemCPUTimes() {
  // The first line holds the totals, so the head of the file is enough.
  auto text = linuxsys::readBounded("/proc/stat", linuxsys::kSmallFile);
  if (!text) return std::nullopt;
  return linuxsys::parseStat(*text);
}

std::unique_ptr<Machine> NewMachine() { return std::make_unique<linuxsys::linuxMachine>(); }

}  // namespace orvane::measure
