/*
 * Creates folders and files for tests and throws on failure, so a broken setup stops the test
 * early.
 */
#include "games/fixture_test.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "base/files.h"

namespace orvane::games::test {

namespace fs = std::filesystem;

void makeDirs(const std::string& path) {
  std::error_code ec;
  fs::create_directories(base::NativePath(path), ec);
  if (ec) throw std::runtime_error("mkdir " + path + ": " + ec.message());
}

void writeFile(const std::string& path, std::string_view content) {
  fs::path p = base::NativePath(path);
  // A bare file name has no parent, and there is then no folder to make.
  if (p.has_parent_path()) makeDirs(base::PathUTF8(p.parent_path()));
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(content.data(), static_cast<std::streamsize>(content.size()));
  // A failed open leaves the stream in a failed state too, so this check catches it as well.
  if (!f) throw std::runtime_error("write " + path);
}

}  // namespace orvane::games::test
