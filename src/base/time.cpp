/*
 * Converts between clock times, civil dates and RFC 3339 text. UTC formatting splits a SysTime
 * into seconds and nanoseconds, turns the seconds into CivilTime fields and writes those out;
 * ParseRFC3339 goes the other way, through daysFromCivil to nanoseconds since 1970. Divisions of
 * values that may be negative round down, so times before 1970 take the same path as later ones.
 */
#include "base/time.h"

#include <cstdint>
#include <iterator>

#include <fmt/format.h>

#include "base/text.h"

namespace orvane::base {
namespace {

constexpr int64_t kNanosPerSecond = 1'000'000'000;

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
int64_t daysFromCivil(int64_t y, int m, int d) {
  // January and February count as months 10 and 11 of the year before, which puts the leap day
  // last in the year.
  y -= m <= 2;
  // Subtracting 399 makes the division round down: year -1 falls in era -1 as year 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  // The fraction gives the days before the month, counted from March: for April, (153 + 2) / 5 =
  // 31.
  const int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era of 400 years has 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01.
  // For 1970-01-01 itself, era 4 and doe 135080 give 584388 + 135080 - 719468 = 0.
  return era * 146097 + doe - 719468;
}

void civilFromDays(int64_t z, int64_t& y, int& m, int& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // Takes out the leap days so that 365 divides evenly. On the era's last day, 146096 - 100 + 4 -
  // 1 = 145999 gives year 399; without the last term it would give 400.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = yoe + era * 400 + (m <= 2);
}

// Plain division rounds towards zero. floorDiv(-1, 86400) is -1, so the second before 1970 is
// second 86399 of day -1.
int64_t floorDiv(int64_t a, int64_t b) { return a / b - (a % b != 0 && (a < 0) != (b < 0)); }

// The civil time `offset` seconds east of UTC at Unix second `sec`.
CivilTime civilAt(int64_t sec, int64_t nanos, int offset) {
  const int64_t local = sec + offset;
  const int64_t days = floorDiv(local, 86400);
  const int64_t secOfDay = local - days * 86400;
  CivilTime c;
  int64_t y;
  civilFromDays(days, y, c.month, c.day);
  c.year = static_cast<int>(y);
  c.hour = static_cast<int>(secOfDay / 3600);
  c.minute = static_cast<int>(secOfDay / 60 % 60);
  c.second = static_cast<int>(secOfDay % 60);
  c.nanos = nanos;
  c.offsetSeconds = offset;
  return c;
}

bool isLeap(int64_t y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

int daysIn(int month, int64_t year) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // month must be 1 to 12, as it indexes the table.
  return month == 2 && isLeap(year) ? 29 : kDays[month - 1];
}

void appendYear(std::string& out, int year) {
  if (year < 0) {
    // The sign is written apart because the width of 4 would count it: -5 becomes -0005.
    out.push_back('-');
    year = -year;
  }
  fmt::format_to(std::back_inserter(out), "{:04d}", year);
}

}  // namespace

void SplitUnix(SysTime t, int64_t& sec, int64_t& nanos) {
  const int64_t ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  sec = floorDiv(ns, kNanosPerSecond);
  // Stays within 0 to 999999999 even before 1970: -1 ns splits into second -1 and 999999999.
  nanos = ns - sec * kNanosPerSecond;
}

CivilTime UTCCivil(SysTime t) {
  int64_t sec, nanos;
  SplitUnix(t, sec, nanos);
  return civilAt(sec, nanos, 0);
}

std::string FormatRFC3339(SysTime t) { return FormatRFC3339(LocalCivil(t)); }

std::string FormatRFC3339(const CivilTime& c) {
  std::string out;
  out.reserve(35);
  appendYear(out, c.year);
  fmt::format_to(std::back_inserter(out), "-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}", c.month, c.day,
                 c.hour, c.minute, c.second);
  if (c.nanos > 0) {
    std::string frac = fmt::format("{:09d}", c.nanos);
    // 120000000 becomes "12". As nanos is above 0, some digit always remains.
    frac.erase(frac.find_last_not_of('0') + 1);
    out.push_back('.');
    out += frac;
  }
  if (c.offsetSeconds == 0) {
    out.push_back('Z');
  } else {
    int zone = c.offsetSeconds / 60;  // whole minutes, as the form holds no seconds
    // The sign is taken first so that the division works on a positive number: -19800 s is -330
    // minutes, written -05:30.
    out.push_back(zone < 0 ? '-' : '+');
    if (zone < 0) zone = -zone;
    fmt::format_to(std::back_inserter(out), "{:02d}:{:02d}", zone / 60, zone % 60);
  }
  return out;
}

std::string FormatRFC3339UTC(SysTime t) {
  int64_t sec, nanos;
  SplitUnix(t, sec, nanos);
  // The fraction is dropped after rounding down, so half a second before 1970 prints as
  // 1969-12-31T23:59:59Z.
  return FormatUnixUTC(sec);
}

std::string FormatUnixUTC(int64_t unixSeconds) {
  static const int64_t kMin = daysFromCivil(0, 1, 1) * 86400;
  static const int64_t kMax = daysFromCivil(10000, 1, 1) * 86400 - 1;
  // Only years 0 to 9999 fit the four-digit form; other times give an empty string.
  if (unixSeconds < kMin || unixSeconds > kMax) return "";
  CivilTime c = civilAt(unixSeconds, 0, 0);
  return FormatRFC3339(c);
}

Result<SysTime> ParseRFC3339(std::string_view text) {
  auto fail = [&](std::string_view why) -> Result<SysTime> {
    return Error(fmt::format("parsing time {}: {}", Quote(text), why));
  };
  size_t pos = 0;
  // Reads exactly n digits.
  auto digits = [&](int n, int& v) {
    if (pos + n > text.size()) return false;
    v = 0;
    for (int i = 0; i < n; i++) {
      const char ch = text[pos + i];
      if (ch < '0' || ch > '9') return false;
      v = v * 10 + (ch - '0');
    }
    pos += n;
    return true;
  };
  auto literal = [&](char ch) {
    if (pos >= text.size() || text[pos] != ch) return false;
    pos++;
    return true;
  };
  int year, month, day, hour, minute, second;
  if (!digits(4, year) || !literal('-') || !digits(2, month) || !literal('-') || !digits(2, day) ||
      !literal('T') || !digits(2, hour) || !literal(':') || !digits(2, minute) || !literal(':') ||
      !digits(2, second))
    return fail("not in the form 2006-01-02T15:04:05Z07:00");
  if (month < 1 || month > 12) return fail("month out of range");
  // Must follow the month check, since daysIn uses month as an index.
  if (day < 1 || day > daysIn(month, year)) return fail("day out of range");
  if (hour > 23) return fail("hour out of range");
  if (minute > 59) return fail("minute out of range");
  if (second > 59) return fail("second out of range");

  int64_t nanos = 0;
  if (pos < text.size() && (text[pos] == '.' || text[pos] == ',')) {
    pos++;
    const size_t start = pos;
    int64_t scale = kNanosPerSecond;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      // Digits past the ninth are below a nanosecond and dropped.
      if (scale > 1) {
        scale /= 10;
        // For ".12" this adds 1 * 100000000, then 2 * 10000000.
        nanos += (text[pos] - '0') * scale;
      }
      pos++;
    }
    if (pos == start) return fail("fraction without digits");
  }

  int offset = 0;
  // Z needs no work: literal has stepped past it and offset stays 0.
  if (literal('Z')) {
  } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    const bool west = text[pos] == '-';
    pos++;
    int oh, om;
    if (!digits(2, oh) || !literal(':') || !digits(2, om)) return fail("bad zone offset");
    if (oh > 23 || om > 59) return fail("zone offset out of range");
    offset = (oh * 3600 + om * 60) * (west ? -1 : 1);
  } else {
    return fail("missing zone");
  }
  if (pos != text.size()) return fail("extra text after the time");

  // Local time is ahead of UTC in the east, so the offset is subtracted: 12:00+02:00 is 10:00 UTC.
  const int64_t sec =
      daysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second - offset;
  // The clock counts nanoseconds in 64 bits: about the years 1678 to 2261.
  constexpr int64_t kLimit = INT64_MAX / kNanosPerSecond - 1;
  // kLimit stops a full second short, so adding nanos below cannot overflow.
  if (sec < -kLimit || sec > kLimit) return fail("out of the clock's range");
  const auto since = std::chrono::nanoseconds(sec * kNanosPerSecond + nanos);
  return SysTime(std::chrono::duration_cast<SysTime::duration>(since));
}

}  // namespace orvane::base
