// The path functions with the rules chosen by the caller, so that both sets are tested on
// either system.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orvane::base::internal {

// Length of the leading volume under Windows rules (0 under POSIX rules).
size_t volumeLength(std::string_view p, bool win);
std::string joinPath(std::string_view dir, std::string_view name, bool win);
std::string joinClean(std::string_view a, std::string_view b, bool win);
std::string parentPath(std::string_view p, bool win);
std::string baseName(std::string_view p, bool win);
bool isAbsPath(std::string_view p, bool win);
std::string cleanPath(std::string_view p, bool win);

}  // namespace orvane::base::internal
