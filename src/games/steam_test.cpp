/*
 * Tests the text parser, the library list, the manifest tables, the cached index and the Epic
 * reader. Most tests write small launcher files into a temporary folder with the helpers manifest
 * and vdfPath and compare whole results, so an entry that should have been skipped shows up as an
 * extra element. The tests about ageing drive the index with a fake clock and step just up to and
 * just past each limit.
 */
#include "games/steam.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "base/files.h"
#include "base/testing/clock.h"
#include "games/fixture_test.h"

namespace orvane::games {
namespace {

using namespace std::chrono_literals;
using test::TempDir;
using test::writeFile;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Pairs = std::vector<std::pair<std::string, std::string>>;

TEST(VDF, PairsFromFlatText) {
  struct Case {
    std::string text;
    Pairs want;
  } cases[] = {
      {R"("a" "b")", {{"a", "b"}}},
      {"\"Key\"\t\r\n  \"Value\"", {{"key", "Value"}}},
      // a key followed by a block forms no pair; the pairs inside it do
      {R"("k" { "x" "y" } "z" "w")", {{"x", "y"}, {"z", "w"}}},
      {R"("k" "a\"b" "c" "d")", {{"k", "a\"b"}, {"c", "d"}}},
      {R"("A\tB" "x")", {{"a\tb", "x"}}},
      // strings must be separated by white space
      {R"("k""v")", {}},
      // a backslash before a line break ends no string and continues none
      {"\"a\\\nb\" \"c\"", {}},
      {R"("only")", {}},
      {R"("" "")", {{"", ""}}},
      {"\"k\"\n\"multi\nline\"", {{"k", "multi\nline"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(vdfPairs(c.text), c.want) << c.text;
}

TEST(VDF, LongRunsOfEscapedQuotesStayFast) {
  // Every quote here may start a string that runs to the end; the scan must not be quadratic.
  std::string text = "\"";
  // Each round adds a backslash and a quote, so the first string holds 800000 raw characters
  // before its real closing quote.
  for (int i = 0; i < 400000; ++i) text += "\\\"";
  text += "\" \"v\"";
  auto pairs = vdfPairs(text);
  ASSERT_EQ(pairs.size(), 1u);
  // Half the raw length: each two-character escape becomes one quote.
  EXPECT_EQ(pairs[0].first.size(), 400000u);
  EXPECT_EQ(pairs[0].second, "v");
}

TEST(VDF, Unescape) {
  EXPECT_EQ(vdfUnescape(R"(D:\\SteamLibrary)"), R"(D:\SteamLibrary)");
  EXPECT_EQ(vdfUnescape(R"(say \"hi\")"), "say \"hi\"");
  EXPECT_EQ(vdfUnescape(R"(a\nb\tc)"), "a\nb\tc");
  // Neither \x nor the final backslash is an escape, so both stay.
  EXPECT_EQ(vdfUnescape(R"(C:\x\)"), R"(C:\x\)");
  EXPECT_EQ(vdfUnescape(R"(\\\\)"), R"(\\)");
}

// The form with one block per library. It also holds a capitalised "Path", an empty path and an
// "apps" block whose pairs must not be taken for folders.
const char* currentLibraryFolders = R"("libraryfolders"
{
	"0"
	{
		"path"		"C:\\Program Files (x86)\\Steam"
		"label"		""
		"contentid"		"123"
		"apps"
		{
			"228980"		"170"
		}
	}
	"1"
	{
		"Path"		"D:\\SteamLibrary"
		"apps"
		{
		}
	}
	"2"
	{
		"path"		""
	}
}
)";

// The form in which the folder sits directly under a number instead of under "path".
const char* oldLibraryFolders = R"("LibraryFolders"
{
	"TimeNextStatsReport"		"1700000000"
	"ContentStatsID"		"-4242"
	"1"		"D:\\SteamLibrary"
}
)";

TEST(VDF, LibraryFolders) {
  EXPECT_THAT(ParseLibraryFolders(currentLibraryFolders),
              ElementsAre("C:\\Program Files (x86)\\Steam", "D:\\SteamLibrary"));
  // Only "path" keys count, so the folder under "1" is not picked up.
  EXPECT_THAT(ParseLibraryFolders(oldLibraryFolders), IsEmpty());
}

// The nested "UserConfig" block repeats "appid" and "name"; because the pairs are flat, only the
// rule that the first value wins keeps 42 and "Star Forge".
TEST(VDF, Manifest) {
  auto m = ParseManifest(R"("AppState"
{
	"appid"		"42"
	"Universe"		"1"
	"name"		"Star Forge"
	"installdir"		"Star Forge"
	"UserConfig"
	{
		"appid"		"9"
		"name"		"other"
	}
})");
  ASSERT_TRUE(m);
  EXPECT_EQ(*m, (Manifest{42, "Star Forge", "Star Forge"}));

  // The cases separate values that leave the place open from those that take it. "x" and "0" both
  // read as 0, so the later "8" is used and "9" ignored; "-3" is kept, so the "8" after it no
  // longer helps and the manifest is refused. The 20-digit number exceeds 64 bits and reads as 0.
  struct Case {
    const char* text;
    std::optional<Manifest> want;
  } cases[] = {
      {R"("appid" "0" "installdir" "x")", std::nullopt},
      {R"("installdir" "x" "name" "n")", std::nullopt},
      {R"("appid" "7" "name" "n")", std::nullopt},
      {R"("appid" "-3" "appid" "8" "installdir" "x")", std::nullopt},
      {R"("appid" "x" "appid" "0" "appid" "8" "appid" "9" "installdir" "x")", Manifest{8, "", "x"}},
      {R"("name" "" "name" "Named" "installdir" "" "installdir" "dir" "appid" "+5")",
       Manifest{5, "Named", "dir"}},
      {R"("appid" "99999999999999999999" "installdir" "x")", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseManifest(c.text), c.want) << c.text;
}

// Inserts name and dir without escaping, so they must hold no quotes or backslashes.
std::string manifest(int64_t appid, const std::string& name, const std::string& dir) {
  return "\"AppState\"\n{\n\t\"appid\"\t\t\"" + std::to_string(appid) + "\"\n\t\"name\"\t\t\"" +
         name + "\"\n\t\"installdir\"\t\t\"" + dir + "\"\n}\n";
}

// Doubles the backslashes so that vdfUnescape gives the path back unchanged.
std::string vdfPath(std::string p) {
  std::string out;
  for (char c : p) {
    if (c == '\\')
      out += "\\\\";
    else
      out += c;
  }
  return out;
}

TEST(SteamLibraryList, ReadsTheListUnderSteamappsFirstAndDropsDuplicates) {
  TempDir d;
  std::string steam = d.Join("Steam"), lib = d.Join("Lib");
  // the same folder spelt with the other slashes, in capitals and with a trailing slash
  std::string other = lib;
  // Changes the bytes but not libKey's result, as that folds slashes and case.
  for (char& c : other)
    c = c == '/'    ? '\\'
        : c == '\\' ? '/'
                    : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  writeFile(d.Join("Steam/steamapps/libraryfolders.vdf"),
            "\"libraryfolders\" { \"0\" { \"path\" \"" + vdfPath(steam) +
                "\" } \"1\" { \"path\" \"" + vdfPath(lib) + "\" } \"2\" { \"path\" \"" +
                vdfPath(other + "/") + "\" } }");
  writeFile(d.Join("Steam/config/libraryfolders.vdf"),
            "\"libraryfolders\" { \"0\" { \"path\" \"/elsewhere\" } }");
  // The list names three folders, but the first repeats steam and the third has the key of lib.
  // "/elsewhere" is absent because the list under steamapps could be read.
  EXPECT_THAT(Libraries(steam), ElementsAre(steam, lib));
}

TEST(SteamLibraryList, FallsBackToConfig) {
  TempDir d;
  std::string steam = d.Join("Steam");
  writeFile(d.Join("Steam/config/libraryfolders.vdf"),
            "\"libraryfolders\" { \"0\" { \"path\" \"/elsewhere\" } }");
  EXPECT_THAT(Libraries(steam), ElementsAre(steam, "/elsewhere"));
  // a list too large to read counts as unreadable
  writeFile(d.Join("Steam/steamapps/libraryfolders.vdf"),
            "\"path\" \"/big\"" + std::string(kMaxLauncherFile, ' '));
  EXPECT_THAT(Libraries(steam), ElementsAre(steam, "/elsewhere"));
  // the old form adds nothing, and is not a reason to read the other file
  writeFile(d.Join("Steam/steamapps/libraryfolders.vdf"), oldLibraryFolders);
  EXPECT_THAT(Libraries(steam), ElementsAre(steam));
  EXPECT_THAT(Libraries(""), IsEmpty());
  // A folder that does not exist is still returned; it is readManifests that later finds nothing
  // in it.
  EXPECT_THAT(Libraries(d.Join("Missing")), ElementsAre(d.Join("Missing")));
}

TEST(SteamLibraryList, KeysIgnoreSlashesCaseAndTrailingSlashes) {
  EXPECT_EQ(libKey("D:\\SteamLibrary\\"), "d:/steamlibrary");
  EXPECT_EQ(libKey("d:/STEAMLIBRARY//"), "d:/steamlibrary");
  // The umlauts keep their encoded length in lower case, so ToLower changes them.
  EXPECT_EQ(libKey("C:\\Spiele\\ÄÖÜ"), "c:/spiele/äöü");
  EXPECT_EQ(libKey(""), "");
}

TEST(SteamManifests, ReadsEveryUsableManifestOfALibrary) {
  TempDir d;
  auto apps = [&](const std::string& name) { return d.Join("steamapps/" + name); };
  writeFile(apps("appmanifest_1.acf"), manifest(1, "Alpha Game", "Alpha"));
  writeFile(apps("APPMANIFEST_2.ACF"), manifest(2, "Beta Game", "Beta"));
  writeFile(apps("appmanifest_3.acf"), manifest(3, "Old", "Same"));
  // Differs from the folder of file 3 only in case, so both share the key "same" and the later
  // file replaces the earlier.
  writeFile(apps("appmanifest_4.acf"), manifest(4, "New", "same"));
  writeFile(apps("appmanifest_5.acf"), manifest(0, "Zero", "Zero"));
  std::string big = manifest(6, "Big", "Big");
  // Padded to one byte above the limit; file 7 below is padded to exactly the limit and must still
  // be read.
  writeFile(apps("appmanifest_6.acf"), big + std::string(kMaxLauncherFile + 1 - big.size(), ' '));
  std::string edge = manifest(7, "Edge", "Edge");
  writeFile(apps("appmanifest_7.acf"), edge + std::string(kMaxLauncherFile - edge.size(), ' '));
  writeFile(apps("appmanifest_8.txt"), manifest(8, "Text", "Text"));
  writeFile(apps("manifest_9.acf"), manifest(9, "Nine", "Nine"));
  // A folder named like a manifest must be passed over.
  test::makeDirs(apps("appmanifest_10.acf"));

  auto got = readManifests(d.Str());
  std::vector<std::string> keys;
  for (const auto& [k, m] : got) keys.push_back(k);
  // File 5 is missing because its app id is 0, and 8 and 9 because their names lack the suffix or
  // the prefix.
  EXPECT_THAT(keys, ElementsAre("alpha", "beta", "edge", "same"));
  EXPECT_EQ(got["beta"], (Manifest{2, "Beta Game", "Beta"}));
  EXPECT_EQ(got["same"].AppID, 4);

  EXPECT_THAT(readManifests(d.Join("missing")), IsEmpty());
  EXPECT_THAT(readManifests(""), IsEmpty());
}

TEST(SteamIndex, ReReadsALibraryWhenItsCopyGrowsOld) {
  TempDir d;
  std::string lib = d.Join("Lib");
  writeFile(d.Join("Lib/steamapps/appmanifest_1.acf"), manifest(1, "Alpha Game", "Alpha"));
  orvane::test::FakeClock clock;
  auto index = NewSteamIndex({lib}, [&] { return clock.Steady(); });

  // The first lookup reads the library and sets the time from which the ages below are counted.
  ASSERT_TRUE(index->Lookup(lib, "ALPHA"));
  EXPECT_EQ(index->Lookup(lib, "alpha")->AppID, 1);

  // installed after the read: found once more than a minute has passed
  writeFile(d.Join("Lib/steamapps/appmanifest_2.acf"), manifest(2, "Beta Game", "Beta"));
  clock.Advance(60s);
  // The age is exactly 60 s and the limit must be exceeded, so the old table answers.
  EXPECT_FALSE(index->Lookup(lib, "Beta"));
  clock.Advance(1ms);
  // This lookup reads the library again and restarts its age at zero, so the 1800 s below count
  // from here.
  EXPECT_TRUE(index->Lookup(lib, "Beta"));

  // a folder in the table never causes a re-read before 30 minutes
  std::filesystem::remove(base::NativePath(d.Join("Lib/steamapps/appmanifest_1.acf")));
  clock.Advance(1800s);
  // Alpha's file is gone, but its folder is in the table, so the one-minute rule does not apply,
  // and at exactly 1800 s the copy is not yet stale.
  EXPECT_TRUE(index->Lookup(lib, "Alpha"));
  clock.Advance(1ms);
  EXPECT_FALSE(index->Lookup(lib, "Alpha"));
}

TEST(SteamIndex, LearnsLibrariesFromLookups) {
  TempDir d;
  std::string lib = d.Join("Bibliothèque Ω");
  writeFile(d.Join("Bibliothèque Ω/steamapps/appmanifest_1.acf"),
            manifest(1, "Alpha Game", "Alpha"));
  orvane::test::FakeClock clock;
  auto index = NewSteamIndex({}, [&] { return clock.Steady(); });
  EXPECT_EQ(index->Installed(), std::make_pair(0, 0));
  // The trailing slash is dropped from the key, so the add below meets a known library and the
  // count stays at one.
  EXPECT_TRUE(index->Lookup(lib + "/", "alpha"));
  index->add(lib);
  EXPECT_EQ(index->Installed(), std::make_pair(1, 1));
}

TEST(SteamIndex, GamesListsEachAppOnceWithoutSteamsTools) {
  TempDir d;
  std::string a = d.Join("A"), b = d.Join("B"), missing = d.Join("Missing");
  writeFile(d.Join("A/steamapps/appmanifest_10.acf"), manifest(10, "Ten", "Ten"));
  writeFile(d.Join("A/steamapps/appmanifest_228980.acf"),
            manifest(228980, "Steamworks Common Redistributables", "Steamworks Shared"));
  writeFile(d.Join("A/steamapps/appmanifest_2348590.acf"),
            manifest(2348590, "Proton 8.0", "Proton 8.0"));
  writeFile(d.Join("A/steamapps/appmanifest_1070560.acf"),
            manifest(1070560, "Steam Linux Runtime", "SteamLinuxRuntime_soldier"));
  // The same app in another library under another folder name: the app id, not the folder, decides
  // what is a repeat.
  writeFile(d.Join("B/steamapps/appmanifest_10.acf"), manifest(10, "Ten", "Ten Copy"));
  writeFile(d.Join("B/steamapps/appmanifest_20.acf"), manifest(20, "", "Twenty"));
  auto index = NewSteamIndex({a, b, missing});
  auto games = index->Games();
  std::sort(games.begin(), games.end(),
            [](const Manifest& x, const Manifest& y) { return x.AppID < y.AppID; });
  ASSERT_EQ(games.size(), 2u);
  EXPECT_EQ(games[0].AppID, 10);
  // An app without a name is still listed.
  EXPECT_EQ(games[1], (Manifest{20, "", "Twenty"}));
  // The missing library counts as one of three. The six manifests are four in A, tools included,
  // and two in B, with the second copy of app 10.
  EXPECT_EQ(index->Installed(), std::make_pair(3, 6));
}

TEST(SteamTools, Set) {
  for (const char* f : {"steamworks shared", "steamworks common redistributables", "steamvr",
                        "steam controller configs", "steam linux runtime", "wallpaper_engine",
                        "proton 9.0", "proton experimental", "steamlinuxruntime_sniper"})
    EXPECT_TRUE(isSteamTool(f)) << f;
  // Near misses: "proton" lacks the space of the prefix, and "steamvr home" only begins with a
  // name that must match whole.
  for (const char* f : {"proton", "protonmail", "steamworks", "star forge", "steamvr home"})
    EXPECT_FALSE(isSteamTool(f)) << f;
}

// Only a and f are usable. The others each fail one condition: a missing or empty field, broken
// JSON, size, a value that is not a string, the extension, a list at the top, a null, or being a
// folder.
TEST(EpicInstalls, InstallsFromItemFiles) {
  TempDir d;
  auto item = [&](const std::string& name, const std::string& json) {
    writeFile(d.Join(name), json);
  };
  item(
      "a.item",
      R"({"FormatVersion":0,"DisplayName":"Sky Rally","InstallLocation":"D:\\Games\\SkyRally","Other":{"x":[1]}})");
  item("b.item", R"({"DisplayName":"No Folder"})");
  item("c.item", R"({"DisplayName":"","InstallLocation":"D:\\Games\\Empty"})");
  item("d.item", R"({"DisplayName":"Broken","InstallLocation":)");
  std::string big = R"({"DisplayName":"Big","InstallLocation":"D:\\Big","pad":")";
  // The padding alone is as long as the limit, so the whole file exceeds it.
  item("e.item", big + std::string(kMaxLauncherFile, 'x') + "\"}");
  item("f.ITEM", R"({"displayname":"Road Racer","INSTALLLOCATION":"E:\\RoadRacer"})");
  item("g.item", R"({"DisplayName":5,"InstallLocation":"D:\\Five"})");
  item("h.txt", R"({"DisplayName":"Text","InstallLocation":"D:\\Text"})");
  item("i.item", R"([{"DisplayName":"List","InstallLocation":"D:\\List"}])");
  item("j.item", R"({"DisplayName":null,"InstallLocation":"D:\\Null"})");
  test::makeDirs(d.Join("k.item"));
  EXPECT_THAT(EpicInstalls(d.Str()), ElementsAre(Install{"D:\\Games\\SkyRally", "Sky Rally"},
                                                 Install{"E:\\RoadRacer", "Road Racer"}));
  EXPECT_THAT(EpicInstalls(""), IsEmpty());
  EXPECT_THAT(EpicInstalls(d.Join("missing")), IsEmpty());
}

TEST(EpicInstalls, ManifestsFolder) {
  EXPECT_EQ(epicManifestsDirFor(""), "C:\\ProgramData\\Epic\\EpicGamesLauncher\\Data\\Manifests");
  EXPECT_EQ(epicManifestsDirFor("D:\\Data"), "D:\\Data\\Epic\\EpicGamesLauncher\\Data\\Manifests");
  // The trailing backslash is removed before the rest is appended, so none is doubled.
  EXPECT_EQ(epicManifestsDirFor("D:\\Data\\"),
            "D:\\Data\\Epic\\EpicGamesLauncher\\Data\\Manifests");
}

}  // namespace
}  // namespace orvane::games
