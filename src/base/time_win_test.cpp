/*
 * Checks the civil-time functions against the Windows time API. UTC fields are compared with
 * FileTimeToSystemTime, and local ones with the biases Windows reports for the year and with its
 * own conversion back to UTC. These checks work in whatever zone is set, while the fixed Eastern
 * strings are skipped elsewhere. At and SystemUTC take the same Unix seconds, so both sides of a
 * comparison start from one number.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/time.h"

namespace orvane::base {
namespace {

constexpr int64_t kFileTimeEpoch = 11644473600;

SysTime At(int64_t sec, int64_t nanos = 0) {
  return SysTime(std::chrono::duration_cast<SysTime::duration>(std::chrono::seconds(sec) +
                                                               std::chrono::nanoseconds(nanos)));
}

SYSTEMTIME SystemUTC(int64_t sec) {
  // FILETIME counts 100 ns ticks. The sum must not be negative before the unsigned cast; the
  // lowest second used here, -9000000000, still gives 2644473600.
  const uint64_t t = static_cast<uint64_t>(sec + kFileTimeEpoch) * 10000000;
  FILETIME ft{static_cast<DWORD>(t), static_cast<DWORD>(t >> 32)};
  SYSTEMTIME st{};
  // EXPECT and not ASSERT, because ASSERT returns without a value and so works only in void
  // functions.
  EXPECT_TRUE(FileTimeToSystemTime(&ft, &st));
  return st;
}

TEST(WinTime, UTCCivilMatchesFileTimeToSystemTime) {
  // The clock's whole range (it counts nanoseconds in 64 bits: 1678 to 2261).
  for (int64_t sec = -9000000000; sec < 9000000000; sec += 7654321) {
    SYSTEMTIME st = SystemUTC(sec);
    CivilTime c = UTCCivil(At(sec));
    ASSERT_EQ(c.year, st.wYear) << sec;
    ASSERT_EQ(c.month, st.wMonth) << sec;
    ASSERT_EQ(c.day, st.wDay) << sec;
    ASSERT_EQ(c.hour, st.wHour) << sec;
    ASSERT_EQ(c.minute, st.wMinute) << sec;
    ASSERT_EQ(c.second, st.wSecond) << sec;
  }
}

TEST(WinTime, LocalOffsetIsTheZonesBiasForThatDate) {
  DYNAMIC_TIME_ZONE_INFORMATION zone{};
  // Compared with the invalid code and not tested for truth, because 0 is a valid answer for a
  // zone without daylight saving.
  ASSERT_NE(GetDynamicTimeZoneInformation(&zone), TIME_ZONE_ID_INVALID);
  // Every week over several years, so daylight saving (where the zone has it) is crossed.
  for (int64_t sec = 1577836800; sec < 1735689600; sec += 7 * 86400 + 3607) {
    const CivilTime c = LocalCivil(At(sec, 250000000));
    TIME_ZONE_INFORMATION year{};
    ASSERT_TRUE(GetTimeZoneInformationForYear(static_cast<USHORT>(c.year), &zone, &year));
    // Windows defines the bias as the minutes added to local time to reach UTC, so the sign flips.
    // Eastern time has Bias 300 and DaylightBias -60, which gives -18000 s for standard and -14400
    // s for daylight time.
    const int standard = -static_cast<int>(year.Bias + year.StandardBias) * 60;
    const int daylight = -static_cast<int>(year.Bias + year.DaylightBias) * 60;
    EXPECT_TRUE(c.offsetSeconds == standard || c.offsetSeconds == daylight)
        << sec << ": " << c.offsetSeconds << " vs " << standard << "/" << daylight;

    // Local fields minus the offset give UTC again, and Windows maps them back to the instant.
    CivilTime shifted = UTCCivil(At(sec + c.offsetSeconds));
    // Date and time of day are each packed into one number, so a single comparison covers three
    // fields.
    EXPECT_EQ(shifted.year * 10000 + shifted.month * 100 + shifted.day,
              c.year * 10000 + c.month * 100 + c.day);
    EXPECT_EQ(shifted.hour * 3600 + shifted.minute * 60 + shifted.second,
              c.hour * 3600 + c.minute * 60 + c.second);
    // Milliseconds stay zero, so the way back yields whole seconds that can be compared with sec.
    SYSTEMTIME local{};
    local.wYear = static_cast<WORD>(c.year);
    local.wMonth = static_cast<WORD>(c.month);
    local.wDay = static_cast<WORD>(c.day);
    local.wHour = static_cast<WORD>(c.hour);
    local.wMinute = static_cast<WORD>(c.minute);
    local.wSecond = static_cast<WORD>(c.second);
    SYSTEMTIME utc{};
    ASSERT_TRUE(TzSpecificLocalTimeToSystemTime(&year, &local, &utc));
    FILETIME ft{};
    ASSERT_TRUE(SystemTimeToFileTime(&utc, &ft));
    const int64_t back =
        static_cast<int64_t>(static_cast<uint64_t>(ft.dwHighDateTime) << 32 | ft.dwLowDateTime) /
            10000000 -
        kFileTimeEpoch;
    // An hour repeated when the clocks go back may map to either of its instants.
    EXPECT_TRUE(back == sec || std::llabs(back - sec) == std::abs(daylight - standard))
        << sec << " -> " << back;
    EXPECT_EQ(c.nanos, 250000000);
  }
}

TEST(WinTime, LocalRoundTripThroughText) {
  for (int64_t sec : {int64_t{0}, int64_t{1234567890}, int64_t{1710054000}, int64_t{1730613600}}) {
    // 123400000 ns is a whole number of 100 ns ticks, so the instant survives exactly on a clock
    // that counts those.
    const SysTime t = At(sec, 123400000);
    auto back = ParseRFC3339(FormatRFC3339(t));
    ASSERT_TRUE(back.ok()) << FormatRFC3339(t);
    EXPECT_EQ(*back, t);
  }
  EXPECT_EQ(FormatRFC3339UTC(At(1234567890, 999999999)), "2009-02-13T23:31:30Z");
}

TEST(WinTime, EasternZoneAcrossDaylightSaving) {
  // Wine takes its zone from TZ; CTest runs these tests once more with TZ=America/New_York.
  DYNAMIC_TIME_ZONE_INFORMATION zone{};
  ASSERT_NE(GetDynamicTimeZoneInformation(&zone), TIME_ZONE_ID_INVALID);
  // The key name identifies the zone itself and stays the same in summer, unlike the display
  // names, which Windows may translate.
  if (std::wstring(zone.TimeZoneKeyName) != L"Eastern Standard Time")
    GTEST_SKIP() << "runs in the Eastern time zone only";
  // One second after 01:59:59 the clock reads 03:00:00 in March and 01:00:00 in November. Under
  // the rules in force since 2007 the last row would still be daylight time and read
  // 16:40:00-04:00, so it catches today's rules being applied to past years.
  const struct {
    int64_t sec;
    int64_t nanos;
    const char* want;
  } cases[] = {
      {1234567890, 0, "2009-02-13T18:31:30-05:00"},
      {1710053999, 999999999, "2024-03-10T01:59:59.999999999-05:00"},
      {1710054000, 0, "2024-03-10T03:00:00-04:00"},
      {1730613599, 0, "2024-11-03T01:59:59-04:00"},
      {1730613600, 0, "2024-11-03T01:00:00-05:00"},
      {1183000000, 0, "2007-06-27T23:06:40-04:00"},
      {1162500000, 0,
       "2006-11-02T15:40:00-05:00"},  // daylight time ended a week earlier before 2007
  };
  for (const auto& c : cases) EXPECT_EQ(FormatRFC3339(At(c.sec, c.nanos)), c.want);
}

}  // namespace
}  // namespace orvane::base
