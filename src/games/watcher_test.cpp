#include "games/watcher.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <thread>

#include "base/files.h"
#include "games/fixture_test.h"
#include "games/processes_internal.h"

namespace orvane::games {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

std::string manifest(int64_t appid, const std::string& name, const std::string& dir) {
  return "\"AppState\" { \"appid\" \"" + std::to_string(appid) + "\" \"name\" \"" + name +
         "\" \"installdir\" \"" + dir + "\" }";
}

// A system whose processes, launcher files and clock the test sets.
struct FakeSystem {
  std::vector<uint32_t> pids;
  std::map<uint32_t, std::string> exes;
  std::map<uint32_t, uint64_t> starts;
  std::map<uint32_t, int> reads;
  base::Error listErr;
  std::vector<std::string> libraries;
  std::string epicDir;
  int refreshes = 0;
  std::chrono::steady_clock::time_point t{};

  WatcherSources sources() {
    WatcherSources s;
    s.ProcessIDs = [this]() -> base::Result<std::vector<uint32_t>> {
      if (listErr) return listErr;
      return pids;
    };
    s.ExePath = [this](uint32_t pid) {
      ++reads[pid];
      return exes[pid];
    };
    s.StartTime = [this](uint32_t pid) { return starts[pid]; };
    s.SteamLibraries = [this] {
      ++refreshes;
      return libraries;
    };
    s.EpicDir = [this] { return epicDir; };
    s.Now = [this] { return t; };
    return s;
  }
};

std::vector<std::string> keys(const std::vector<Game>& games) {
  std::vector<std::string> out;
  for (const auto& g : games) out.push_back(g.Key);
  return out;
}

TEST(Watcher, ReadsEachProcessOnceWhileItLives) {
  FakeSystem sys;
  auto w = NewWatcher(sys.sources());
  auto ctx = base::Context::Background();
  sys.pids = {1, 2, 3};
  sys.exes = {
      {1, R"(C:\Steam\steamapps\common\Alpha\a.exe)"}, {2, ""}, {3, R"(C:\Windows\explorer.exe)"}};
  auto r = w->Running(ctx);
  ASSERT_TRUE(r.ok());
  EXPECT_THAT(keys(*r), ElementsAre("steam:alpha"));

  // process 2 was unreadable: it stays unrecognised for its whole life
  sys.exes[2] = R"(C:\XboxGames\Beta\b.exe)";
  r = w->Running(ctx);
  ASSERT_TRUE(r.ok());
  EXPECT_THAT(keys(*r), ElementsAre("steam:alpha"));
  EXPECT_EQ(sys.reads, (std::map<uint32_t, int>{{1, 1}, {2, 1}, {3, 1}}));

  // its id reused after a poll without it is read afresh
  sys.pids = {1, 3};
  ASSERT_TRUE(w->Running(ctx).ok());
  sys.pids = {3, 2, 1};
  r = w->Running(ctx);
  ASSERT_TRUE(r.ok());
  EXPECT_THAT(keys(*r), ElementsAre("xbox:beta", "steam:alpha"));
  EXPECT_EQ(sys.reads, (std::map<uint32_t, int>{{1, 1}, {2, 2}, {3, 1}}));
}

// Windows hands a finished process's id to a new one: the start time tells them apart.
TEST(Watcher, AnIdReusedBetweenTwoLooksIsReadAfresh) {
  FakeSystem sys;
  auto w = NewWatcher(sys.sources());
  auto ctx = base::Context::Background();
  sys.pids = {7};
  sys.starts = {{7, 1000}};
  sys.exes = {{7, R"(C:\Steam\steamapps\common\Alpha\a.exe)"}};
  auto r = w->Running(ctx);
  ASSERT_TRUE(r.ok());
  EXPECT_THAT(keys(*r), ElementsAre("steam:alpha"));

  sys.starts[7] = 2000;
  sys.exes[7] = R"(C:\Windows\notepad.exe)";
  r = w->Running(ctx);
  ASSERT_TRUE(r.ok());
  EXPECT_THAT(keys(*r), IsEmpty());
  r = w->Running(ctx);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(sys.reads[7], 2);
}

TEST(Watcher, FailsWhenTheListFailsOrTheRunEndsAmidNewProcesses) {
  FakeSystem sys;
  auto w = NewWatcher(sys.sources());
  sys.listErr = base::Error("listing the processes: no");
  auto r = w->Running(base::Context::Background());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(), "listing the processes: no");
  EXPECT_EQ(sys.refreshes, 0);

