// The progress line kebo-batch keeps on a terminal: runs done of all, how many failed, the time
// so far and an estimate of the time left.
#pragma once

#include <cstddef>
#include <string>

namespace kebo::batch {

// "M:SS" below an hour, "H:MM:SS" from an hour on; whole seconds, rounded down.
std::string FormatDuration(double seconds);

// "412 of 1000 done, 3 failed, 1:02 elapsed, 1:29 left". The time left assumes the remaining
// runs take as long on average as the finished ones did; before the first one finishes it is
// shown as "?".
std::string ProgressText(size_t done, size_t total, size_t failed, double elapsed_seconds);

}  // namespace kebo::batch
