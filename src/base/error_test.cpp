/*
 * Checks that error chains keep their parts while their texts are joined, and that a Result gives
 * up either its value or its error. The chains are built from the inside out and then questioned
 * from the outermost link, so a passing test shows that the walk reaches the inner ones. The death
 * tests need a process that ends, and match what it prints.
 */
#include "base/error.h"

#include <gtest/gtest.h>

#include <string>

#include "base/result.h"

namespace orvane::base {
namespace {

struct Payload {
  int code;
};

TEST(Error, EmptyIsSuccessAndWrapJoinsTexts) {
  Error ok;
  EXPECT_TRUE(ok.ok());
  EXPECT_FALSE(ok);
  Error inner("access denied", ErrorKind::OS, 5);
  Error mid = Wrap("open x", inner);
  Error outer = Wrap("reading x", mid);
  EXPECT_EQ(outer.Message(), "reading x: open x: access denied");
  EXPECT_TRUE(outer.Is(ErrorKind::OS));
  EXPECT_FALSE(outer.Is(ErrorKind::NotFound));
  EXPECT_TRUE(outer.Is(inner));
  // A wrapping link has code 0 of its own; 5 sits two causes down, from outer through mid to
  // inner.
  EXPECT_EQ(outer.Cause().Cause().Code(), 5);
  EXPECT_FALSE(Error("other").Is(inner));
}

TEST(Error, SentinelsAndPayloads) {
  static const Error kErrGone = Error::Sentinel("gone");
  Error e = Wrap("step", Wrap("deeper", kErrGone));
  EXPECT_TRUE(e.Is(kErrGone));
  EXPECT_FALSE(Error("gone").Is(kErrGone));  // same text, other error
  // The payload lies in the inner link, so As has to pass the wrapping link, whose payload is
  // empty.
  Error p = Wrap("call", Error::WithPayload("refused", ErrorKind::HTTP, Payload{401}));
  ASSERT_NE(p.As<Payload>(), nullptr);
  EXPECT_EQ(p.As<Payload>()->code, 401);
  EXPECT_EQ(e.As<Payload>(), nullptr);
  EXPECT_TRUE(Wrap("x", Cancelled()).Is(ErrorKind::Cancelled));
}

TEST(Error, OSErrorsCarryCodeAndSystemText) {
  Error e = OSError("open missing", IsNotFoundCode(2) ? 2 : 2);
  EXPECT_NE(e.Message().find("open missing: "), std::string::npos);
  EXPECT_GT(e.Message().size(), std::string("open missing: ").size());
  // The text "open missing" belongs to the wrapping link and the code to the one it wraps, hence
  // the step through Cause.
  EXPECT_EQ(e.Cause().Code(), 2);
  EXPECT_TRUE(e.Is(ErrorKind::NotFound));  // code 2 is "not found" on both systems
}

TEST(Result, HoldsValueOrError) {
  Result<int> a = 7;
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(*a, 7);
  Result<int> b = Error("bad");
  ASSERT_FALSE(b.ok());
  EXPECT_EQ(b.error().Message(), "bad");
  EXPECT_EQ(b.value_or(3), 3);
}

// Every build, the Wine suite's optimised one too, stops at a failed Result's value instead of
// reading whatever lies there.
TEST(ResultDeathTest, ReachingForAMissingValueAbortsWithTheError) {
  // In this style the child process runs the test binary anew instead of going on from a fork,
  // which matters when threads exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Point {
    int x = 0;
  };
  const Result<Point> failed = Error("open state.json: access denied");
  Result<std::string> text = Error("read head: larger than 64 bytes");
  EXPECT_DEATH((void)failed.value(), "value of a failed Result: open state.json: access denied");
  EXPECT_DEATH((void)(*failed).x, "open state.json: access denied");
  EXPECT_DEATH((void)failed->x, "open state.json: access denied");
  EXPECT_DEATH((void)text->size(), "read head: larger than 64 bytes");
  // The move happens only in the child process; the parent's text keeps its error.
  EXPECT_DEATH((void)std::move(text).value(), "read head: larger than 64 bytes");
}

}  // namespace
}  // namespace orvane::base
