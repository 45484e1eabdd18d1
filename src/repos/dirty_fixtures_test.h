// The working copies of testdata/make-dirty-fixtures.sh, as this program sees them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "repos/fixtures_test.h"
#include "repos/path_internal.h"

namespace orvane::repos::test {

inline std::string dirtyFixture(const std::string& name) {
  std::string dir = ORVANE_DIRTY_FIXTURES;
  if (kWindowsPaths) {
    for (char& c : dir) {
      if (c == '/') c = '\\';
    }
    dir = "Z:" + dir;  // Wine shows the Linux file system as drive Z:
  }
  return name.empty() ? dir : joinPath(dir, name);
}

// git's count of changes in the fixture; -1 when there is none.
inline int64_t gitCount(const std::string& name) {
  std::string text = readText(dirtyFixture(name + ".git"));
  if (text.empty()) {
    ADD_FAILURE() << "no git count for " << name << " (was the fixture made?)";
    return -1;
  }
  return std::stoll(text);
}

}  // namespace orvane::repos::test
