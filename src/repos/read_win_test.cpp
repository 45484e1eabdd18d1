#include <gtest/gtest.h>

#include <fstream>

#include "base/files.h"
#include "repos/fixtures_test.h"
#include "repos/path_internal.h"
#include "repos/read.h"

namespace orvane::repos {
namespace {

// Repository paths come from the file system and the user, remotes from a config file anyone
// may have written: a byte that is not UTF-8 or an encoded surrogate must not end the scan.
TEST(OutsideNames, RepositoryPathsAndRemotesThatAreNotUTF8) {
  test::TempDir t;
  for (std::string bad : {"\xff", "\xed\xa0\x80"}) {
    bool failed = false;
    EXPECT_NO_THROW(failed = !open(t.Join("missing" + bad)).ok());
    EXPECT_TRUE(failed);
  }
  std::string dir = test::copyOf(t, "loose");
  std::ofstream(base::NativePath(joinPath(dir, ".git/config")), std::ios::app | std::ios::binary)
      << "[remote \"or\xffigin\"]\n\turl = https://github.com/own\xed\xa0\x80"
         "er/re\xffpo.git\n";
  auto r = open(dir);
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_NO_THROW((*r)->loadConfig());
  EXPECT_NO_THROW((*r)->loadRefs());
  EXPECT_NE(std::find((*r)->remotes.begin(), (*r)->remotes.end(), "or\xffigin"),
            (*r)->remotes.end());
  EXPECT_NO_THROW((*r)->github());
}

}  // namespace
}  // namespace orvane::repos