  sys.listErr = {};
  sys.pids = {1};
  sys.exes = {{1, R"(C:\XboxGames\Beta\b.exe)"}, {2, R"(C:\XboxGames\Gamma\g.exe)"}};
  ASSERT_TRUE(w->Running(base::Context::Background()).ok());
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  cancel();
  // known processes need no reading, so an ended run still gets its answer
  r = w->Running(ctx);
  ASSERT_TRUE(r.ok());
  EXPECT_THAT(keys(*r), ElementsAre("xbox:beta"));
  sys.pids = {1, 2};
  r = w->Running(ctx);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().Is(base::ErrorKind::Cancelled));
  EXPECT_EQ(sys.reads[2], 0);
}

TEST(Watcher, RefreshesTheRulesEveryThirtyMinutes) {
  test::TempDir d;
  FakeSystem sys;
  std::string a = d.Join("A"), b = d.Join("B");
  test::writeFile(d.Join("A/steamapps/appmanifest_10.acf"), manifest(10, "Ten", "Ten"));
  test::writeFile(d.Join("A/steamapps/appmanifest_11.acf"), manifest(11, "Eleven", "Eleven"));
  test::writeFile(d.Join("B/steamapps/appmanifest_20.acf"), manifest(20, "Twenty", "Twenty"));
  test::writeFile(d.Join("Epic/a.item"),
                  R"({"DisplayName":"Sky Rally","InstallLocation":"D:\\Games\\SkyRally"})");
  sys.libraries = {a};
  sys.epicDir = d.Join("Epic");
  auto w = NewWatcher(sys.sources());

  auto desc = w->Describe();
  EXPECT_EQ(desc.SteamLibraries, 1);
  EXPECT_EQ(desc.SteamGames, 2);
  EXPECT_EQ(desc.EpicGames, 1);
  EXPECT_EQ(sys.refreshes, 1);

  sys.pids = {1};
  sys.exes = {{1, R"(D:\Games\SkyRally\Binaries\x.exe)"}};
  auto r = w->Running(base::Context::Background());
  ASSERT_TRUE(r.ok());
  EXPECT_THAT(keys(*r), ElementsAre("epic:sky rally"));

  // Steam's list changes and the Epic game goes: seen only at the next refresh
  sys.libraries = {b};
  std::filesystem::remove(base::NativePath(d.Join("Epic/a.item")));
  sys.t += 1799s;
  EXPECT_EQ(w->Describe().SteamLibraries, 1);
  EXPECT_THAT(keys(*w->Running(base::Context::Background())), ElementsAre("epic:sky rally"));
  EXPECT_EQ(sys.refreshes, 1);
  sys.t += 1s;
  desc = w->Describe();
  EXPECT_EQ(sys.refreshes, 2);
  // a library no longer listed stays known
  EXPECT_EQ(desc.SteamLibraries, 2);
  EXPECT_EQ(desc.SteamGames, 3);
  EXPECT_EQ(desc.EpicGames, 0);
  EXPECT_THAT(*w->Running(base::Context::Background()), IsEmpty());

  auto games = w->SteamGames();
  std::vector<int64_t> appids;
  for (const auto& m : games) appids.push_back(m.AppID);
  std::sort(appids.begin(), appids.end());
  EXPECT_THAT(appids, ElementsAre(10, 11, 20));
}

