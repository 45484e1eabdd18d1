/*
 * Pins down how executable paths become games, mostly through one table of paths and expected
 * results run against a fake Steam index and a small Epic install list. Further tests cover what
 * the index is asked, how names are chosen, the removal of duplicates, the marker search and the
 * lower-casing. The last two matter together, because the marker search cuts the original path at
 * offsets found in its lower-cased copy.
 */
#include "games/detect_internal.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "games/lower.h"

namespace orvane::games {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// An index that knows app 42 in the folder "star forge" of every library, and records lookups.
struct FakeManifests : Manifests {
  // Each call's root and folder in order, so that a test can check the exact spelling passed in.
  std::vector<std::pair<std::string, std::string>> asked;
  std::optional<Manifest> Lookup(const std::string& root, const std::string& folder) override {
    asked.emplace_back(root, folder);
    // The root is ignored and the folder compared without regard to case.
    if (ToLower(folder) == "star forge") return Manifest{42, "Star Forge", "Star Forge"};
    return std::nullopt;
  }
};

// These three helpers build expected games; the app id stays 0 unless a manifest supplied one.
Game steam(std::string key, std::string name, int64_t appid = 0) {
  return {std::move(key), std::move(name), "steam", appid};
}
Game epic(std::string key, std::string name) {
  return {std::move(key), std::move(name), "epic", 0};
}
Game xbox(std::string key, std::string name) {
  return {std::move(key), std::move(name), "xbox", 0};
}

TEST(GameRules, Table) {
  auto index = std::make_shared<FakeManifests>();
  // The second install ends in a backslash, which has to be trimmed before matching. The last two
  // lack a folder or a name and must be skipped: an empty folder would otherwise be a prefix of
  // every path that starts with a slash.
  Rules rules{index,
              {{"D:\\Games\\SkyRally", "Sky Rally"},
               {"D:\\Games\\Other\\", "Other Game"},
               {"", "No Folder"},
               {"D:\\Games\\NoName", ""}}};
  struct Case {
    std::string path;
    std::optional<Game> want;
  } cases[] = {
      {R"(C:\Program Files (x86)\Steam\steamapps\common\Star Forge\bin\win64\starforge.exe)",
       steam("steam:42", "Star Forge", 42)},
      {R"(D:\SteamLibrary\steamapps\common\Some Game\game.exe)",
       steam("steam:some game", "Some Game")},
      {R"(E:\Games\SteamApps\Common\Some Game\Game.exe)", steam("steam:some game", "Some Game")},
      {"/home/u/.local/share/Steam/steamapps/common/Linux Game/bin/run",
       steam("steam:linux game", "Linux Game")},
      {R"(C:\Spiele\steamapps\common\Ärger Spiel\a.exe)",
       steam("steam:ärger spiel", "Ärger Spiel")},
      {R"(C:\Steam\steamapps\common\game.exe)", std::nullopt},
      {R"(C:\Steam\steamapps\common\\x\game.exe)", std::nullopt},
      {R"(C:\Steam\steamapps\common\Steamworks Shared\_CommonRedist\vc.exe)", std::nullopt},
      {R"(C:\Steam\steamapps\common\SteamVR\bin\vrmonitor.exe)", std::nullopt},
      {R"(C:\Steam\steamapps\common\wallpaper_engine\wallpaper64.exe)", std::nullopt},
      {R"(C:\Steam\steamapps\common\Proton 9.0\files\bin\wine.exe)", std::nullopt},
      // Steam's rule decides before the Epic installs, also for its tools
      {R"(D:\Games\SkyRally\steamapps\common\Inner\x.exe)", steam("steam:inner", "Inner")},
      {R"(D:\Games\SkyRally\steamapps\common\SteamVR\x.exe)", std::nullopt},

      {R"(D:\Games\SkyRally\Binaries\Win64\x.exe)", epic("epic:sky rally", "Sky Rally")},
      {R"(d:/games/skyrally/x.exe)", epic("epic:sky rally", "Sky Rally")},
      {R"(D:\Games\SkyRallyTools\x.exe)", std::nullopt},
      {R"(D:\Games\SkyRally)", std::nullopt},
      {R"(D:\Games\Other\bin\o.exe)", epic("epic:other game", "Other Game")},
      {R"(D:\Games\NoName\x.exe)", std::nullopt},
      {R"(C:\Program Files\Epic Games\Launcher\Portal\Binaries\Win64\EpicGamesLauncher.exe)",
       std::nullopt},
      {R"(C:\Program Files\Epic Games\Epic Online Services\service\EpicOnlineServices.exe)",
       std::nullopt},
      {R"(C:\Program Files\Epic Games\DirectXRedist\DXSETUP.exe)", std::nullopt},
      {R"(C:\Program Files\Epic Games\UnrealEngine\Engine\UE.exe)", std::nullopt},
      {R"(C:\Program Files\Epic Games\RoadRacer\Binaries\Win64\RoadRacer.exe)",
       epic("epic:roadracer", "RoadRacer")},
      {R"(C:\Program Files\Epic Games\game.exe)", std::nullopt},

      {R"(C:\XboxGames\Harbor Drive\Content\HarborDrive.exe)",
       xbox("xbox:harbor drive", "Harbor Drive")},
      {R"(C:\XboxGames\GameSave\x.exe)", std::nullopt},
      {R"(C:\XboxGames\GAMESAVE\x.exe)", std::nullopt},
      {R"(C:\XboxGames\x.exe)", std::nullopt},

      {R"(C:\Windows\explorer.exe)", std::nullopt},
      {"", std::nullopt},
      // bytes that are not UTF-8 and letters whose lower case is longer are kept as written
      {"C:\\steamapps\\common\\\xff\xfe\\a.exe", steam("steam:\xff\xfe", "\xff\xfe")},
      {R"(C:\steamapps\common\İzmir\a.exe)", steam("steam:İzmir", "İzmir")},
  };
  // The path is printed on failure, since the rows carry no other label.
  for (const auto& c : cases) EXPECT_EQ(rules.Classify(c.path), c.want) << c.path;
}

TEST(GameRules, SteamLookupGetsTheLibraryRootAndFolderAsWritten) {
  auto index = std::make_shared<FakeManifests>();
  Rules rules{index, {}};
  EXPECT_EQ(rules.Classify(R"(F:\New Library\SteamApps\common\Star Forge\x.exe)"),
            steam("steam:42", "Star Forge", 42));
  // The root has its slashes turned but keeps its capitals, because the lookup gets pieces of the
  // slashed path and not of the lower-cased one.
  EXPECT_THAT(index->asked, ElementsAre(std::make_pair("F:/New Library", "Star Forge")));
  // without manifests the folder names the game
  EXPECT_EQ(Rules{}.Classify(R"(F:\Lib\steamapps\common\Star Forge\x.exe)"),
            steam("steam:star forge", "Star Forge"));
}

TEST(GameRules, SteamGameNames) {
  // The key comes from the app id in both cases; only an empty name falls back to the install
  // folder.
  EXPECT_EQ(steamGame({7, "Seven", "seven dir"}), steam("steam:7", "Seven", 7));
  EXPECT_EQ(steamGame({7, "", "seven dir"}), steam("steam:7", "seven dir", 7));
}

// Five paths give two games: the empty path and explorer.exe are dropped, and crashpad.exe shares
// the key steam:42 with starforge.exe.
TEST(GameRules, RunningKeepsEachGameOnce) {
  Rules rules{std::make_shared<FakeManifests>(), {}};
  auto games = rules.Running({
      R"(C:\Steam\steamapps\common\Star Forge\starforge.exe)",
      "",
      R"(C:\Windows\explorer.exe)",
      R"(C:\XboxGames\Harbor Drive\Content\HarborDrive.exe)",
      R"(C:\Steam\steamapps\common\Star Forge\crashpad.exe)",
  });
  // ElementsAre also checks the order, which has to follow the first occurrence of each game.
  EXPECT_THAT(games, ElementsAre(steam("steam:42", "Star Forge", 42),
                                 xbox("xbox:harbor drive", "Harbor Drive")));
  EXPECT_THAT(rules.Running({}), IsEmpty());
}

TEST(PathUnder, FindsTheFolderBelowTheFirstMarker) {
  // The marker is found at offset 4 and is 18 characters long, so the root is the first 4
  // characters and the folder starts at 22. The second marker further down is left alone.
  auto u = under("C:/A/steamapps/common/G/steamapps/common/H/x",
                 "c:/a/steamapps/common/g/steamapps/common/h/x", "/steamapps/common/");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->root, "C:/A");
  EXPECT_EQ(u->folder, "G");
  // Nothing follows G, so G is taken for a file and not for a folder.
  EXPECT_FALSE(under("/xboxgames/G", "/xboxgames/g", "/xboxgames/"));
  // The doubled slash leaves an empty folder name.
  EXPECT_FALSE(under("/xboxgames//x", "/xboxgames//x", "/xboxgames/"));
  EXPECT_FALSE(under("C:/other/x", "c:/other/x", "/xboxgames/"));
}

