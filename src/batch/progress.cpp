/*
 * Builds the progress text from counts and elapsed seconds, with no state kept between calls.
 */
#include "batch/progress.h"

#include <cstdio>

namespace kebo::batch {

std::string FormatDuration(double seconds) {
  // Negative values and NaN both fail the comparison and count as 0.
  const long long s = seconds > 0 ? static_cast<long long>(seconds) : 0;
  char buf[48];
  if (s >= 3600) {
    std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
  } else {
    std::snprintf(buf, sizeof buf, "%lld:%02lld", s / 60, s % 60);
  }
  return buf;
}

std::string ProgressText(size_t done, size_t total, size_t failed, double elapsed_seconds) {
  std::string left = "?";
  // Tested first, so that 0 of 0 shows 0:00 rather than "?".
  if (done >= total) {
    left = FormatDuration(0);
  } else if (done > 0) {
    // With 3 of 12 done after 60 seconds this is 60 * 9 / 3 = 180, shown as 3:00.
    left = FormatDuration(elapsed_seconds * static_cast<double>(total - done) /
                          static_cast<double>(done));
  }
  return std::to_string(done) + " of " + std::to_string(total) + " done, " +
         std::to_string(failed) + " failed, " + FormatDuration(elapsed_seconds) + " elapsed, " +
         left + " left";
}

}  // namespace kebo::batch
