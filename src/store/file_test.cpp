/*
 * Exercises loading and saving the agent's state on real files in temporary folders, and the
 * choice of state folder under altered environment variables. The File tests point NewFile at a
 * fresh folder, prepare agent.json with raw writes or Save, then compare the loaded State, the
 * exact bytes on disk or the start of the error message. The Dir test changes variables of the
 * whole process, so it cleans up through a destructor.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "store/dir.h"
#include "store/state.h"
#include "base/testing/env.h"
#include "base/testing/tempdir.h"

namespace orvane::store {
namespace {

namespace stdfs = std::filesystem;
using test::TempDir;

// Binary mode keeps line endings as they are on disk, which the exact comparisons of saved text
// depend on.
std::string readFile(const stdfs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void writeFile(const stdfs::path& p, const std::string& s) {
  std::ofstream out(p, std::ios::binary);
  out << s;
}

int tempFiles(const stdfs::path& dir) {
  int n = 0;
  for (const auto& e : stdfs::directory_iterator(dir)) {
    std::string name = e.path().filename().string();
    // The suffix has nine characters, and the length test keeps size() - 9 from wrapping around on
    // a shorter name. "agent-123.json.tmp" has 18, so the substring starts at 9 and matches.
    if (name.rfind("agent-", 0) == 0 && name.size() > 9 &&
        name.substr(name.size() - 9) == ".json.tmp")
      n++;
  }
  return n;
}

TEST(File, LoadsMissingAndEmptyFilesAsEmptyState) {
  TempDir d;
  File f = NewFile(d.Str());
  EXPECT_EQ(stdfs::path(f.Path()), d.Path() / "agent.json");
  auto missing = f.Load();
  ASSERT_TRUE(missing.ok()) << missing.error().Message();
  EXPECT_EQ(*missing, State{});

  writeFile(d.Path() / "agent.json", "{}");
  auto empty = f.Load();
  ASSERT_TRUE(empty.ok()) << empty.error().Message();
  EXPECT_EQ(*empty, State{});

  // The unknown key "other" must be ignored, not rejected.
  writeFile(d.Path() / "agent.json",
            R"({"device_code":"abc","paired":true,"name":"Desk","other":1})");
  auto linked = f.Load();
  ASSERT_TRUE(linked.ok());
  EXPECT_EQ(*linked, (State{"abc", true, "Desk"}));
}

TEST(File, BrokenFilesFailWithTheirPathAndNoPartialState) {
  TempDir d;
  File f = NewFile(d.Str());
  // In order: an array, a bare string, a wrong type after a valid device_code, and text cut off in
  // the middle.
  for (const char* text :
       {"[]", "\"paired\"", "{\"device_code\":\"abc\",\"paired\":\"yes\"}", "{\"device_code\":"}) {
    writeFile(d.Path() / "agent.json", text);
    auto s = f.Load();
    ASSERT_FALSE(s.ok()) << text;
    // rfind with position 0 is a prefix test; the detail after the path is left open.
    EXPECT_EQ(s.error().Message().rfind("parsing " + f.Path() + ": ", 0), 0u)
        << s.error().Message();
  }
  // A folder in the file's place cannot be read.
  TempDir d2;
  stdfs::create_directory(d2.Path() / "agent.json");
  auto s = NewFile(d2.Str()).Load();
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().Message().rfind("reading " + NewFile(d2.Str()).Path() + ": ", 0), 0u)
      << s.error().Message();
}

TEST(File, SavesTheExactFormByReplacement) {
  TempDir d;
  File f = NewFile(d.Str());
  ASSERT_TRUE(f.Save(State{}).ok());
  EXPECT_EQ(readFile(f.Path()), "{}\n");

  // Fields at their defaults are left out of the file, so false and the empty name do not appear.
  ASSERT_TRUE(f.Save(State{"dev-code", false, ""}).ok());
  EXPECT_EQ(readFile(f.Path()), "{\n  \"device_code\": \"dev-code\"\n}\n");

  ASSERT_TRUE(f.Save(State{"dev-code", true, "Desk \"1\""}).ok());
  EXPECT_EQ(readFile(f.Path()),
            "{\n  \"device_code\": \"dev-code\",\n  \"paired\": true,\n  \"name\": \"Desk "
            "\\\"1\\\"\"\n}\n");
  EXPECT_EQ(tempFiles(d.Path()), 0);

  auto back = f.Load();
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, (State{"dev-code", true, "Desk \"1\""}));
}

TEST(File, SaveCreatesMissingFolders) {
  TempDir d;
  File f = NewFile((d.Path() / "a" / "b").string());
  ASSERT_TRUE(f.Save(State{"x", true, "n"}).ok());
  EXPECT_TRUE(stdfs::is_regular_file(f.Path()));
}

TEST(File, FailedSaveLeavesNoTemporaryFileBehind) {
  TempDir d;
  // A non-empty folder where the file should be: the rename over it fails.
  stdfs::create_directories(d.Path() / "agent.json" / "x");
  File f = NewFile(d.Str());
  auto e = f.Save(State{"x", true, "n"});
  // An Error converts to true when it holds a failure, so this requires Save to fail.
  ASSERT_TRUE(e);
  EXPECT_EQ(e.Message().rfind("replacing " + f.Path() + ": ", 0), 0u) << e.Message();
  EXPECT_EQ(tempFiles(d.Path()), 0);
  EXPECT_TRUE(stdfs::is_directory(d.Path() / "agent.json" / "x"));

  // A file where the folder should be.
  writeFile(d.Path() / "plain", "x");
  // The parent of this folder is a regular file, so Save must stop at creating the folder, before
  // any replacement.
  File g = NewFile((d.Path() / "plain" / "sub").string());
  auto e2 = g.Save(State{});
  ASSERT_TRUE(e2);
  std::string folder = (d.Path() / "plain" / "sub").string();
  EXPECT_EQ(e2.Message().rfind("creating " + folder + ": ", 0), 0u) << e2.Message();
}

TEST(File, AStateFileAboveTheLimitIsUnreadable) {
  TempDir d;
  File f = NewFile(d.Str());
  const std::string json = R"({"device_code":"abc","paired":true})";
  // Trailing spaces are valid JSON, so they bring the file to exactly the limit without changing
  // its meaning: the text is 35 bytes, and kMaxStateSize - 35 spaces follow.
  writeFile(f.Path(), json + std::string(kMaxStateSize - json.size(), ' '));
  auto atLimit = f.Load();
  ASSERT_TRUE(atLimit.ok()) << atLimit.error().Message();
  EXPECT_EQ(*atLimit, (State{"abc", true, ""}));

  // One more space leaves the JSON valid, so only the size can make this load fail.
  writeFile(f.Path(), json + std::string(kMaxStateSize - json.size() + 1, ' '));
  auto above = f.Load();
  ASSERT_FALSE(above.ok());
  EXPECT_EQ(above.error().Message(), "reading " + f.Path() + ": read " + f.Path() +
                                         ": larger than " + std::to_string(kMaxStateSize) +
                                         " bytes");
}

TEST(File, LoadRemovesTheTemporaryFilesOfAKilledSave) {
  TempDir d;
  File f = NewFile(d.Str());
  for (const char* name :
       {"agent-123.json.tmp", "agent-456.json.tmp", "other.json.tmp", "agent-7.json"})
    writeFile(d.Path() / name, "{");
  // One an earlier, killed copy left; one another copy may be writing right now.
  stdfs::last_write_time(d.Path() / "agent-123.json.tmp",
                         stdfs::file_time_type::clock::now() - std::chrono::minutes(5));
  // These two are aged as well, so that only their names can spare them: one lacks the "agent-"
  // prefix, the other the ".tmp" ending.
  for (const char* name : {"other.json.tmp", "agent-7.json"})
    stdfs::last_write_time(d.Path() / name,
                           stdfs::file_time_type::clock::now() - std::chrono::minutes(5));
  // There is no agent.json here, so the load succeeds with an empty state and still has to clean
  // up.
  ASSERT_TRUE(f.Load().ok());
  EXPECT_FALSE(stdfs::exists(d.Path() / "agent-123.json.tmp"));
  // The name matches, but the file was just written: its age alone keeps it.
  EXPECT_TRUE(stdfs::exists(d.Path() / "agent-456.json.tmp"));
  EXPECT_TRUE(stdfs::exists(d.Path() / "other.json.tmp"));
  EXPECT_TRUE(stdfs::exists(d.Path() / "agent-7.json"));
}

TEST(Dir, OverrideThenLocalAppDataThenConfigFolder) {
  // The destructor also runs when an ASSERT leaves the test early, so later tests do not inherit
  // these values.
  struct Restore {
    ~Restore() {
      test::SetEnv("ORVANE_AGENT_HOME", nullptr);
      test::SetEnv("LOCALAPPDATA", local.empty() ? nullptr : local.c_str());
    }
    std::string local;
  } restore{[] {
    const char* v = std::getenv("LOCALAPPDATA");
    return std::string(v ? v : "");
  }()};

  test::SetEnv("ORVANE_AGENT_HOME", "rel/./state");
  auto a = Dir();
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(*a, "rel/./state");  // neither cleaned nor made absolute

  // An empty override counts as unset, so the next source decides.
  test::SetEnv("ORVANE_AGENT_HOME", "");
  test::SetEnv("LOCALAPPDATA", "base");
  auto b = Dir();
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(stdfs::path(*b), stdfs::path("base") / "OrvaneAgent");

  test::SetEnv("LOCALAPPDATA", nullptr);
  auto c = Dir();
  ASSERT_TRUE(c.ok()) << c.error().Message();
  // Only the last component is checked, because the folder above it depends on the machine's
  // environment.
  EXPECT_EQ(stdfs::path(*c).filename(), "OrvaneAgent");
}

}  // namespace
}  // namespace orvane::store
