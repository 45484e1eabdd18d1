// Helpers of the repos tests: the git-made working copies, git's answers about them, and
// scratch folders.
#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "base/testing/tempdir.h"

namespace orvane::repos::test {

// The folder of a working copy made by testdata/make-fixtures.sh, as this program sees it.
std::string fixture(const std::string& name);
// git's answers about it ("head", "branch", "subject", "committed", "unpushed", ...).
std::map<std::string, std::string> answers(const std::string& name);
std::string readText(const std::string& path);
// A UTF-8 path for std::filesystem, and back.
std::filesystem::path toPath(const std::string& utf8);
std::string fromPath(const std::filesystem::path& p);

using orvane::test::TempDir;
// Writes a file below the folder, making the folders above it.
void writeIn(const TempDir& t, const std::string& rel, const std::string& content);
// A copy of a fixture's working copy below the folder.
std::string copyOf(const TempDir& t, const std::string& name);

}  // namespace orvane::repos::test
