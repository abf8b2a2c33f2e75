#include "tables/numeric.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace kebo::tables {

namespace {

// Decimal digits, most significant first, of a nonnegative integral double.
std::string IntegerDigits(double m) {
  if (m < 18446744073709551616.0) return std::to_string(static_cast<uint64_t>(m));
  // m = mantissa * 2^exp exactly; double the mantissa's decimal digits exp times.
  int exp = 0;
  double fr = std::frexp(m, &exp);
  auto mantissa = static_cast<uint64_t>(std::ldexp(fr, 53));
  exp -= 53;
  std::vector<uint8_t> rev;  // least significant digit first
  for (; mantissa > 0; mantissa /= 10) rev.push_back(static_cast<uint8_t>(mantissa % 10));
  for (int i = 0; i < exp; ++i) {
    int carry = 0;
    for (uint8_t& d : rev) {
      int t = d * 2 + carry;
      d = static_cast<uint8_t>(t % 10);
      carry = t / 10;
    }
    if (carry) rev.push_back(static_cast<uint8_t>(carry));
  }
  std::string out;
  out.reserve(rev.size());
  for (auto it = rev.rbegin(); it != rev.rend(); ++it) out.push_back(static_cast<char>('0' + *it));
  return out;
}

// Produces the next decimal digit of the fraction `*f` (0 <= *f < 1) the way the field
// writer does it: times ten in double precision, the integer part is the digit.
int NextDigit(double* f) {
  *f *= 10.0;
  double d = std::floor(*f);
  d = std::clamp(d, 0.0, 9.0);
  *f -= d;
  return static_cast<int>(d);
}

// Number of significant digits in the kept digits `all` (integer digits then decimals).
int SignificantDigits(const std::string& all) {
  size_t first = all.find_first_not_of('0');
  return first == std::string::npos ? 0 : static_cast<int>(all.size() - first);
}

// Adds one unit in the last place of the digit string, carrying into a new leading digit.
void RoundUp(std::string* all) {
  for (size_t i = all->size(); i-- > 0;) {
    if ((*all)[i] != '9') {
      ++(*all)[i];
      return;
    }
    (*all)[i] = '0';
  }
  all->insert(all->begin(), '1');
}

}  // namespace

std::string FormatNumber(const Value& v, int width, int decimals, bool* overflow) {
  width = std::max(width, 0);
  decimals = std::max(decimals, 0);
  *overflow = false;
  auto stars = [&] {
    *overflow = true;
    return std::string(static_cast<size_t>(width), '*');
  };
  if (!v.is_number()) return stars();

  bool negative = false;
  std::string all;  // integer digits followed by exactly `decimals` decimal digits
  if (v.is_integer()) {
    int64_t n = v.integer();
    negative = n < 0;
    uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
    all = std::to_string(magnitude);
    all.append(static_cast<size_t>(decimals), '0');
  } else {
    double x = v.number();
    if (!std::isfinite(x)) return stars();
    negative = x < 0;
    double m = std::fabs(x);
    double ip = std::floor(m);
    double f = m - ip;  // exact
    all = IntegerDigits(ip);
    for (int i = 0; i < decimals; ++i) all.push_back(static_cast<char>('0' + NextDigit(&f)));
    int deciding = NextDigit(&f);
    bool up = deciding >= 5;
    if (deciding == 4) {
      int sig = SignificantDigits(all);
      if (sig >= 1 && sig < 16) {
        // The deciding digit is significant digit sig + 1; look at those after it.
        bool nines = true;
        for (int pos = sig + 2; pos <= 16 && nines; ++pos) nines = NextDigit(&f) == 9;
        if (nines && NextDigit(&f) >= 2) up = true;
      }
    }
    if (up) RoundUp(&all);
  }
  if (all.find_first_not_of('0') == std::string::npos) negative = false;

  const size_t int_len = all.size() - static_cast<size_t>(decimals);
  const int before_point = decimals > 0 ? width - decimals - 1 : width;
  if (static_cast<int64_t>(int_len) + (negative ? 1 : 0) > before_point) return stars();

  std::string text;
  text.reserve(static_cast<size_t>(width));
  const size_t used =
      int_len + (negative ? 1 : 0) + (decimals > 0 ? static_cast<size_t>(decimals) + 1 : 0);
  text.append(static_cast<size_t>(width) - used, ' ');
  if (negative) text.push_back('-');
  text.append(all, 0, int_len);
  if (decimals > 0) {
    text.push_back('.');
    text.append(all, int_len, std::string::npos);
  }
  return text;
}

Value ParseNumber(std::string_view text, int decimals) {
  decimals = std::max(decimals, 0);
  size_t i = 0;
  const size_t n = text.size();
  while (i < n && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n')) ++i;
  bool negative = false;
  if (i < n && (text[i] == '-' || text[i] == '+')) {
    negative = text[i] == '-';
    ++i;
  }
  const size_t start = i;
  bool point = false;
  int digits = 0;
  for (; i < n; ++i) {
    char c = text[i];
    if (c >= '0' && c <= '9') {
      ++digits;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  if (digits == 0) return decimals == 0 ? Value::Integer(0) : Value::Double(0.0, decimals);
  std::string_view num = text.substr(start, i - start);

  if (decimals == 0 && !point) {
    const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
    uint64_t acc = 0;
    bool fits = true;
    for (char c : num) {
      auto d = static_cast<uint64_t>(c - '0');
      if (acc > (limit - d) / 10) {
        fits = false;
        break;
      }
      acc = acc * 10 + d;
    }
    if (fits) {
      return Value::Integer(negative ? static_cast<int64_t>(0 - acc) : static_cast<int64_t>(acc));
    }
  }

  double x = 0.0;
  auto [ptr, ec] = std::from_chars(num.data(), num.data() + num.size(), x);
  (void)ptr;
  if (ec == std::errc::result_out_of_range) {
    // Too large when a nonzero digit stands before the point, else too small.
    std::string_view whole = num.substr(0, num.find('.'));
    bool large = whole.find_first_not_of('0') != std::string_view::npos;
    x = large ? std::numeric_limits<double>::infinity() : 0.0;
  }
  if (negative) x = -x;
  if (x == 0.0) x = 0.0;  // no negative zero
  return Value::Double(x, decimals);
}

}  // namespace kebo::tables
