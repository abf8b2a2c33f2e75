/*
 * Turns the texts of four counts into a row of whole numbers and fixed-point quotients, using
 * integer arithmetic throughout. ParseCounts fills a Counts, VariantFields derives the columns
 * from it through Whole and Quotient, and VariantNames builds the matching headings. The two lists
 * pair up by position alone, so a column added to one must be added at the same place in the
 * other.
 */
#include "batch/variants.h"

namespace kebo::batch {
namespace {

// Whole numbers of up to 18 digits: the fields hold 10.
bool ParseCount(std::string_view text, uint64_t* out) {
  // Eighteen digits stay below 2^64, so the loop cannot overflow.
  if (text.empty() || text.size() > 18) return false;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  *out = v;
  return true;
}

// The digits of v >= 0, appended to *out.
void AppendWhole(__int128 v, std::string* out) {
  char digits[48];
  size_t n = 0;
  // Runs at least once, so zero gives "0" rather than no digits.
  do {
    digits[n++] = static_cast<char>('0' + static_cast<int>(v % 10));
    v /= 10;
  } while (v > 0);
  while (n > 0) out->push_back(digits[--n]);
}

std::string Whole(__int128 v) {
  std::string s;
  AppendWhole(v, &s);
  return s;
}

}  // namespace

bool ParseCounts(std::string_view nb, std::string_view nf, std::string_view nr0,
                 std::string_view nb5, Counts* out) {
  // Stops at the first bad text, leaving the counts before it already stored in *out.
  return ParseCount(nb, &out->nb) && ParseCount(nf, &out->nf) && ParseCount(nr0, &out->nr0) &&
         ParseCount(nb5, &out->nb5);
}

std::string Quotient(__int128 num, __int128 den) {
  if (den == 0) return "0.000000";
  bool negative = (num < 0) != (den < 0);
  const __int128 n = num < 0 ? -num : num;
  const __int128 d = den < 0 ? -den : den;
  // Millionths, the half rounding up in size.
  const __int128 scaled = n * 1000000;
  __int128 q = scaled / d;
  // For 2/3, q is 666666 with remainder 2; 4 >= 3 makes it 666667.
  if (2 * (scaled % d) >= d) ++q;
  // Prevents "-0.000000".
  if (q == 0) negative = false;
  std::string out;
  if (negative) out.push_back('-');
  AppendWhole(q / 1000000, &out);
  out.push_back('.');
  const auto frac = static_cast<int>(q % 1000000);
  // Fixed places keep leading zeros: 5135 is written "005135".
  for (int unit = 100000; unit > 0; unit /= 10)
    out.push_back(static_cast<char>('0' + frac / unit % 10));
  return out;
}

std::vector<std::string> VariantFields(const Counts& c, const std::vector<uint64_t>& nb_at) {
  using I = __int128;
  // Signed copies let nf - nb go below zero.
  const I nb = c.nb, nf = c.nf, nr0 = c.nr0, nb5 = c.nb5;
  const I n = nb + nf + nr0;
  std::vector<std::string> f = {Whole(n), Quotient(nf - nb, nf + nb), Quotient(nf - nb5, nf + nb5),
                                Quotient((nf - nb) * (nb + nf), n)};
  for (uint64_t at : nb_at) {
    const I nbl = at;
    f.push_back(Whole(nbl));
    f.push_back(Quotient(nf - nbl, nbl + nf + nr0));
  }
  return f;
}

std::vector<std::string> VariantNames(const std::vector<uint64_t>& thresholds) {
  std::vector<std::string> names = {"N", "DI1NOK", "DI5NOK", "MCD"};
  for (uint64_t l : thresholds) {
    names.push_back("NB_" + std::to_string(l));
    names.push_back("DI_" + std::to_string(l));
  }
  return names;
}

}  // namespace kebo::batch
