/*
 * Feeds the Linux parsers and sysfs readers fixed input and compares the results with figures
 * worked out by hand. The first four tests pass literal file text straight to a parser, so the
 * host's own state does not matter. The last two build a small directory tree in a temporary place
 * and pass its root where the program passes /sys. Malformed or absent input is checked next to
 * good input, since callers rely on an empty result in those cases.
 */
#include "measure/machine_linux_internal.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace orvane::measure::linuxsys {
namespace {

namespace fs = std::filesystem;

TEST(LinuxFiles, StatMeminfoUptimeFields) {
  // The first eight figures add up to 990. Taking off idle (800) and iowait (20) leaves 170 busy.
  auto t = parseStat("cpu  100 5 50 800 20 3 2 10 40 0\ncpu0 1 2 3 4\n");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->total, 990u);  // guest time (40) is inside user already
  EXPECT_EQ(t->busy, 170u);   // idle and iowait are not busy
  EXPECT_FALSE(parseStat("intr 1 2 3\n"));
  // One field that is not a number rejects the whole line; no partial sum is returned.
  EXPECT_FALSE(parseStat("cpu 1 x 3 4\n"));

  auto m = parseMeminfo("MemTotal:       16384 kB\nMemFree:  1024 kB\nMemAvailable:    4096 kB\n");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->total, 16384u * 1024);
  // Used memory is the total less MemAvailable, not less MemFree, which would give 15360 kB here
  // instead of 12288.
  EXPECT_EQ(m->used, (16384u - 4096) * 1024);
  // Without MemAvailable there is no result at all, and MemFree is not taken in its place.
  EXPECT_FALSE(parseMeminfo("MemTotal: 16384 kB\nMemFree: 1024 kB\n"));
}

TEST(LinuxFiles, NetDev) {
  // The eth0 row has no blank after its colon, so the name must end at the colon and not at white
  // space. The last row has too few fields and is dropped without losing the good rows.
  const char* text =
      "Inter-|   Receive                                                |  Transmit\n"
      " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets errs "
      "drop fifo colls carrier compressed\n"
      "    lo: 84755512   45734    0    0    0     0          0         0 84755512   45734    0    "
      "0    0     0       0          0\n"
      "  eth0:18446744073709551615 4837 0 0 0 0 0 0   141681    1916    0    0    0     0       0  "
      "        0\n"
      "broken: 1 2 3\n";
  auto list = parseNetDev(text);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].name, "lo");
  EXPECT_EQ((*list)[1].name, "eth0");
  EXPECT_EQ((*list)[1].recv, 18446744073709551615u);  // 64-bit counters
  EXPECT_EQ((*list)[1].sent, 141681u);
  EXPECT_FALSE(parseNetDev("not the file\n"));
}

TEST(LinuxFiles, MountsAndLocalDisks) {
  auto m = parseMounts(
      "/dev/vda / ext4 rw 0 0\n"
      "proc /proc proc rw 0 0\n"
      "tmpfs /run tmpfs rw 0 0\n"
      "/dev/sdb1 /media/My\\040Disk vfat rw 0 0\n"
      "server:/export /mnt/nfs nfs4 rw 0 0\n"
      "//nas/share /mnt/smb cifs rw 0 0\n"
      "/dev/loop3 /snap/core/1 squashfs ro 0 0\n"
      "overlay /var/lib/docker/x overlay rw 0 0\n"
      "tank/home /home zfs rw 0 0\n"
      "/dev/sdc1 /mnt/ntfs fuseblk rw 0 0\n"
      "user@host: /mnt/ssh fuse.sshfs rw 0 0\n");
  // The parser keeps every entry, pseudo file systems included; choosing among them is left to
  // localDisk.
  ASSERT_EQ(m.size(), 11u);
  EXPECT_EQ(m[3].point, "/media/My Disk");
  std::vector<std::string> local;
  for (const auto& e : m) {
    if (localDisk(e)) local.push_back(e.point);
  }
  // A /dev source does not decide the matter: the zfs pool has none and counts, while the squashfs
  // image on /dev/loop3 does not. Likewise fuseblk counts and fuse.sshfs does not.
  EXPECT_EQ(local, (std::vector<std::string>{"/", "/media/My Disk", "/var/lib/docker/x", "/home",
                                             "/mnt/ntfs"}));
}

