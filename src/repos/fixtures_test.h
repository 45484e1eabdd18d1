// Helpers of the repos tests: the git-made working copies, git's answers about them, and
// scratch folders.
#pragma once

#include <filesystem>
#include <map>
#include <string>

namespace orvane::repos::test {

// The folder of a working copy made by testdata/make-fixtures.sh, as this program sees it.
std::string fixture(const std::string& name);
// git's answers about it ("head", "branch", "subject", "committed", "unpushed", ...).
std::map<std::string, std::string> answers(const std::string& name);
std::string readText(const std::string& path);
// A UTF-8 path for std::filesystem, and back.
std::filesystem::path toPath(const std::string& utf8);
std::string fromPath(const std::filesystem::path& p);

// A fresh, empty folder, removed again when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }
  std::string sub(const std::string& rel) const;
  // Writes a file below the folder, making the folders above it.
  void write(const std::string& rel, const std::string& content) const;
  // A copy of a fixture's working copy below this folder.
  std::string copyOf(const std::string& name) const;

 private:
  std::string path_;
};

}  // namespace orvane::repos::test
