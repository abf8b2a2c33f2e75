/*
 * Checks the wording of elapsed and remaining times, the latter extrapolated from the average pace
 * so far.
 */
#include "batch/progress.h"

#include <gtest/gtest.h>

namespace kebo::batch {
namespace {

TEST(Progress, DurationsAndTheEstimateOfTheTimeLeft) {
  EXPECT_EQ(FormatDuration(0), "0:00");
  EXPECT_EQ(FormatDuration(59.99), "0:59");
  EXPECT_EQ(FormatDuration(62), "1:02");
  EXPECT_EQ(FormatDuration(3599), "59:59");
  EXPECT_EQ(FormatDuration(3600), "1:00:00");
  // Hours do not roll over into days: 90061 s is 25 h, 1 min and 1 s.
  EXPECT_EQ(FormatDuration(90061), "25:01:01");
  EXPECT_EQ(FormatDuration(-1), "0:00");

  // With nothing done there is no pace to extrapolate, hence the question mark.
  EXPECT_EQ(ProgressText(0, 1000, 0, 3), "0 of 1000 done, 0 failed, 0:03 elapsed, ? left");
  // 250 runs in 50 s: 750 more take 150 s.
  EXPECT_EQ(ProgressText(250, 1000, 7, 50), "250 of 1000 done, 7 failed, 0:50 elapsed, 2:30 left");
  EXPECT_EQ(ProgressText(3, 3, 1, 1.5), "3 of 3 done, 1 failed, 0:01 elapsed, 0:00 left");
}

}  // namespace
}  // namespace kebo::batch