TEST(Watcher, SafeFromSeveralTasks) {
  test::TempDir d;
  test::writeFile(d.Join("A/steamapps/appmanifest_10.acf"), manifest(10, "Ten", "Ten"));
  FakeSystem sys;
  sys.libraries = {d.Join("A")};
  sys.pids = {1, 2};
  sys.exes = {{1, d.Join("A/steamapps/common/Ten/ten.exe")}, {2, R"(C:\XboxGames\Beta\b.exe)"}};
  auto w = NewWatcher(sys.sources());
  std::vector<std::jthread> tasks;
  for (int k = 0; k < 4; ++k) {
    tasks.emplace_back([&, k] {
      for (int i = 0; i < 50; ++i) {
        if (k % 2) {
          auto r = w->Running(base::Context::Background());
          EXPECT_TRUE(r.ok() && r->size() == 2);
        } else {
          EXPECT_EQ(w->SteamGames().size(), 1u);
          EXPECT_EQ(w->Describe().SteamGames, 1);
        }
      }
    });
  }
  tasks.clear();
  EXPECT_EQ(sys.reads, (std::map<uint32_t, int>{{1, 1}, {2, 1}}));
}

// The real process list: a copy of a small program started from a folder laid out like a Steam
// library is recognised, and named from the library's manifest.
TEST(Watcher, RecognisesARealGameProcess) {
  test::TempDir d;
  auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  int64_t appid = 1000000 + stamp % 1000000;
  std::string folder = "Stär Forge Ω " + std::to_string(stamp % 1000000);
  std::string exe =
      d.Join("Library/steamapps/common/" + folder + "/bin/starforge" + test::exeSuffix());
  test::makeDirs(d.Join("Library/steamapps/common/" + folder + "/bin"));
  // the manifest spells the folder in other letter case
  std::string spelt = "STÄR FORGE Ω " + std::to_string(stamp % 1000000);
  std::filesystem::copy_file(
      base::NativePath(test::selfDir() + "/games_fakegame" + test::exeSuffix()),
      base::NativePath(exe));
  test::writeFile(d.Join("Library/steamapps/appmanifest_" + std::to_string(appid) + ".acf"),
                  manifest(appid, "Star Forge Deluxe", spelt));

  Game want{"steam:" + std::to_string(appid), "Star Forge Deluxe", "steam", appid};
  WatcherSources src;
  src.SteamLibraries = [] { return std::vector<std::string>{}; };
  src.EpicDir = [] { return std::string(); };
  std::optional<test::Process> game;
  game.emplace(exe);
  ASSERT_TRUE(game->started());
  {
    // A process that is still starting may not show its path yet, and the watcher would remember
    // it as unreadable; wait until the system reports it.
    std::string path;
    for (int i = 0; i < 200 && path.empty(); ++i) {
      path = processPath(game->pid());
      if (path.empty()) std::this_thread::sleep_for(50ms);
    }
    ASSERT_FALSE(path.empty());
    EXPECT_TRUE(std::filesystem::equivalent(base::NativePath(path), base::NativePath(exe))) << path;
    EXPECT_LT(path.capacity(), 1024u);  // kept for every process on the machine

    auto ids = processIDs();
    ASSERT_TRUE(ids.ok()) << ids.error().Message();
    EXPECT_THAT(*ids, ::testing::Contains(game->pid()));
    const uint64_t started = processStart(game->pid());
    EXPECT_NE(started, 0u);
    EXPECT_EQ(processStart(game->pid()), started);

    auto w = NewWatcher(src);
    auto r = w->Running(base::Context::Background());
    ASSERT_TRUE(r.ok()) << r.error().Message();
    EXPECT_THAT(*r, ::testing::Contains(want));
    // The library it ran from is known from then on. Other processes of the machine may add
    // libraries and games of their own: only this one's are claimed.
    EXPECT_GE(w->Describe().SteamLibraries, 1);
    auto games = w->SteamGames();
    EXPECT_EQ(std::count(games.begin(), games.end(), Manifest{appid, "Star Forge Deluxe", spelt}),
              1);

    game.reset();
    r = w->Running(base::Context::Background());
    ASSERT_TRUE(r.ok());
    EXPECT_THAT(*r, ::testing::Not(::testing::Contains(want)));
  }
}

}  // namespace
}  // namespace orvane::games
