#include "remote/settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "base/crypto.h"
#include "base/text.h"
#include "fake_test.h"
#include "remote/remote_internal.h"

namespace orvane::remote {
namespace {

using test::ReadText;
using test::TempDir;
using test::WriteText;
namespace fsys = std::filesystem;

std::string entryJSON(const std::string& name, const std::string& path) {
  return "{\"name\": \"" + name + "\", \"path\": \"" + path + "\"}";
}

TEST(Settings, MissingFileIsOffWithoutError) {
  TempDir d;
  auto f = NewFile(d.File("remote.json"));
  auto s = f->Load();
  ASSERT_TRUE(s.ok()) << s.error().Message();
  EXPECT_EQ(*s, Settings{});
  EXPECT_FALSE(f->Enabled());
  EXPECT_FALSE(fsys::exists(d.File("remote.json")));  // nothing created by reading
}

TEST(Settings, CleaningTrimsDropsCutsAndCounts) {
  TempDir d;
  std::string apps = entryJSON("  Padded  ", "  C:\\\\x.exe ") + "," +
                     entryJSON(" ", "C:\\\\blank-name.exe") + "," + entryJSON("no path", "\\t") +
                     "," + "{\"name\": \"" + std::string(100, 'n') +
                     "\", \"path\": \"p\", \"args\": [\"-a\", \"\"]}";
  for (int i = 0; i < 150; i++)
    apps += "," + entryJSON("e" + std::to_string(i), "p" + std::to_string(i));
  WriteText(d.File("remote.json"), "{\"enabled\": true, \"other\": [1], \"apps\": [" + apps + "]}");
  auto s = NewFile(d.File("remote.json"))->Load();
  ASSERT_TRUE(s.ok()) << s.error().Message();
  EXPECT_TRUE(s->Enabled);
  ASSERT_EQ(s->Apps.size(), 100u);  // the two invalid entries do not count
  EXPECT_EQ(s->Apps[0], (Entry{"Padded", "C:\\x.exe", {}}));
  EXPECT_EQ(s->Apps[1].Name, std::string(80, 'n'));
  EXPECT_EQ(s->Apps[1].Args, (std::vector<std::string>{"-a", ""}));
  EXPECT_EQ(s->Apps[2].Name, "e0");
  EXPECT_EQ(s->Apps[99].Name, "e97");
  // Trimmed before identifying.
  EXPECT_EQ(s->Apps[0].ID(), (Entry{"Padded", "C:\\x.exe", {}}).ID());
}

// A name holding half of an emoji, as a script's JSON.stringify writes it, keeps remote control
// on and the entry listed.
TEST(Settings, UnpairedSurrogateEscapesReadAsReplacement) {
  TempDir d;
  WriteText(
      d.File("remote.json"),
      R"({"enabled": true, "apps": [{"name": "Rec \ud83c", "path": "p", "args": ["\udc00"]}]})");
  auto f = NewFile(d.File("remote.json"));
  auto s = f->Load();
  ASSERT_TRUE(s.ok()) << s.error().Message();
  EXPECT_TRUE(f->Enabled());
  ASSERT_EQ(s->Apps.size(), 1u);
  EXPECT_EQ(s->Apps[0], (Entry{"Rec \xEF\xBF\xBD", "p", {"\xEF\xBF\xBD"}}));
}

TEST(Settings, LongNamesAreCutWithoutSplittingACharacter) {
  // 79 ASCII bytes then a 3-byte character: the character does not fit and goes whole.
  std::string name = std::string(79, 'a') + "\xE2\x82\xAC" + "tail";
  EXPECT_EQ(cutUTF8(name, 80), std::string(79, 'a'));
  EXPECT_EQ(cutUTF8(std::string(78, 'a') + "\xE2\x82\xAC", 80), std::string(78, 'a'));
  EXPECT_EQ(cutUTF8(std::string(77, 'a') + "\xE2\x82\xAC" + "b", 80),
            std::string(77, 'a') + "\xE2\x82\xAC");
  EXPECT_EQ(cutUTF8("short", 80), "short");
  // Bytes that are no character are cut where the limit falls.
  EXPECT_EQ(cutUTF8(std::string(79, 'a') + "\x80\x80", 80), std::string(79, 'a') + "\x80");

  TempDir d;
  auto f = NewFile(d.File("remote.json"));
  WriteText(f->Path(), "{\"apps\": [" + entryJSON(name, "p") + "]}");
  ASSERT_FALSE(f->SetEnabled(true));
  auto s = f->Load();
  ASSERT_TRUE(s.ok());
  // The saved name reads back the same, so its identifier survives the rewrite.
  EXPECT_EQ(s->Apps[0].Name, std::string(79, 'a'));

  // A cut that ends in white space drops it too, or the rewrite would trim it and change the id.
  WriteText(f->Path(), "{\"apps\": [" + entryJSON(std::string(79, 'b') + " tail", "p") + "]}");
  s = f->Load();
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(s->Apps[0].Name, std::string(79, 'b'));
  std::string id = s->Apps[0].ID();
  ASSERT_FALSE(f->SetEnabled(true));
  EXPECT_EQ(f->Load()->Apps[0].ID(), id);
}

TEST(Settings, SizeBound) {
  TempDir d;
  auto f = NewFile(d.File("remote.json"));
  std::string body = "{\"enabled\": true}";
  std::string exact = body + std::string(kMaxFileSize - body.size(), ' ');
  WriteText(f->Path(), exact);
  ASSERT_TRUE(f->Load().ok());
  EXPECT_TRUE(f->Enabled());
  WriteText(f->Path(), exact + " ");
  auto s = f->Load();
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().Message(), f->Path() + " is too large");
  EXPECT_FALSE(f->Enabled());
}

TEST(Settings, BrokenFiles) {
  struct Case {
    const char* text;
  } cases[] = {{"{"},
               {"[]"},
               {"{\"enabled\": \"yes\"}"},
               {"{\"apps\": {}}"},
               {"{\"apps\": [{\"name\": 5}]}"},
               {"{\"apps\": [{\"name\": \"a\", \"path\": \"b\", \"args\": [1]}]}"},
               {"{\"apps\": [7]}"},
               {"\xEF\xBB\xBF\xEF\xBB\xBF{}"},  // a mark only counts once, at the start
               {"\xEF\xBB{}"},
               {" \xEF\xBB\xBF{}"},
               {""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    TempDir d;
    auto f = NewFile(d.File("remote.json"));
    WriteText(f->Path(), c.text);
    auto s = f->Load();
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().Message().rfind("parsing " + f->Path() + ": ", 0), 0u)
        << s.error().Message();
    EXPECT_FALSE(f->Enabled());
    // Switching on keeps the broken file; switching off replaces it.
    EXPECT_EQ(f->SetEnabled(true).Message(), s.error().Message());
    EXPECT_EQ(ReadText(f->Path()), c.text);
    base::Error off = f->SetEnabled(false);
    ASSERT_FALSE(off) << off.Message();
    EXPECT_EQ(ReadText(f->Path()), "{\n  \"enabled\": false,\n  \"apps\": []\n}\n");
    EXPECT_FALSE(fsys::exists(f->Path() + ".tmp"));
  }
}

// Notepad saves UTF-8 with a byte-order mark and CRLF line ends.
TEST(Settings, AFileSavedByNotepadLoads) {
  TempDir d;
  auto f = NewFile(d.File("remote.json"));
  WriteText(f->Path(),
            "\xEF\xBB\xBF{\r\n  \"enabled\": true,\r\n  \"apps\": [{\"name\": \"Caf\xC3\xA9\", "
            "\"path\": \"C:\\\\Windows\\\\notepad.exe\"}]\r\n}\r\n");
  auto s = f->Load();
  ASSERT_TRUE(s.ok()) << s.error().Message();
  EXPECT_TRUE(s->Enabled);
  EXPECT_EQ(s->Apps, (std::vector<Entry>{{"Caf\xC3\xA9", "C:\\Windows\\notepad.exe", {}}}));
  // The tray's switch keeps the list; the file is then written without the mark.
  ASSERT_FALSE(f->SetEnabled(false));
  EXPECT_EQ(ReadText(f->Path()).rfind("{\n  \"enabled\": false,", 0), 0u);
  auto again = f->Load();
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->Apps, s->Apps);
}

