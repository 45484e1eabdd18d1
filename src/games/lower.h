#pragma once

#include <string>
#include <string_view>

namespace orvane::games {

// Lower-cases ASCII and the common European letters (Latin, Greek, Cyrillic, Armenian, full-width
// Latin) while keeping every byte at its position: a letter whose lower-case form has another
// encoded length stays as written, and bytes that are not valid UTF-8 are kept. The classification
// rules take text from the path as written at the positions found in the lower-cased path.
std::string ToLower(std::string_view s);

}  // namespace orvane::games
