/*
 * Tests the search for the tool on PATH with real files in a temporary folder, and supplies the
 * Linux helpers for the tests of running it. The fixtures change PATH for the whole process and
 * put it back when they go.
 */
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "measure/smi.h"

namespace orvane::measure {

// The fakes are built beside the test program.
std::string fakeTool(const std::string& name) {
  // /proc/self/exe links to the running test program, so the result does not depend on the current
  // folder.
  return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / name).string();
}

void setToolEnv(const char* name, const char* value) {
  if (value) {
    setenv(name, value, 1);
  } else {
    unsetenv(name);
  }
}

namespace {

namespace fs = std::filesystem;

struct TempDir {
  fs::path p;
  TempDir() {
    // mkdtemp writes the final name over the X characters, so it needs a string it may change.
    std::string t = (fs::temp_directory_path() / "orvane-smi-XXXXXX").string();
    p = mkdtemp(t.data());
  }
  ~TempDir() { fs::remove_all(p); }
};

struct pathEnv {
  std::string old;
  bool had;
  explicit pathEnv(const std::string& v) {
    const char* o = std::getenv("PATH");
    had = o != nullptr;
    // Copied before setenv, which may invalidate the pointer from getenv.
    if (o) old = o;
    setenv("PATH", v.c_str(), 1);
  }
  ~pathEnv() {
    // An unset PATH is not the same as an empty one, so each is restored as it was.
    if (had)
      setenv("PATH", old.c_str(), 1);
    else
      unsetenv("PATH");
  }
};

TEST(FindSMI, SearchesPathButNeverTheCurrentFolder) {
  TempDir t;
  // isdir/nvidia-smi is itself a folder, with the right name but nothing to run.
  for (const char* d : {"cwd", "notexec", "isdir/nvidia-smi", "good", "later"})
    fs::create_directories(t.p / d);
  auto tool = [&](const fs::path& at, bool exec) {
    std::ofstream(at) << "#!/bin/sh\n";
    chmod(at.c_str(), exec ? 0755 : 0644);
  };
  tool(t.p / "cwd" / "nvidia-smi", true);
  tool(t.p / "notexec" / "nvidia-smi", false);
  tool(t.p / "good" / "nvidia-smi", true);
  tool(t.p / "later" / "nvidia-smi", true);
  const fs::path prevCwd = fs::current_path();
  // From here a runnable nvidia-smi lies in the current folder, so a search that honoured "." or
  // an empty entry would find it.
  fs::current_path(t.p / "cwd");
  {
    // Empty and relative entries mean the current folder.
    pathEnv env("::.:cwd:" + (t.p / "notexec").string() + ":" + (t.p / "isdir").string() + ":" +
                (t.p / "good").string() + "/:" + (t.p / "later").string());
    // notexec fails for its mode and isdir for being a folder; good comes before later. The slash
    // after good must not be doubled in the result.
    EXPECT_EQ(findSMI(), (t.p / "good" / "nvidia-smi").string());
  }
  {
    pathEnv env(":.:" + (t.p / "notexec").string());
    EXPECT_EQ(findSMI(), std::nullopt);
  }
  // Restored before the temporary folder is removed, so that the process is not left in a deleted
  // one.
  fs::current_path(prevCwd);
}

TEST(FindSMI, TheFoundToolRuns) {
  TempDir t;
  fs::create_directories(t.p / "with space");
  // copy_file copies the permissions too, so the copy can be run. The space in the folder's name
  // shows that the path reaches the tool unsplit.
  fs::copy_file(fakeTool("fake-smi-ok"), t.p / "with space" / "nvidia-smi");
  pathEnv env((t.p / "with space").string());
  auto path = findSMI();
  ASSERT_TRUE(path);
  auto out = runSMI(base::Context::Background(), *path);
  ASSERT_TRUE(out.ok()) << out.error().Message();
  EXPECT_TRUE(parseSMI(*out).ok());
}

}  // namespace
}  // namespace orvane::measure
