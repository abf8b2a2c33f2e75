// The window's length as the option gives it, record times in years and in days, and which
// times a window laid on the focal paper's time keeps.
#include "prep/rules/window.h"

#include <gtest/gtest.h>

#include <string>

namespace kebo::prep {
namespace {

// A window's text is parsed into a unit and a count, the focal paper's time turns that into
// bounds, and InWindow tests a record's time against them. The unit decides how times are read:
// plain years for "5", day numbers for "1825d", and the two must not be mixed. Text that cannot be
// read as a time becomes kNoTime, which lies outside the bounds. The tests take these steps one by
// one, then together, and end with the printed forms and the largest window.
TEST(WindowTest, ParsesLengths) {
  struct Case {
    const char* text;
    bool ok;
    WindowUnit unit;
    int32_t length;
    const char* canonical;
  };
  // The count must fit an int32_t, so 2147483647 passes and one more is refused; the twenty-digit
  // row would overflow even 64 bits. Zero is refused in each spelling, while leading zeros before
  // another digit are dropped, so "05" is written back as "5".
  const Case cases[] = {
      {"5", true, WindowUnit::kYears, 5, "5"},
      {"1825d", true, WindowUnit::kDays, 1825, "1825d"},
      {"05", true, WindowUnit::kYears, 5, "5"},
      {"1d", true, WindowUnit::kDays, 1, "1d"},
      {"2147483647", true, WindowUnit::kYears, 2147483647, "2147483647"},
      {"2147483648", false, {}, 0, ""},
      {"99999999999999999999d", false, {}, 0, ""},
      {"0", false, {}, 0, ""},
      {"0d", false, {}, 0, ""},
      {"000", false, {}, 0, ""},
      {"-5", false, {}, 0, ""},
      {"+5", false, {}, 0, ""},
      {"5y", false, {}, 0, ""},
      {"5D", false, {}, 0, ""},
      {"5.5", false, {}, 0, ""},
      {" 5", false, {}, 0, ""},
      {"d", false, {}, 0, ""},
      {"", false, {}, 0, ""},
      {"5dd", false, {}, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    WindowLength length;
    std::string error;
    ASSERT_EQ(ParseWindowLength(c.text, &length, &error), c.ok) << error;
    if (c.ok) {
      EXPECT_EQ(length.unit, c.unit);
      EXPECT_EQ(length.length, c.length);
      EXPECT_EQ(FormatWindowLength(length), c.canonical);
    } else {
      // The message has to name the option, so that the user can tell which argument was refused.
      EXPECT_NE(error.find("--window"), std::string::npos) << error;
    }
  }
}

TEST(WindowTest, Years) {
  EXPECT_EQ(ParseYear("2012"), 2012);
  EXPECT_EQ(ParseYear(" 2012 "), 2012);
  EXPECT_EQ(ParseYear("0999"), 999);
  for (const char* bad : {"", "212", "20120", "2O12", "2012-05-03", "-201", "20 2"}) {
    EXPECT_EQ(ParseYear(bad), kNoTime) << bad;
  }
  EXPECT_EQ(ParseLeadingYear("2012"), 2012);
  EXPECT_EQ(ParseLeadingYear("2012-05-03"), 2012);
  EXPECT_EQ(ParseLeadingYear("2012/05"), 2012);
  // A digit right after the first four spoils the year, so "20120503" is refused while
  // "2012-05-03" gives 2012.
  for (const char* bad : {"", "201", "20120503", "May 2012", "x2012"}) {
    EXPECT_EQ(ParseLeadingYear(bad), kNoTime) << bad;
  }
}

TEST(WindowTest, Dates) {
  EXPECT_EQ(ParseDate("1970-01-01"), 0);
  EXPECT_EQ(ParseDate("1970-01-02"), 1);
  // Days before 1970 are negative, so a caller must compare with kNoTime and not test for a value
  // below zero.
  EXPECT_EQ(ParseDate("1969-12-31"), -1);
  EXPECT_EQ(ParseDate(" 2000-03-01 "), ParseDate("2000-02-28") + 2);  // 2000 is a leap year
  EXPECT_EQ(ParseDate("1900-03-01"), ParseDate("1900-02-28") + 1);    // 1900 is not
  EXPECT_EQ(ParseDate("2025-01-01"), ParseDate("2024-01-01") + 366);
  EXPECT_EQ(ParseDate("0000-01-01"), DayNumber(0, 1, 1));
  EXPECT_NE(ParseDate("9999-12-31"), kNoTime);
  for (const char* bad : {"2023-02-29", "1900-02-29", "2023-04-31", "2023-13-01", "2023-00-10",
                          "2023-01-00", "2023-01-32", "2023-1-05", "2023/01/05", "2023-01-5",
                          "2023-01-05T00:00", "23-01-05", "2023", "", "2023-0a-05"}) {
    EXPECT_EQ(ParseDate(bad), kNoTime) << bad;
  }
  EXPECT_NE(ParseDate("2024-02-29"), kNoTime);
  EXPECT_NE(ParseDate("2000-02-29"), kNoTime);

  // Every day of eight centuries, written and read back, follows the one before.
  const int64_t first = ParseDate("1600-01-01");
  // The span takes in 1600, 2000 and 2400, which are leap years, and 1700, 1800 and 1900, which
  // are not, so each century rule is crossed. ASSERT stops at the first wrong day instead of
  // reporting each one after it.
  const int64_t last = ParseDate("2400-12-31");
  for (int64_t day = first; day <= last; ++day) {
    ASSERT_EQ(ParseDate(FormatDay(day)), day) << FormatDay(day);
  }
}

TEST(WindowTest, BoundsKeepWhatFollowsTheFocalTime) {
  struct Case {
    const char* window;
    bool same_year;
    const char* focal;
    const char* t;
    bool in;
  };
  // The focal time is an open lower end and the last time is included: 5 years from 2007 keep 2008
  // to 2012. From 2007-03-01 to 2012-03-01 there are 5 * 365 + 2 = 1827 days, so 1825 days end on
  // 2012-02-28 and 1826 on the leap day.
  const Case cases[] = {
      {"5", false, "2007", "2007", false},  // the focal year itself
      {"5", false, "2007", "2008", true},
      {"5", false, "2007", "2012", true},  // the last year
      {"5", false, "2007", "2013", false},
      {"5", false, "2007", "2006", false},
      {"5", true, "2007", "2007", true},
      {"5", true, "2007", "2006", false},
      {"5", true, "2007", "2012", true},
      {"5", true, "2007", "2013", false},
      {"1", false, "2007", "2008", true},
      {"1", false, "2007", "2009", false},
      {"1825d", false, "2007-03-01", "2007-03-01", false},  // the focal day
      {"1825d", false, "2007-03-01", "2007-03-02", true},   // the day after
      {"1825d", false, "2007-03-01", "2012-02-28", true},   // the last day (past two leap days)
      {"1825d", false, "2007-03-01", "2012-02-29", false},  // the day after it
      {"1826d", false, "2007-03-01", "2012-02-29", true},
      {"1826d", false, "2007-03-01", "2012-03-01", false},
      {"1825d", true, "2007-03-01", "2007-03-01", false},  // the same year counts in years only
      {"1d", false, "2020-02-28", "2020-02-29", true},
      {"1d", false, "2020-02-28", "2020-03-01", false},
      {"1d", false, "2021-12-31", "2022-01-01", true},
      {"365d", false, "2019-03-01", "2020-02-29", true},
      {"365d", false, "2019-03-01", "2020-03-01", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.window) + (c.same_year ? " same-year " : " ") + c.focal + " " + c.t);
    WindowLength length;
    std::string error;
    ASSERT_TRUE(ParseWindowLength(c.window, &length, &error));
    const bool days = length.unit == WindowUnit::kDays;
    const int32_t t_f = days ? ParseDate(c.focal) : ParseYear(c.focal);
    const int32_t t = days ? ParseDate(c.t) : ParseYear(c.t);
    // Without these two checks a mistyped date in the table would become kNoTime and could pass as
    // a time outside the window.
    ASSERT_NE(t_f, kNoTime);
    ASSERT_NE(t, kNoTime);
    const WindowBounds bounds = MakeBounds(length, c.same_year, t_f);
    EXPECT_EQ(InWindow(bounds, t), c.in);
    EXPECT_FALSE(InWindow(bounds, kNoTime));
  }
}

TEST(WindowTest, DescribesBoundsAndReachesPastTheLastYear) {
  WindowLength years{WindowUnit::kYears, 5};
  EXPECT_EQ(DescribeBounds(MakeBounds(years, false, 2007)), "2007 < year <= 2012");
  EXPECT_EQ(DescribeBounds(MakeBounds(years, true, 2007)), "2007 <= year <= 2012");
  WindowLength days{WindowUnit::kDays, 1826};
  // The same-year flag is set here, yet the lower sign stays "<", because it has no effect on a
  // window in days.
  EXPECT_EQ(DescribeBounds(MakeBounds(days, true, ParseDate("2007-03-01"))),
            "2007-03-01 < date <= 2012-02-29");

  // The longest window from the last date: no overflow, everything after it is kept.
  WindowLength longest{WindowUnit::kDays, 2147483647};
  const WindowBounds b = MakeBounds(longest, false, ParseDate("9999-12-31"));
  EXPECT_FALSE(InWindow(b, ParseDate("9999-12-31")));
  EXPECT_FALSE(InWindow(b, ParseDate("2000-01-01")));
  // The sum is beyond the int32_t range, so the upper bound is held in 64 bits; the cast widens
  // the date before adding, or the expected value itself would overflow.
  EXPECT_EQ(b.hi, static_cast<int64_t>(ParseDate("9999-12-31")) + 2147483647);
  EXPECT_EQ(FormatTime(WindowUnit::kDays, ParseDate("0001-01-01")), "0001-01-01");
  // Padding to four digits lets ParseYear read the year back, since it refuses three.
  EXPECT_EQ(FormatTime(WindowUnit::kYears, 999), "0999");
}

}  // namespace
}  // namespace kebo::prep
