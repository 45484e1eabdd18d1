// Linux-only parts of the scanner: symbolic links, mount tables, the home folder, access times.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>

#include "repos/dirty.h"
#include "repos/dirty_fixtures_test.h"
#include "repos/discover.h"
#include "repos/read.h"
#include "repos/scanner.h"

namespace orvane::repos {

std::vector<Root> mountRoots(std::string_view mounts);

namespace {

namespace fs = std::filesystem;
using test::dirtyFixture;

TEST(ScanPosix, SymbolicLinksAreComparedByTargetAndNeverFollowed) {
  // symlinks: one link retargeted, one with only a new time (its target is read and equal).
  std::string dir = dirtyFixture("symlinks");
  EXPECT_EQ(countDirty(base::Context::Background(), dir, dir + "/.git", false, false, Limits{}),
            test::gitCount("symlinks"));

  test::TempDir t;
  test::writeIn(t, "real/repo/.git/HEAD", "ref: refs/heads/main\n");
  fs::create_symlink(t.Join("real"), t.Join("link"));
  auto r = discover(base::Context::Background(), {{t.Str(), 3}}, 0);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->folders, std::vector<std::string>{t.Join("real/repo")});
  // A root is looked up following links.
  auto viaLink = discover(base::Context::Background(), {{t.Join("link"), 3}}, 0);
  ASSERT_TRUE(viaLink.ok());
  EXPECT_EQ(viaLink->folders, std::vector<std::string>{t.Join("link/repo")});
}

TEST(ScanPosix, RootsAreTheHomeFolderThenEveryLocalDisk) {
  const char* mounts =
      "proc /proc proc rw,relatime 0 0\n"
      "/dev/nvme0n1p2 / ext4 rw,relatime 0 0\n"
      "tmpfs /run tmpfs rw 0 0\n"
      "/dev/nvme0n1p1 /boot/efi vfat rw 0 0\n"
      "server:/export /mnt/nfs nfs4 rw 0 0\n"
      "/dev/sdb1 /media/ada/My\\040Disk exfat rw 0 0\n"
      "/dev/sdc1 /data btrfs rw 0 0\n"
      "cgroup2 /sys/fs/cgroup cgroup2 rw 0 0\n"
      "short line\n";
  EXPECT_EQ(
      mountRoots(mounts),
      (std::vector<Root>{{"/", 4}, {"/boot/efi", 4}, {"/media/ada/My Disk", 4}, {"/data", 4}}));
  // The walk keeps out of the others, unless a disk was mounted over one later.
  EXPECT_EQ(foreignMountPoints(std::string(mounts) + "/dev/sdd1 /run ext4 rw 0 0\n"),
            (std::unordered_set<std::string>{"/proc", "/mnt/nfs", "/sys/fs/cgroup"}));
  // This machine's own table: /proc is never a disk.
  EXPECT_TRUE(foreignMounts().count("/proc"));

  setenv("HOME", "/home/ada", 1);
  auto roots = DefaultRoots();
  ASSERT_FALSE(roots.empty());
  EXPECT_EQ(roots[0], (Root{"/home/ada", 6}));
  for (size_t i = 1; i < roots.size(); ++i) EXPECT_EQ(roots[i].Depth, 4) << roots[i].Path;
  setenv("HOME", "", 1);
  roots = DefaultRoots();
  EXPECT_TRUE(roots.empty() || roots[0].Depth == 4);
}

TEST(ScanPosix, TheCountClosesEveryFolderItOpens) {
  auto openFds = [] {
    return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator());
  };
  const auto before = openFds();
  auto ctx = base::Context::Background();
  struct {
    const char* name;
    Limits limits;
    bool counted;
  } cases[] = {
      {"edited", Limits{}, true},
      {"nested", Limits{}, true},                    // left at the inner repository's folder
      {"edited", Limits{.DirtyEntries = 9}, false},  // given up within the walk
      {"touched", Limits{.DirtyReads = 1}, false},
  };
  for (const auto& c : cases) {
    std::string dir = dirtyFixture(c.name);
    EXPECT_EQ(countDirty(ctx, dir, dir + "/.git", false, false, c.limits).has_value(), c.counted)
        << c.name;
    EXPECT_EQ(openFds(), before) << c.name;
  }
}

TEST(ScanPosix, LeavesAccessTimesAlone) {
  // A fresh copy, with every access time set before its modification time: any read of a
  // file or listing of a folder would now move it (relatime).
  test::TempDir t;
  for (const char* name : {"edited", "conflict", "racy", "full"}) {
    fs::copy(dirtyFixture(name), t.Join(name),
             fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  }
  std::vector<std::string> paths{t.Str()};
  for (const auto& e : fs::recursive_directory_iterator(t.Str())) paths.push_back(e.path());
  // Set last, folders included, and not listed again before the scan.
  std::map<std::string, std::pair<timespec, timespec>> want;
  for (const std::string& p : paths) {
    struct stat st;
    ASSERT_EQ(::lstat(p.c_str(), &st), 0);
    timespec ts[2] = {{st.st_mtim.tv_sec - 3600, 0}, st.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), ts, AT_SYMLINK_NOFOLLOW), 0);
    want[p] = {ts[0], ts[1]};
  }
  auto r = NewScanner({{t.Str(), 2}}).Scan(base::Context::Background());
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r->size(), 4u);
  for (const auto& repo : *r) EXPECT_TRUE(repo.Dirty.has_value()) << repo.Name;
  for (const auto& [p, was] : want) {
    struct stat st;
    ASSERT_EQ(::lstat(p.c_str(), &st), 0);
    EXPECT_TRUE(st.st_atim.tv_sec == was.first.tv_sec && st.st_atim.tv_nsec == was.first.tv_nsec)
        << "read: " << p;
    EXPECT_TRUE(st.st_mtim.tv_sec == was.second.tv_sec && st.st_mtim.tv_nsec == was.second.tv_nsec)
        << "written: " << p;
  }
}

}  // namespace
}  // namespace orvane::repos
