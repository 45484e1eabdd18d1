/*
 * Reads, checks and writes the description of one release. FromJSON looks only at the shape of the
 * JSON; CheckFields holds the values to their limits; CheckSignature runs CheckFields and then
 * verifies the signature over the text from SignedText. A caller that starts from JSON therefore
 * needs both FromJSON and CheckSignature before relying on a release.
 */
#include "update/release.h"

#include <charconv>

#include <nlohmann/json.hpp>

#include "base/crypto.h"
#include "base/http.h"

namespace orvane::update {
namespace {

using base::Error;

// At most nine digits, so the largest value, 999999999, fits in 32 bits and from_chars cannot
// overflow. `out` is untouched on failure.
bool digits(std::string_view s, uint32_t& out) {
  if (s.empty() || s.size() > 9) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  std::from_chars(s.data(), s.data() + s.size(), out);
  return true;
}

bool tagChar(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' ||
         c == '-';
}

bool isHex64(std::string_view s) {
  if (s.size() != 64) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

}  // namespace

std::strong_ordering Version::operator<=>(const Version& o) const {
  if (auto c = Numbers <=> o.Numbers; c != 0) return c;
  // With equal numbers a tagged version comes before the plain one: 1.2.0-rc1 < 1.2.0.
  if (Tag.empty() != o.Tag.empty())
    return Tag.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  // Tags compare as text, not by number, so "rc10" sorts before "rc9".
  return Tag.compare(o.Tag) <=> 0;
}

// Splits at the first dash, so a tag may hold further dashes: "1.2-rc-1" gives the numbers 1, 2,
// 0, 0 and the tag "rc-1".
std::optional<Version> ParseVersion(std::string_view text) {
  Version v;
  std::string_view nums = text;
  if (size_t dash = text.find('-'); dash != std::string_view::npos) {
    nums = text.substr(0, dash);
    v.Tag = std::string(text.substr(dash + 1));
    if (v.Tag.empty() || v.Tag.size() > 64) return std::nullopt;
    for (char c : v.Tag)
      if (!tagChar(c)) return std::nullopt;
  }
  while (true) {
    size_t dot = nums.find('.');
    uint32_t n = 0;
    // Refuses a fifth number, and empty pieces as in "1..2" or "1.".
    if (!digits(nums.substr(0, dot), n) || v.Numbers.size() == 4) return std::nullopt;
    v.Numbers.push_back(n);
    if (dot == std::string_view::npos) break;
    nums.remove_prefix(dot + 1);
  }
  v.Numbers.resize(4, 0);
  return v;
}

Error CheckFields(const Release& r) {
  if (r.Platform.empty() || r.Platform.size() > 32 ||
      r.Platform.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-") != std::string::npos)
    return Error("the platform is not a short name of a-z, 0-9 and -");
  auto v = ParseVersion(r.Version);
  // ParseVersion accepts tags, but a release may not carry one.
  if (!v || !v->Tag.empty()) return Error("the version is not one to four dot-separated numbers");
  if (r.URL.size() > 2048) return Error("the address is longer than 2048 bytes");
  if (Error e = base::CheckURL(r.URL)) return base::Wrap("the address", e);
  if (r.Size < 1 || r.Size > kMaxSize) return Error("the size is not between 1 byte and 64 MiB");
  if (!isHex64(r.SHA256)) return Error("the SHA-256 is not 64 lower-case hex digits");
  if (!base::Base64Decode(r.Signature)) return Error("the signature is not Base64");
  return {};
}

// The signature covers exactly these bytes, so a change to the order, the spacing or the first
// line makes existing signatures fail. The version goes in as written: "1.2" and "1.2.0" give
// different texts.
std::string SignedText(const Release& r) {
  std::string t = "orvane-release 1\n";
  t += "platform " + r.Platform + "\n";
  t += "version " + r.Version + "\n";
  t += "url " + r.URL + "\n";
  t += "size " + std::to_string(r.Size) + "\n";
  t += "sha256 " + r.SHA256 + "\n";
  return t;
}

Error CheckSignature(std::string_view key, const Release& r) {
  if (Error e = CheckFields(r)) return e;
  auto sig = base::Base64Decode(r.Signature);
  if (!sig) return Error("the signature is not Base64");
  if (Error e = base::VerifyECDSAP256(key, SignedText(r), *sig)) {
    // Any malformed signature is simply one that does not match: the reason stays one line.
    return Error("the signature does not match");
  }
  return {};
}

base::json::Value ToJSON(const Release& r) {
  base::json::Value v = base::json::Value::object();
  v["platform"] = r.Platform;
  v["version"] = r.Version;
  v["url"] = r.URL;
  v["size"] = r.Size;
  v["sha256"] = r.SHA256;
  v["signature"] = r.Signature;
  return v;
}

// Unknown keys are ignored. Limits are not checked here: an empty platform passes and is refused
// by CheckFields.
base::Result<Release> FromJSON(const base::json::Value& v) {
  if (!v.is_object()) return Error("the release is not a JSON object");
  Release r;
  namespace json = base::json;
  for (auto [key, out] : {std::pair{"platform", &r.Platform},
                          {"version", &r.Version},
                          {"url", &r.URL},
                          {"sha256", &r.SHA256},
                          {"signature", &r.Signature}}) {
    if (!v.contains(key) || !v[key].is_string())
      return Error(std::string("the release has no text \"") + key + "\"");
    *out = v[key].get<std::string>();
  }
  if (!v.contains("size") || !v["size"].is_number_integer())
    return Error("the release has no whole number \"size\"");
  if (Error e = json::GetInt(v, "size", r.Size)) return e;
  return r;
}

}  // namespace orvane::update
