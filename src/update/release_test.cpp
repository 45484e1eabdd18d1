// The signature check against the table that the release tool is also checked with
// (testdata/release_cases.json, signed by openssl); natively it runs on OpenSSL, under Wine on
// BCrypt.
#include "update/release.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "base/crypto.h"

namespace orvane::update {
namespace {

namespace json = base::json;

// A missing or malformed file comes back as a null value instead of an exception, so each test
// asserts is_object() before it indexes into the table.
json::Value table() {
  std::ifstream in(std::string(ORVANE_TEST_SOURCE_DIR) + "/src/update/testdata/release_cases.json",
                   std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  auto v = json::Parse(ss.str());
  return v ? *v : json::Value();
}

TEST(ReleaseSignature, EveryCaseOfTheSharedTableWithBothKeyForms) {
  const json::Value t = table();
  ASSERT_TRUE(t.is_object());
  // A floor on the number of cases keeps a table that lost its entries from passing with a loop
  // that checks nothing.
  ASSERT_GE(t["cases"].size(), 15u);
  for (const char* form : {"key_spki", "key_point"}) {
    auto key = base::Base64Decode(t[form].get<std::string>());
    ASSERT_TRUE(key) << form;
    for (const json::Value& c : t["cases"]) {
      const std::string note = c["note"].get<std::string>() + " (" + form + ")";
      auto r = FromJSON(c["record"]);
      ASSERT_TRUE(r) << note << ": " << r.error().Message();
      const std::string want = c["result"].get<std::string>();
      const std::string got = CheckSignature(*key, *r).Message();
      if (want == "ok") {
        EXPECT_EQ(got, "") << note;
      } else {
        // The table holds the beginning of the expected message, so the comparison is cut to that
        // length. An empty expectation would match anything this way, which is why the next check
        // insists on some error.
        EXPECT_EQ(got.substr(0, want.size()), want) << note << ": " << got;
        EXPECT_FALSE(got.empty()) << note;
      }
    }
  }
}

TEST(ReleaseSignature, KeysOfAnotherShapeAreRefused) {
  const json::Value t = table();
  ASSERT_TRUE(t.is_object());
  auto point = base::Base64Decode(t["key_point"].get<std::string>());
  ASSERT_TRUE(point);
  auto r = FromJSON(t["cases"][0]["record"]);
  ASSERT_TRUE(r);
  // An uncompressed point is 65 bytes: 0x04, 32 bytes of X, 32 of Y. This key keeps X behind the
  // compressed prefix 0x02. The next one flips the lowest bit of Y's last byte, at index 64, so
  // its length and prefix stay right and just the curve equation fails.
  std::string compressed = std::string(1, '\x02') + point->substr(1, 32);
  std::string offCurve = *point;
  offCurve[64] = static_cast<char>(offCurve[64] ^ 1);
  std::string spki = *base::Base64Decode(t["key_spki"].get<std::string>());
  std::string otherCurve = spki;
  otherCurve[22] = 0x08;  // the curve's OID changed by one byte
  for (const std::string& k : {compressed, offCurve, otherCurve, std::string()}) {
    EXPECT_NE(CheckSignature(k, *r).Message(), "") << base::Hex(k);
  }
  EXPECT_EQ(base::P256PublicKey(otherCurve).error().Message(),
            "the key is neither a P-256 point nor a P-256 SubjectPublicKeyInfo");
}

TEST(ReleaseRecord, ReadsStrictlyAndWritesInFieldOrder) {
  Release r{"windows-x64", "1.2.0", "https://h/x.exe", 7, std::string(64, 'a'), "c2ln"};
  EXPECT_EQ(json::Dump(ToJSON(r)),
            R"({"platform":"windows-x64","version":"1.2.0","url":"https://h/x.exe","size":7,)"
            R"("sha256":")" +
                std::string(64, 'a') + R"(","signature":"c2ln"})");
  auto back = FromJSON(ToJSON(r));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, r);
  json::Value v = ToJSON(r);
  // A fraction, a number written as text, a missing key and a non-object must each fail, since
  // FromJSON neither converts nor fills in defaults.
  v["size"] = 7.5;
  EXPECT_FALSE(FromJSON(v));
  v = ToJSON(r);
  v["size"] = "7";
  EXPECT_FALSE(FromJSON(v));
  v = ToJSON(r);
  v.erase("signature");
  EXPECT_FALSE(FromJSON(v));
  EXPECT_FALSE(FromJSON(json::Value::array()));
}

TEST(ReleaseVersion, Orders) {
  struct Case {
    const char* a;
    const char* b;
    int order;  // sign of a <=> b
  } cases[] = {
      {"1.2.0", "1.1.9", 1},           {"1.10", "1.9", 1},
      {"1.2", "1.2.0.0", 0},           {"0.1.0", "0.1.0-dev", 1},
      {"1.0.0-rc.2", "1.0.0-rc.1", 1}, {"2", "10", -1},
      {"1.2.0", "1.2.0", 0},
  };
  for (const Case& c : cases) {
    auto a = ParseVersion(c.a), b = ParseVersion(c.b);
    ASSERT_TRUE(a && b) << c.a << " " << c.b;
    auto o = *a <=> *b;
    EXPECT_EQ(o < 0 ? -1 : o > 0 ? 1 : 0, c.order) << c.a << " vs " << c.b;
  }
  // Ten digits are refused even where the value, as here, would fit in 32 bits; five numbers and a
  // blank inside a tag are refused too.
  for (const char* bad : {"", "1.", ".1", "1..2", "v1.2", "1.2.3.4.5", "1.2-", "1.2-a b",
                          "1234567890", "1.x", " 1.2"}) {
    EXPECT_FALSE(ParseVersion(bad)) << bad;
  }
}

}  // namespace
}  // namespace orvane::update
