// Release records as the back end hands them out: the strict reader, the field checks, the
// version order and the signature check down to the DER and Base64 decoders. A signature has
// one accepted encoding, so whatever decodes must be exactly the minimal encoding of its value.
#include <cstddef>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "base/crypto.h"
#include "base/json.h"
#include "scratch.h"
#include "update/release.h"

namespace {

using orvane::fuzz::broken;
using namespace orvane;

// The release key of the shared signature cases (src/update/testdata), in both forms.
constexpr char kPoint[] =
    "BKIBJXNO6Q05Jix0ajSz3/y8xma5VZ+1mAKGY8Hedsl1pFk/fWpQzLB1S+6TQpYOlXdPs31CoA2Ow5vcy/LwuCU=";
constexpr char kSPKI[] =
    "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEogElc07pDTkmLHRqNLPf/LzGZrlVn7WYAoZjwd52yXWkWT99alDMsHVL"
    "7pNClg6Vd0+zfUKgDY7Dm9zL8vC4JQ==";

// Writes v, a big-endian unsigned number, as a minimal DER INTEGER. Leading zeros go, but the last
// byte stays, so zero becomes 02 01 00. DER integers are signed, so a set top bit needs one zero
// byte in front: 00 80 becomes 02 02 00 80.
std::string derInteger(std::string_view v) {
  size_t i = 0;
  while (i + 1 < v.size() && v[i] == 0) ++i;
  std::string body(v.substr(i));
  if (static_cast<unsigned char>(body[0]) & 0x80) body.insert(body.begin(), '\0');
  return std::string{'\x02', static_cast<char>(body.size())} + body;
}

// Rebuilds the DER sequence from r and s, 32 bytes each. An integer takes at most 2 + 33 bytes, so
// seq is at most 70 bytes long and its length fits DER's one-byte form, which ends at 127.
std::string der(std::string_view rs) {
  std::string seq = derInteger(rs.substr(0, 32)) + derInteger(rs.substr(32));
  return std::string{'\x30', static_cast<char>(seq.size())} + seq;
}

void version(const std::string& text) {
  auto v = update::ParseVersion(text);
  if (!v) return;
  if (v->Numbers.size() != 4) broken("a version without four numbers");
  auto again = update::ParseVersion(text);
  // Parsing the same text twice must give values that are equal under both == and <=>, so the two
  // operators can't drift apart.
  if (!again || !(*again == *v) || (*v <=> *again) != 0) broken("a version unlike itself");
  for (const char* other : {"1.2.0", "1.2.0-beta", "0.0.0.1", "10.0.0.1"}) {
    auto o = update::ParseVersion(other);
    if (!o) broken("a known version does not parse");
    auto ab = *v <=> *o, ba = *o <=> *v;
    // Swapping the operands must flip the sign and keep equality; a sort or an update decision
    // relies on both.
    if ((ab < 0) != (ba > 0) || (ab == 0) != (ba == 0))
      broken("the version order is not antisymmetric");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  static const std::string point = *base::Base64Decode(kPoint);
  static const std::string spki = *base::Base64Decode(kSPKI);

  auto v = base::json::Parse(text);
  if (!v) return 0;
  auto r = update::FromJSON(*v);
  if (!r) return 0;
  auto back = update::FromJSON(update::ToJSON(*r));
  if (!back || !(*back == *r)) broken("a record written back reads differently");

  version(r->Version);
  // The checks return an error that is true on failure, hence the negation: wellFormed means that
  // no error came back.
  bool wellFormed = !update::CheckFields(*r);
  if (wellFormed) {
    for (const std::string* f : {&r->Platform, &r->Version, &r->URL, &r->SHA256, &r->Signature}) {
      if (f->find_first_of("\r\n") != std::string::npos)
        broken("a checked field holds a line break");
    }
  }
  bool byPoint = !update::CheckSignature(point, *r);
  bool bySPKI = !update::CheckSignature(spki, *r);
  if (byPoint != bySPKI) broken("the two forms of one key disagree");
  // One direction only: well-formed fields with a wrong signature are ordinary input, but a
  // signature that verifies implies that the fields passed.
  if (byPoint && !wellFormed) broken("a signature verified over malformed fields");

  auto raw = base::Base64Decode(r->Signature);
  if (raw) {
    // Encoding the decoded bytes must give the same text, so stray characters or non-zero spare
    // bits can't make a second spelling.
    if (base::Base64Encode(*raw) != r->Signature) broken("Base64 with a second encoding");
    auto rs = base::ECDSASignatureRS(*raw);
    if (rs) {
      // The length is checked first because der splits the value at byte 32.
      if (rs->size() != 64) broken("r || s is not 64 bytes");
      if (der(*rs) != *raw) broken("a signature with a second accepted encoding");
    }
  }
  return 0;
}
