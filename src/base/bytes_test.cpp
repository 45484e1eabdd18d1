#include "base/bytes.h"

#include <gtest/gtest.h>

#include <cctype>

namespace orvane::base {
namespace {

TEST(Bytes, LoadsBigEndianWithHighBitsSet) {
  // Bytes at or above 0x80 would sign-extend through a plain char.
  const unsigned char b[] = {0xff, 0x80, 0x7f, 0x01, 0xfe, 0x00, 0x90, 0xab, 0xcd};
  EXPECT_EQ(LoadBE16(b), 0xff80u);
  EXPECT_EQ(LoadBE32(b), 0xff807f01u);
  EXPECT_EQ(LoadBE32(b + 1), 0x807f01feu);  // unaligned
  EXPECT_EQ(LoadBE64(b), 0xff807f01fe0090abull);
  EXPECT_EQ(LoadBE64(b + 1), 0x807f01fe0090abcdull);
}

TEST(Bytes, ASCIISpaceIsTheCLocalesSet) {
  for (int c = 0; c < 256; ++c) {
    EXPECT_EQ(IsASCIISpace(static_cast<char>(c)), std::isspace(c) != 0) << c;
  }
}

}  // namespace
}  // namespace orvane::base
