// Local time for the modules, and number helpers that must not misbehave at their edges.
#include <cmath>
#include <ctime>

#include "common/lib/text.h"

int Com_LocalTime(datetime_t* out) {
  const time_t now = time(nullptr);
  struct tm local;
  if (out && localtime_r(&now, &local)) {
    out->seconds = local.tm_sec;
    out->minutes = local.tm_min;
    out->hours = local.tm_hour;
    out->dayOfMonth = local.tm_mday;
    out->month = local.tm_mon;
    out->yearsSince1900 = local.tm_year;
    out->weekday = local.tm_wday;
    out->dayOfYear = local.tm_yday;
    out->daylightSaving = local.tm_isdst;
  }
  return static_cast<int>(static_cast<uint32_t>(static_cast<int64_t>(now)));
}

float Com_ClampFloat(float min, float max, float value) {
  if (value < min) {
    return min;
  }
  if (value > max) {
    return max;
  }
  return value;
}

float Com_ArcCosine(float x) {
  // Rounding can carry a cosine just past 1 in size, where the arc cosine has no value:
  // the nearest end of the range stands in, so the result always lies in 0..pi.
  if (x > 1.0f) {
    x = 1.0f;
  } else if (x < -1.0f) {
    x = -1.0f;
  }
  return static_cast<float>(acos(static_cast<double>(x)));
}
