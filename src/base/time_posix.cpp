/*
 * Splits an instant into floored Unix seconds for localtime_r and nanoseconds carried past it,
 * since struct tm holds no fraction; a failed lookup falls back to UTC.
 */
#include <time.h>

#include "base/time.h"

namespace orvane::base {

CivilTime LocalCivil(SysTime t) {
  int64_t sec, nanos;
  SplitUnix(t, sec, nanos);
  const time_t tt = static_cast<time_t>(sec);
  struct tm tm {};
  if (!localtime_r(&tt, &tm)) return UTCCivil(t);
  CivilTime c;
  c.year = tm.tm_year + 1900;
  c.month = tm.tm_mon + 1;
  c.day = tm.tm_mday;
  c.hour = tm.tm_hour;
  c.minute = tm.tm_min;
  c.second = tm.tm_sec;
  c.nanos = nanos;
  c.offsetSeconds = static_cast<int>(tm.tm_gmtoff);
  return c;
}

}  // namespace orvane::base
