// The decoder against indexes written by git itself.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "base/crypto.h"
#include "git/index.h"

namespace orvane::git {
namespace {

// Only standard output is kept and the exit status from pclose is dropped, so a failing command
// shows up as text that doesn't match.
std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// A file that can't be opened gives an empty string, which the decoder then rejects.
std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// "<mode> <id> <stage>\t<path>" lines, as `git ls-files -s` prints them.
std::string describe(const Index& idx) {
  std::string out;
  for (const auto& e : idx.Entries) {
    char mode[16];
    // Git prints modes as six octal digits, so a regular file reads 100644 and the symlink 120000.
    std::snprintf(mode, sizeof mode, "%06o", e.Mode);
    out +=
        std::string(mode) + " " + e.ID.Hex() + " " + std::to_string(e.Stage) + "\t" + e.Path + "\n";
  }
  return out;
}

class GitIndex : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name into its argument, so this has to be a writable array.
    char tmpl[] = "/tmp/orvane-index-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    sh("git init -q -b main . && git config user.email t@e && git config user.name t && "
       "mkdir -p src/deep/er && printf 'a\\n' > a.txt && printf 'b\\n' > src/b.txt && "
       "printf 'c\\n' > src/deep/er/c.txt && ln -s a.txt link && "
       "git add -A && git commit -qm one");
  }
  void TearDown() override { run("rm -rf '" + dir_ + "'"); }
  void sh(const std::string& cmd) {
    // The parentheses put the whole command chain under one redirection.
    ASSERT_EQ(std::system(("cd '" + dir_ + "' && (" + cmd + ") >/dev/null 2>&1").c_str()), 0)
        << cmd;
  }
  void expectSameAsGit() {
    auto idx = DecodeIndex(slurp(dir_ + "/.git/index"));
    ASSERT_TRUE(idx.ok()) << idx.error().Message();
    // Comparing the text as a whole checks the order of the entries too.
    EXPECT_EQ(describe(*idx), run("cd '" + dir_ + "' && git ls-files -s"));
  }
  std::string dir_;
};

TEST_F(GitIndex, VersionsTwoThreeAndFour) {
  expectSameAsGit();
  sh("git update-index --skip-worktree src/b.txt");  // extended flags: version 3
  auto idx = DecodeIndex(slurp(dir_ + "/.git/index"));
  ASSERT_TRUE(idx.ok()) << idx.error().Message();
  EXPECT_EQ(idx->Version, 3u);
  for (const auto& e : idx->Entries) EXPECT_EQ(e.SkipWorktree, e.Path == "src/b.txt") << e.Path;
  // Version 4 stores each name as a difference from the one before, so the same entries now take
  // another decoding path.
  sh("git update-index --index-version 4");
  expectSameAsGit();
}

TEST_F(GitIndex, ConflictStagesAndExtensions) {
  // Both branches change a.txt, so the merge stops with a conflict; "|| true" keeps that expected
  // failure from failing sh.
  sh("git checkout -qb side && printf 'side\\n' > a.txt && git commit -qam side && git checkout -q "
     "main && "
     "printf 'main\\n' > a.txt && git commit -qam main && (git merge side || true)");
  expectSameAsGit();
  auto idx = DecodeIndex(slurp(dir_ + "/.git/index"));
  ASSERT_TRUE(idx.ok());
  int stages = 0;
  for (const auto& e : idx->Entries) stages += e.Path == "a.txt" && e.Stage > 0;
  // Stages 1, 2 and 3 hold the common ancestor, main's side and the merged branch's.
  EXPECT_EQ(stages, 3);
  sh("git merge --abort && git update-index --untracked-cache && git status >/dev/null && git "
     "commit-graph write");
  expectSameAsGit();
}

}  // namespace
}  // namespace orvane::git
