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
  // The folder as UTF-8, and a name inside it.
  std::string Str() const;
  std::string Join(std::string_view name) const;

 private:
  std::filesystem::path path_;
};

}  // namespace orvane::test
