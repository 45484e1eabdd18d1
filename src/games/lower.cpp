/*
 * Lower-cases UTF-8 text without moving any byte, so that an offset found in the result fits the
 * original too. ToLower handles ASCII directly, and for other text decodes one character, maps it
 * through fixed ranges and encodes it again. Whatever is invalid or would change its length is
 * copied as it stands.
 */
#include "games/lower.h"

namespace orvane::games {

namespace {

char32_t lowerRune(char32_t c) {
  // For runs where capitals and small letters alternate, starting with a capital at lo. Ł (0x141)
  // lies 8 after 0x139, so it is a capital and becomes 0x142; ł lies 9 after and stays.
  auto even = [&](char32_t lo, char32_t hi) { return c >= lo && c <= hi && (c - lo) % 2 == 0; };
  if (c >= 'A' && c <= 'Z') return c + 32;
  if (c < 0x80) return c;
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 32;
  // Split into several runs because the capitals switch between even and odd code points.
  if (even(0x100, 0x12F) || even(0x132, 0x137) || even(0x139, 0x148) || even(0x14A, 0x177) ||
      even(0x179, 0x17E))
    return c + 1;
  if (c == 0x178) return 0xFF;
  if (even(0x1CD, 0x1DC) || even(0x1DE, 0x1EF) || even(0x1F8, 0x21F) || even(0x222, 0x233))
    return c + 1;
  // Greek
  if (c == 0x386) return 0x3AC;
  // Έ (0x388) + 37 = 0x3AD, έ.
  if (c >= 0x388 && c <= 0x38A) return c + 37;
  if (c == 0x38C) return 0x3CC;
  if (c == 0x38E || c == 0x38F) return c + 63;
  if ((c >= 0x391 && c <= 0x3A1) || (c >= 0x3A3 && c <= 0x3AB)) return c + 32;
  // Cyrillic
  if (c >= 0x400 && c <= 0x40F) return c + 80;
  if (c >= 0x410 && c <= 0x42F) return c + 32;
  if (even(0x460, 0x481) || even(0x48A, 0x4BF) || even(0x4D0, 0x52F)) return c + 1;
  if (c == 0x4C0) return 0x4CF;
  if (even(0x4C1, 0x4CE)) return c + 1;
  // Armenian
  if (c >= 0x531 && c <= 0x556) return c + 48;
  // Latin Extended Additional
  if (even(0x1E00, 0x1E95) || even(0x1EA0, 0x1EFF)) return c + 1;
  // Full-width Latin
  if (c >= 0xFF21 && c <= 0xFF3A) return c + 32;
  return c;
}

int encodedLen(char32_t c) { return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4; }

// Decodes one UTF-8 sequence at s[i]; returns its length, or 0 when it is not valid.
int decode(std::string_view s, size_t i, char32_t& out) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  // The leading bits of the first byte give the length; 0 stands for a stray continuation byte or
  // an impossible start.
  int n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
  if (n == 0 || i + n > s.size()) return 0;
  // Keeps the payload bits of the first byte; each further byte adds six. E2 82 AC gives 0x20AC.
  char32_t r = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
  for (int k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    r = (r << 6) | (b(i + k) & 0x3F);
  }
  // Refuses overlong forms, surrogates and values beyond Unicode. C0 80 decodes to 0, which needs
  // one byte and not two.
  if (encodedLen(r) != n || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return 0;
  out = r;
  return n;
}

void encode(char32_t c, std::string& out) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

std::string ToLower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
      ++i;
      continue;
    }
    char32_t r = 0;
    int n = decode(s, i, r);
    // Just one byte is copied, so decoding can pick up again at the very next one.
    if (n == 0) {
      out += s[i];
      ++i;
      continue;
    }
    char32_t l = lowerRune(r);
    // A lower-case form of another length would shift all later offsets, so the original bytes are
    // kept then.
    if (l != r && encodedLen(l) == n) {
      encode(l, out);
    } else {
      out.append(s.substr(i, n));
    }
    i += n;
  }
  return out;
}

}  // namespace orvane::games
