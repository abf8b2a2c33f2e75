// The variants of the indices that studies report beside kebo's three, from a run's counts:
//
//   N       NB + NF + NR0, the citing papers that enter DI
//   DI1NOK  (NF - NB) / (NF + NB), DI without the papers that cite only the references
//   DI5NOK  (NF - NB5) / (NF + NB5), the same for DI5
//   MCD     DI * (NB + NF), DI weighted by the papers that cite the focal paper
//   DI_L    (NF - NB_L) / (NB_L + NF + NR0) for a threshold L, NB_L being the papers that cite
//           the focal paper and at least L of its references: DI_1 is DI, DI_5 is DI5
//
// Each quotient is computed exactly from the whole counts and written with six decimals,
// rounded half away from zero, as kebo writes its indices; a zero divisor gives 0, as in kebo.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kebo::batch {

struct Counts {
  uint64_t nb = 0, nf = 0, nr0 = 0, nb5 = 0;
};

// The counts from the texts of the summary fields; false when one is not a whole number of
// at least 0.
bool ParseCounts(std::string_view nb, std::string_view nf, std::string_view nr0,
                 std::string_view nb5, Counts* out);

// num / den with six decimals, rounded half away from zero ("-0.135135", "2.000000"); "0.000000"
// for den = 0 and for a quotient that rounds to zero.
std::string Quotient(__int128 num, __int128 den);

// The columns N, DI1NOK, DI5NOK and MCD, then NB_L and DI_L for each threshold, in order;
// nb_at[i] is NB_L for thresholds[i].
std::vector<std::string> VariantFields(const Counts& c, const std::vector<uint64_t>& nb_at);

// The names of the columns VariantFields gives, for these thresholds.
std::vector<std::string> VariantNames(const std::vector<uint64_t>& thresholds);

}  // namespace kebo::batch
