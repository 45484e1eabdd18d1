// Test helpers: a fresh folder that is removed afterwards, and environment variables.
#pragma once

#include <filesystem>
#include <random>
#include <string>

namespace orvane::store::testenv {

// Sets (or, with nullptr, removes) a variable of this process' environment.
void SetEnv(const char* name, const char* value);

class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    path_ = std::filesystem::temp_directory_path() / ("orvane-store-" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& Path() const { return path_; }
  std::string Str() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

}  // namespace orvane::store::testenv
