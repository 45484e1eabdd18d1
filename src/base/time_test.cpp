/*
 * Checks the conversions between clock instants, civil fields and RFC 3339 text without setting a
 * time zone. Fixed tables pin the text and the accepted and refused input, a day-by-day walk
 * checks the calendar against a separate count, and round trips tie formatting and parsing
 * together. At builds the instants and UnixNanos turns them back into plain integers for
 * comparison. The tests that use local time compare results with each other, not with fixed
 * strings, because the zone is whatever the machine has.
 */
#include "base/time.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <string>

namespace orvane::base {
namespace {

using std::chrono::nanoseconds;
using std::chrono::seconds;

// Negative nanos step back from sec: At(-1, -500000000) is 1.5 s before the epoch. The cast cuts
// off what a clock with coarser ticks cannot hold.
SysTime At(int64_t sec, int64_t nanos = 0) {
  return SysTime(std::chrono::duration_cast<SysTime::duration>(seconds(sec) + nanoseconds(nanos)));
}

int64_t UnixNanos(SysTime t) {
  return std::chrono::duration_cast<nanoseconds>(t.time_since_epoch()).count();
}

TEST(Time, FormatUnixUTC) {
  // The bounds are the first second of year 0 and the last of year 9999, and one second past
  // either gives an empty string. The int64 extremes must do the same without overflowing on the
  // way.
  const struct {
    int64_t sec;
    const char* want;
  } cases[] = {
      {0, "1970-01-01T00:00:00Z"},
      {1234567890, "2009-02-13T23:31:30Z"},
      {-1, "1969-12-31T23:59:59Z"},
      {951782400, "2000-02-29T00:00:00Z"},  // leap day of a year divisible by 400
      {951868800, "2000-03-01T00:00:00Z"},
      {4107456000, "2100-02-28T00:00:00Z"},
      {4107542400, "2100-03-01T00:00:00Z"},  // 2100 is no leap year
      {-62167219200, "0000-01-01T00:00:00Z"},
      {253402300799, "9999-12-31T23:59:59Z"},
      {-62167219201, ""},
      {253402300800, ""},
      {std::numeric_limits<int64_t>::min(), ""},
      {std::numeric_limits<int64_t>::max(), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatUnixUTC(c.sec), c.want) << c.sec;
}

TEST(Time, FormatRFC3339UTCRoundsDownToWholeSeconds) {
  EXPECT_EQ(FormatRFC3339UTC(At(1234567890, 999999999)), "2009-02-13T23:31:30Z");
  EXPECT_EQ(FormatRFC3339UTC(At(0, -1)), "1969-12-31T23:59:59Z");
  // -1.5 s has to go down to -2, which is 23:59:58; cutting toward zero would give -1 and
  // 23:59:59.
  EXPECT_EQ(FormatRFC3339UTC(At(-1, -500000000)), "1969-12-31T23:59:58Z");
}

TEST(Time, FormatCivilFractionAndOffset) {
  // Offsets are in seconds east: 45900 is 12 h 45 min, and -12600 is 3 h 30 min west. Zeros inside
  // a fraction stay and only trailing ones go, so 120000 ns becomes .00012.
  const struct {
    int64_t nanos;
    int offset;
    const char* want;
  } cases[] = {
      {0, 0, "2024-03-05T07:08:09Z"},
      {500000000, 0, "2024-03-05T07:08:09.5Z"},
      {123456789, 0, "2024-03-05T07:08:09.123456789Z"},
      {120000, 0, "2024-03-05T07:08:09.00012Z"},
      {1, 0, "2024-03-05T07:08:09.000000001Z"},
      {0, 19800, "2024-03-05T07:08:09+05:30"},
      {0, -18000, "2024-03-05T07:08:09-05:00"},
      {0, -12600, "2024-03-05T07:08:09-03:30"},
      {250000000, 45900, "2024-03-05T07:08:09.25+12:45"},
      {0, -30, "2024-03-05T07:08:09+00:00"},  // an offset under a minute is not UTC
  };
  for (const auto& c : cases) {
    // The offset is printed but not applied to the fields, so the clock reads 07:08:09 in each
    // row.
    CivilTime t{2024, 3, 5, 7, 8, 9, c.nanos, c.offset};
    EXPECT_EQ(FormatRFC3339(t), c.want);
  }
  // Years below 1000 are padded to four digits, as the format requires.
  EXPECT_EQ(FormatRFC3339(CivilTime{5, 1, 2, 3, 4, 5, 0, 0}), "0005-01-02T03:04:05Z");
}

TEST(Time, UTCCivilWalksTheCalendar) {
  // Day by day from 1900 to 2100 the civil date must advance by exactly one calendar day.
  auto daysIn = [](int y, int m) {
    static const int d[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The walk meets both century cases: 1900 divides by 100 but not by 400 and has no leap day,
    // while 2000 divides by 400 and has one.
    bool leap = y % 4 == 0 && (y % 100 != 0 || y % 400 == 0);
    return m == 2 && leap ? 29 : d[m - 1];
  };
  int y = 1900, m = 1, d = 1;
  // Midnights from 1900-01-01 up to, but not including, 2100-01-01, in UTC days of 86400 s.
  for (int64_t sec = -2208988800; sec < 4102444800; sec += 86400) {
    CivilTime c = UTCCivil(At(sec + 3723, 42));  // 01:02:03 plus 42 ns
    ASSERT_EQ(c.year, y) << sec;
    ASSERT_EQ(c.month, m) << sec;
    ASSERT_EQ(c.day, d) << sec;
    ASSERT_EQ(c.hour * 3600 + c.minute * 60 + c.second, 3723);
    ASSERT_EQ(c.nanos, 42);
    ASSERT_EQ(c.offsetSeconds, 0);
    // The expected date is advanced on its own and not taken from UTCCivil, so a wrong result
    // cannot carry over into the next day's expectation.
    if (++d > daysIn(y, m)) {
      d = 1;
      if (++m > 12) m = 1, y++;
    }
  }
  // The last step turns 2099-12-31 into 2100, which shows that the loop covered the full span.
  EXPECT_EQ(y, 2100);
  CivilTime before = UTCCivil(At(-1, 999999999));  // 1 ns before the epoch
  EXPECT_EQ(FormatRFC3339(before), "1969-12-31T23:59:59.999999999Z");
}

TEST(Time, ParseAcceptsBothForms) {
  // sec and nanos are the UTC instant, so an offset is subtracted from the written time:
  // 23:59:59-23:59 lies 86340 s after 951868799, and midnight at +14:00 lies 50400 s before
  // midnight UTC. A fraction counts forward even before the epoch: 23:59:59.75 is second -1 plus
  // 750000000 ns, a quarter second before zero.
  const struct {
    const char* text;
    int64_t sec;
    int64_t nanos;
  } cases[] = {
      {"1970-01-01T00:00:00Z", 0, 0},
      {"2009-02-13T23:31:30Z", 1234567890, 0},
      {"2009-02-14T05:01:30+05:30", 1234567890, 0},
      {"2009-02-13T18:31:30.5-05:00", 1234567890, 500000000},
      {"2009-02-13T23:31:30.000000001Z", 1234567890, 1},
      {"2009-02-13T23:31:30.123456789+00:00", 1234567890, 123456789},
      {"2009-02-13T23:31:30.1234567891Z", 1234567890, 123456789},  // past nine digits dropped
      {"2009-02-13T23:31:30,25Z", 1234567890, 250000000},          // Go takes a comma too
      {"1969-12-31T23:59:59.75Z", -1, 750000000},
      {"2000-02-29T23:59:59-23:59", 951868799 + 86340, 0},
      {"2024-01-01T00:00:00+14:00", 1704016800, 0},
  };
  for (const auto& c : cases) {
    auto r = ParseRFC3339(c.text);
    ASSERT_TRUE(r.ok()) << c.text << ": " << r.error().Message();
    EXPECT_EQ(UnixNanos(*r), c.sec * 1000000000 + c.nanos) << c.text;
  }
}

TEST(Time, ParseRejects) {
  // The rows with a space at either end, and the one ending in ZZ, contain a complete valid time,
  // so the parser has to match the whole text and not just a part of it.
  const char* cases[] = {
      "",
      "2009-02-13t23:31:30Z",  // lower-case t
      "2009-02-13T23:31:30z",  // lower-case z
      "2009-02-13 23:31:30Z",
      "2009-02-13T23:31:30",  // no zone
      "2009-02-13T23:31Z",
      "2009-2-13T23:31:30Z",
      "2009-02-13T23:31:30.Z",  // fraction without digits
      "2009-02-13T23:31:30+0530",
      "2009-02-13T23:31:30+05",
      "2009-02-13T23:31:30+05:30:00",
      "2009-02-13T23:31:30+24:00",
      "2009-02-13T23:31:30+05:60",
      "2009-02-13T23:31:30ZZ",
      " 2009-02-13T23:31:30Z",
      "2009-02-13T23:31:30Z ",
      "2009-13-13T23:31:30Z",
      "2009-00-13T23:31:30Z",
      "2009-02-29T23:31:30Z",  // 2009 is no leap year
      "2009-04-31T00:00:00Z",
      "2009-02-00T00:00:00Z",
      "2009-02-13T24:00:00Z",
      "2009-02-13T23:60:00Z",
      "2009-02-13T23:59:60Z",  // no leap seconds
      "+2009-02-13T23:31:30Z",
      "2009-02-13T23:31:30.1e3Z",
      "2300-01-01T00:00:00Z",  // beyond the clock's range
      "0000-01-01T00:00:00Z",
  };
  for (const char* text : cases) {
    auto r = ParseRFC3339(text);
    EXPECT_FALSE(r.ok()) << text;
  }
  auto r = ParseRFC3339("2009-02-13t23:31:30Z");
  ASSERT_FALSE(r.ok());
  // rfind with position 0 can match only at the start, so this tests a prefix: the input must be
  // quoted in the message, while the reason after it stays open.
  EXPECT_EQ(r.error().Message().rfind("parsing time \"2009-02-13t23:31:30Z\": ", 0), 0u)
      << r.error().Message();
}

TEST(Time, RoundTrips) {
  const SysTime times[] = {
      At(0),           At(1234567890, 123456789), At(-1, 1),          At(1700000000, 500000000),
      At(1710053999),  At(1710054000, 1),         At(1730613599, 10), At(951782400, 999999999),
      At(-2208988800), At(7258118400, 100),
  };
  for (SysTime t : times) {
    const std::string local = FormatRFC3339(t);
    auto back = ParseRFC3339(local);
    ASSERT_TRUE(back.ok()) << local << ": " << back.error().Message();
    EXPECT_EQ(UnixNanos(*back), UnixNanos(t)) << local;

    // The same instant written with other offsets reads back to the same instant.
    int64_t sec, nanos;
    SplitUnix(t, sec, nanos);
    for (int offset : {0, 19800, -18000, -34200, 50400}) {
      // Shifting the seconds first makes the UTC fields read like a wall clock in that offset. For
      // second 0 and 19800 they read 05:30:00, and with the offset set the text ends in +05:30,
      // which parses back to 0.
      CivilTime c = UTCCivil(At(sec + offset, nanos));
      c.offsetSeconds = offset;
      const std::string text = FormatRFC3339(c);
      auto r = ParseRFC3339(text);
      ASSERT_TRUE(r.ok()) << text;
      EXPECT_EQ(UnixNanos(*r), UnixNanos(t)) << text;
    }

    const std::string utc = FormatRFC3339UTC(t);
    auto whole = ParseRFC3339(utc);
    ASSERT_TRUE(whole.ok()) << utc;
    // sec was rounded down by SplitUnix, just as the text was, so the two agree before the epoch
    // too: At(-1, 1) gives second -1.
    EXPECT_EQ(UnixNanos(*whole), sec * 1000000000) << utc;
  }
}

TEST(Time, LocalCivilAgreesWithItsOffset) {
  // Whatever the zone, the local fields minus the offset are the UTC fields.
  for (int64_t sec : {int64_t{0}, int64_t{1234567890}, int64_t{1710054000}, int64_t{1730613600},
                      int64_t{1751000000}}) {
    const SysTime t = At(sec, 987654321);
    CivilTime local = LocalCivil(t);
    EXPECT_EQ(local.nanos, 987654321);
    // The text form has only hours and minutes for the offset, so leftover seconds would be lost
    // in it.
    EXPECT_EQ(local.offsetSeconds % 60, 0) << sec;
    CivilTime shifted = UTCCivil(At(sec + local.offsetSeconds, 987654321));
    // UTCCivil reports offset 0, so without this the texts would differ in their suffix even when
    // the fields agree.
    shifted.offsetSeconds = local.offsetSeconds;
    EXPECT_EQ(FormatRFC3339(local), FormatRFC3339(shifted)) << sec;
    EXPECT_EQ(FormatRFC3339(t), FormatRFC3339(local));
  }
}

}  // namespace
}  // namespace orvane::base
