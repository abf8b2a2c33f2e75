// The variant columns from a run's counts: exact quotients rounded half away from zero, zero
// divisors, and the columns for thresholds.
#include "batch/variants.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kebo::batch {
namespace {

TEST(Variants, QuotientsToSixDecimalsHalfAwayFromZero) {
  const struct {
    __int128 num, den;
    const char* text;
  } cases[] = {
      {2, 3, "0.666667"},
      {-2, 3, "-0.666667"},
      {1, 3, "0.333333"},
      {1, 8, "0.125000"},
      {5, 1, "5.000000"},
      {-1665, 184, "-9.048913"},
      {1, 2000000, "0.000001"},
      {-1, 2000000, "-0.000001"},  // the half, exactly
      {1, 2000001, "0.000000"},
      {-1, 2000001, "0.000000"},  // no sign on a zero
      {3, 2000000, "0.000002"},
      {-3, 2000000, "-0.000002"},  // 1.5 millionths
      {0, 7, "0.000000"},
      {7, 0, "0.000000"},
      {0, 0, "0.000000"},
      {-1, 1, "-1.000000"},
      {9999994, 10000000, "0.999999"},
      {9999999995, 10000000000, "1.000000"},  // the carry reaches the whole part
      // Counts of ten digits: the product for MCD needs more than 64 bits.
      {static_cast<__int128>(9999999999) * 19999999998, 29999999997, "6666666666.000000"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Quotient(c.num, c.den), c.text)
        << static_cast<long long>(c.num) << "/" << static_cast<long long>(c.den);
  }
}

TEST(Variants, ColumnsFromCounts) {
  const struct {
    Counts counts;
    std::vector<uint64_t> nb_at;
    std::vector<std::string> fields;
  } cases[] = {
      // The bundled sample: NB 63, NF 48, NR0 73, NB5 19; NB_1 is NB and NB_5 is NB5, so
      // DI_1 and DI_5 are kebo's DI and DI5.
      {{63, 48, 73, 19},
       {63, 19},
       {"184", "-0.135135", "0.432836", "-9.048913", "63", "-0.081522", "19", "0.207143"}},
      // Nothing found: every divisor is 0.
      {{0, 0, 0, 0}, {0}, {"0", "0.000000", "0.000000", "0.000000", "0", "0.000000"}},
      // Only papers that cite the references: DI1NOK and DI5NOK divide by 0, DI is 0.
      {{0, 0, 4, 0}, {}, {"4", "0.000000", "0.000000", "0.000000"}},
      // Papers that cite the focal paper and 1 to 4 references only: DI5NOK divides by 0.
      {{2, 0, 0, 0}, {2}, {"2", "-1.000000", "0.000000", "-2.000000", "2", "-1.000000"}},
      // Rows (1, 2), (1, 6), (1, 0): DI = -1/3, MCD = -1/3 * 3.
      {{2, 1, 0, 1}, {}, {"3", "-0.333333", "0.000000", "-1.000000"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(VariantFields(c.counts, c.nb_at), c.fields) << c.fields[0];
  }
  EXPECT_EQ(VariantNames({5, 1}), (std::vector<std::string>{"N", "DI1NOK", "DI5NOK", "MCD", "NB_5",
                                                            "DI_5", "NB_1", "DI_1"}));
}

TEST(Variants, CountsAreWholeNumbers) {
  Counts c;
  EXPECT_TRUE(ParseCounts("63", "48", "73", "19", &c));
  EXPECT_EQ(c.nb, 63u);
  EXPECT_EQ(c.nb5, 19u);
  for (const char* bad : {"", "-1", "1.5", "x", "*********"}) {
    EXPECT_FALSE(ParseCounts("1", bad, "1", "1", &c)) << bad;
  }
}

}  // namespace
}  // namespace kebo::batch
