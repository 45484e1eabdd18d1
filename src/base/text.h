// Text helpers: Go's %q and duration forms, UTF-8 and UTF-16.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "base/result.h"

namespace orvane::base {

// Go's %q of a string: printable runes kept, \a \b \f \n \r \t \v \\ \" escaped, \xNN for each
// byte of invalid UTF-8, \uNNNN / \UNNNNNNNN for runes that are not printable.
std::string Quote(std::string_view s);

// Go's time.Duration.String(): 0s, 850ms, 1.234s, 5s, 1m0s, 30m0s, 1h0m0s, 1h2m3s, and
// µs / ns below a millisecond.
std::string FormatDuration(std::chrono::nanoseconds d);

// UTF-8 to UTF-16; invalid UTF-8 becomes U+FFFD.
std::u16string ToUTF16(std::string_view s);
// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
std::string FromUTF16(std::u16string_view s);
// Replaces invalid UTF-8 with U+FFFD.
std::string ValidUTF8(std::string_view s);
bool IsValidUTF8(std::string_view s);

// ASCII-only case helpers and trimming.
std::string ToLowerASCII(std::string_view s);
std::string ToUpperASCII(std::string_view s);
bool EqualFoldASCII(std::string_view a, std::string_view b);
// Removes leading and trailing white space (Unicode white space, like Go's strings.TrimSpace).
std::string_view TrimSpace(std::string_view s);
bool HasPrefix(std::string_view s, std::string_view prefix);
bool HasSuffix(std::string_view s, std::string_view suffix);

}  // namespace orvane::base
