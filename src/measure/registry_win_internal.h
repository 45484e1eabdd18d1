// Registry readings of the machine's description; Windows files only.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "measure/records.h"

namespace orvane::measure {

inline constexpr const wchar_t* kDisplayClassKey =
    L"SYSTEM\\CurrentControlSet\\Control\\Class\\{4d36e968-e325-11ce-bfc1-08002be10318}";

// A REG_SZ or REG_EXPAND_SZ value (not expanded); empty on any failure.
std::string regString(HKEY root, const wchar_t* path, const wchar_t* value);
// The adapter's memory in bytes from its open key; 0 when there is no figure.
uint64_t adapterMemory(HKEY key);
// The real display adapters under the class key at root\path, in the registry's order.
std::vector<GPUSpec> displayAdapters(HKEY root, const std::wstring& path);

}  // namespace orvane::measure
