#include <windows.h>

#include "base/time.h"

namespace orvane::base {
namespace {

// Seconds from 1601-01-01, where FILETIME counts, to the Unix epoch.
constexpr int64_t kFileTimeEpoch = 11644473600;
constexpr int64_t kTicksPerSecond = 10'000'000;

int64_t ticks(const FILETIME& ft) {
  return static_cast<int64_t>(static_cast<uint64_t>(ft.dwHighDateTime) << 32 | ft.dwLowDateTime);
}

}  // namespace

CivilTime LocalCivil(SysTime t) {
  int64_t sec, nanos;
  SplitUnix(t, sec, nanos);
  if (sec < -kFileTimeEpoch) return UTCCivil(t);
  // Whole seconds only: the zone rules change on second boundaries and SYSTEMTIME keeps just
  // milliseconds, so the fraction is carried separately.
  const uint64_t utcTicks = static_cast<uint64_t>(sec + kFileTimeEpoch) * kTicksPerSecond;
  FILETIME ft{static_cast<DWORD>(utcTicks), static_cast<DWORD>(utcTicks >> 32)};
  SYSTEMTIME utc{}, local{};
  DYNAMIC_TIME_ZONE_INFORMATION zone{};
  TIME_ZONE_INFORMATION rules{};
  FILETIME localFt{};
  // The rules of that year rather than today's, so that past times keep their own offset.
  // (SystemTimeToTzSpecificLocalTimeEx would do the same but is missing from Wine.)
  if (GetDynamicTimeZoneInformation(&zone) == TIME_ZONE_ID_INVALID ||
      !FileTimeToSystemTime(&ft, &utc) ||
      !GetTimeZoneInformationForYear(utc.wYear, &zone, &rules) ||
      !SystemTimeToTzSpecificLocalTime(&rules, &utc, &local) ||
      !SystemTimeToFileTime(&local, &localFt))
    return UTCCivil(t);
  CivilTime c;
  c.year = local.wYear;
  c.month = local.wMonth;
  c.day = local.wDay;
  c.hour = local.wHour;
  c.minute = local.wMinute;
  c.second = local.wSecond;
  c.nanos = nanos;
  c.offsetSeconds =
      static_cast<int>((ticks(localFt) - static_cast<int64_t>(utcTicks)) / kTicksPerSecond);
  return c;
}

}  // namespace orvane::base
