/*
 * Checks hashes, HMAC and text encodings against fixed answers, so the Windows and Linux
 * implementations have to agree byte for byte. Where no fixed answer can exist, as for random
 * bytes, it tests size, repetition and spread instead. Base64 is checked in both directions, and
 * malformed input is listed separately for the two alphabets because what one accepts the other
 * may refuse.
 */
#include "base/crypto.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace orvane::base {
namespace {

const std::string kMillionA(1000000, 'a');
// 56 bytes: with at least 9 bytes of padding and length this makes 65, one more than a 64-byte
// block, so a second block is needed.
const char kTwoBlocks[] = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";

TEST(Crypto, SHAKnownAnswers) {
  struct Case {
    std::string in;
    const char* sha1;
    const char* sha256;
  } cases[] = {
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709",
       "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d",
       "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {kTwoBlocks, "84983e441c3bd26ebaae4aa1f95129e5e54670f1",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {kMillionA, "34aa973cd4c4daa4f61eeb2bdbad27316534016f",
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Hex(SHA1(c.in)), c.sha1) << c.in.substr(0, 10);
    EXPECT_EQ(Hex(SHA256(c.in)), c.sha256) << c.in.substr(0, 10);
  }
}

TEST(Crypto, SHA1HasherMatchesOneShotAndRestarts) {
  SHA1Hasher h;
  // A git blob id: header and content hashed in pieces.
  h.Update("blob 12");
  h.Update(std::string_view("\0", 1));
  // The 12 in the header is this content's length, newline included.
  h.Update("hello world\n");
  EXPECT_EQ(Hex(h.Final()), "3b18e512dba79e4c8300dd08aeb37f8e728b8dad");
  // After Final the hasher starts over.
  for (size_t i = 0; i < kMillionA.size(); i += 4099) {
    // 4099 is 64 * 64 + 3, so the pieces start at shifting offsets within the hash's 64-byte
    // blocks; substr cuts the last one to the 3943 bytes left.
    h.Update(std::string_view(kMillionA).substr(i, 4099));
  }
  EXPECT_EQ(Hex(h.Final()), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
  // Nothing was given since the last Final, so this is the digest of empty input.
  EXPECT_EQ(Hex(h.Final()), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

TEST(Crypto, HMACSHA256KnownAnswers) {
  const std::string bigKey(131, '\xaa');
  struct Case {
    std::string key, data;
    const char* want;
  } cases[] = {
      // RFC 4231 cases 1, 2, 6 and 7.
      {std::string(20, '\x0b'), "Hi There",
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"Jefe", "what do ya want for nothing?",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {bigKey, "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {bigKey,
       "This is a test using a larger than block-size key and a larger than block-size data. "
       "The key needs to be hashed before being used by the HMAC algorithm.",
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
      {"", "", "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Hex(HMACSHA256(c.key, c.data)), c.want) << c.data;
  }
}

TEST(Crypto, RandomBytes) {
  for (size_t n : {0u, 1u, 32u, 1000u}) {
    auto r = RandomBytes(n);
    ASSERT_TRUE(r.ok()) << r.error().Message();
    EXPECT_EQ(r->size(), n);
  }
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    auto r = RandomBytes(32);
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(seen.insert(*r).second) << "repeated random value";
  }
  // Not stuck on one byte value: 4096 random bytes cover far more than a few values.
  auto big = RandomBytes(4096);
  ASSERT_TRUE(big.ok());
  // Each of the 256 values is expected 16 times, so nearly all appear and 200 leaves a wide
  // margin.
  EXPECT_GT(std::set<char>(big->begin(), big->end()).size(), 200u);
}

TEST(Base64, RFC4648Vectors) {
  struct Case {
    std::string in;
    const char* std;
    const char* url;
  } cases[] = {
      {"", "", ""},
      {"f", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v"},
      {"foob", "Zm9vYg==", "Zm9vYg"},
      {"fooba", "Zm9vYmE=", "Zm9vYmE"},
      {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
      {"\xfb\xff\xbf", "+/+/", "-_-_"},
      {"\xfb\xff", "+/8=", "-_8"},
      {std::string("\0\0\0\xff", 4), "AAAA/w==", "AAAA_w"},
  };
  // The bytes fb ff bf split into the 6-bit values 62, 63, 62, 63, the two on which the alphabets
  // differ: +/ in one, -_ in the other.
  for (const auto& c : cases) {
    EXPECT_EQ(Base64Encode(c.in), c.std);
    EXPECT_EQ(Base64URLEncode(c.in), c.url);
    auto s = Base64Decode(c.std);
    ASSERT_TRUE(s.ok()) << c.std << ": " << s.error().Message();
    EXPECT_EQ(*s, c.in);
    auto u = Base64URLDecode(c.url);
    ASSERT_TRUE(u.ok()) << c.url << ": " << u.error().Message();
    EXPECT_EQ(*u, c.in);
  }
  // A device code: 32 bytes make 43 URL-safe characters.
  EXPECT_EQ(Base64URLEncode(std::string(32, '\x7f')).size(), 43u);
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  EXPECT_EQ(Base64Decode(Base64Encode(all)).value_or(""), all);
  EXPECT_EQ(Base64URLDecode(Base64URLEncode(all)).value_or(""), all);
}

TEST(Base64, StrictDecoding) {
  // Zg== decodes to f, as g is 32 and its low four bits are zero; in Zh== h is 33, which leaves a
  // stray 1 bit, so it is refused.
  for (const char* bad : {"Zg", "Zg=", "Zm8", "Z", "Zg===", "====", "Zg==Zg==", "Z===", "Zm9v\n",
                          " Zm9v", "Zm 9v", "Zm9v=", "-_-_", "Zh==", "Zm9=", "Zg=a", "Zm9v\xff"}) {
    EXPECT_FALSE(Base64Decode(bad).ok()) << bad;
  }
  // Zm9vY has one character after a full group, and 6 bits cannot fill a byte.
  for (const char* bad :
       {"Zg==", "Zm8=", "Z", "Zm9vY", "+/+/", "Zm9v\n", "Zm 9v", "Zh", "Zm9", "Zg=", "A"}) {
    EXPECT_FALSE(Base64URLDecode(bad).ok()) << bad;
  }
}

TEST(Hex, LowerCase) {
  // The length is explicit because a view of the literal alone would end at the leading NUL.
  EXPECT_EQ(Hex(std::string_view("\x00\x0f\xa0\xff", 4)), "000fa0ff");
  EXPECT_EQ(Hex(std::string_view()), "");
}

}  // namespace
}  // namespace orvane::base