// Seeded mutations of a hand-edited file: each one loads cleanly or fails as a parse error, and
// what loads keeps the cleaning rules.
TEST(Settings, MutatedFilesLoadOrFailAsParseErrors) {
  const std::string seed =
      "{\"enabled\": true, \"apps\": [{\"name\": \" N\\u00e9 \", \"path\": \"C:\\\\a.exe\", "
      "\"args\": [\"-x\", null]}, null, {\"name\": \"" +
      std::string(85, 'n') + "\", \"path\": \"p\"}]}";
  const std::string punct = "[]{}\",:-.0123456789tfnul\\ \xC3\xA9\xFF";
  TempDir d;
  std::mt19937 rng(81);
  int loaded = 0;
  for (int i = 0; i < 600; i++) {
    std::string text = seed;
    for (int k = 1 + int(rng() % 3); k > 0 && !text.empty(); k--) {
      size_t at = rng() % text.size();
      if (rng() % 2) {
        text.insert(at, 1, punct[rng() % punct.size()]);
      } else {
        text.erase(at, 1 + rng() % 6);
      }
    }
    auto f = NewFile(d.File("r" + std::to_string(i) + ".json"));
    WriteText(f->Path(), text);
    auto s = f->Load();
    if (!s.ok()) {
      EXPECT_EQ(s.error().Message().rfind("parsing " + f->Path() + ": ", 0), 0u) << text;
      continue;
    }
    loaded++;
    for (const auto& e : s->Apps) {
      EXPECT_FALSE(e.Name.empty() || e.Path.empty()) << text;
      EXPECT_LE(e.Name.size(), kMaxNameBytes) << text;
      EXPECT_EQ(e.Name, std::string(base::TrimSpace(e.Name))) << text;
    }
  }
  EXPECT_GT(loaded, 50);
}

