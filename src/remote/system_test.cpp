/*
 * Checks the input records, key tables, command-line quoting and working-folder rule against fixed
 * values, without sending any input. Records are compared as they lie in memory: bytes turns a
 * list into hex text, and keyBytes spells the expected text of one key record, so a wrong padding
 * byte fails as surely as a wrong field. Multi-byte fields therefore read lowest byte first. The
 * two shared error values are checked for text, kind and identity. The tests share no state and
 * can run in any order.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "remote/remote_internal.h"
#include "remote/system.h"
#include "remote/system_records.h"

namespace orvane::remote {
namespace {

// The records as SendInput reads them, two hex digits a byte, a space between records.
template <class Record>
std::string bytes(const std::vector<Record>& records) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (const auto& r : records) {
    if (!out.empty()) out += ' ';
    unsigned char raw[sizeof(Record)];
    // Copies the record's memory as it is. This gives settled results only because the record
    // types declare their padding as members set to 0; padding left to the compiler could hold
    // anything.
    std::memcpy(raw, &r, sizeof raw);
    for (unsigned char b : raw) {
      out += digits[b >> 4];
      out += digits[b & 15];
    }
  }
  return out;
}

// Type 1, then at byte 8: wVk, wScan, dwFlags; zero time, extra and fill.
std::string keyBytes(const std::string& vk, const std::string& scan, const std::string& flags) {
  // 16 digits for type and padding, 16 for the three arguments and 48 zeros make 80 digits, the 40
  // bytes of one record. Arguments are given in memory order: key 33 is 0x21 and is written
  // "2100".
  return "0100000000000000" + vk + scan + flags + std::string(48, '0');
}

TEST(SystemErrors, SentinelTextsAndKinds) {
  EXPECT_EQ(errUnavailable().Message(), "not available on this system");
  EXPECT_EQ(errNoPermission().Message(), "the system has not allowed Orvane Agent to do that");
  EXPECT_EQ(errUnavailable().Kind(), base::ErrorKind::Unavailable);
  EXPECT_EQ(errNoPermission().Kind(), base::ErrorKind::NoPermission);
  // An error keeps its identity when wrapped with more context, while a new error with the very
  // same text is not the same error. Callers can therefore test with Is and need not compare
  // messages.
  EXPECT_TRUE(base::Wrap("media", errUnavailable()).Is(errUnavailable()));
  EXPECT_FALSE(base::Error("not available on this system").Is(errUnavailable()));
}

TEST(InputRecords, KeyStrokesByteForByte) {
  // "pageup" is extended on both records; "space" has no flag; the key-up adds KEYEVENTF_KEYUP.
  EXPECT_EQ(bytes(*keyRecords("pageup")),
            keyBytes("2100", "0000", "01000000") + " " + keyBytes("2100", "0000", "03000000"));
  EXPECT_EQ(bytes(*keyRecords("space")),
            keyBytes("2000", "0000", "00000000") + " " + keyBytes("2000", "0000", "02000000"));
  EXPECT_EQ(bytes(*mediaRecords("play_pause")),
            keyBytes("b300", "0000", "00000000") + " " + keyBytes("b300", "0000", "02000000"));
  // Names match whole and case-sensitively, so a trailing space is enough to miss. Keys and media
  // actions are separate tables: "volume_up" is no key, and "enter" below is no media action.
  for (const char* name : {"", "Enter", "f1", "pageup ", "volume_up"})
    EXPECT_FALSE(keyRecords(name)) << name;
  for (const char* action : {"", "set_volume", "Mute", "enter"})
    EXPECT_FALSE(mediaRecords(action)) << action;

  const std::vector<std::pair<const char*, key>> table = {
      {"enter", {13, false}},   {"backspace", {8, false}}, {"tab", {9, false}},
      {"escape", {27, false}},  {"space", {32, false}},    {"pageup", {33, true}},
      {"pagedown", {34, true}}, {"end", {35, true}},       {"home", {36, true}},
      {"left", {37, true}},     {"up", {38, true}},        {"right", {39, true}},
      {"down", {40, true}},     {"delete", {46, true}},
  };
  for (const auto& [name, want] : table) {
    auto r = keyRecords(name);
    ASSERT_TRUE(r && r->size() == 2) << name;
    EXPECT_EQ((*r)[0].vk, want.vk) << name;
    EXPECT_EQ((*r)[0].flags, want.extended ? kKeyExtended : 0u) << name;
    EXPECT_EQ((*r)[1].flags, (want.extended ? kKeyExtended : 0u) | kKeyUp) << name;
    EXPECT_TRUE(isNamedKey(name));
  }
  const std::vector<std::pair<const char*, uint16_t>> media = {
      {"play_pause", 179}, {"next", 176},        {"previous", 177},
      {"volume_up", 175},  {"volume_down", 174}, {"mute", 173}};
  for (const auto& [action, vk] : media) EXPECT_EQ((*mediaRecords(action))[0].vk, vk) << action;
}

TEST(InputRecords, TypedTextIsUnicodeWithRealEnter) {
  // A typed character has virtual key 0 and its code unit in the scan field. Flags 4 mark it as
  // Unicode, and 6 adds the key-up bit 2. Enter is the other way round: virtual key 13, no scan
  // code and no Unicode flag.
  const std::string a_down = keyBytes("0000", "6100", "04000000"),
                    a_up = keyBytes("0000", "6100", "06000000");
  const std::string enter =
      keyBytes("0d00", "0000", "00000000") + " " + keyBytes("0d00", "0000", "02000000");
  const std::string b =
      keyBytes("0000", "6200", "04000000") + " " + keyBytes("0000", "6200", "06000000");
  // "\r\n" is one Enter, a lone "\r" or "\n" one each.
  EXPECT_EQ(bytes(textRecords("a\r\nb")), a_down + " " + a_up + " " + enter + " " + b);
  // Two records make one stroke. Only "\r\n" in that order is merged; "\n\r" is two line breaks
  // and gives four records.
  EXPECT_EQ(textRecords("\r").size(), 2u);
  EXPECT_EQ(textRecords("\n\r").size(), 4u);
  // U+1F600 is the surrogate pair D83D DE00: high down, high up, low down, low up.
  EXPECT_EQ(bytes(textRecords("\xF0\x9F\x98\x80")), keyBytes("0000", "3dd8", "04000000") + " " +
                                                        keyBytes("0000", "3dd8", "06000000") + " " +
                                                        keyBytes("0000", "00de", "04000000") + " " +
                                                        keyBytes("0000", "00de", "06000000"));
  // An invalid byte is typed as U+FFFD; a character of the basic plane is one code unit.
  EXPECT_EQ(bytes(textRecords("\xff")),
            keyBytes("0000", "fdff", "04000000") + " " + keyBytes("0000", "fdff", "06000000"));
  EXPECT_EQ(textRecords("\xC3\xA9").at(0).scan, 0xE9);
  EXPECT_TRUE(textRecords("").empty());
}

// The first 100 records are the 50 down-strokes, whatever the level. An odd level is rounded up to
// the next step of 2: level 3 needs 2 up-strokes and so 104 records, and 99 needs 50, as many as
// 100.
TEST(InputRecords, VolumeGoesDownFiftyThenUpByTwos) {
  const struct {
    int level;
    size_t ups;
  } cases[] = {{0, 0}, {1, 1}, {2, 1}, {3, 2}, {50, 25}, {99, 50}, {100, 50}};
  for (const auto& c : cases) {
    auto r = volumeRecords(c.level);
    ASSERT_EQ(r.size(), 100 + 2 * c.ups) << c.level;
    for (size_t i = 0; i < r.size(); i++) {
      EXPECT_EQ(r[i].vk, i < 100 ? kVKVolumeDown : kVKVolumeUp) << c.level << " at " << i;
      // Records alternate between down and up, so each odd index must carry the key-up flag.
      EXPECT_EQ(r[i].flags, i % 2 ? kKeyUp : 0u) << c.level << " at " << i;
    }
  }
}

TEST(InputRecords, MouseByteForByte) {
  // Type 0, then at byte 8: dx, dy, mouseData, dwFlags; zero time and extra.
  EXPECT_EQ(bytes(std::vector{moveRecord(-3, 258)}),
            "0000000000000000"
            "fdffffff"
            "02010000"
            "00000000"
            "01000000" +
                std::string(32, '0'));
  // The vertical wheel first, then the horizontal one.
  EXPECT_EQ(bytes(scrollRecords(120, -240)),
            "0000000000000000"
            "00000000"
            "00000000"
            "10ffffff"
            "00080000" +
                std::string(32, '0') + " " +
                "0000000000000000"
                "00000000"
                "00000000"
                "78000000"
                "00100000" +
                std::string(32, '0'));
  EXPECT_TRUE(scrollRecords(0, 0).empty());
  // With no vertical amount its record is left out, so the horizontal one is at index 0.
  EXPECT_EQ(scrollRecords(5, 0).at(0).flags, kMouseHWheel);

  const struct {
    const char* button;
    uint32_t down, up;
  } buttons[] = {{"l", 0x2, 0x4}, {"r", 0x8, 0x10}, {"m", 0x20, 0x40}};
  for (const auto& b : buttons) {
    EXPECT_EQ(buttonRecord(b.button, true)->flags, b.down) << b.button;
    EXPECT_EQ(buttonRecord(b.button, false)->flags, b.up) << b.button;
    EXPECT_EQ(buttonRecord(b.button, true)->dx, 0);
  }
  for (const char* b : {"", "x", "L", "lr"}) EXPECT_FALSE(buttonRecord(b, true)) << b;
}

TEST(CommandLine, QuotedAsCommandLineToArgvWReadsIt) {
  const struct {
    std::vector<std::string> args;
    std::string want;
  } cases[] = {
      {{}, ""},
      {{"a b", "c"}, R"("a b" c)"},
      {{""}, R"("")"},
      {{"", "x"}, R"("" x)"},
      {{R"(C:\dir\file)"}, R"(C:\dir\file)"},
      {{R"(say "hi")"}, R"("say \"hi\"")"},
      {{R"(a"b)"}, R"(a\"b)"},
      {{R"(a\"b)"}, R"(a\\\"b)"},
      {{R"(C:\my dir\)"}, R"("C:\my dir\\")"},
      {{R"(end\\)"}, R"(end\\)"},
      {{"tab\there"}, "\"tab\there\""},
      {{"--level=5", "-x"}, "--level=5 -x"},
  };
  for (const auto& c : cases) EXPECT_EQ(quoteArgs(c.args), c.want) << c.want;
}

// Either slash separates. In C:\x.exe the last separator belongs to the drive root, so there is no
// folder, as for a bare name. Addresses give none in spite of their slashes, and a network path
// keeps its server and share.
TEST(CommandLine, WorkingFolderOfATarget) {
  const struct {
    const char* target;
    std::optional<std::string> want;
  } cases[] = {
      {R"(C:\Games\x\x.exe)", R"(C:\Games\x)"},
      {R"(C:\Program Files\App\app.exe)", R"(C:\Program Files\App)"},
      {"C:/Games/x.exe", "C:/Games"},
      {R"(C:\x.exe)", std::nullopt},
      {"notepad.exe", std::nullopt},
      {"steam://rungameid/570", std::nullopt},
      {"https://example.com/a/b", std::nullopt},
      {R"(\\server\share\app.exe)", R"(\\server\share)"},
  };
  for (const auto& c : cases) EXPECT_EQ(workingFolder(c.target), c.want) << c.target;
}

}  // namespace
}  // namespace orvane::remote
