/*
 * Turns key names, media actions, text and mouse amounts into lists of input records, and prepares
 * arguments and a working folder for starting programs. Nothing is sent from here: the functions
 * return plain values, and the order of the records is the order of the events. Key and media
 * names are looked up in fixed tables, and an unknown one gives nullopt. Keyboard records all come
 * from appendStroke, so a key down is followed at once by its key up.
 */
#include "remote/system.h"

#include <algorithm>
#include <array>

#include "base/text.h"
#include "remote/remote_internal.h"
#include "remote/system_records.h"

namespace orvane::remote {

// Built on the first call, also when several threads arrive together; later calls return the same
// object.
const base::Error& errUnavailable() {
  static const base::Error e =
      base::Error::Sentinel("not available on this system", base::ErrorKind::Unavailable);
  return e;
}

const base::Error& errNoPermission() {
  static const base::Error e = base::Error::Sentinel(
      "the system has not allowed Orvane Agent to do that", base::ErrorKind::NoPermission);
  return e;
}

namespace {

struct namedRow {
  std::string_view name;
  key k;
};

// Keep the array size equal to the number of rows: a larger one would add rows with an empty name,
// which a lookup of "" would match. The flag in each row becomes kKeyExtended in keyRecords.
constexpr std::array<namedRow, 14> kNamedKeys{{
    {"enter", {13, false}},
    {"backspace", {8, false}},
    {"tab", {9, false}},
    {"escape", {27, false}},
    {"space", {32, false}},
    {"pageup", {33, true}},
    {"pagedown", {34, true}},
    {"end", {35, true}},
    {"home", {36, true}},
    {"left", {37, true}},
    {"up", {38, true}},
    {"right", {39, true}},
    {"down", {40, true}},
    {"delete", {46, true}},
}};

struct mediaRow {
  std::string_view action;
  uint16_t vk;
};

constexpr std::array<mediaRow, 6> kMediaKeys{{
    {"play_pause", 179},
    {"next", 176},
    {"previous", 177},
    {"volume_up", kVKVolumeUp},
    {"volume_down", kVKVolumeDown},
    {"mute", 173},
}};

// Down and up have a value each, unlike keys, where kKeyUp is added. Zero means an unknown button,
// and buttonRecord relies on that.
constexpr uint32_t buttonFlags(char b, bool down) {
  switch (b) {
    case 'l':
      return down ? 0x0002 : 0x0004;
    case 'r':
      return down ? 0x0008 : 0x0010;
    case 'm':
      return down ? 0x0020 : 0x0040;
    default:
      return 0;
  }
}

// The down event as given, then the same event with KEYEVENTF_KEYUP added.
void appendStroke(std::vector<keybdInput>& out, const keybdInput& down) {
  keybdInput up = down;
  up.flags = down.flags | kKeyUp;
  out.push_back(down);
  out.push_back(up);
}

void appendPress(std::vector<keybdInput>& out, uint16_t vk, uint32_t flags) {
  appendStroke(out, keybdInput{.vk = vk, .flags = flags});
}

// The UTF-16 unit travels in scan, with no key code given.
void appendUnit(std::vector<keybdInput>& out, char16_t unit) {
  appendStroke(out, keybdInput{.scan = unit, .flags = kKeyUnicode});
}

}  // namespace

// The match is exact, so "Enter" is not found.
std::optional<key> namedKey(std::string_view name) {
  for (const auto& r : kNamedKeys) {
    if (r.name == name) return r.k;
  }
  return std::nullopt;
}

bool isNamedKey(std::string_view name) { return namedKey(name).has_value(); }

std::optional<uint16_t> mediaKey(std::string_view action) {
  for (const auto& r : kMediaKeys) {
    if (r.action == action) return r.vk;
  }
  return std::nullopt;
}

std::vector<keybdInput> press(uint16_t vk, uint32_t flags) {
  std::vector<keybdInput> out;
  appendPress(out, vk, flags);
  return out;
}

std::optional<std::vector<keybdInput>> keyRecords(std::string_view name) {
  auto k = namedKey(name);
  if (!k) return std::nullopt;
  return press(k->vk, k->extended ? kKeyExtended : 0);
}

std::optional<std::vector<keybdInput>> mediaRecords(std::string_view action) {
  auto vk = mediaKey(action);
  if (!vk) return std::nullopt;
  return press(*vk, 0);
}

// Needs no knowledge of the current volume: 50 presses down reach zero, then presses up climb to
// the level, counting two units for each. Odd levels round up: 35 gives 18 presses up, which is
// 36.
std::vector<keybdInput> volumeRecords(int level) {
  level = std::clamp(level, 0, 100);
  std::vector<keybdInput> out;
  // A press is two records, so level 3 reserves 100 + 2 * 2 = 104.
  out.reserve(100 + 2 * ((level + 1) / 2));
  for (int i = 0; i < 50; i++) appendPress(out, kVKVolumeDown, 0);
  for (int i = 0; i < (level + 1) / 2; i++) appendPress(out, kVKVolumeUp, 0);
  return out;
}

std::vector<keybdInput> textRecords(std::string_view text) {
  std::vector<keybdInput> out;
  for (size_t i = 0; i < text.size();) {
    // "\r\n" is one line break.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      appendPress(out, kVKReturn, 0);
      i += 2;
      continue;
    }
    auto [r, size] = base::DecodeRune(text, i);
    i += size;
    if (r == '\r' || r == '\n') {
      appendPress(out, kVKReturn, 0);
    } else if (r > 0xFFFF) {
      // Above 0xFFFF a character needs a surrogate pair, high unit first. For U+1F600, v is
      // 0xF600, which gives 0xD83D and 0xDE00, four records in all.
      char32_t v = r - 0x10000;
      appendUnit(out, char16_t(0xD800 + (v >> 10)));
      appendUnit(out, char16_t(0xDC00 + (v & 0x3FF)));
    } else {
      appendUnit(out, char16_t(r));
    }
  }
  return out;
}

