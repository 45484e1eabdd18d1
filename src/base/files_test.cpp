/*
 * Tests the file functions that behave alike on every platform, each in a temporary folder. Small
 * helpers write and read files through plain streams, so that the functions under test are not
 * checked by themselves. Many checks list the folder afterwards, because a temporary file left
 * behind would show up as an extra name. As errors are true on failure, EXPECT_FALSE around a call
 * expects success.
 */
#include "base/files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "base/testing/tempdir.h"

namespace orvane::base {
namespace {

// Binary mode keeps "\n" as one byte on Windows too, so sizes and contents compare exactly.
void put(const std::string& path, std::string_view bytes) {
  std::ofstream(NativePath(path), std::ios::binary) << bytes;
}

std::string get(const std::string& path) {
  std::ifstream in(NativePath(path), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// ListDir sorts the names, so callers can compare with a fixed list. A failed listing is reported
// and gives an empty one.
std::vector<std::string> names(const std::string& dir) {
  auto l = ListDir(dir);
  EXPECT_TRUE(l.ok()) << l.error().Message();
  std::vector<std::string> out;
  if (l.ok())
    for (const auto& e : *l) out.push_back(e.name);
  return out;
}

TEST(WrapPath, NamesThePathOnce) {
  const Error denied("access denied", ErrorKind::OS, 5);
  const std::string p = "C:\\a b\\agent.log";
  // The first two rows begin with one word and the path, so the path is named once. In the others
  // the text after the first space is not exactly the path and the inner message, or a colon comes
  // first, or there is no inner cause.
  struct {
    Error cause;
    std::string want;
  } cases[] = {
      {Wrap("open " + p, denied), "opening " + p + ": access denied"},
      {Wrap("stat " + p, denied), "opening " + p + ": access denied"},
      // Another path, two paths, the path elsewhere or no path: the cause as it is.
      {Wrap("open " + p + ".tmp", denied), "opening " + p + ": open " + p + ".tmp: access denied"},
      {Wrap("rename C:\\t " + p, denied),
       "opening " + p + ": rename C:\\t " + p + ": access denied"},
      {Wrap("x: open " + p, denied), "opening " + p + ": x: open " + p + ": access denied"},
      {denied, "opening " + p + ": access denied"},
      {Error(), "opening " + p},
  };
  for (const auto& c : cases) {
    Error e = WrapPath("opening", p, c.cause);
    EXPECT_EQ(e.Message(), c.want);
    if (c.cause) {
      // Whichever way the text is joined, the chain still ends in the same link, so identity holds
      // as well as kind.
      EXPECT_TRUE(e.Is(denied));
      EXPECT_EQ(e.Is(ErrorKind::OS), true);
    }
  }
  // A real one: the system's own error, kind and code kept.
  test::TempDir d;
  const std::string missing = JoinPath(d.Path().string(), "missing.txt");
  auto r = ReadFile(missing, 10);
  ASSERT_FALSE(r.ok());
  Error e = WrapPath("reading", missing, r.error());
  // rfind from position 0 can only match at the start, which makes it a prefix test.
  EXPECT_EQ(e.Message().rfind("reading " + missing + ": ", 0), 0u);
  // Searches again from one character past the first match; finding nothing shows that the path
  // stands there once.
  EXPECT_EQ(e.Message().find(missing, e.Message().find(missing) + 1), std::string::npos)
      << e.Message();
  EXPECT_TRUE(e.Is(ErrorKind::NotFound));
}

TEST(ReadFile, HonoursTheLimit) {
  test::TempDir d;
  std::string p = d.Join("f");
  put(p, "0123456789");
  // The file has 10 bytes, so 10 is the largest size that just fits and 9 the first that fails. At
  // limit 0 a single byte is read, which is enough to refuse the file.
  struct {
    size_t limit;
    bool ok;
  } cases[] = {{10, true}, {11, true}, {9, false}, {0, false}};
  for (const auto& c : cases) {
    auto r = ReadFile(p, c.limit);
    ASSERT_EQ(r.ok(), c.ok) << c.limit;
    if (c.ok)
      EXPECT_EQ(*r, "0123456789");
    else
      EXPECT_EQ(r.error().Message(),
                "read " + p + ": larger than " + std::to_string(c.limit) + " bytes");
  }
  // An empty file fits even a limit of 0, since 0 bytes are not more than 0.
  put(p, "");
  auto empty = ReadFile(p, 0);
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(*empty, "");
  auto missing = ReadFile(d.Join("missing"), 10);
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().Is(ErrorKind::NotFound)) << missing.error().Message();
}

TEST(ReadFileHead, GivesTheBeginningOfALongerFile) {
  test::TempDir d;
  std::string p = d.Join("f");
  put(p, "0123456789");
  // A longer file is cut without an error, unlike in ReadFile. A limit of 0 opens the file but
  // reads nothing.
  for (auto [limit, want] : {std::pair<size_t, const char*>{4, "0123"},
                             {10, "0123456789"},
                             {20, "0123456789"},
                             {0, ""}}) {
    auto r = ReadFileHead(p, limit);
    ASSERT_TRUE(r.ok()) << r.error().Message();
    EXPECT_EQ(*r, want) << limit;
  }
  EXPECT_TRUE(ReadFileHead(d.Join("missing"), 4).error().Is(ErrorKind::NotFound));
}

TEST(WriteFileReplacing, ReplacesAndLeavesNoTemporaryFile) {
  test::TempDir d;
  std::string p = d.Join("agent.json");
  put(p, "old");
  ReplaceOptions random;
  random.tempPrefix = "agent-";
  random.tempSuffix = ".json.tmp";
  // Runs both ways of naming the temporary file: a random number between prefix and suffix, and
  // the fixed ".tmp" that the default options give.
  for (const ReplaceOptions& opt : {random, ReplaceOptions{}}) {
    ReplaceResult r = WriteFileReplacing(p, "new\n", opt);
    ASSERT_FALSE(r) << r.err.Message();
    EXPECT_EQ(get(p), "new\n");
    // The target alone is left, so the temporary file was renamed and not copied.
    EXPECT_EQ(names(d.Str()), std::vector<std::string>{"agent.json"});
  }
}

TEST(WriteFileReplacing, AFixedTemporaryNameTakesTheLeftoverOfACrash) {
  test::TempDir d;
  std::string p = d.Join("games.json");
  // Longer than the new content on purpose: if the leftover were not emptied first, its tail would
  // follow the "{}".
  put(p + ".tmp", "a much longer leftover of an earlier crash");
  ReplaceResult r = WriteFileReplacing(p, "{}");
  ASSERT_FALSE(r) << r.err.Message();
  EXPECT_EQ(get(p), "{}");
  EXPECT_EQ(names(d.Str()), std::vector<std::string>{"games.json"});
}

TEST(WriteFileReplacing, AFailedRenameKeepsTheOldFileAndRemovesTheTemporaryOne) {
  test::TempDir d;
  // A folder in the target's place cannot be renamed over.
  std::string p = d.Join("target");
  // Creates target on the way to inside, so the target is a folder with something in it.
  ASSERT_FALSE(MkdirAll(JoinPath(p, "inside"), false));
  ReplaceOptions random;
  random.tempPrefix = "t-";
  random.tempSuffix = ".tmp";
  for (const ReplaceOptions& opt : {random, ReplaceOptions{}}) {
    ReplaceResult r = WriteFileReplacing(p, "x", opt);
    ASSERT_TRUE(r);
    EXPECT_EQ(r.step, ReplaceStep::Replace);
    // The message names both paths, the temporary one first, since either may be the reason.
    EXPECT_EQ(r.err.Message().rfind("rename " + r.temp + " " + p + ": ", 0), 0u) << r.err.Message();
    // The temporary file had been written in full by then, so its absence shows the clean-up after
    // a late failure.
    EXPECT_EQ(names(d.Str()), std::vector<std::string>{"target"});
    EXPECT_EQ(names(p), std::vector<std::string>{"inside"});
  }
}

TEST(WriteFileReplacing, AMissingFolderFailsAtTheTemporaryFile) {
  test::TempDir d;
  // The replacing write makes no folders, so the first open already fails and there is no
  // temporary file to remove.
  ReplaceResult r = WriteFileReplacing(JoinPath(d.Join("missing"), "f"), "x");
  ASSERT_TRUE(r);
  EXPECT_EQ(r.step, ReplaceStep::CreateTemp);
  EXPECT_TRUE(r.err.Is(ErrorKind::NotFound)) << r.err.Message();
}

TEST(OpenAppend, TwoWritersOfOneFileNeverOverwriteEachOther) {
  test::TempDir d;
  std::string p = d.Join("agent.log");
  put(p, "earlier line\n");
  auto a = OpenAppend(p, true, true);  // emptied, as the log is past its maximum
  ASSERT_TRUE(a.ok()) << a.error().Message();
  // Opened after a has emptied the file, and without emptying it again.
  auto b = OpenAppend(p, false, true);
  ASSERT_TRUE(b.ok()) << b.error().Message();
  EXPECT_FALSE(b->Write("b1\n").err);
  // This is a's first write, though b has already added 3 bytes. If a wrote at its own position 0
  // instead of the end, "b1" would be lost.
  EXPECT_FALSE(a->Write("a1\n").err);
  EXPECT_FALSE(b->Write("b2\n").err);
  auto size = a->Size();
  ASSERT_TRUE(size.ok()) << size.error().Message();
  // Three lines of 3 bytes each; the earlier line went when a was opened.
  EXPECT_EQ(*size, 9);
  EXPECT_FALSE(a->Close());
  EXPECT_EQ(a->Close().Message(), "invalid argument");
  // Write sees the closed state before it reaches the system, so "late" is missing from the
  // content checked below.
  EXPECT_TRUE(a->Write("late\n").err);
  EXPECT_FALSE(b->Close());
  EXPECT_EQ(get(p), "b1\na1\nb2\n");
}

TEST(ListDir, SortsByteWiseAndTellsFoldersFromFiles) {
  test::TempDir d;
  put(d.Join("b"), "12345");
  // An upper-case "C" is a smaller byte than "a" or "b", so it comes first; an order that ignored
  // case would put it last.
  put(d.Join("C"), "");
  // The folder has content of its own, and the count of 3 below shows that the listing does not
  // descend into it.
  ASSERT_FALSE(MkdirAll(JoinPath(d.Join("a"), "deeper"), false));
  auto l = ListDir(d.Str());
  ASSERT_TRUE(l.ok()) << l.error().Message();
  ASSERT_EQ(l->size(), 3u);
  EXPECT_EQ((*l)[0].name, "C");
  EXPECT_EQ((*l)[1].name, "a");
  EXPECT_TRUE((*l)[1].dir);
  EXPECT_EQ((*l)[2].name, "b");
  EXPECT_FALSE((*l)[2].dir);
  EXPECT_TRUE((*l)[2].sizeKnown);
  EXPECT_EQ((*l)[2].size, 5u);
  EXPECT_FALSE(ListDir(d.Join("missing")).ok());
}

TEST(Files, RemovingAMissingFileIsNoError) {
  test::TempDir d;
  put(d.Join("f"), "x");
  EXPECT_FALSE(RemoveFile(d.Join("f")));
  // The second call finds nothing to remove and still counts as success.
  EXPECT_FALSE(RemoveFile(d.Join("f")));
  EXPECT_TRUE(names(d.Str()).empty());
}

TEST(Paths, ValidTextSurvivesTheRoundTrip) {
  // Holds UTF-8 sequences of two, three and four bytes; the longest needs a surrogate pair where
  // paths are UTF-16.
  EXPECT_EQ(PathUTF8(NativePath("caf\xc3\xa9/\xe2\x82\xac \xf0\x9f\x8e\xae")),
            "caf\xc3\xa9/\xe2\x82\xac \xf0\x9f\x8e\xae");
}

}  // namespace
}  // namespace orvane::base