TEST(LinuxFiles, OSAndCPUNames) {
  EXPECT_EQ(prettyName("NAME=\"Debian\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n"),
            "Debian GNU/Linux 12 (bookworm)");
  EXPECT_EQ(prettyName("PRETTY_NAME='Arch Linux'\n"), "Arch Linux");
  EXPECT_EQ(prettyName("PRETTY_NAME=Gentoo\n"), "Gentoo");
  EXPECT_EQ(prettyName("PRETTY_NAME=\"A \\\"quoted\\\" name\"\n"), "A \"quoted\" name");
  EXPECT_EQ(prettyName("NAME=x\n"), "");
  // The second processor carries a different name to prove that the first match wins.
  EXPECT_EQ(modelName("processor\t: 0\nvendor_id\t: AuthenticAMD\nmodel name\t: AMD Ryzen 9 5950X "
                      "16-Core Processor\n"
                      "processor\t: 1\nmodel name\t: other\n"),
            "AMD Ryzen 9 5950X 16-Core Processor");
}

struct Tree {
  fs::path root;
  Tree() {
    // mkdtemp overwrites the six X characters in place, so it needs a writable buffer and not a
    // literal.
    std::string t = (fs::temp_directory_path() / "orvane-sys-XXXXXX").string();
    root = mkdtemp(t.data());
  }
  ~Tree() { fs::remove_all(root); }
  void put(const std::string& rel, const std::string& text) {
    fs::create_directories((root / rel).parent_path());
    // The stream is a temporary, so the file is flushed and closed by the end of this statement,
    // before a reader opens it.
    std::ofstream(root / rel) << text;
  }
};

TEST(LinuxFiles, DrmAdapters) {
  Tree t;
  t.put("class/drm/card0/device/vendor", "0x1002\n");
  t.put("class/drm/card0/device/device", "0x73bf\n");
  t.put("class/drm/card0/device/product_name", "AMD  Radeon RX 6800 XT\n");
  t.put("class/drm/card0/device/mem_info_vram_total", "17163091968\n");
  t.put("class/drm/card0-DP-1/status", "connected\n");
  t.put("class/drm/card10/device/vendor", "0x8086\n");
  t.put("class/drm/card10/device/device", "0x46a6\n");
  t.put("class/drm/card2/device/vendor", "0x1414\n");  // unknown maker, no product name
  t.put("class/drm/card2/device/device", "0x008c\n");
  t.put("class/drm/card3/device/uevent", "DRIVER=simpledrm\n");  // a firmware frame buffer
  t.put("class/drm/renderD128/device/vendor", "0x1002\n");
  auto gpus = drmAdapters(t.root.string());
  // Only card0, card2 and card10 count. The connector, the render node and card3, which has no
  // vendor file, are left out. The order is by number, as sorting by text would put card10 ahead
  // of card2.
  ASSERT_EQ(gpus.size(), 3u);
  EXPECT_EQ(gpus[0], (GPUSpec{"AMD Radeon RX 6800 XT", 17163091968ull, ""}));
  EXPECT_EQ(gpus[1], (GPUSpec{"GPU [1414:008c]", std::nullopt, ""}));
  EXPECT_EQ(gpus[2], (GPUSpec{"Intel GPU [8086:46a6]", std::nullopt, ""}));
  EXPECT_TRUE(drmAdapters((t.root / "missing").string()).empty());
}

TEST(LinuxFiles, Topology) {
  Tree t;
  // Two cores with two threads each, and one offline processor.
  const char* siblings[] = {"0,2", "1,3", "0,2", "1,3"};
  for (int i = 0; i < 4; i++)
    t.put("devices/system/cpu/cpu" + std::to_string(i) + "/topology/thread_siblings_list",
          std::string(siblings[i]) + "\n");
  t.put("devices/system/cpu/cpu4/online", "0\n");
  t.put("devices/system/cpu/cpufreq/x", "");
  // The four processors share two distinct sibling lists, which gives 2 cores and 4 threads.
  // Neither cpu4, which has no topology directory, nor cpufreq adds to the counts.
  CPUCounts c = topology(t.root.string());
  EXPECT_EQ(c.cores, 2);
  EXPECT_EQ(c.threads, 4);
  EXPECT_FALSE(topology((t.root / "missing").string()).threads);
}

}  // namespace
}  // namespace orvane::measure::linuxsys
