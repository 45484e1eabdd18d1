/*
 * Base64 in two forms over one encoder and one decoder: the standard alphabet with padding, and
 * the URL alphabet without it. Decoding is strict, so a text that decodes is exactly the one the
 * matching encoder would produce for those bytes.
 */
#include <array>

#include "base/crypto.h"

namespace orvane::base {
namespace {

constexpr char kStd[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kURL[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string encode(std::string_view data, const char* alphabet, bool pad) {
  std::string out;
  // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((data.size() + 2) / 3 * 4);
  size_t i = 0;
  // Goes through unsigned char, as a negative char would otherwise spread its sign over the
  // neighbouring bytes.
  auto at = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(data[k])); };
  for (; i + 3 <= data.size(); i += 3) {
    uint32_t v = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
    out += alphabet[v >> 18 & 63];
    out += alphabet[v >> 12 & 63];
    out += alphabet[v >> 6 & 63];
    out += alphabet[v & 63];
  }
  size_t rest = data.size() - i;
  // One byte fills two symbols, the second with four zero bits at its end: "M" is 77, giving 19
  // and 16, so "TQ==".
  if (rest == 1) {
    uint32_t v = at(i) << 16;
    out += alphabet[v >> 18 & 63];
    out += alphabet[v >> 12 & 63];
    if (pad) out += "==";
  } else if (rest == 2) {
    uint32_t v = at(i) << 16 | at(i + 1) << 8;
    out += alphabet[v >> 18 & 63];
    out += alphabet[v >> 12 & 63];
    out += alphabet[v >> 6 & 63];
    if (pad) out += '=';
  }
  return out;
}

// Maps a byte to its 6-bit value, or to -1 if the alphabet lacks it. '=' is in neither alphabet,
// so any left after the padding is stripped is rejected as illegal.
std::array<int8_t, 256> reverse(const char* alphabet) {
  std::array<int8_t, 256> r;
  r.fill(-1);
  for (int i = 0; i < 64; ++i) r[static_cast<unsigned char>(alphabet[i])] = static_cast<int8_t>(i);
  return r;
}

// `padded`: the text must be whole groups of four, the last one padded with '=' as needed;
// otherwise '=' is not allowed at all.
Result<std::string> decode(std::string_view text, const char* alphabet, bool padded) {
  static const auto kStdRev = reverse(kStd);
  static const auto kURLRev = reverse(kURL);
  // Compares addresses, not contents: callers must pass kStd or kURL itself.
  const auto& rev = alphabet == kStd ? kStdRev : kURLRev;
  if (padded) {
    if (text.size() % 4 != 0) return Error("invalid base64: length is not a multiple of 4");
    if (!text.empty() && text.back() == '=') {
      // At most two are removed, and the length is at least 4 here, so back() below has a
      // character to read. "A===" becomes "A=" and fails at offset 1.
      text.remove_suffix(1);
      if (text.back() == '=') text.remove_suffix(1);
    }
    // What padding stood for must match what is left: 4n+2 or 4n+3 symbols, or whole groups.
  }
  // One leftover symbol holds 6 bits, too few for a byte.
  if (text.size() % 4 == 1) return Error("invalid base64: truncated input");
  std::string out;
  out.reserve(text.size() / 4 * 3 + 2);
  uint32_t acc = 0;
  int bits = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    int8_t v = rev[static_cast<unsigned char>(text[i])];
    if (v < 0) {
      return Error("invalid base64: illegal character at offset " + std::to_string(i));
    }
    // Old bits run off the top of the unsigned value harmlessly; only the lowest `bits` bits are
    // still needed.
    acc = acc << 6 | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>(acc >> bits & 0xFF);
    }
  }
  // Leftover bits must be zero, or several texts would decode to the same bytes: "QQ==" gives "A",
  // while "QR==" leaves a 1 in its last four bits and is refused. After whole groups `bits` is 0
  // and the mask is empty.
  if (acc & ((1u << bits) - 1)) return Error("invalid base64: non-zero trailing bits");
  return out;
}

}  // namespace

std::string Base64Encode(std::string_view data) { return encode(data, kStd, true); }

std::string Base64URLEncode(std::string_view data) { return encode(data, kURL, false); }

Result<std::string> Base64Decode(std::string_view text) { return decode(text, kStd, true); }

Result<std::string> Base64URLDecode(std::string_view text) { return decode(text, kURL, false); }

}  // namespace orvane::base
