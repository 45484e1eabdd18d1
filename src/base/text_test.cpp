/*
 * Checks the text helpers against fixed tables of input and expected output, most of them taken to
 * match Go's results. Invalid UTF-8 runs through the tests: Quote must show each bad byte, ToUTF16
 * must replace each one, and ValidUTF8 must replace each run. Failure messages pass their text
 * through Quote where raw bytes would be unreadable.
 */
#include "base/text.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <string>

namespace orvane::base {
namespace {

using std::chrono::nanoseconds;

// One row of the table. Both fields are std::string, since an input may contain a NUL byte.
struct QuoteCase {
  std::string in;
  std::string want;
};

TEST(Quote, MatchesGo) {
  // A literal such as "abc\xff" "def" is split because a hex escape takes every hex digit that
  // follows, and d, e and f are digits too. Raw strings hold the expected backslashes as text;
  // rows that expect real non-ASCII bytes use ordinary literals, as a raw string would not turn \x
  // into a byte.
  const QuoteCase cases[] = {
      {"", R"("")"},
      {"plain text 123", R"("plain text 123")"},
      {"\a\b\f\r\n\t\v", R"("\a\b\f\r\n\t\v")"},
      {"\\", R"("\\")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"'single'", R"("'single'")"},
      {"abc\xff"
       "def",
       R"("abc\xffdef")"},
      {"\xe2\x98\xba", "\"\xe2\x98\xba\""},  // U+263A is printable
      {"日本語", "\"日本語\""},
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},  // U+1F600 emoji
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},          // a real U+FFFD stays
      {"\x04", R"("\x04")"},
      {std::string("\0", 1), R"("\x00")"},
      {"\x1b[0m", R"("\x1b[0m")"},
      {"\x7f", R"("\x7f")"},
      {"\xc2\x80", R"("\u0080")"},  // C1 control
      {"\xc2\x9f", R"("\u009f")"},
      {"!\xc2\xa0!\xe2\x80\x80!\xe3\x80\x80!",
       R"("!\u00a0!\u2000!\u3000!")"},  // spaces other than U+0020
      {"soft\xc2\xadhyphen", R"("soft\u00adhyphen")"},
      {"\xe2\x80\xa8\xe2\x80\xa9", R"("\u2028\u2029")"},
      {"\xe2\x80\x8b\xef\xbb\xbf", R"("\u200b\ufeff")"},  // format characters
      {"\xee\x80\x80", R"("\ue000")"},                    // private use
      {"\xef\xbf\xbe\xef\xbf\xbf", R"("\ufffe\uffff")"},  // noncharacters
      {"\xf4\x8f\xbf\xbf", R"("\U0010ffff")"},
      {"\xf3\xa0\x80\x81", R"("\U000e0001")"},        // language tag
      {"\xcd\xb8", R"("\u0378")"},                    // unassigned
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},          // an encoded surrogate is invalid
      {"\xc0\x80", R"("\xc0\x80")"},                  // overlong NUL
      {"\xe2\x82", R"("\xe2\x82")"},                  // truncated sequence
      {"\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},  // above U+10FFFF
      {"C:\\Users\\me\\x.txt", R"("C:\\Users\\me\\x.txt")"},
      {"e\xcc\x81", "\"e\xcc\x81\""},  // combining mark is printable
  };
  // EXPECT rather than ASSERT lets the remaining rows run after one fails.
  for (const auto& c : cases) EXPECT_EQ(Quote(c.in), c.want) << "input bytes: " << c.in.size();
}

// Checks code points on both sides of a change in the answer, where a range table that is off by
// one would show: 0x7E and 0x7F, or 0xAD, the soft hyphen, between two printable neighbours.
TEST(Quote, PrintableTableEdges) {
  EXPECT_TRUE(IsPrint(' '));
  EXPECT_TRUE(IsPrint('~'));
  EXPECT_FALSE(IsPrint(0x7F));
  EXPECT_TRUE(IsPrint(0xA1));
  EXPECT_TRUE(IsPrint(0xAC));
  EXPECT_FALSE(IsPrint(0xAD));
  EXPECT_TRUE(IsPrint(0xAE));
  EXPECT_TRUE(IsPrint(0x2026));  // …
  EXPECT_TRUE(IsPrint(0x20AC));  // €
  // The first and last surrogate, then the last private-use code point before the CJK ideographs
  // that start at 0xF900.
  EXPECT_FALSE(IsPrint(0xD800));
  EXPECT_FALSE(IsPrint(0xDFFF));
  EXPECT_FALSE(IsPrint(0xF8FF));
  EXPECT_TRUE(IsPrint(0xF900));
  EXPECT_TRUE(IsPrint(0x1F9FF));
  EXPECT_TRUE(IsPrint(0x20000));  // CJK extension B
  EXPECT_FALSE(IsPrint(0x10FFFF));
}

// The rows sit at the points where the form changes. 999999999ns is still below a second, so it
// stays in milliseconds as 999.999999ms. Trailing zeros of a fraction go, so 3300ms is 3.3s, while
// 8min + 1ns needs all nine decimals. Hours do not roll over into days. The last two rows are the
// ends of the 64-bit range; the minimum has no positive counterpart in int64_t, so plain negation
// would overflow.
TEST(FormatDuration, MatchesGo) {
  using namespace std::chrono_literals;
  const struct {
    // Literals of the coarser units convert to nanoseconds exactly, so a row may use whichever
    // unit reads best.
    nanoseconds d;
    const char* want;
  } cases[] = {
      {0ns, "0s"},
      {1ns, "1ns"},
      {999ns, "999ns"},
      {1100ns, "1.1\xc2\xb5s"},
      {1500ns, "1.5\xc2\xb5s"},
      {1000ns, "1\xc2\xb5s"},
      {2200us, "2.2ms"},
      {850ms, "850ms"},
      {999999999ns, "999.999999ms"},
      {1s, "1s"},
      {1234ms, "1.234s"},
      {3300ms, "3.3s"},
      {5s, "5s"},
      {59s, "59s"},
      {1min, "1m0s"},
      {4min + 5s, "4m5s"},
      {4min + 5001ms, "4m5.001s"},
      {8min + 1ns, "8m0.000000001s"},
      {10min, "10m0s"},
      {30min, "30m0s"},
      {1h, "1h0m0s"},
      {1h + 2min + 3s, "1h2m3s"},
      {5h + 6min + 7001ms, "5h6m7.001s"},
      {100h, "100h0m0s"},
      {-1ns, "-1ns"},
      {-850ms, "-850ms"},
      {-(1h + 2min + 3s), "-1h2m3s"},
      {nanoseconds(std::numeric_limits<int64_t>::max()), "2562047h47m16.854775807s"},
      {nanoseconds(std::numeric_limits<int64_t>::min()), "-2562047h47m16.854775808s"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatDuration(c.d), c.want) << c.d.count() << "ns";
}

TEST(UTF8, DecodingRejectsInvalidFormsByteByByte) {
  // Each input: bytes, the code points Go's range loop yields (U+FFFD per bad byte), and Go's
  // strings.ToValidUTF8 result (one U+FFFD per run of bad bytes).
  const struct {
    // String objects instead of pointers let the last row carry a NUL, with its length of 3 given.
    std::string in;
    std::u16string utf16;
    std::string valid;
  } cases[] = {
      {"abc", u"abc", "abc"},
      {"h\xc3\xa9", u"h\u00e9", "h\xc3\xa9"},
      {"\xf0\x9f\x98\x80", u"\U0001F600", "\xf0\x9f\x98\x80"},
      {"\xef\xbf\xbd", u"\uFFFD", "\xef\xbf\xbd"},
      {"a\xff"
       "b",
       u"a\uFFFDb",
       "a\xef\xbf\xbd"
       "b"},
      {"\xc0\xaf", u"\uFFFD\uFFFD", "\xef\xbf\xbd"},                      // overlong '/'
      {"\xe0\x80\xaf", u"\uFFFD\uFFFD\uFFFD", "\xef\xbf\xbd"},            // overlong, 3 bytes
      {"\xf0\x80\x80\xaf", u"\uFFFD\uFFFD\uFFFD\uFFFD", "\xef\xbf\xbd"},  // overlong, 4 bytes
      {"\xed\xa0\x80x", u"\uFFFD\uFFFD\uFFFDx", "\xef\xbf\xbdx"},         // surrogate U+D800
      {"\xed\x9f\xbf", u"\uD7FF", "\xed\x9f\xbf"},                        // last before surrogates
      {"\xf4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD", "\xef\xbf\xbd"},  // above U+10FFFF
      {"\xe2\x82", u"\uFFFD\uFFFD", "\xef\xbf\xbd"},                      // cut short
      {"\xe2\x82\xac\xe2", u"\u20AC\uFFFD", "\xe2\x82\xac\xef\xbf\xbd"},
      {"\x80x\x80", u"\uFFFDx\uFFFD", "\xef\xbf\xbdx\xef\xbf\xbd"},
      {"a\xff"
       "b\xc0\xaf"
       "c\xff",
       u"a\uFFFDb\uFFFD\uFFFDc\uFFFD",
       "a\xef\xbf\xbd"
       "b\xef\xbf\xbd"
       "c\xef\xbf\xbd"},
      {"\xf5\xf8\xfe", u"\uFFFD\uFFFD\uFFFD", "\xef\xbf\xbd"},
      {std::string("a\0b", 3), std::u16string(u"a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ToUTF16(c.in), c.utf16) << Quote(c.in);
    EXPECT_EQ(ValidUTF8(c.in), c.valid) << Quote(c.in);
    // The input is valid exactly when the repair leaves it unchanged. The row with a real U+FFFD
    // shows that this character alone does not make a text invalid.
    EXPECT_EQ(IsValidUTF8(c.in), c.valid == c.in) << Quote(c.in);
    size_t runes = 0;
    // Derives the rune count from the UTF-16 column by skipping low surrogates: U+1F600 is D83D
    // DE00 and counts once. This holds because the column has no unpaired surrogates; bad bytes
    // appear there as U+FFFD, one each, so "\xe2\x82" counts two.
    for (char16_t u : c.utf16) runes += u < 0xDC00 || u > 0xDFFF;
    EXPECT_EQ(RuneCount(c.in), runes) << Quote(c.in);
  }
}

TEST(UTF8, DecodeRuneAndAppendRune) {
  // The euro sign fills bytes 0 to 2, so the next rune starts at offset 3.
  EXPECT_EQ(DecodeRune("\xe2\x82\xac!", 0).r, U'\u20AC');
  EXPECT_EQ(DecodeRune("\xe2\x82\xac!", 0).size, 3u);
  EXPECT_EQ(DecodeRune("\xe2\x82\xac!", 3).r, U'!');
  // Offset 2 is the end of "ab"; size 0 there is what tells a decoding loop to stop.
  EXPECT_EQ(DecodeRune("ab", 2).size, 0u);
  std::string out;
  // The last two values are casts because no character literal can name a surrogate or a value
  // above U+10FFFF. Each must come out as EF BF BD.
  for (char32_t r :
       {U'A', U'\u00e9', U'\u20AC', U'\U0001F600', char32_t(0xD800), char32_t(0x110000)})
    AppendRune(out, r);
  EXPECT_EQ(out, "A\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xef\xbf\xbd\xef\xbf\xbd");
  // Four runes: h, é, the bad byte and the emoji.
  EXPECT_EQ(RuneCount("h\xc3\xa9\xff\xf0\x9f\x98\x80"), 4u);
}

TEST(UTF16, RoundTripsAndReplacesLoneSurrogates) {
  // The literal breaks before the e of "Grüße", which would otherwise be read as part of the
  // escape \x9f.
  const std::string text =
      "Gr\xc3\xbc\xc3\x9f"
      "e \xe2\x80\xa6 \xf0\x9f\x98\x80 \xe6\x97\xa5";
  const std::u16string wide = ToUTF16(text);
  EXPECT_EQ(wide, u"Gr\u00fc\u00dfe \u2026 \U0001F600 \u65e5");
  // The eight characters before the emoji take one unit each, which puts it at 8 and 9. 0x1F600
  // less 0x10000 is 0xF600: its upper bits 0x3D give 0xD83D, its lower ten bits 0x200 give 0xDE00.
  EXPECT_EQ(wide[8], 0xD83D);  // the emoji as a surrogate pair
  EXPECT_EQ(wide[9], 0xDE00);
  EXPECT_EQ(FromUTF16(wide), text);

  const struct {
    std::u16string in;
    std::string want;
  } cases[] = {
      {{0xD800, u'a'},
       "\xef\xbf\xbd"
       "a"},
      {{u'a', 0xDC00}, "a\xef\xbf\xbd"},
      {{0xDC00, 0xD800}, "\xef\xbf\xbd\xef\xbf\xbd"},  // reversed pair
      {{0xD83D, 0xD83D, 0xDE00}, "\xef\xbf\xbd\xf0\x9f\x98\x80"},
      {{0xDBFF, 0xDFFF}, "\xf4\x8f\xbf\xbf"},
      {{0xFFFF}, "\xef\xbf\xbf"},
  };
  for (const auto& c : cases) EXPECT_EQ(FromUTF16(c.in), c.want) << Quote(c.want);
}

// Only the ends are trimmed: inner spaces stay, and so do invalid bytes, which are not white
// space. Some rows have spaces of two or three bytes at both ends, so trimming has to go by code
// point, not by byte.
TEST(Text, TrimSpaceLikeGo) {
  const struct {
    std::string in;
    std::string want;
  } cases[] = {
      {"", ""},
      {"   ", ""},
      {" \t\r\n\v\fx y\t\n", "x y"},
      {"\xc2\xa0\xe3\x80\x80word\xe2\x80\x83\xc2\x85",
       "word"},  // NBSP, ideographic space, em space, NEL
      {"\xe2\x80\xa8line\xe2\x80\xa9", "line"},
      {"\xe2\x80\x8bzw\xe2\x80\x8b",
       "\xe2\x80\x8bzw\xe2\x80\x8b"},  // zero width space is not white space
      {" \xff \xff ", "\xff \xff"},
      {"a", "a"},
      {" \xe6\x97\xa5 ", "\xe6\x97\xa5"},
  };
  // TrimSpace returns a view into c.in, which outlives the comparison.
  for (const auto& c : cases) EXPECT_EQ(TrimSpace(c.in), c.want) << Quote(c.in);
}

TEST(Text, ASCIICaseAndAffixes) {
  // The two bytes of Ä must pass through untouched, as only A to Z change.
  EXPECT_EQ(ToLowerASCII("MiXeD 123 \xc3\x84"), "mixed 123 \xc3\x84");
  EXPECT_EQ(ToUpperASCII("steam:half-life \xc3\xa4"), "STEAM:HALF-LIFE \xc3\xa4");
  EXPECT_TRUE(EqualFoldASCII("Content-Type", "content-TYPE"));
  EXPECT_FALSE(EqualFoldASCII("abc", "abd"));
  EXPECT_FALSE(EqualFoldASCII("abc", "abcd"));
  EXPECT_FALSE(EqualFoldASCII("\xc3\x84", "\xc3\xa4"));  // Ä and ä differ outside ASCII
  // They differ only in bit 0x20, just as the two cases of a letter do, so folding by that bit
  // alone would wrongly match them.
  EXPECT_FALSE(EqualFoldASCII("[", "{"));                // 0x5B and 0x7B are not letters
  EXPECT_TRUE(HasPrefix("refs/heads/main", "refs/heads/"));
  EXPECT_TRUE(HasPrefix("x", ""));
  EXPECT_FALSE(HasPrefix("ref", "refs/"));
  EXPECT_TRUE(HasSuffix("agent.log", ".log"));
  EXPECT_TRUE(HasSuffix("", ""));
  // A suffix longer than the text must give false, not a read before its start.
  EXPECT_FALSE(HasSuffix("og", ".log"));
}

}  // namespace
}  // namespace orvane::base
