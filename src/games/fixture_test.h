// Test helpers: a temporary folder, files in it, and a started program.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/testing/tempdir.h"

namespace orvane::games::test {

// A fresh folder, removed with everything in it at the end of the test.
using orvane::test::TempDir;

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

}  // namespace orvane::games::test
