#include "games/fixture_test.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "base/files.h"

namespace orvane::games::testing {

namespace fs = std::filesystem;

TempDir::TempDir() {
  static std::atomic<int> n{0};
  auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  fs::path base = fs::temp_directory_path();
  for (int i = 0;; ++i) {
    fs::path p = base / ("orvane-games-" + std::to_string(stamp) + "-" + std::to_string(n++));
    std::error_code ec;
    if (fs::create_directory(p, ec)) {
      path_ = base::PathUTF8(p);
      return;
    }
    if (i > 100) throw std::runtime_error("cannot make a temporary folder");
  }
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(base::NativePath(path_), ec);
}

std::string TempDir::at(std::string_view rel) const { return base::PathUTF8((base::NativePath(path_) / base::NativePath(rel)).make_preferred()); }

void makeDirs(const std::string& path) {
  std::error_code ec;
  fs::create_directories(base::NativePath(path), ec);
  if (ec) throw std::runtime_error("mkdir " + path + ": " + ec.message());
}

void writeFile(const std::string& path, std::string_view content) {
  fs::path p = base::NativePath(path);
  if (p.has_parent_path()) makeDirs(base::PathUTF8(p.parent_path()));
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!f) throw std::runtime_error("write " + path);
}

}  // namespace orvane::games::testing
