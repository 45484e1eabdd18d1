// Wall-clock times: local civil time, RFC 3339.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace orvane::base {

using SysTime = std::chrono::system_clock::time_point;

// A broken-down time with the offset from UTC that applied at that instant.
struct CivilTime {
  int year = 0, month = 0, day = 0;  // month 1-12, day 1-31
  int hour = 0, minute = 0, second = 0;
  int64_t nanos = 0;      // 0 to 999,999,999
  int offsetSeconds = 0;  // east of UTC
};

// The local time at t (platform: localtime_r / the Windows time zone).
CivilTime LocalCivil(SysTime t);
// UTC at t.
CivilTime UTCCivil(SysTime t);

// "2006-01-02T15:04:05.999999999-07:00" in local time: up to nine fractional digits with
// trailing zeros dropped, none when zero; "Z" when the offset is zero.
std::string FormatRFC3339(SysTime t);
// The same for a given civil time (its offset applies).
std::string FormatRFC3339(const CivilTime& c);
// "2006-01-02T15:04:05Z": UTC, whole seconds (commit times).
std::string FormatRFC3339UTC(SysTime t);
// The same from Unix seconds, for any year 0-9999; outside that range an empty string.
std::string FormatUnixUTC(int64_t unixSeconds);
// Reads either form back; any offset is accepted. Like Go's time.RFC3339: "T" and "Z" in upper
// case only, a fraction of any length after the seconds (digits past nine are dropped).
Result<SysTime> ParseRFC3339(std::string_view text);

// t as whole Unix seconds, rounded down, and the nanoseconds past them (0 to 999,999,999).
void SplitUnix(SysTime t, int64_t& sec, int64_t& nanos);

}  // namespace orvane::base
