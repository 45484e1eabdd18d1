// Text helpers: Go's %q and duration forms, UTF-8 and UTF-16.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.h"

namespace orvane::base {

// Go's %q of a string: printable runes kept, \a \b \f \n \r \t \v \\ \" escaped, \xNN for each
// byte of invalid UTF-8, \uNNNN / \UNNNNNNNN for runes that are not printable.
std::string Quote(std::string_view s);
// Appends one argument in the form CommandLineToArgvW reads back unchanged: backslashes are
// doubled only before a quote, quotes are escaped; enclosed in quotes when asked or when the
// argument is empty.
void AppendWindowsArg(std::string& out, std::string_view arg, bool enclose);

// Go's time.Duration.String(): 0s, 850ms, 1.234s, 5s, 1m0s, 30m0s, 1h0m0s, 1h2m3s, and
// µs / ns below a millisecond.
std::string FormatDuration(std::chrono::nanoseconds d);

// One code point at byte offset i, like Go's utf8.DecodeRuneInString: a byte that does not
// start a valid sequence (overlong forms and encoded surrogates included) gives U+FFFD with
// size 1; size 0 at the end of s.
struct Rune {
  char32_t r;
  size_t size;
};
Rune DecodeRune(std::string_view s, size_t i = 0);
// Appends r as UTF-8; a surrogate or a value above U+10FFFF appends U+FFFD.
void AppendRune(std::string& out, char32_t r);
// Code points in s, each invalid byte counting as one.
size_t RuneCount(std::string_view s);
// Go's unicode.IsSpace: the Unicode white space that separates fields.
bool IsSpace(char32_t r);
// Go's unicode.IsPrint: letters, marks, numbers, punctuation, symbols and U+0020.
bool IsPrint(char32_t r);

// UTF-8 to UTF-16; each invalid byte becomes one U+FFFD (as Go's range over a string).
std::u16string ToUTF16(std::string_view s);
// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
std::string FromUTF16(std::u16string_view s);
// Replaces each run of invalid bytes with one U+FFFD (Go's strings.ToValidUTF8).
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
// A library's or the system's message as error text: the first letter in lower case (unless
// the word is an acronym), trailing white space and dots removed.
std::string LowerFirst(std::string_view s);

}  // namespace orvane::base
