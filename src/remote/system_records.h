// The pieces of the system actions that need no operating system: Windows' input records as a
// 64-bit program hands them to SendInput, the key tables, and Windows command-line quoting. They
// are built the same way on every platform, so their bytes are checked natively too.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::remote {

// INPUT with its keyboard member. The member starts at the next 8-byte boundary and the record
// is filled to the size of the mouse member; the padding is spelled out so that it is always 0.
struct keybdInput {
  uint32_t typ = 1;  // INPUT_KEYBOARD
  uint32_t pad0 = 0;
  uint16_t vk = 0;
  uint16_t scan = 0;
  uint32_t flags = 0;
  uint32_t time = 0;
  uint32_t pad1 = 0;
  uint64_t extra = 0;
  uint64_t fill = 0;
};

// INPUT with its mouse member.
struct mouseInput {
  uint32_t typ = 0;  // INPUT_MOUSE
  uint32_t pad0 = 0;
  int32_t dx = 0;
  int32_t dy = 0;
  uint32_t mouseData = 0;
  uint32_t flags = 0;
  uint32_t time = 0;
  uint32_t pad1 = 0;
  uint64_t extra = 0;
};

static_assert(sizeof(keybdInput) == 40 && alignof(keybdInput) == 8);
static_assert(sizeof(mouseInput) == 40 && alignof(mouseInput) == 8);

inline constexpr uint32_t kKeyExtended = 0x0001;  // KEYEVENTF_EXTENDEDKEY
inline constexpr uint32_t kKeyUp = 0x0002;        // KEYEVENTF_KEYUP
inline constexpr uint32_t kKeyUnicode = 0x0004;   // KEYEVENTF_UNICODE
inline constexpr uint32_t kMouseMove = 0x0001;    // MOUSEEVENTF_MOVE
inline constexpr uint32_t kMouseWheel = 0x0800;   // MOUSEEVENTF_WHEEL
inline constexpr uint32_t kMouseHWheel = 0x1000;  // MOUSEEVENTF_HWHEEL

inline constexpr uint16_t kVKReturn = 13;
inline constexpr uint16_t kVKVolumeDown = 174;
inline constexpr uint16_t kVKVolumeUp = 175;

// One row of the named-key table.
struct key {
  uint16_t vk;
  bool extended;
};

// The fourteen named keys; nothing for any other name.
std::optional<key> namedKey(std::string_view name);
bool isNamedKey(std::string_view name);
// The six media actions' virtual keys.
std::optional<uint16_t> mediaKey(std::string_view action);

// One key stroke: down with the flags, then up with the flags and KEYEVENTF_KEYUP.
std::vector<keybdInput> press(uint16_t vk, uint32_t flags);
std::optional<std::vector<keybdInput>> keyRecords(std::string_view name);
std::optional<std::vector<keybdInput>> mediaRecords(std::string_view action);
// 50 volume-down strokes, which reach 0 from anywhere, then one up-stroke per 2 points.
std::vector<keybdInput> volumeRecords(int level);
// Characters as Unicode key events, line breaks as Enter strokes.
std::vector<keybdInput> textRecords(std::string_view text);

mouseInput moveRecord(int dx, int dy);
// "l", "r" or "m"; nothing for any other button.
std::optional<mouseInput> buttonRecord(std::string_view button, bool down);
// The vertical wheel first, then the horizontal one; an amount of 0 gives no record.
std::vector<mouseInput> scrollRecords(int dx, int dy);

// The arguments as one command line that CommandLineToArgvW splits back into the same list.
std::string quoteArgs(const std::vector<std::string>& args);
// The folder a program target starts in: up to its last separator when that lies past "C:\",
// and none for an address with a scheme.
std::optional<std::string> workingFolder(std::string_view target);

}  // namespace orvane::remote
