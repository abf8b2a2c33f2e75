// The numeric field codecs on arbitrary input. The input is read as
//   byte 0      width 1..20 (byte % 20 + 1)
//   byte 1      decimals 0..6 (byte % 7)
//   bytes 2-9   a double, bit for bit (any pattern: infinities and NaN included)
//   bytes 10-17 a 64-bit integer
//   bytes 18-   a text for the reader
// (missing bytes read as 0). Checked:
//   - FormatNumber gives exactly `width` bytes: asterisks when it overflows, else blanks, an
//     optional minus sign before a nonzero value, digits and `decimals` decimals; integers with
//     their exact digits; a double read back within half a unit of the last decimal, and a
//     text of at most 15 significant digits written again unchanged;
//   - ParseNumber agrees with a plain reading of the same prefix (strtod, or exact integers).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "base/value.h"
#include "fuzz/fuzz_util.h"
#include "tables/numeric.h"

namespace {

using kebo::Value;
using kebo::fuzz::LoadLe;
using kebo::tables::FormatNumber;
using kebo::tables::ParseNumber;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Checks the shape of a text that did not overflow; returns its count of significant digits.
int CheckShape(const std::string& text, int width, int decimals) {
  FUZZ_CHECK(static_cast<int>(text.size()) == width, "width of '" + text + "'");
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  const bool negative = i < text.size() && text[i] == '-';
  if (negative) ++i;
  const size_t int_start = i;
  while (i < text.size() && IsDigit(text[i])) ++i;
  FUZZ_CHECK(i > int_start, "a digit before the point in '" + text + "'");
  std::string digits(text, int_start, i - int_start);
  if (decimals > 0) {
    FUZZ_CHECK(i < text.size() && text[i] == '.', "point in '" + text + "'");
    ++i;
    const size_t frac_start = i;
    while (i < text.size() && IsDigit(text[i])) ++i;
    FUZZ_CHECK(i - frac_start == static_cast<size_t>(decimals), "decimals in '" + text + "'");
    digits.append(text, frac_start, i - frac_start);
  }
  FUZZ_CHECK(i == text.size(), "trailing bytes in '" + text + "'");
  FUZZ_CHECK(text[int_start] != '0' || !IsDigit(text[int_start + 1]),
             "leading zero in '" + text + "'");
  const size_t first = digits.find_first_not_of('0');
  FUZZ_CHECK(!negative || first != std::string::npos, "negative zero in '" + text + "'");
  return first == std::string::npos ? 0 : static_cast<int>(digits.size() - first);
}

void CheckDouble(double x, int width, int decimals) {
  bool overflow = false;
  const std::string text = FormatNumber(Value::Double(x, decimals), width, decimals, &overflow);
  FUZZ_CHECK(static_cast<int>(text.size()) == width, "width");
  if (overflow) {
    FUZZ_CHECK(text == std::string(static_cast<size_t>(width), '*'), "asterisks: " + text);
  } else {
    FUZZ_CHECK(std::isfinite(x), "a value that is not finite was written: " + text);
  }
  const int before_point = decimals > 0 ? width - decimals - 1 : width;
  if (std::isfinite(x)) {
    const double magnitude = std::fabs(x);
    // Far enough inside the field, with room for a sign: must fit.
    if (before_point >= 2 && magnitude < 0.9 * std::pow(10.0, before_point - 1)) {
      FUZZ_CHECK(!overflow, "a value that fits overflowed");
    }
    // More integer digits than places: cannot fit.
    if (before_point < 1 || magnitude >= std::pow(10.0, before_point)) {
      FUZZ_CHECK(overflow, "a value too wide was written: " + text);
    }
  }
  if (overflow) return;

  const int significant = CheckShape(text, width, decimals);
  const Value back = ParseNumber(text, decimals);
  const double y = back.number();
  const double unit = std::pow(10.0, -decimals);
  const double tolerance = 0.5 * unit * (1 + 1e-9) + 4e-15 * std::fabs(x) + 1e-15;
  FUZZ_CHECK(std::fabs(y - x) <= tolerance, text + " is not close to " + std::to_string(x));
  if (significant <= 15) {
    bool again_overflow = false;
    const std::string again = FormatNumber(back, width, decimals, &again_overflow);
    FUZZ_CHECK(!again_overflow && again == text, "'" + text + "' written again as '" + again + "'");
  }
}

void CheckInteger(int64_t n, int width, int decimals) {
  bool overflow = false;
  const std::string text = FormatNumber(Value::Integer(n), width, decimals, &overflow);
  std::string want = std::to_string(n);
  if (decimals > 0) want += "." + std::string(static_cast<size_t>(decimals), '0');
  if (want.size() > static_cast<size_t>(width)) {
    FUZZ_CHECK(overflow && text == std::string(static_cast<size_t>(width), '*'),
               want + " overflows, got '" + text + "'");
    return;
  }
  FUZZ_CHECK(!overflow, want + " fits " + std::to_string(width));
  FUZZ_CHECK(text == std::string(static_cast<size_t>(width) - want.size(), ' ') + want,
             "'" + text + "' for " + want);
  const Value back = ParseNumber(text, decimals);
  if (decimals == 0) {
    FUZZ_CHECK(back.is_integer() && back.integer() == n, "integer read back");
  } else {
    FUZZ_CHECK(!back.is_integer() && back.number() == static_cast<double>(n), "read back");
  }
}

// The reader's rule, written out plainly: blanks, tabs, CR and LF; a sign; digits with at
// most one point; the first other byte ends the number.
void CheckParse(std::string_view text, int decimals) {
  const Value v = ParseNumber(text, decimals);
  FUZZ_CHECK(v.is_number(), "not a number");
  size_t i = 0;
  while (i < text.size() && std::strchr(" \t\r\n", text[i]) != nullptr && text[i] != '\0') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  const size_t start = i;
  bool point = false;
  size_t digits = 0;
  for (; i < text.size(); ++i) {
    if (IsDigit(text[i])) {
      ++digits;
    } else if (text[i] == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  const std::string num(text.substr(start, i - start));
  if (digits == 0) {
    FUZZ_CHECK(v.number() == 0 && !std::signbit(v.number()), "no digits reads as 0");
    FUZZ_CHECK(v.is_integer() == (decimals == 0), "type of 0");
    return;
  }
  if (decimals == 0 && !point) {
    // Exact when it fits 64 bits.
    unsigned __int128 acc = 0;
    bool fits = true;
    for (char c : num) {
      acc = acc * 10 + static_cast<unsigned>(c - '0');
      if (acc > (static_cast<unsigned __int128>(1) << 63)) {
        fits = false;
        break;
      }
    }
    if (fits && !negative && acc == (static_cast<unsigned __int128>(1) << 63)) fits = false;
    if (fits) {
      const int64_t want = negative ? static_cast<int64_t>(0 - static_cast<uint64_t>(acc))
                                    : static_cast<int64_t>(acc);
      FUZZ_CHECK(v.is_integer() && v.integer() == want, "integer '" + num + "'");
      return;
    }
  }
  FUZZ_CHECK(!v.is_integer() && v.decimals() == decimals, "decimal number '" + num + "'");
  double want = std::strtod(num.c_str(), nullptr);
  if (negative) want = -want;
  const double got = v.number();
  if (want == 0) {
    FUZZ_CHECK(got == 0 && !std::signbit(got), "zero '" + num + "'");
  } else if (std::isinf(want)) {
    FUZZ_CHECK(got == want, "out of range '" + num + "'");
  } else {
    // Values below the normal range may come back as 0.
    const double scale = std::max(std::fabs(want), std::fabs(got));
    FUZZ_CHECK(std::fabs(got - want) <= 1e-15 * scale + 1e-300, "value of '" + num + "'");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in = kebo::fuzz::AsView(data, size);
  const int width = static_cast<int>(LoadLe(in, 0, 1) % 20) + 1;
  const int decimals = static_cast<int>(LoadLe(in, 1, 1) % 7);
  double x;
  const uint64_t bits = LoadLe(in, 2, 8);
  std::memcpy(&x, &bits, sizeof x);
  const auto n = static_cast<int64_t>(LoadLe(in, 10, 8));
  const std::string_view text = size > 18 ? in.substr(18) : std::string_view();

  CheckDouble(x, width, decimals);
  CheckInteger(n, width, decimals);
  CheckParse(text, decimals);
  // The number the text holds, written back into the field.
  const Value parsed = ParseNumber(text, decimals);
  if (!parsed.is_integer()) CheckDouble(parsed.number(), width, decimals);
  return 0;
}
