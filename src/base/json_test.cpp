/*
 * Pins down the exact text and error messages that the JSON reader and writer give, so a change in
 * number form, escaping, key order or strictness shows up as a failed comparison. Expected output
 * is spelled out byte for byte, and several tests feed written text back through Parse to show
 * that nothing was lost. The raw readers are checked beside Parse because both must agree on which
 * documents are valid, while the raw ones return source bytes instead of decoded values. The tests
 * share no state, but within StrictGetters the order matters: later checks rely on values left in
 * the output variables by earlier reads.
 */
#include "base/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <limits>
#include <string>

#include <nlohmann/json.hpp>

namespace orvane::base::json {
namespace {

TEST(JSON, NumbersAsGoWritesThem) {
  // The values sit on both sides of each switch in form: 1e-6 is still written out as 0.000001
  // while 1e-7 takes an exponent, and 1e20 is written in full while 1e21 is not. The integer 0 and
  // the double 0.0 give the same text, but -0.0 keeps its sign.
  struct Case {
    Value v;
    const char* want;
  } cases[] = {
      {0, "0"},
      {0.0, "0"},
      {-0.0, "-0"},
      {12.0, "12"},
      {0.1, "0.1"},
      {-0.5, "-0.5"},
      {1.0 / 3.0, "0.3333333333333333"},
      {123.45, "123.45"},
      {1e14, "100000000000000"},
      {1e20, "100000000000000000000"},
      {123456789012345678901.0, "123456789012345680000"},
      {1e21, "1e+21"},
      {1.5e300, "1.5e+300"},
      {1e-6, "0.000001"},
      {1e-7, "1e-7"},
      {-2.5e-9, "-2.5e-9"},
      {1e-10, "1e-10"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {std::numeric_limits<uint64_t>::max(), "18446744073709551615"},
      {std::numeric_limits<int64_t>::min(), "-9223372036854775808"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Dump(c.v), c.want) << c.want;
    // Integers skip the read-back, and so do NaN and infinity: they are written as null, which
    // holds no double to compare. The comparison treats -0.0 and 0.0 as equal, so the sign of zero
    // is checked by the text alone.
    if (c.v.is_number_float() && std::string(c.want) != "null") {
      // What is written reads back to the very same double.
      auto back = Parse(c.want);
      ASSERT_TRUE(back.ok()) << c.want;
      EXPECT_EQ(back->get<double>(), c.v.get<double>()) << c.want;
    }
  }
}

TEST(JSON, EveryDoubleReadsBack) {
  // A fixed seed gives the same sequence on each run, so a failing value can be reproduced.
  std::mt19937_64 rng(42);
  for (int n = 0; n < 20000; ++n) {
    uint64_t bits = rng();
    double d;
    // Copying the bits reaches any double, including subnormals, NaN and infinities, without
    // breaking the aliasing rules.
    std::memcpy(&d, &bits, sizeof d);
    // Random bit patterns seldom land between 1e-6 and 1e21, which spans only about 90 of the 2048
    // exponent values. Odd rounds therefore take a 53-bit integer, which a double holds exactly,
    // and scale it by 2^-69 to 2^69, giving many whole and fractional values in the plain range.
    if (n % 2) d = std::ldexp(static_cast<double>(bits >> 11), static_cast<int>(n % 140) - 70);
    if (!std::isfinite(d)) continue;
    std::string s = FormatNumber(d);
    auto back = Parse(s);
    ASSERT_TRUE(back.ok()) << s;
    ASSERT_EQ(back->get<double>(), d) << s;
    double a = std::fabs(d);
    // Zero is below 1e-6 but is written as 0, so it has to be left out of the exponent rule.
    bool exp = a != 0 && (a < 1e-6 || a >= 1e21);
    ASSERT_EQ(s.find('e') != std::string::npos, exp) << s;
    // A whole value in plain form must have no decimal point. In exponent form a point is allowed,
    // as in 1.5e+300.
    if (!exp && d == std::trunc(d)) {
      ASSERT_EQ(s.find('.'), std::string::npos) << s;
    }
  }
}

TEST(JSON, StringsEscapedAsGoWritesThem) {
  // The input is a std::string so that a case can hold a NUL byte, given with an explicit length
  // of 4. The literal with \xFF is split before the b because a hex escape would otherwise take b
  // as one more digit. Byte 0x7F is expected unescaped, unlike the control characters below 0x20.
  struct Case {
    std::string in;
    const char* want;
  } cases[] = {
      {"plain <&> text", R"("plain <&> text")"},
      {"q\"b\\s/", R"("q\"b\\s/")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\x00\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\x7f\""},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
       "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\""},
      {"\xE2\x80\xA8|\xE2\x80\xA9", R"("\u2028|\u2029")"},
      // Each byte that starts no valid sequence is one replacement.
      {"a\xFF"
       "b",
       R"("a\ufffdb")"},
      {"\xE2\x82", R"("\ufffd\ufffd")"},                      // truncated
      {"\xC0\xAF", R"("\ufffd\ufffd")"},                      // overlong
      {"\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},            // surrogate
      {"\xF4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // above U+10FFFF
      {"\xEF\xBF\xBD", "\"\xEF\xBF\xBD\""},                   // a real U+FFFD stays as it is
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Dump(Value(c.in)), c.want) << c.want;
  }
  // Keys follow the same rules, and invalid text never makes Dump throw.
  Value o = Value::object();
  o["k\xFF\n"] = "v";
  EXPECT_EQ(Dump(o), R"({"k\ufffd\n":"v"})");
}

TEST(JSON, ObjectsKeepInsertionOrder) {
  // The keys are added out of alphabetical order, so a container that sorts them would put alpha
  // before zeta and fail.
  Value v = Value::object();
  v["zeta"] = 1;
  v["alpha"] = Value::object();
  v["alpha"]["y"] = true;
  v["alpha"]["b"] = nullptr;
  v["list"] = Value::array({1, "two", 3.5, Value::array(), Value::object()});
  v["mid"] = false;
  EXPECT_EQ(Dump(v),
            R"({"zeta":1,"alpha":{"y":true,"b":null},"list":[1,"two",3.5,[],{}],"mid":false})");
  EXPECT_EQ(Dump(Value::object()), "{}");
  EXPECT_EQ(Dump(Value::array()), "[]");
}

TEST(JSON, DumpIndentLikeMarshalIndent) {
  Value v = Value::object();
  v["device_code"] = "abc";
  v["paired"] = true;
  // A braced list holding one pair that starts with a string becomes an object, here {"name":"a"}.
  // Value::array keeps the outer list from being read that way.
  v["apps"] = Value::array({Value{{"name", "a"}}, Value::object()});
  v["empty"] = Value::array();
  v["n"] = 12.0;
  EXPECT_EQ(DumpIndent(v, 2),
            "{\n"
            "  \"device_code\": \"abc\",\n"
            "  \"paired\": true,\n"
            "  \"apps\": [\n"
            "    {\n"
            "      \"name\": \"a\"\n"
            "    },\n"
            "    {}\n"
            "  ],\n"
            "  \"empty\": [],\n"
            "  \"n\": 12\n"
            "}");
  EXPECT_EQ(DumpIndent(Value::object(), 2), "{}");
  // An indent of 0 still breaks lines and only drops the leading spaces, so it differs from the
  // compact form of Dump.
  EXPECT_EQ(DumpIndent(Value::array({1, 2}), 0), "[\n1,\n2\n]");
  EXPECT_EQ(DumpIndent(Value("x"), 4), "\"x\"");
}

TEST(JSON, ParseReadsAndRoundTrips) {
  const char* text =
      R"({"b":[1,-2,18446744073709551615,0.25,"\u00e9\ud83d\ude00"],"a":{"z":null}})";
  auto v = Parse(text);
  ASSERT_TRUE(v.ok()) << v.error().Message();
  EXPECT_EQ(Dump(*v), R"({"b":[1,-2,18446744073709551615,0.25,"é😀"],"a":{"z":null}})");
  // The value is 2^64-1, above the int64 range. It must be stored as unsigned, since a double
  // would round it to 2^64.
  EXPECT_TRUE((*v)["b"][2].is_number_unsigned());

  // Invalid UTF-8 inside a string reads as U+FFFD rather than failing.
  auto bad = Parse("[\"a\xFF\"]");
  ASSERT_TRUE(bad.ok()) << bad.error().Message();
  EXPECT_EQ((*bad)[0].get<std::string>(), "a\xEF\xBF\xBD");
  // ... but outside a string it is still a syntax error.
  EXPECT_FALSE(Parse("[1,\xFF]").ok());
}

TEST(JSON, ParseReadsUnpairedSurrogateEscapesAsReplacement) {
  const std::string fffd = "\xEF\xBF\xBD";
  struct Case {
    std::string text, want;
  } cases[] = {
      {R"(["\ud800"])", fffd},
      {R"(["\uDBFF"])", fffd},
      {R"(["\udc00"])", fffd},  // a low half alone
      {R"(["a\ud800b"])", "a" + fffd + "b"},
      {R"(["\ud800\u0041"])", fffd + "A"},
      {R"(["\udc00\ud800"])", fffd + fffd},  // halves in the wrong order
      {R"(["\ud800\ud83d\ude00"])", fffd + "\xF0\x9F\x98\x80"},
      {R"(["\ud83d\ude00"])", "\xF0\x9F\x98\x80"},
      {R"(["\ud800\\ude00"])", fffd + "\\ude00"},  // an escaped backslash is no escape
      {R"(["\\ud800"])", "\\ud800"},
      {R"(["x\"\ud800"])", "x\"" + fffd},
      {"[\"\\ud800\xFF\"]", fffd + fffd},  // with invalid UTF-8 beside it
  };
  for (const auto& c : cases) {
    auto v = Parse(c.text);
    ASSERT_TRUE(v.ok()) << c.text << ": " << v.error().Message();
    EXPECT_EQ((*v)[0].get<std::string>(), c.want) << c.text;
  }
  // Keys too, and the raw readers keep the escape as it was sent.
  auto o = Parse(R"({"k\ud800":1})");
  ASSERT_TRUE(o.ok()) << o.error().Message();
  EXPECT_EQ(o->begin().key(), "k" + fffd);
  auto raw = RawMembers(R"({"a":"\ud800","b\udfff":[1]})");
  ASSERT_TRUE(raw.ok()) << raw.error().Message();
  ASSERT_EQ(raw->size(), 2u);
  EXPECT_EQ((*raw)[0].second, R"("\ud800")");
  EXPECT_EQ((*raw)[1].first, "b" + fffd);
  auto elems = RawElements(R"(["\ud800",2])");
  ASSERT_TRUE(elems.ok()) << elems.error().Message();
  EXPECT_EQ((*elems)[0], R"("\ud800")");
  // Still refused: a broken escape, and an escape outside a string.
  for (const char* bad : {R"(["\ud80"])", R"(["\ud80g"])", R"([\ud800])", R"(["\ud800)"}) {
    EXPECT_FALSE(Parse(bad).ok()) << bad;
  }
}

