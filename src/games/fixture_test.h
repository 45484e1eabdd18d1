// Test helpers: a temporary folder, files in it, and a started program.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace orvane::games::testing {

// A fresh folder, removed with everything in it at the end of the test.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // path() joined with a relative path written with forward slashes.
  std::string at(std::string_view rel) const;

 private:
  std::string path_;
};

// Writes a file, making its folders.
void writeFile(const std::string& path, std::string_view content);
void makeDirs(const std::string& path);

// The folder of the running test program.
std::string selfDir();
// The executable suffix of this platform ("" or ".exe").
std::string exeSuffix();

// A started program, ended and waited for when destroyed.
class Process {
 public:
  explicit Process(const std::string& exe);
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  bool started() const;
  uint32_t pid() const;

 private:
  struct Impl;
  Impl* impl_;
};

}  // namespace orvane::games::testing
