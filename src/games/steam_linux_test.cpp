/*
 * Runs steamLibraries against a temporary home folder, first empty, then with the data folder
 * alone, then with a link to it, and last with a real folder in the link's place. Each step builds
 * on the files left by the one before.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "base/files.h"
#include "games/fixture_test.h"
#include "games/steam.h"

namespace orvane::games {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Points HOME at dir for its lifetime, then puts back the former value, or unsets it if there was
// none.
class Home {
 public:
  explicit Home(const std::string& dir) {
    if (const char* h = std::getenv("HOME")) old_ = h;
    ::setenv("HOME", dir.c_str(), 1);
  }
  ~Home() {
    if (old_)
      ::setenv("HOME", old_->c_str(), 1);
    else
      ::unsetenv("HOME");
  }

 private:
  std::optional<std::string> old_;
};

TEST(SteamLibraries, FromTheHomeFolder) {
  test::TempDir d;
  // Resolved first, because steamLibraries returns resolved paths and the temporary folder may
  // itself lie behind a link.
  std::string home = base::PathUTF8(std::filesystem::canonical(base::NativePath(d.Str())));
  Home h(home);
  EXPECT_THAT(steamLibraries(), IsEmpty());

  std::string data = home + "/.local/share/Steam";
  test::writeFile(data + "/steamapps/libraryfolders.vdf",
                  "\"libraryfolders\" { \"0\" { \"path\" \"" + data +
                      "\" } \"1\" { \"path\" \"/mnt/games\" } }");
  EXPECT_THAT(steamLibraries(), ElementsAre(data, "/mnt/games"));

  // the usual link resolves to the folder it names, which running games' paths show too
  test::makeDirs(home + "/.steam");
  std::filesystem::create_directory_symlink(base::NativePath(data),
                                            base::NativePath(home + "/.steam/steam"));
  EXPECT_THAT(steamLibraries(), ElementsAre(data, "/mnt/games"));

  std::filesystem::remove(base::NativePath(home + "/.steam/steam"));
  test::makeDirs(home + "/.steam/steam");
  // .steam/steam is tried first and has no library list, so it stands alone.
  EXPECT_THAT(steamLibraries(), ElementsAre(home + "/.steam/steam"));
}

TEST(EpicManifests, NoneOnLinux) { EXPECT_EQ(epicManifestsDir(), ""); }

}  // namespace
}  // namespace orvane::games