TEST(JSON, ParseObjectsWithManyOrRepeatedKeys) {
  // Duplicates keep their first place and take the last value.
  auto dup = Parse(R"({"a":1,"b":2,"a":{"x":3},"c":4,"b":null})");
  ASSERT_TRUE(dup.ok());
  EXPECT_EQ(Dump(*dup), R"({"a":{"x":3},"b":null,"c":4})");

  // A large object parses in linear time (a quadratic key lookup would take minutes here).
  std::string big = "{";
  for (int i = 0; i < 100000; ++i) {
    big += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
  }
  big += "}";
  auto v = Parse(big);
  ASSERT_TRUE(v.ok());
  ASSERT_EQ(v->size(), 100000u);
  EXPECT_EQ(v->begin().key(), "k0");
  EXPECT_EQ((*v)["k99999"], 99999);
  // The input was built without white space and with its keys in order, so writing it again must
  // give the identical text.
  EXPECT_EQ(Dump(*v), big);
}

TEST(JSON, ParseRefusesHostileInputWithoutThrowing) {
  const std::string deep(100000, '[');
  // These two pin the depth limit from both sides: 512 levels are accepted and 513 refused. Both
  // are balanced, so depth is the only reason for the refusal.
  const std::string nested512 = std::string(512, '[') + std::string(512, ']');
  const std::string nested513 = std::string(513, '[') + std::string(513, ']');
  // Objects count towards the depth as arrays do. This is a complete document of 600 nested
  // objects, refused for its depth alone.
  const std::string deepObjects = [] {
    std::string s;
    for (int i = 0; i < 600; ++i) s += "{\"a\":";
    s += "1";
    for (int i = 0; i < 600; ++i) s += "}";
    return s;
  }();
  for (std::string_view bad :
       {std::string_view(""), std::string_view("   "), std::string_view("{"),
        std::string_view("{\"a\":"), std::string_view("{\"a\":1,}"), std::string_view("[1 2]"),
        std::string_view("\"unterminated"), std::string_view("nul"), std::string_view("01"),
        std::string_view("1.e5"), std::string_view("{} {}"), std::string_view("{'a':1}"),
        std::string_view("\"\\x\""), std::string_view("\"\x01\""), std::string_view(deep),
        std::string_view(nested513), std::string_view(deepObjects)}) {
    auto r = Parse(bad);
    EXPECT_FALSE(r.ok()) << bad.substr(0, 20);
    if (!r.ok()) {
      // Searching backwards from position 0 can match only at the start, so this tests for a
      // prefix.
      EXPECT_EQ(r.error().Message().rfind("invalid json: ", 0), 0u) << r.error().Message();
    }
  }
  auto r = Parse("{\"a\":");
  ASSERT_FALSE(r.ok());
  // The text has five characters, so the error is placed at column 6, just past the end, where a
  // value was expected.
  EXPECT_NE(r.error().Message().find("line 1, column 6"), std::string::npos) << r.error().Message();
  EXPECT_TRUE(Parse(nested512).ok());
  // Brackets inside strings are not nesting.
  EXPECT_TRUE(Parse("[\"" + deep + "\"]").ok());
}

