/*
 * Checks newerHalf on its own and HistoryFile through real files in a temporary folder. The files
 * are read back from disk, so the tests see what Write has left there, and lines of exactly 50
 * bytes make it easy to work out which of them remain.
 */
#include "store/history.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/testing/tempdir.h"

namespace orvane::store {
namespace {

namespace stdfs = std::filesystem;

std::string readFile(const stdfs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The 28 characters before the number and its up to 3 digits fit in 49, so the resize only pads
// and never cuts the number.
std::string line(int i) {
  std::string s = "2026/12/18 10:00:00 command " + std::to_string(i);
  s.resize(49, '.');
  return s + "\n";  // 50 bytes
}

TEST(History, DropsTheOlderHalfOfItsLinesPastItsMaximum) {
  test::TempDir d;
  const stdfs::path p = d.Path() / kHistoryName;
  {
    auto h = OpenHistory(p.string(), 1000);
    ASSERT_TRUE(h.ok()) << h.error().Message();
    for (int i = 0; i < 20; i++) ASSERT_FALSE((*h)->Write(line(i)).err);
  }
  std::string all;
  for (int i = 0; i < 20; i++) all += line(i);
  EXPECT_EQ(readFile(p), all);  // 1000 bytes: not above the maximum yet

  // Reopened, as the next start does: the size found counts.
  auto h = OpenHistory(p.string(), 1000);
  ASSERT_TRUE(h.ok());
  ASSERT_FALSE((*h)->Write(line(20)).err);
  ASSERT_FALSE((*h)->Write(line(21)).err);  // the file held 1050 bytes: the older half goes
  std::string want;
  for (int i = 11; i < 22; i++) want += line(i);
  EXPECT_EQ(readFile(p), want);

  // A long run stays within the maximum plus one line, and every line is whole.
  for (int i = 22; i < 500; i++) {
    ASSERT_FALSE((*h)->Write(line(i)).err);
    const std::string now = readFile(p);
    ASSERT_LE(now.size(), 1050u);
    ASSERT_EQ(now.size() % 50, 0u);
    ASSERT_EQ(now.substr(now.size() - 50), line(i));
  }
  for (const auto& e : stdfs::directory_iterator(d.Path()))
    EXPECT_EQ(e.path().filename(), kHistoryName) << "a temporary file was left behind";
}

TEST(History, NewerHalf) {
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {"", ""},
      {"no line break at all", ""},
      {"a\nb\nc\nd\n", "c\nd\n"},
      {"a very long first line\nb\n", "b\n"},
      {"a\nb\nc very long last line\n", "c very long last line\n"},
      {"one very long line\n", "one very long line\n"},
      {"a\nb\nan unended last line", ""},
  };
  // In the third case the middle is 4, exactly where "c" starts, so that line still counts as
  // newer.
  for (const auto& c : cases) EXPECT_EQ(newerHalf(c.text), c.want) << c.text;
}

TEST(History, AFileFarAboveTheMaximumStartsAfresh) {
  test::TempDir d;
  const stdfs::path p = d.Path() / kHistoryName;
  {
    std::ofstream out(p, std::ios::binary);
    // With this maximum trim still reads files of up to 67536 bytes; this one ends up empty
    // because newerHalf finds no line break in it.
    out << std::string(5000, 'x');
  }
  auto h = OpenHistory(p.string(), 1000);
  ASSERT_TRUE(h.ok());
  ASSERT_FALSE((*h)->Write(line(1)).err);
  EXPECT_EQ(readFile(p), line(1));
}

}  // namespace
}  // namespace orvane::store