TEST(Settings, SetEnabledRewritesCanonically) {
  TempDir d;
  auto f = NewFile(d.File("remote.json"));
  WriteText(f->Path(),
            "{\"apps\":[{\"path\":\" notepad.exe \",\"name\":\" Notes \",\"args\":[]},"
            "{\"name\":\"Game\",\"path\":\"g.exe\",\"args\":[\"-w\",\"a b\"]}],\"x\":1}");
  ASSERT_FALSE(f->SetEnabled(true));
  EXPECT_EQ(ReadText(f->Path()),
            "{\n  \"enabled\": true,\n  \"apps\": [\n    {\n      \"name\": \"Notes\",\n      "
            "\"path\": \"notepad.exe\"\n"
            "    },\n    {\n      \"name\": \"Game\",\n      \"path\": \"g.exe\",\n      \"args\": "
            "[\n        \"-w\",\n"
            "        \"a b\"\n      ]\n    }\n  ]\n}\n");
  EXPECT_TRUE(f->Enabled());
  ASSERT_FALSE(f->SetEnabled(false));
  EXPECT_FALSE(f->Enabled());
  auto s = f->Load();
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(s->Apps.size(), 2u);
}

TEST(Settings, StampDecidesWhenTheFileIsRead) {
  TempDir d;
  auto f = NewFile(d.File("remote.json"));
  // Whole seconds, so that setting the time back is exact on every file system.
  auto t = fsys::file_time_type(std::chrono::duration_cast<fsys::file_time_type::duration>(
      fsys::last_write_time(d.Path()).time_since_epoch() / std::chrono::seconds(1) *
      std::chrono::seconds(1)));
  WriteText(f->Path(), "{\"enabled\": true }");
  fsys::last_write_time(f->Path(), t);
  EXPECT_TRUE(f->Enabled());
  // Same size, same time: the held content is used, the file is not read.
  WriteText(f->Path(), "{\"enabled\":false }");
  fsys::last_write_time(f->Path(), t);
  EXPECT_TRUE(f->Enabled());
  // Touched: read again.
  fsys::last_write_time(f->Path(), t + std::chrono::seconds(2));
  EXPECT_FALSE(f->Enabled());
  // Removed: off, and a new file of the old stamp is read again.
  fsys::remove(f->Path());
  EXPECT_FALSE(f->Enabled());
  WriteText(f->Path(), "{\"enabled\": true }");
  fsys::last_write_time(f->Path(), t);
  EXPECT_TRUE(f->Enabled());
}

