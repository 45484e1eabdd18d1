// Naming rules for the machine's description: cleaned registry texts, the Windows edition,
// the board, real display adapters and their memory.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace orvane::measure {

// Trailing NULs removed, white-space runs folded to one space, ends trimmed.
std::string cleanName(std::string_view s);

// "Windows 10 Pro" + build 22000 or later becomes "Windows 11 Pro"; the version label is
// appended only when there is a product name.
std::string windowsOSName(std::string_view product, std::string_view build, std::string_view label);

// Texts boards carry when the maker filled in nothing.
bool isPlaceholder(std::string_view s);
std::string boardName(std::string_view maker, std::string_view product);

// False for display adapters that are not graphics hardware (basic, remote, mirror drivers).
bool realAdapter(std::string_view description);

// One registry value as read: its type and raw bytes. Types as the registry numbers them.
struct regValue {
  static constexpr uint32_t kBinary = 3, kDWord = 4, kQWord = 11;
  bool present = false;
  uint32_t type = 0;
  std::string data;
};

// The adapter's memory from "HardwareInformation.qwMemorySize" and
// "HardwareInformation.MemorySize": integers first, then their raw-byte forms; 0 = no figure.
uint64_t adapterMemoryOf(const regValue& qwMemorySize, const regValue& memorySize);

}  // namespace orvane::measure