TEST(JSON, StrictGetters) {
  auto parsed = Parse(R"({"s":"text","b":true,"i":-7,"u":18446744073709551615,"f":10.5,
      "whole":10.0,"exp":1e1,"neg":-1,"big":2147483648,"huge":1e30,"n":null,"arr":[]})");
  ASSERT_TRUE(parsed.ok());
  const Value& o = *parsed;

  std::string s = "keep";
  bool b = false;
  int64_t i64 = 99;
  int i = 99;
  uint64_t u = 99;
  double d = 99;
  // An Error is true when something went wrong, so EXPECT_FALSE around a getter means that the
  // read succeeded.
  EXPECT_FALSE(GetString(o, "s", s));
  EXPECT_EQ(s, "text");
  EXPECT_FALSE(GetBool(o, "b", b));
  EXPECT_TRUE(b);
  EXPECT_FALSE(GetInt(o, "i", i64));
  EXPECT_EQ(i64, -7);
  // The type of the output variable picks the overload, so the same key is read once as int64_t
  // and once as int, each with its own range.
  EXPECT_FALSE(GetInt(o, "i", i));
  EXPECT_EQ(i, -7);
  EXPECT_FALSE(GetUint(o, "u", u));
  EXPECT_EQ(u, std::numeric_limits<uint64_t>::max());
  EXPECT_FALSE(GetNumber(o, "f", d));
  EXPECT_EQ(d, 10.5);
  EXPECT_FALSE(GetNumber(o, "i", d));
  EXPECT_EQ(d, -7);

  // Missing and null leave the output alone and succeed.
  s = "keep";
  i64 = 5;
  EXPECT_FALSE(GetString(o, "missing", s));
  EXPECT_FALSE(GetString(o, "n", s));
  EXPECT_FALSE(GetInt(o, "n", i64));
  EXPECT_EQ(s, "keep");
  EXPECT_EQ(i64, 5);
  std::optional<int64_t> oi;
  std::optional<uint64_t> ou;
  std::optional<double> od;
  std::optional<std::string> os;
  EXPECT_FALSE(GetInt(o, "n", oi));
  EXPECT_FALSE(GetUint(o, "missing", ou));
  EXPECT_FALSE(GetNumber(o, "n", od));
  EXPECT_FALSE(GetString(o, "missing", os));
  EXPECT_FALSE(oi || ou || od || os);
  // Present zero-like values are present.
  auto zero = Parse(R"({"z":0,"e":""})");
  ASSERT_TRUE(zero.ok());
  // Zero and the empty string must fill the optional, or a caller could not tell them from a
  // missing key.
  EXPECT_FALSE(GetInt(*zero, "z", oi));
  EXPECT_FALSE(GetString(*zero, "e", os));
  ASSERT_TRUE(oi && os);
  EXPECT_EQ(*oi, 0);
  EXPECT_EQ(*os, "");

  // Errors name the key and leave the output alone.
  struct Bad {
    // The getters run while this array is being built, so all the failing reads are over before
    // the first message is compared. Messages show the parsed number and not its source text: both
    // 10.0 and 1e1 are reported as 10. The value 2147483648 is one above the largest int.
    Error err;
    const char* text;
  } bad[] = {
      {GetString(o, "i", s), R"(key "i": want a string, got number)"},
      {GetBool(o, "s", b), R"(key "s": want a boolean, got string)"},
      {GetInt(o, "s", i64), R"(key "s": want an integer, got string)"},
      {GetInt(o, "f", i64), R"(key "f": 10.5 is not an integer)"},
      {GetInt(o, "whole", i64), R"(key "whole": 10 is not an integer)"},
      {GetInt(o, "exp", i64), R"(key "exp": 10 is not an integer)"},
      {GetInt(o, "u", i64), R"(key "u": 18446744073709551615 out of range)"},
      {GetInt(o, "big", i), R"(key "big": 2147483648 out of range)"},
      {GetInt(o, "huge", oi), R"(key "huge": 1e+30 is not an integer)"},
      {GetUint(o, "neg", u), R"(key "neg": -1 out of range)"},
      {GetUint(o, "f", ou), R"(key "f": 10.5 is not an integer)"},
      {GetNumber(o, "arr", d), R"(key "arr": want a number, got array)"},
      {GetNumber(o, "b", od), R"(key "b": want a number, got boolean)"},
      {GetString(o, "arr", os), R"(key "arr": want a string, got array)"},
      {GetString(Value::array(), "s", s), R"(key "s": want an object to read it from, got array)"},
  };
  for (const auto& c : bad) {
    ASSERT_TRUE(c.err) << c.text;
    EXPECT_EQ(c.err.Message(), c.text);
  }
  EXPECT_EQ(s, "keep");
  EXPECT_EQ(i64, 5);
  // Still -7 from the successful read of "i" further up; the failed read of "big" must not have
  // stored a wrapped value.
  EXPECT_EQ(i, -7);
  EXPECT_EQ(u, std::numeric_limits<uint64_t>::max());
  // The optional was set to 0 by the read of "z", so the failed read of "huge" must leave that 0
  // in place.
  EXPECT_FALSE(oi && *oi != 0);
  EXPECT_FALSE(ou);

  // Extremes of the ranges are accepted.
  auto ext = Parse(R"({"min":-9223372036854775808,"max":9223372036854775807,"imin":-2147483648})");
  ASSERT_TRUE(ext.ok());
  EXPECT_FALSE(GetInt(*ext, "min", i64));
  EXPECT_EQ(i64, std::numeric_limits<int64_t>::min());
  EXPECT_FALSE(GetInt(*ext, "max", i64));
  EXPECT_EQ(i64, std::numeric_limits<int64_t>::max());
  EXPECT_FALSE(GetInt(*ext, "imin", i));
  EXPECT_EQ(i, std::numeric_limits<int>::min());
}

