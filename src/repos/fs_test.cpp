/*
 * Checks classification, bounded reads and the read-only view. The first two tests feed attribute
 * and tag values straight to functions that touch no file, so the Windows rules are exercised on
 * Linux too. The others use real entries in a TempDir or the "links" fixture, and skip the steps
 * Wine cannot reproduce. That the file interfaces offer no changing operation is checked while
 * compiling.
 */
#include "repos/fs_internal.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "repos/fixtures_test.h"
#include "repos/path_internal.h"

namespace orvane::repos {
namespace {

using test::TempDir;
namespace stdfs = std::filesystem;

// Runs each row through kindFromAttributes, then gives the expected mode to classifyMode. Both
// cloud rows end at 0 because classifyMode sees no tag; only classify, which looks one up by path,
// can accept a placeholder.
TEST(Classify, KindBitsFromWindowsAttributes) {
  constexpr uint32_t dir = kAttrDirectory, rp = kAttrReparsePoint, file = 0x20;
  struct {
    const char* what;
    uint32_t attrs, tag, mode;
    int cls;  // classifyMode
  } cases[] = {
      {"plain file", file, 0, 0, 1},
      {"folder", dir, 0, git::kModeDir, 2},
      {"symbolic link to a file", file | rp, kTagSymlink, git::kModeSymlink, 0},
      {"symbolic link to a folder", dir | rp, kTagSymlink, git::kModeSymlink, 0},
      {"junction", dir | rp, 0xA0000003, git::kModeIrregular, 0},
      {"socket", file | rp, kTagAFUnix, git::kModeSocket, 0},
      {"deduplicated file", file | rp, kTagDedup, 0, 1},
      {"cloud placeholder file", file | rp, kTagCloud, git::kModeIrregular, 0},
      {"cloud placeholder folder", dir | rp, 0x9000F01A, git::kModeDir | git::kModeIrregular, 0},
      {"Wine's view of a linked folder", dir | rp, 0, git::kModeDir | git::kModeIrregular, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kindFromAttributes(c.attrs, c.tag), c.mode) << c.what;
    FileInfo fi;
    fi.mode = c.mode;
    fi.attributes = c.attrs;
    EXPECT_EQ(classifyMode(fi), c.cls) << c.what;
  }
  // These kinds have no row above, since kindFromAttributes does not produce them.
  for (uint32_t mode :
       {uint32_t(git::kModeNamedPipe), uint32_t(git::kModeDevice | git::kModeCharDevice)}) {
    FileInfo fi;
    fi.mode = mode;
    EXPECT_EQ(classifyMode(fi), 0);
  }
}

TEST(Classify, CloudTagsAndCloudOnlyAttributes) {
  // t runs through the four bits that isCloudTag ignores, giving 0x9000001A up to 0x9000F01A.
  for (uint32_t t = 0; t < 16; ++t) EXPECT_TRUE(isCloudTag(kTagCloud | (t << 12))) << t;
  EXPECT_FALSE(isCloudTag(kTagSymlink));
  // Bit 16 lies just above the ignored ones, so 0x9001001A is no cloud tag.
  EXPECT_FALSE(isCloudTag(kTagCloud | 0x10000));
  EXPECT_FALSE(isCloudTag(kTagDedup));
  // The last row shows that being a reparse point does not by itself mean the content is absent.
  struct {
    uint32_t attrs;
    bool cloudOnly;
  } cases[] = {{0x20, false},
               {kAttrOffline, true},
               {kAttrRecallOnOpen | 0x20, true},
               {kAttrRecallOnDataAccess, true},
               {kAttrReparsePoint | 0x20, false}};
  for (const auto& c : cases) {
    FileInfo fi;
    fi.attributes = c.attrs;
    EXPECT_EQ(cloudOnly(fi), c.cloudOnly) << std::hex << c.attrs;
  }
}

TEST(ReadOnlyAccess, FilesFoldersAndLinks) {
  TempDir t;
  test::writeIn(t, "f.txt", "12345");
  test::writeIn(t, "d/inner.txt", "x");
  auto f = lstatPath(t.Join("f.txt"));
  auto d = lstatPath(t.Join("d"));
  ASSERT_TRUE(f.ok() && d.ok());
  EXPECT_EQ(classify(t.Join("f.txt"), *f), 1);
  EXPECT_EQ(classify(t.Join("d"), *d), 2);
  EXPECT_TRUE(isRealDir(t.Join("d"), *d));
  EXPECT_EQ(f->size, 5);

  auto missing = openRead(t.Join("none"));
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().Is(base::ErrorKind::NotFound));
  auto folder = openRead(t.Join("d"));
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error().Message(), "d: not a regular file");

