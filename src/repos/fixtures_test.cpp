#include "repos/fixtures_test.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>

#include "repos/path.h"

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

fs::path toPath(const std::string& utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }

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
    size_t eq = line.find('=');
    if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
  }
  EXPECT_FALSE(out.empty()) << "no answers for " << name << " (was the fixture made?)";
  return out;
}

TempDir::TempDir() {
  static std::atomic<int> n{0};
  auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  fs::path p = fs::temp_directory_path() / ("orvane-repos-" + std::to_string(stamp) + "-" + std::to_string(n++));
  fs::create_directories(p);
  path_ = fromPath(p);
}

TempDir::~TempDir() {
  std::error_code ec;
  // git makes object files read-only, and Windows does not delete read-only files.
  for (const auto& e : fs::recursive_directory_iterator(toPath(path_), ec)) {
    fs::permissions(e.path(), fs::perms::owner_write, fs::perm_options::add, ec);
  }
  fs::remove_all(toPath(path_), ec);
}

std::string TempDir::sub(const std::string& rel) const { return joinPath(path_, rel); }

void TempDir::write(const std::string& rel, const std::string& content) const {
  fs::path p = toPath(sub(rel));
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << content;
}

std::string TempDir::copyOf(const std::string& name) const {
  std::string to = sub(name);
  fs::copy(toPath(fixture(name)), toPath(to), fs::copy_options::recursive);
  return to;
}

}  // namespace orvane::repos::test