TEST(JSON, RawMembersKeepExactBytes) {
  const char* text =
      " {\"level\": 40 , \"args\":{ \"a\" : [1, 2.50 ,\"x }\"] },\n"
      "\"s\":\"tab\\t\\\"q\\\" ]\",\"n\":null,\"e\\u0301\":-1.0E+2,\"level\":true}\n";
  // White space is trimmed around a value but kept inside it, and the brace in "x }" must not end
  // the object. Number text such as 2.50 and -1.0E+2 survives, where parsing and writing again
  // would change it. Both entries for level are returned, although Parse would merge them.
  auto m = RawMembers(text);
  ASSERT_TRUE(m.ok()) << m.error().Message();
  std::vector<std::pair<std::string, std::string>> want = {
      {"level", "40"},
      {"args", "{ \"a\" : [1, 2.50 ,\"x }\"] }"},
      {"s", "\"tab\\t\\\"q\\\" ]\""},
      {"n", "null"},
      {"e\xCC\x81", "-1.0E+2"},
      {"level", "true"},
  };
  EXPECT_EQ(*m, want);

  auto empty = RawMembers(" { } ");
  // An empty object is a success with no members, distinct from the error given for text that is
  // not an object.
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());

  // Only commas at the top level separate elements, so the one inside "a,b" and the brackets of
  // nested arrays must not split anything.
  auto e = RawElements("[ {\"k\": [ ] } ,\"a,b\" ,3e5,[[]],false ]");
  ASSERT_TRUE(e.ok()) << e.error().Message();
  EXPECT_EQ(*e, (std::vector<std::string>{"{\"k\": [ ] }", "\"a,b\"", "3e5", "[[]]", "false"}));
  auto none = RawElements("[]");
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());

  // Invalid UTF-8 passes through raw values untouched.
  auto raw = RawMembers("{\"m\":\"a\xFF\"}");
  ASSERT_TRUE(raw.ok());
  // Parse would turn the byte 0xFF into U+FFFD; the raw value has to keep it.
  EXPECT_EQ((*raw)[0].second, "\"a\xFF\"");
}

