/*
 * Turns raw description texts and registry values into the names and memory figures to report.
 * Texts go through cleanName first, so the placeholder, prefix and adapter comparisons work on
 * folded white space. Those comparisons also lower ASCII letters, while the returned names keep
 * their case. The functions hold no state, and an empty string or a zero means there is nothing to
 * report.
 */
#include "measure/names_internal.h"

#include <array>
#include <charconv>

#include "base/text.h"

namespace orvane::measure {

namespace {

// Entries must be in lower case, because isPlaceholder lowers its input before comparing; the same
// holds for kVirtualAdapters.
constexpr std::array<std::string_view, 8> kPlaceholders = {
    "to be filled by o.e.m.",
    "default string",
    "system manufacturer",
    "system product name",
    "not applicable",
    "none",
    "o.e.m.",
    "oem",
};

constexpr std::array<std::string_view, 7> kVirtualAdapters = {
    "microsoft basic display", "microsoft basic render", "microsoft remote display",
    "microsoft hyper-v video", "remote desktop",         "mirror driver",
    "indirect display",
};

// The byte length of the white-space character at s[i] (Unicode's White_Space, as Go's
// strings.Fields sees it), or 0.
size_t spaceAt(std::string_view s, size_t i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  if (c < 0xC2 || i + 1 >= s.size()) return 0;
  unsigned char c1 = static_cast<unsigned char>(s[i + 1]);
  if (c == 0xC2) return (c1 == 0x85 || c1 == 0xA0) ? 2 : 0;
  if (i + 2 >= s.size()) return 0;
  unsigned char c2 = static_cast<unsigned char>(s[i + 2]);
  // The bytes E2 80 83 give 0x2000 | 0 | 3 = 0x2003, the em space. The next test throws r away if
  // the bytes are not a three-byte sequence.
  uint32_t r = (uint32_t(c & 0x0F) << 12) | (uint32_t(c1 & 0x3F) << 6) | (c2 & 0x3F);
  if ((c & 0xF0) != 0xE0 || (c1 & 0xC0) != 0x80 || (c2 & 0xC0) != 0x80) return 0;
  bool space = r == 0x1680 || (r >= 0x2000 && r <= 0x200A) || r == 0x2028 || r == 0x2029 ||
               r == 0x202F || r == 0x205F || r == 0x3000;
  return space ? 3 : 0;
}

uint64_t littleEndian(std::string_view bytes) {
  uint64_t v = 0;
  // Starts at the last byte, the most significant one: 00 00 00 80 becomes 0x80000000. Callers
  // pass 4 or 8 bytes, which fit in v.
  for (size_t i = bytes.size(); i-- > 0;) v = (v << 8) | static_cast<unsigned char>(bytes[i]);
  return v;
}

// The integer forms only: REG_DWORD and REG_QWORD of their proper sizes.
uint64_t integerOf(const regValue& v) {
  if (!v.present) return 0;
  if (v.type == regValue::kDWord && v.data.size() == 4) return littleEndian(v.data);
  if (v.type == regValue::kQWord && v.data.size() == 8) return littleEndian(v.data);
  return 0;
}

}  // namespace

std::string cleanName(std::string_view s) {
  while (!s.empty() && s.back() == '\0') s.remove_suffix(1);
  std::string out;
  size_t i = 0;
  bool pending = false;
  while (i < s.size()) {
    if (size_t n = spaceAt(s, i)) {
      // A space is only noted here and written once another character follows. Leading and
      // trailing runs thus vanish, and "  A  B " becomes "A B".
      pending = !out.empty();
      i += n;
      continue;
    }
    if (pending) out += ' ';
    pending = false;
    out += s[i++];
  }
  return out;
}

std::string windowsOSName(std::string_view product, std::string_view build,
                          std::string_view label) {
  std::string name = cleanName(product);
  std::string_view b = base::TrimSpace(build);
  // from_chars takes no plus sign, so one is dropped; "+-5" keeps its plus and is refused as a
  // number.
  if (b.size() > 1 && b[0] == '+' && b[1] != '-') b.remove_prefix(1);
  long long n = 0;
  auto [end, ec] = std::from_chars(b.data(), b.data() + b.size(), n);
  // The whole text must be a number: "22631a" stops before its end and leaves the name unchanged.
  if (!b.empty() && ec == std::errc() && end == b.data() + b.size() && n > 21999) {
    if (auto at = name.find("Windows 10"); at != std::string::npos)
      name.replace(at, 10, "Windows 11");
  }
  std::string l = cleanName(label);
  if (!l.empty() && !name.empty()) return name + " " + l;
  return name;
}

bool isPlaceholder(std::string_view s) {
  std::string lower = base::ToLowerASCII(s);
  for (auto p : kPlaceholders) {
    if (lower == p) return true;
  }
  return false;
}

std::string boardName(std::string_view makerIn, std::string_view productIn) {
  std::string maker = cleanName(makerIn), product = cleanName(productIn);
  if (isPlaceholder(maker)) maker.clear();
  if (isPlaceholder(product)) product.clear();
  if (maker.empty()) return product;
  if (product.empty()) return maker;
  // Avoids naming the maker twice: "Gigabyte" with "GIGABYTE Z390 AORUS" gives the product alone.
  if (base::HasPrefix(base::ToLowerASCII(product), base::ToLowerASCII(maker))) return product;
  return maker + " " + product;
}

bool realAdapter(std::string_view description) {
  std::string d = base::ToLowerASCII(cleanName(description));
  if (d.empty()) return false;
  for (auto v : kVirtualAdapters) {
    if (d.find(v) != std::string::npos) return false;
  }
  return true;
}

uint64_t adapterMemoryOf(const regValue& qw, const regValue& mem) {
  // A zero integer counts as no figure and lets the next source be tried.
  if (uint64_t v = integerOf(qw)) return v;
  if (uint64_t v = integerOf(mem)) return v;
  // Unlike the integers, an 8-byte binary value is final even when it is zero, so mem's bytes are
  // not consulted.
  if (qw.present && qw.type == regValue::kBinary && qw.data.size() == 8)
    return littleEndian(qw.data);
  if (mem.present && mem.type == regValue::kBinary && mem.data.size() == 4)
    return littleEndian(mem.data);
  return 0;
}

}  // namespace orvane::measure
