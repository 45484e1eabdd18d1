/*
 * Runs LogFile against real files and compares sizes and contents on disk with what Write and
 * Close returned. Tests of the real maximum go through OpenLog, while openLog brings it down to 10
 * bytes where a single line should be enough to pass it. Covered are the emptying, its failure,
 * closing, two objects on one file and several threads on one object.
 */
#include "store/logfile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "base/testing/env.h"
#include "base/testing/tempdir.h"
#include "store/logfile_internal.h"

namespace orvane::store {
namespace {

namespace stdfs = std::filesystem;

std::string readFile(const stdfs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void fill(const stdfs::path& p, size_t n) {
  std::ofstream out(p, std::ios::binary);
  out << std::string(n, 'x');
}

TEST(LogFile, EmptiedOnOpenOnlyWhenAboveMax) {
  test::TempDir d;
  // 1048577 is one byte above the maximum and is emptied; 1048576 equals it and is kept, since
  // only a larger size counts.
  struct Case {
    size_t found;
    size_t after;  // size after one 6-byte line
  } cases[] = {{1048577, 6}, {1048576, 1048582}, {0, 6}};
  for (const auto& c : cases) {
    stdfs::path p = d.Path() / "agent.log";
    fill(p, c.found);
    auto l = OpenLog(p.string());
    ASSERT_TRUE(l.ok()) << l.error().Message();
    auto w = (*l)->Write("hello\n");
    EXPECT_EQ(w.n, 6u);
    EXPECT_FALSE(w.err);
    EXPECT_FALSE((*l)->Close());
    EXPECT_EQ(stdfs::file_size(p), c.after) << c.found;
  }
}

TEST(LogFile, GrowsPastMaxByAtMostOneLineThenStartsAgain) {
  test::TempDir d;
  stdfs::path p = d.Path() / "agent.log";
  auto l = OpenLog(p.string());
  ASSERT_TRUE(l.ok());
  const std::string line = std::string(99, 'a') + "\n";
  uintmax_t largest = 0;
  bool wrapped = false;
  uintmax_t prev = 0;
  // 10486 lines of 100 bytes make 1048600, the first such size above 1048576. The next line
  // empties the file and the remaining 113 follow it, so it wraps once.
  for (int i = 0; i < 10600; i++) {
    ASSERT_EQ((*l)->Write(line).n, 100u);
    uintmax_t size = stdfs::file_size(p);
    largest = std::max(largest, size);
    if (size < prev) {
      wrapped = true;
      EXPECT_EQ(size, 100u);  // emptied, then this one line
    }
    prev = size;
  }
  EXPECT_TRUE(wrapped);
  // The first multiple of 100 above 1 MiB: the line that crossed it was still written.
  EXPECT_EQ(largest, 1048600u);
  EXPECT_FALSE((*l)->Close());
}

// A log that cannot be emptied loses the line and tries again at the next one.
TEST(LogFile, AFailedEmptyingLosesTheLineAndTheNextOneStartsAgain) {
  test::TempDir d;
  stdfs::path p = d.Path() / "agent.log";
  auto l = openLog(p.string(), 10);
  ASSERT_TRUE(l.ok());
  ASSERT_EQ((*l)->Write("0123456789\n").n, 11u);  // past the maximum now
  // A folder where the file was: emptying it cannot reopen it.
  stdfs::rename(p, d.Path() / "moved.log");
  stdfs::create_directory(p);
  // The reopen fails on the folder, but size_ stays at 11, so the next Write tries to empty the
  // file again instead of reporting a closed one.
  auto lost = (*l)->Write("lost\n");
  EXPECT_EQ(lost.n, 0u);
  ASSERT_TRUE(lost.err);
  EXPECT_EQ(lost.err.Message().rfind("truncating " + p.string() + ": ", 0), 0u)
      << lost.err.Message();
  EXPECT_TRUE((*l)->Write("lost too\n").err);

  stdfs::remove(p);
  auto next = (*l)->Write("next\n");
  EXPECT_EQ(next.n, 5u);
  EXPECT_FALSE(next.err);
  EXPECT_FALSE((*l)->Close());
  EXPECT_EQ(readFile(p), "next\n");
  // truncate closes the old handle and opens by path, so the renamed file keeps its line.
  EXPECT_EQ(readFile(d.Path() / "moved.log"), "0123456789\n");
}

TEST(LogFile, AppendsAndClosesOnce) {
  test::TempDir d;
  stdfs::path p = d.Path() / "agent.log";
  {
    std::ofstream out(p, std::ios::binary);
    out << "old\n";
  }
  auto l = OpenLog(p.string());
  ASSERT_TRUE(l.ok());
  (*l)->Write("new\n");
  EXPECT_FALSE((*l)->Close());
  auto again = (*l)->Close();
  ASSERT_TRUE(again);
  EXPECT_EQ(again.Message(), "invalid argument");
  // With 8 bytes the log is below its maximum, so Write goes straight to the check for a closed
  // file.
  EXPECT_TRUE((*l)->Write("late\n").err);
  EXPECT_EQ(readFile(p), "old\nnew\n");

  // OpenLog makes the file but not the folder it is in.
  auto bad = OpenLog((d.Path() / "missing" / "agent.log").string());
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Message().rfind(
                "opening " + (d.Path() / "missing" / "agent.log").string() + ": ", 0),
            0u);
}

TEST(LogFile, TwoCopiesSharingTheLogKeepEachOthersLinesAfterItIsEmptied) {
  test::TempDir d;
  stdfs::path p = d.Path() / "agent.log";
  auto a = openLog(p.string(), 10);  // the copy whose turn it is to empty the log
  auto b = openLog(p.string(), 1 << 20);
  ASSERT_TRUE(a.ok());
  ASSERT_TRUE(b.ok());
  EXPECT_FALSE((*a)->Write("past the maximum\n").err);
  EXPECT_FALSE((*a)->Write("a1\n").err);  // emptied first
  EXPECT_FALSE((*b)->Write("b1\n").err);
  // The first copy counts only its own writes, so its size_ is 3 and nothing is emptied here. The
  // line must land after b1, not at offset 3 where this copy left off.
  EXPECT_FALSE((*a)->Write("a2\n").err);
  EXPECT_FALSE((*a)->Close());
  EXPECT_FALSE((*b)->Close());
  EXPECT_EQ(readFile(p), "a1\nb1\na2\n");
}

TEST(LogFile, LinesFromManyThreadsNeverInterleave) {
  test::TempDir d;
  stdfs::path p = d.Path() / "agent.log";
  // 4 times 200 lines of 201 bytes are 160800, well below this maximum, so no emptying can remove
  // lines from the count.
  auto l = openLog(p.string(), 1 << 20);
  ASSERT_TRUE(l.ok());
  std::vector<std::thread> ts;
  for (int t = 0; t < 4; t++) {
    ts.emplace_back([&, t] {
      std::string line = std::string(200, static_cast<char>('a' + t)) + "\n";
      for (int i = 0; i < 200; i++) (*l)->Write(line);
    });
  }
  for (auto& t : ts) t.join();
  ASSERT_FALSE((*l)->Close());
  std::istringstream in(readFile(p));
  std::string got;
  int n = 0;
  while (std::getline(in, got)) {
    ASSERT_EQ(got.size(), 200u);
    EXPECT_EQ(got.find_first_not_of(got[0]), std::string::npos);
    n++;
  }
  EXPECT_EQ(n, 800);
}

}  // namespace
}  // namespace orvane::store
