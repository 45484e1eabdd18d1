/*
 * Makes a uniquely named folder under the system's temporary directory and deletes it in the
 * destructor. Str and Join hand out its paths as UTF-8.
 */
#include "base/testing/tempdir.h"

#include <atomic>
#include <random>
#include <stdexcept>
#include <system_error>

#include "base/files.h"

namespace orvane::test {

namespace fs = std::filesystem;

TempDir::TempDir() {
  static std::atomic<int> n{0};
  std::random_device rd;
  fs::path base = fs::temp_directory_path();
  for (int i = 0;; ++i) {
    // The random number tells processes apart, the counter the folders within one process.
    fs::path p = base / ("orvane-test-" + std::to_string(rd()) + "-" + std::to_string(n++));
    std::error_code ec;
    // A name already taken gives false without an error, so the loop tries another; the 102nd
    // failure throws.
    if (fs::create_directory(p, ec)) {
      path_ = p;
      return;
    }
    if (i > 100) throw std::runtime_error("cannot make a temporary folder");
  }
}

TempDir::~TempDir() {
  std::error_code ec;
  // git makes object files read-only, and Windows does not delete read-only files.
  for (const auto& e : fs::recursive_directory_iterator(path_, ec))
    fs::permissions(e.path(), fs::perms::owner_write, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

std::string TempDir::Str() const { return base::PathUTF8(path_); }

std::string TempDir::Join(std::string_view rel) const {
  return base::PathUTF8((path_ / base::NativePath(rel)).make_preferred());
}

}  // namespace orvane::test
