/*
 * Checks the writing of numbers into fixed-width text fields and the reading of such text back
 * into values. The writing tests are tables of cases run through one shared helper, which compares
 * both the text and the overflow flag. The reading test also checks whether a text becomes an
 * integer or a decimal value. The last test joins both directions by writing a number, reading it
 * and writing it again. Each test builds its own values, so their order does not matter.
 */
#include "tables/numeric.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kebo::tables {
namespace {

struct FormatCase {
  Value value;
  int width;
  int decimals;
  // The whole field, leading blanks included; on overflow it is `width` asterisks.
  const char* text;
  bool overflow;
};

Value D(double x) { return Value::Double(x); }
Value I(int64_t n) { return Value::Integer(n); }

void ExpectFormats(const std::vector<FormatCase>& cases) {
  for (const FormatCase& c : cases) {
    // Starts as the opposite of the expected flag, so a call that leaves it unset fails in either
    // direction.
    bool overflow = !c.overflow;
    EXPECT_EQ(FormatNumber(c.value, c.width, c.decimals, &overflow), c.text)
        << "value " << c.value.number() << " width " << c.width << " decimals " << c.decimals;
    EXPECT_EQ(overflow, c.overflow) << "value " << c.value.number();
  }
}

TEST(FormatNumberTest, FieldExampleTable) {
  // Width 10 with 6 decimals leaves three characters before the point, sign included. 99.9999996
  // rounds to 100.000000 and just fits, while -100.000000 would take 11.
  ExpectFormats({
      {D(0.5), 10, 6, "  0.500000", false},
      {I(7), 10, 6, "  7.000000", false},
      {D(1.0 / 3), 10, 6, "  0.333333", false},
      {D(2.0 / 3), 10, 6, "  0.666667", false},
      {D(-1.0 / 3), 10, 6, " -0.333333", false},
      {I(-1), 10, 6, " -1.000000", false},
      {I(0), 10, 6, "  0.000000", false},
      {D(0.0000005), 10, 6, "  0.000001", false},
      {D(-0.0000001), 10, 6, "  0.000000", false},
      {D(-0.0000006), 10, 6, " -0.000001", false},
      {D(99.9999996), 10, 6, "100.000000", false},
      {D(999.9999996), 10, 6, "**********", true},
      {I(-100), 10, 6, "**********", true},
      {D(0.565), 10, 2, "      0.57", false},
      {I(7), 10, 0, "         7", false},
      {D(2.5), 10, 0, "         3", false},
      {D(-2.5), 10, 0, "        -3", false},
      {I(-999999999), 10, 0, "-999999999", false},
      {I(-1000000000), 10, 0, "**********", true},
      {I(10), 3, 0, " 10", false},
      {I(100), 3, 0, "100", false},
  });
}

// The result screen's nine characters with six decimals, and the bounds of the field widths.
TEST(FormatNumberTest, StrNineSix) {
  // Here two characters remain before the point: -1.000000 fills the field exactly, and -10.000000
  // needs ten.
  ExpectFormats({
      {I(0), 9, 6, " 0.000000", false},
      {D(0.0), 9, 6, " 0.000000", false},
      {I(1), 9, 6, " 1.000000", false},
      {I(-1), 9, 6, "-1.000000", false},
      {D(1.0 / 3), 9, 6, " 0.333333", false},
      {D(2.0 / 3), 9, 6, " 0.666667", false},
      {D(-1.0 / 3), 9, 6, "-0.333333", false},
      {D(1.0 / 640), 9, 6, " 0.001563", false},
      {D(-0.0000004), 9, 6, " 0.000000", false},  // rounds to zero: no minus sign
      {D(-0.0), 9, 6, " 0.000000", false},
      {D(-1.0), 9, 6, "-1.000000", false},
      {D(-10.0), 9, 6, "*********", true},
  });
}

TEST(FormatNumberTest, RoundingRule) {
  // A deciding 4 followed by a long run of 9s counts as a half, so 2.675 gives 2.68 although its
  // double lies just below. Overflow is judged after rounding: 999.5 becomes 1000, which fits
  // width 4 but not 3.
  ExpectFormats({
      {D(2.675), 10, 2, "      2.68", false},  // held as 2.67499999999999982...
      {D(1.005), 10, 2, "      1.01", false},  // 1.00499999999999989...
      {D(0.125), 10, 2, "      0.13", false},  // exact half goes away from zero
      {D(-0.125), 10, 2, "     -0.13", false},
      {D(0.124), 10, 2, "      0.12", false},
      {D(0.0049), 10, 2, "      0.00", false},   // deciding 4 with no kept nonzero digit
      {D(0.14999), 10, 1, "       0.1", false},  // a 4 whose 9s stop early stays down
      {D(9.995), 6, 2, " 10.00", false},         // carry into a new leading digit
      {D(999.5), 4, 0, "1000", false},
      {D(999.5), 3, 0, "***", true},
      {D(1234.5678), 10, 0, "      1235", false},
  });
}

TEST(FormatNumberTest, LimitsOfTheFieldWidths) {
  // The sign and the point count toward the width, so -99.9999996 overflows once it rounds to the
  // 11 characters of -100.000000.
  ExpectFormats({
      {I(9999999999), 10, 0, "9999999999", false},
      {I(10000000000), 10, 0, "**********", true},
      {D(-99.999999), 10, 6, "-99.999999", false},
      {D(-99.9999996), 10, 6, "**********", true},
      {I(999), 3, 0, "999", false},
      {I(-99), 3, 0, "-99", false},
      {I(-100), 3, 0, "***", true},
      {I(std::numeric_limits<int64_t>::min()), 20, 0, "-9223372036854775808", false},
      {D(1e20), 22, 0, " 100000000000000000000", false},
      {D(1e23), 23, 0, "99999999999999991611392", false},  // the exact digits of the double
      {I(5), 2, 1, "**", true},                            // no room for a digit before the point
      {I(5), 3, 1, "5.0", false},
  });
}

TEST(FormatNumberTest, WhatCannotBeWrittenOverflows) {
  bool overflow = false;
  // Text is refused for its kind, not its length, since a single 7 would fit in five characters.
  EXPECT_EQ(FormatNumber(Value::Text("7"), 5, 0, &overflow), "*****");
  EXPECT_TRUE(overflow);
  EXPECT_EQ(FormatNumber(D(std::numeric_limits<double>::infinity()), 5, 0, &overflow), "*****");
  EXPECT_TRUE(overflow);
  EXPECT_EQ(FormatNumber(D(std::nan("")), 5, 1, &overflow), "*****");
  EXPECT_TRUE(overflow);
  EXPECT_EQ(FormatNumber(D(1e300), 10, 0, &overflow), "**********");
  EXPECT_TRUE(overflow);
}

TEST(ParseNumberTest, ReadingRule) {
  struct Case {
    const char* text;
    int decimals;
    bool integer;
    // A double cannot tell 9223372036854775807 from 9223372036854775808, so in those rows only
    // `integer` separates the two results.
    double value;
  };
  // An integer results only when `decimals` is 0, the text has no point and the number fits 64
  // bits. Blanks, asterisks, a lone minus and empty text all read as zero.
  const Case cases[] = {
      {"         7", 0, true, 7},
      {"        -3", 0, true, -3},
      {"   +12", 0, true, 12},
      {"          ", 0, true, 0},
      {"**********", 0, true, 0},
      {"", 0, true, 0},
      {"\t\r\n 42x9", 0, true, 42},  // leading white space skipped, stops at the x
      {"  12 34", 0, true, 12},      // stops at the inner blank
      {"  3.5", 0, false, 3.5},      // a point makes it a decimal number
      {" 1.2.3", 0, false, 1.2},     // the second point ends it
      {"  0.333333", 6, false, 0.333333},
      {" -0.000001", 6, false, -0.000001},
      {"          ", 6, false, 0},
      {"**********", 6, false, 0},
      {"  7", 2, false, 7},
      {"-", 0, true, 0},
      {" .5", 1, false, 0.5},
      {"9223372036854775807", 0, true, 9223372036854775807.0},
      {"-9223372036854775808", 0, true, -9223372036854775808.0},
      {"9223372036854775808", 0, false, 9223372036854775808.0},  // beyond the integer range
  };
  for (const Case& c : cases) {
    Value v = ParseNumber(c.text, c.decimals);
    ASSERT_TRUE(v.is_number()) << c.text;
    EXPECT_EQ(v.is_integer(), c.integer) << c.text;
    EXPECT_DOUBLE_EQ(v.number(), c.value) << c.text;
    if (!c.integer) {
      // The count comes from the argument, not the text: "  3.5" read with 0 reports 0 decimals.
      EXPECT_EQ(v.decimals(), c.decimals) << c.text;
    }
  }
  // The table compares doubles with a small tolerance, so the lowest integer is checked exactly
  // here.
  EXPECT_EQ(ParseNumber("-9223372036854775808", 0).integer(), std::numeric_limits<int64_t>::min());
  // Negative zero compares equal to zero, so only the sign bit shows that the minus was dropped.
  EXPECT_FALSE(std::signbit(ParseNumber("-0.0", 2).number()));
}

// What the writer produces reads back as the same number.
TEST(ParseNumberTest, RoundTripsWrittenText) {
  for (double x : {0.0, 1.0 / 3, -2.0 / 3, 123.456789, -99.5, 0.001563}) {
    bool overflow = false;
    std::string text = FormatNumber(D(x), 10, 6, &overflow);
    ASSERT_FALSE(overflow);
    Value v = ParseNumber(text, 6);
    bool again = false;
    // Compares texts, not doubles, because 1.0 / 3 comes back as 0.333333.
    EXPECT_EQ(FormatNumber(v, 10, 6, &again), text);
  }
  EXPECT_EQ(ParseNumber("-999999999", 0).integer(), -999999999);
}

}  // namespace
}  // namespace kebo::tables
