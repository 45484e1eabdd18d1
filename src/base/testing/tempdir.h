// A fresh folder for one test, removed with everything in it afterwards.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace orvane::test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& Path() const { return path_; }
  // The folder as UTF-8.
  std::string Str() const;
  // A path inside the folder; rel may use forward slashes, which become the platform's
  // separators.
  std::string Join(std::string_view rel) const;

 private:
  std::filesystem::path path_;
};

}  // namespace orvane::test
