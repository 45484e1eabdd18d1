/*
 * Turns fixture names into paths the running program can open, and reads or builds the files a
 * test needs. Paths travel as UTF-8 strings and pass through toPath just before std::filesystem or
 * a stream uses them. Fixtures are read in place or copied, and new files go below a TempDir.
 */
#include "repos/fixtures_test.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>

#include "repos/path_internal.h"

namespace orvane::repos::test {

namespace fs = std::filesystem;

std::string fixture(const std::string& name) {
  std::string dir = ORVANE_GIT_FIXTURES;
  if (kWindowsPaths) {
    // Wine shows the whole Linux file system as drive Z:.
    for (char& c : dir) {
      if (c == '/') c = '\\';
    }
    dir = "Z:" + dir;
  }
  return joinPath(dir, name);
}

fs::path toPath(const std::string& utf8) {
  // Going through char8_t makes the path decode as UTF-8; a plain char string would be read in the
  // system's code page on Windows.
  return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string fromPath(const fs::path& p) {
  std::u8string u = p.u8string();
  return std::string(u.begin(), u.end());
}

std::string readText(const std::string& path) {
  std::ifstream in(toPath(path), std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::map<std::string, std::string> answers(const std::string& name) {
  std::map<std::string, std::string> out;
  std::istringstream in(readText(fixture(name + ".answers")));
  std::string line;
  while (std::getline(in, line)) {
    // Only the first '=' splits, so "subject=a=b" gives the value "a=b"; a repeated key keeps its
    // last value.
    size_t eq = line.find('=');
    if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
  }
  EXPECT_FALSE(out.empty()) << "no answers for " << name << " (was the fixture made?)";
  return out;
}

void writeIn(const TempDir& t, const std::string& rel, const std::string& content) {
  fs::path p = toPath(t.Join(rel));
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << content;
}

std::string copyOf(const TempDir& t, const std::string& name) {
  std::string to = t.Join(name);
  fs::copy(toPath(fixture(name)), toPath(to), fs::copy_options::recursive);
  return to;
}

}  // namespace orvane::repos::test