mouseInput moveRecord(int dx, int dy) {
  mouseInput m;
  m.dx = dx;
  m.dy = dy;
  m.flags = kMouseMove;
  return m;
}

std::optional<mouseInput> buttonRecord(std::string_view button, bool down) {
  // The size is tested first, so an empty name never reaches button[0].
  if (button.size() != 1 || buttonFlags(button[0], down) == 0) return std::nullopt;
  mouseInput m;
  m.flags = buttonFlags(button[0], down);
  return m;
}

// One record for each axis that moves, vertical first; (0, 0) gives an empty list. The cast keeps
// the bits of a negative amount, so -120 is stored as 0xFFFFFF88.
std::vector<mouseInput> scrollRecords(int dx, int dy) {
  std::vector<mouseInput> out;
  if (dy != 0) {
    mouseInput m;
    m.mouseData = static_cast<uint32_t>(dy);
    m.flags = kMouseWheel;
    out.push_back(m);
  }
  if (dx != 0) {
    mouseInput m;
    m.mouseData = static_cast<uint32_t>(dx);
    m.flags = kMouseHWheel;
    out.push_back(m);
  }
  return out;
}

std::string quoteArgs(const std::vector<std::string>& args) {
  std::string out;
  for (size_t i = 0; i < args.size(); i++) {
    if (i > 0) out += ' ';
    // An argument such as "a b" is flagged, because its space would otherwise look like the
    // separator added above.
    base::AppendWindowsArg(out, args[i], args[i].find_first_of(" \t") != std::string::npos);
  }
  return out;
}

std::optional<std::string> workingFolder(std::string_view target) {
  size_t sep = target.find_last_of("\\/");
  // A separator at index 2 or lower leaves no usable folder: "C:\x.exe" would give "C:", which is
  // not the root of the drive. "C:\Windows\notepad.exe" has its last one at 10 and gives
  // "C:\Windows". Targets with "://" are addresses, not paths.
  if (sep == std::string_view::npos || sep <= 2 || target.find("://") != std::string_view::npos)
    return std::nullopt;
  return std::string(target.substr(0, sep));
}

}  // namespace orvane::remote
