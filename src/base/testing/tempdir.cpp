#include "base/testing/tempdir.h"

#include <random>
#include <system_error>

#include "base/files.h"

namespace orvane::test {

TempDir::TempDir() {
  std::random_device rd;
  path_ = std::filesystem::temp_directory_path() /
          ("orvane-test-" + std::to_string(rd()) + std::to_string(rd()));
  std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::Str() const { return base::PathUTF8(path_); }

std::string TempDir::Join(std::string_view name) const { return base::JoinPath(Str(), name); }

}  // namespace orvane::test