  // The bound is inclusive: five bytes pass with 5 and fail with 4, where the size from the
  // look-up is enough to refuse.
  auto exact = readLimited(t.Join("f.txt"), 5);
  ASSERT_TRUE(exact.ok());
  EXPECT_EQ(*exact, "12345");
  auto over = readLimited(t.Join("f.txt"), 4);
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().Message(), "f.txt: larger than 4 bytes");

  auto list = listDir(t.Str());
  ASSERT_TRUE(list.ok());
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].name, "d");
  EXPECT_TRUE((*list)[0].IsDir());
  EXPECT_EQ((*list)[1].name, "f.txt");

  if (kWindowsPaths) return;  // Wine cannot make symbolic links
  stdfs::create_symlink(test::toPath(t.Join("f.txt")), test::toPath(t.Join("link-file")));
  stdfs::create_directory_symlink(test::toPath(t.Join("d")), test::toPath(t.Join("link-dir")));
  stdfs::create_symlink(test::toPath(t.Join("gone")), test::toPath(t.Join("dangling")));
  for (const char* name : {"link-file", "link-dir", "dangling"}) {
    // lstatPath does not follow links, so even the dangling one, whose target was never made,
    // gives information.
    auto info = lstatPath(t.Join(name));
    ASSERT_TRUE(info.ok()) << name;
    EXPECT_EQ(classify(t.Join(name), *info), 0) << name;
    auto o = openRead(t.Join(name));
    ASSERT_FALSE(o.ok()) << name;
    EXPECT_EQ(o.error().Message(), std::string(name) + ": not a regular file");
  }
  // Opening never follows a link, even one swapped in after the look-up.
  EXPECT_FALSE(openShared(t.Join("link-file")).ok());
  // A FIFO is refused without blocking.
  ASSERT_EQ(::system(("mkfifo '" + t.Join("fifo") + "'").c_str()), 0);
  // The look-up alone already classes the FIFO as other; openShared is then called directly to
  // show that its own check refuses it too.
  auto fifo = lstatPath(t.Join("fifo"));
  ASSERT_TRUE(fifo.ok());
  EXPECT_EQ(classify(t.Join("fifo"), *fifo), 0);
  EXPECT_FALSE(openShared(t.Join("fifo")).ok());
}

TEST(ReadOnlyAccess, LinksMadeOnTheHostAreNeverFollowed) {
  // Under Wine a Linux link to a folder shows as a folder with a reparse point: still "other".
  std::string folder = joinPath(test::fixture("links"), "folder");
  auto info = lstatPath(folder);
  ASSERT_TRUE(info.ok()) << info.error().Message();
  EXPECT_EQ(classify(folder, *info), 0);
  EXPECT_FALSE(isRealDir(folder, *info));
  auto list = listDir(test::fixture("links"));
  ASSERT_TRUE(list.ok());
  // The listing gathers its information by another route than lstatPath, so the same link must
  // come out as 0 from both.
  for (const auto& e : *list) {
    if (e.name == "folder") {
      EXPECT_EQ(classify(joinPath(test::fixture("links"), e.name), e), 0);
    }
  }
  if (kWindowsPaths) return;  // Wine shows a link to a file as the file itself
  std::string file = joinPath(test::fixture("links"), "file");
  auto f = lstatPath(file);
  ASSERT_TRUE(f.ok());
  EXPECT_EQ(classify(file, *f), 0);
  // openRead refuses the link by its kind before any size is compared, so the generous bound plays
  // no part.
  EXPECT_FALSE(readLimited(file, 1 << 20).ok());
}

// The view and its files have no operation that could change anything.
template <class F>
concept canWrite = requires(F& f) {
  // The concept is true as soon as one of its three calls compiles. A changing method with another
  // name or other parameters needs its own clause, or the assertions below will not notice it.
  f.Write("x", 1);
}
|| requires(F& f) { f.Truncate(0); }
|| requires(F& f) { f.Lock(); };
template <class V>
concept canChange = requires(V& v) {
  v.Create("x");
}
|| requires(V& v) { v.Remove("x"); }
|| requires(V& v) { v.Rename("x", "y"); }
|| requires(V& v) { v.MkdirAll("x", 0755); }
|| requires(V& v) { v.Symlink("x", "y"); }
|| requires(V& v) { v.TempFile("", "x"); }
|| requires(V& v) { v.OpenFile("x", 1, 0644); };
static_assert(!canWrite<git::File>);
// readOnlyFS is checked beside its base because a derived class could add such a method of its
// own.
static_assert(!canChange<git::FS> && !canChange<readOnlyFS>);

TEST(ReadOnlyAccess, TheViewReads) {
  TempDir t;
  test::writeIn(t, "git/HEAD", "ref: refs/heads/main\n");
  test::writeIn(t, "git/objects/pack/b", "");
  // Written after "b", so the order checked below comes from sorting and not from creation.
  test::writeIn(t, "git/objects/pack/a", "");
  // The trailing dot element must be cleaned away, or Root would differ from the plain folder.
  auto view = newReadOnlyFS(t.Join("git") + (kWindowsPaths ? "\\." : "/."));
  EXPECT_EQ(view->Root(), t.Join("git"));

  auto missing = view->Open("objects/ab/cdef");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), git::ErrNotExist());  // the plain error, not wrapped

  auto f = view->Open("HEAD");
  ASSERT_TRUE(f.ok()) << f.error().Message();
  EXPECT_EQ((*f)->Name(), "HEAD");
  char buf[64];
  // Offset 5 skips "ref: ". The file has 16 bytes left of the 64 asked for, and the short count is
  // a success, not an error.
  auto n = (*f)->ReadAt(buf, sizeof buf, 5);
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(std::string(buf, *n), "refs/heads/main\n");

  auto list = view->ReadDir("objects/pack");
  ASSERT_TRUE(list.ok());
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].name, "a");
  auto st = view->Stat("objects");
  ASSERT_TRUE(st.ok());
  EXPECT_TRUE(st->IsDir());
  auto sub = view->Chroot("objects");
  ASSERT_TRUE(sub.ok());
  EXPECT_EQ((*sub)->Root(), t.Join("git/objects"));
  EXPECT_EQ(view->Join({"objects", "pack", "", "a"}),
            kWindowsPaths ? "objects\\pack\\a" : "objects/pack/a");
}

}  // namespace
}  // namespace orvane::repos