TEST(Settings, EnsureExists) {
  TempDir d;
  auto f = NewFile((d.Path() / "new" / "folder" / "remote.json").string());
  ASSERT_FALSE(f->EnsureExists(NotepadName, NotepadPath, {}));
  EXPECT_EQ(ReadText(f->Path()),
            "{\n  \"enabled\": false,\n  \"apps\": [\n    {\n      \"name\": \"Notepad\",\n"
            "      \"path\": \"C:\\\\Windows\\\\System32\\\\notepad.exe\"\n    }\n  ]\n}\n");
  // An existing file is left alone, even an empty or a broken one.
  for (const char* text : {"", "{broken"}) {
    WriteText(f->Path(), text);
    ASSERT_FALSE(f->EnsureExists(NotepadName, NotepadPath, {"x"}));
    EXPECT_EQ(ReadText(f->Path()), text);
  }
}

TEST(Settings, FailedRenameLeavesNoTemporaryFile) {
  TempDir d;
  // A folder in the settings file's place cannot be replaced by a file.
  std::string path = d.File("remote.json");
  fsys::create_directories(fsys::path(path) / "inside");
  auto f = NewFile(path);
  base::Error e = f->SetEnabled(false);
  ASSERT_TRUE(e);
  EXPECT_FALSE(fsys::exists(path + ".tmp"));
  EXPECT_TRUE(fsys::is_directory(path));
}

TEST(Settings, Identifiers) {
  Entry notepad{"Notepad", "C:\\Windows\\System32\\notepad.exe", {}};
  // "7:Notepad,31:C:\Windows\System32\notepad.exe," through SHA-256, first 8 bytes.
  std::string in = "7:Notepad,31:C:\\Windows\\System32\\notepad.exe,";
  EXPECT_EQ(notepad.ID(), "app:" + base::Hex(base::SHA256(in)).substr(0, 16));
  EXPECT_EQ(notepad.ID().size(), 20u);
  Entry withArg = notepad;
  withArg.Args = {"a"};
  EXPECT_NE(withArg.ID(), notepad.ID());
  // Lengths keep the fields apart.
  EXPECT_NE((Entry{"ab", "c", {}}).ID(), (Entry{"a", "bc", {}}).ID());
  EXPECT_NE((Entry{"a", "b", {"c,d"}}).ID(), (Entry{"a", "b", {"c", "d"}}).ID());

  // Stable when another entry is put before it.
  TempDir d;
  auto f = NewFile(d.File("remote.json"));
  WriteText(f->Path(), "{\"apps\": [" + entryJSON("B", "b") + "]}");
  std::string before = f->Load()->Apps[0].ID();
  WriteText(f->Path(), "{\"apps\": [" + entryJSON("A", "a") + "," + entryJSON("B", "b") + "]}");
  EXPECT_EQ(f->Load()->Apps[1].ID(), before);
}

}  // namespace
}  // namespace orvane::remote
