/*
 * Checks local formatting, parsing and log lines under named zones, and UTC conversion against
 * gmtime_r. At builds the instant from Unix seconds, and ZoneGuard switches TZ for a scope, so the
 * guard must exist before anything is formatted. TZ belongs to the whole process, so code reading
 * local time on another thread would see the switch too.
 */
#include <stdlib.h>
#include <time.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "base/logger.h"
#include "base/time.h"

namespace orvane::base {
namespace {

SysTime At(int64_t sec, int64_t nanos = 0) {
  return SysTime(std::chrono::duration_cast<SysTime::duration>(std::chrono::seconds(sec) +
                                                               std::chrono::nanoseconds(nanos)));
}

// Sets TZ for one test and puts the old value back.
class ZoneGuard {
 public:
  explicit ZoneGuard(const char* zone) {
    // Copied at once, since setenv may invalidate the pointer from getenv. An empty optional means
    // TZ was unset, which is not the same as set to an empty string.
    if (const char* old = getenv("TZ")) old_ = old;
    setenv("TZ", zone, 1);
    // localtime_r need not read TZ again by itself, so tzset has to follow the change.
    tzset();
  }
  ~ZoneGuard() {
    if (old_) {
      setenv("TZ", old_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::optional<std::string> old_;
};

struct ZoneCase {
  const char* zone;
  int64_t sec;
  int64_t nanos;
  const char* want;
};

TEST(LocalTime, FollowsTheZoneAcrossDaylightSaving) {
  const ZoneCase cases[] = {
      {"UTC", 1234567890, 0, "2009-02-13T23:31:30Z"},
      {"Asia/Kolkata", 1234567890, 0, "2009-02-14T05:01:30+05:30"},
      {"Asia/Kolkata", 1234567890, 120000000, "2009-02-14T05:01:30.12+05:30"},
      {"America/St_Johns", 1234567890, 0, "2009-02-13T20:01:30-03:30"},
      {"Asia/Kathmandu", 1234567890, 0, "2009-02-14T05:16:30+05:45"},
      {"America/New_York", 1710053999, 999999999,
       "2024-03-10T01:59:59.999999999-05:00"},  // spring forward
      {"America/New_York", 1710054000, 0, "2024-03-10T03:00:00-04:00"},
      {"America/New_York", 1730613599, 0, "2024-11-03T01:59:59-04:00"},  // fall back: 01:xx twice
      {"America/New_York", 1730613600, 0, "2024-11-03T01:00:00-05:00"},
      {"America/New_York", -1, 0, "1969-12-31T18:59:59-05:00"},
      {"Australia/Lord_Howe", 1700000000, 0,
       "2023-11-15T09:13:20+11:00"},  // half-hour daylight saving
      {"Australia/Lord_Howe", 1690000000, 0, "2023-07-22T14:56:40+10:30"},
  };
  for (const auto& c : cases) {
    ZoneGuard zone(c.zone);
    const std::string got = FormatRFC3339(At(c.sec, c.nanos));
    EXPECT_EQ(got, c.want) << c.zone;
    auto back = ParseRFC3339(got);
    ASSERT_TRUE(back.ok()) << got;
    // The offset keeps the repeated hour unambiguous: 01:00:00-05:00 reads back as one second
    // after 01:59:59-04:00.
    EXPECT_EQ(*back, At(c.sec, c.nanos)) << got;
  }
}

TEST(LocalTime, LogLineUsesLocalDateAndTime) {
  ZoneGuard zone("Asia/Kolkata");
  // 23:31:30 UTC plus 5:30 passes midnight, so the date becomes the 14th; the 999 ms are cut off,
  // not rounded up.
  EXPECT_EQ(Logger::Line(At(1234567890, 999000000), "hello"), "2009/02/14 05:01:30 hello\n");
  EXPECT_EQ(Logger::Line(At(1104537599), "x"),
            "2005/01/01 05:29:59 x\n");  // zero-padded month and day
  // Destroyed before the outer guard, so TZ returns to Asia/Kolkata first and then to its value
  // before the test.
  ZoneGuard ny("America/New_York");
  EXPECT_EQ(Logger::Line(At(1730613600), "back"), "2024/11/03 01:00:00 back\n");
}

TEST(LocalTime, UTCCivilMatchesGmtime) {
  // Across the clock's whole range in uneven steps.
  for (int64_t sec = -9000000000; sec < 9000000000; sec += 12345679) {
    const time_t tt = static_cast<time_t>(sec);
    struct tm tm {};
    ASSERT_NE(gmtime_r(&tt, &tm), nullptr);
    CivilTime c = UTCCivil(At(sec));
    ASSERT_EQ(c.year, tm.tm_year + 1900) << sec;
    ASSERT_EQ(c.month, tm.tm_mon + 1) << sec;
    ASSERT_EQ(c.day, tm.tm_mday) << sec;
    ASSERT_EQ(c.hour, tm.tm_hour) << sec;
    ASSERT_EQ(c.minute, tm.tm_min) << sec;
    ASSERT_EQ(c.second, tm.tm_sec) << sec;
  }
}

}  // namespace
}  // namespace orvane::base