TEST(PathLower, KeepsEveryPosition) {
  EXPECT_EQ(ToLower("ABC xyz 09"), "abc xyz 09");
  // The multiplication sign sits among the capitals of its block but has no lower case, and Ÿ maps
  // to a letter outside its own neighbourhood.
  EXPECT_EQ(ToLower("ÀÉÎÕÜ Ÿ ÆØ × ß"), "àéîõü ÿ æø × ß");
  // These capitals alternate with their small letters, on even code points in some runs and on odd
  // ones in others.
  EXPECT_EQ(ToLower("ŁÓDŹ ČEŠKÝ ŐRÜLT Ș"), "łódź češký őrült ș");
  // Accented Greek capitals lie at other distances from their small letters than the plain ones.
  EXPECT_EQ(ToLower("ΑΘΉΝΑ Ωμέγα"), "αθήνα ωμέγα");
  // Ё, Ї and Є are 80 code points from their small forms, the basic Cyrillic letters 32.
  EXPECT_EQ(ToLower("МОСКВА ЁЖ ЇЄ"), "москва ёж їє");
  EXPECT_EQ(ToLower("ＡＢＣ"), "ａｂｃ");
  // İ lower-cases to a shorter form and the Kelvin sign to a one-byte k: both stay
  EXPECT_EQ(ToLower("İK\u212A"), "İk\u212A");
  // FF can start no sequence and the final C3 lacks its second byte; both are copied while the
  // letters around them are still lowered.
  EXPECT_EQ(ToLower("A\xff"
                    "B\xc3"),
            "a\xff"
            "b\xc3");
  // The byte 28 is no continuation byte, so C3 is copied alone and decoding resumes at the
  // parenthesis.
  EXPECT_EQ(ToLower("\xc3\x28"
                    "A"),
            "\xc3\x28"
            "a");
}

}  // namespace
}  // namespace orvane::games
