// Which copies count as started by the update loop (those may never ask about a downgrade), and
// how a verified download becomes one.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "base/crypto.h"
#include "base/files.h"
#include "base/testing/env.h"
#include "base/testing/tempdir.h"
#include "main/updates_internal.h"

namespace orvane::main {
namespace {

TEST(WinUpdates, OnlyCopiesInTheUpdatesFolderAreUpdates) {
  const char* was = std::getenv("LOCALAPPDATA");
  const std::string saved = was ? was : "";
  test::SetEnv("LOCALAPPDATA", "C:\\Users\\u\\AppData\\Local");
  struct Case {
    const char* exe;
    bool update;
  } cases[] = {
      {"C:\\Users\\u\\AppData\\Local\\OrvaneAgent\\updates\\OrvaneAgent-1.2.0.exe", true},
      {"c:/users/U/appdata/local/orvaneagent/UPDATES/OrvaneAgent-1.2.0.exe", true},
      {"C:\\Users\\u\\AppData\\Local\\OrvaneAgent\\OrvaneAgent.exe", false},
      {"C:\\Users\\u\\AppData\\Local\\OrvaneAgent\\updates\\sub\\x.exe", false},
      {"C:\\Users\\u\\Downloads\\updates\\OrvaneAgent.exe", false},
      {"OrvaneAgent.exe", false},
  };
  for (const Case& c : cases) EXPECT_EQ(startedAsUpdate(c.exe), c.update) << c.exe;
  test::SetEnv("LOCALAPPDATA", nullptr);
  EXPECT_FALSE(startedAsUpdate(cases[0].exe));
  test::SetEnv("LOCALAPPDATA", was ? saved.c_str() : nullptr);
}

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The file is written, read back and hashed again, the mark is down, then it starts; any step
// that fails takes the file and the mark away again.
TEST(WinUpdates, AVerifiedDownloadIsWrittenCheckedMarkedThenStarted) {
  test::TempDir d;
  const std::string dir = d.Join("Local\\OrvaneAgent\\updates");
  const std::string state = d.Join("state");
  ASSERT_FALSE(base::MkdirAll(state, true));
  const std::string bytes = "MZ" + std::string(70000, '\x90') + std::string("\0\r\n\x1a", 4);
  update::Release r{"windows-x64",
                    "1.2.0",
                    "https://h.example/a.exe",
                    static_cast<int64_t>(bytes.size()),
                    base::Hex(base::SHA256(bytes)),
                    "c2ln"};
  const std::string exe = base::JoinPath(dir, "OrvaneAgent-1.2.0.exe");

  std::vector<std::string> started;
  std::string seenBytes, seenMark;
  auto start = [&](const std::string& path) {
    started.push_back(path);
    seenBytes = slurp(base::NativePath(path));
    seenMark = slurp(std::filesystem::path(d.Path()) / "state" / "updated.json");
    return base::Error();
  };
  ASSERT_EQ(applyUpdate(dir, state, r, bytes, start).Message(), "");
  ASSERT_EQ(started, std::vector<std::string>{exe});
  EXPECT_TRUE(seenBytes == bytes);  // no bytes printed
  EXPECT_NE(seenMark.find("\"1.2.0\""), std::string::npos) << seenMark;
  EXPECT_EQ(updatedNotice(state, "1.2.0", nullptr), "Orvane Agent was updated to 1.2.0");

  // A second update of the same version over the file the first left.
  ASSERT_EQ(applyUpdate(dir, state, r, bytes, start).Message(), "");
  EXPECT_EQ(started.size(), 2u);
  unmarkUpdate(state);

  struct Case {
    const char* name;
    std::string sha;  // of what the record says was verified
    bool startFails;
    std::string error;
  } cases[] = {
      {"the bytes are not the ones verified", std::string(64, 'a'), false,
       "the written file is not the verified one"},
      {"the start fails", r.SHA256, true, "no start"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    started.clear();
    update::Release rc = r;
    rc.SHA256 = c.sha;
    auto failing = [&](const std::string& path) {
      started.push_back(path);
      return c.startFails ? base::Error("no start") : base::Error();
    };
    EXPECT_EQ(applyUpdate(dir, state, rc, bytes, failing).Message(), c.error);
    EXPECT_EQ(started.size(), c.startFails ? 1u : 0u);
    EXPECT_FALSE(std::filesystem::exists(base::NativePath(exe)));
    EXPECT_FALSE(std::filesystem::exists(base::NativePath(base::JoinPath(state, "updated.json"))));
  }

  const std::string blocked = d.Join("blocked");
  std::ofstream(base::NativePath(blocked)) << "a file";
  // Without a state folder to mark it in, the update still goes ahead; only its notice is lost.
  started.clear();
  EXPECT_EQ(applyUpdate(dir, blocked, r, bytes, start).Message(), "");
  EXPECT_EQ(started, std::vector<std::string>{exe});

  // Where the folder cannot be made, nothing is started.
  started.clear();
  EXPECT_NE(applyUpdate(base::JoinPath(blocked, "updates"), state, r, bytes, start).Message(), "");
  EXPECT_TRUE(started.empty());
}

}  // namespace
}  // namespace orvane::main