// Parse passes over a leading byte-order mark (Notepad writes one), so the raw views must too:
// they used to start inside the mark and read nothing, or garbage, from an object Parse took.
TEST(JSON, RawAccessReadsAfterAByteOrderMark) {
  auto m = RawMembers("\xEF\xBB\xBF {\"a\": [1] ,\"b\":\"x\"}");
  ASSERT_TRUE(m.ok()) << m.error().Message();
  EXPECT_EQ(*m, (std::vector<std::pair<std::string, std::string>>{{"a", "[1]"}, {"b", "\"x\""}}));
  auto e = RawElements("\xEF\xBB\xBF[ {}, 2 ]");
  ASSERT_TRUE(e.ok()) << e.error().Message();
  EXPECT_EQ(*e, (std::vector<std::string>{"{}", "2"}));
  // Only one mark, and only at the very start, as Parse has it.
  for (std::string_view bad : {"\xEF\xBB\xBF\xEF\xBB\xBF{}", " \xEF\xBB\xBF{}", "\xEF\xBB{}"}) {
    // The three texts hold a doubled mark, a mark after a blank and a mark cut short after two
    // bytes. Both readers must refuse them, so that they accept the same documents.
    EXPECT_FALSE(Parse(bad).ok());
    EXPECT_FALSE(RawMembers(bad).ok());
  }
}

TEST(JSON, RawAccessRefusesInvalidText) {
  // The brackets balance, so only the depth limit, which the raw readers share with Parse, can
  // refuse this text.
  const std::string deep = std::string(600, '[') + std::string(600, ']');
  for (std::string_view bad :
       {"", "[]", "{\"a\":1", "{\"a\" 1}", "{\"a\":1}x", "{a:1}", "null", "\"{}\""}) {
    // Some of these are valid JSON of the wrong kind, such as [], null and a string whose content
    // is {}. They must fail here even though Parse accepts them.
    EXPECT_FALSE(RawMembers(bad).ok()) << bad;
  }
  for (std::string_view bad :
       {std::string_view(""), std::string_view("{}"), std::string_view("[1,]"),
        std::string_view("[1"), std::string_view(deep)}) {
    EXPECT_FALSE(RawElements(bad).ok()) << bad.substr(0, 10);
  }
}

}  // namespace
}  // namespace orvane::base::json
