/*
 * Turns window options, years and dates from text into plain integers, and those integers back
 * into text for reports. Parsing is strict: the time parsers answer kNoTime for text they refuse,
 * while ParseWindowLength returns false with a message. A valid date goes through DayNumber to a
 * day count, and FormatDay reverses that arithmetic. No state is kept between calls.
 */
#include "prep/rules/window.h"

#include <cstdio>

namespace kebo::prep {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) {
    s.remove_suffix(1);
  }
  return s;
}

// The value of `n` ASCII digits at the start of `s` (the caller checked they are digits).
int32_t Digits(std::string_view s, size_t n) {
  int32_t v = 0;
  for (size_t i = 0; i < n; ++i) v = v * 10 + (s[i] - '0');
  return v;
}

// False for empty text too, which is how "" and a lone "d" are refused as window lengths.
bool AllDigits(std::string_view s) {
  for (char c : s) {
    if (!IsDigit(c)) return false;
  }
  return !s.empty();
}

bool IsLeapYear(int32_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// `m` must already be 1 to 12, since it indexes the table.
unsigned DaysInMonth(int32_t y, unsigned m) {
  static constexpr unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeapYear(y) ? 29 : kDays[m - 1];
}

}  // namespace

bool ParseWindowLength(std::string_view text, WindowLength* out, std::string* error) {
  std::string_view digits = text;
  WindowUnit unit = WindowUnit::kYears;
  if (!digits.empty() && digits.back() == 'd') {
    unit = WindowUnit::kDays;
    digits.remove_suffix(1);
  }
  if (!AllDigits(digits)) {
    *error = "--window takes a whole number of years (5) or of days (1825d), not '" +
             std::string(text) + "'";
    return false;
  }
  int64_t value = 0;
  for (char c : digits) {
    value = value * 10 + (c - '0');
    // Tested after each digit, so value is at most 2^31 - 1 before the next step and the 64-bit
    // product cannot overflow, however long the text.
    if (value > std::numeric_limits<int32_t>::max()) {
      *error = "--window " + std::string(text) + " is too long a window";
      return false;
    }
  }
  if (value == 0) {
    *error = "--window must be at least 1 (the window " + std::string(text) + " keeps nothing)";
    return false;
  }
  out->unit = unit;
  out->length = static_cast<int32_t>(value);
  return true;
}

std::string FormatWindowLength(const WindowLength& length) {
  std::string s = std::to_string(length.length);
  if (length.unit == WindowUnit::kDays) s += 'd';
  return s;
}

int32_t ParseYear(std::string_view text) {
  text = TrimBlanks(text);
  if (text.size() != 4 || !AllDigits(text)) return kNoTime;
  return Digits(text, 4);
}

int32_t ParseLeadingYear(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  if (text.size() < 4 || !AllDigits(text.substr(0, 4))) return kNoTime;
  // A fifth digit means a longer number, not a year: "20125" is refused, "2012-05" gives 2012.
  if (text.size() > 4 && IsDigit(text[4])) return kNoTime;
  return Digits(text, 4);
}

int32_t ParseDate(std::string_view text) {
  text = TrimBlanks(text);
  // The length is tested first, so the fixed positions read here and below exist.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return kNoTime;
  if (!AllDigits(text.substr(0, 4)) || !AllDigits(text.substr(5, 2)) ||
      !AllDigits(text.substr(8, 2))) {
    return kNoTime;
  }
  const int32_t y = Digits(text, 4);
  const unsigned m = static_cast<unsigned>(Digits(text.substr(5), 2));
  const unsigned d = static_cast<unsigned>(Digits(text.substr(8), 2));
  if (m < 1 || m > 12 || d < 1 || d > DaysInMonth(y, m)) return kNoTime;
  return static_cast<int32_t>(DayNumber(y, m, d));
}

std::string FormatDay(int64_t day) {
  // The inverse of DayNumber.
  const int64_t z = day + 719468;
  // Division truncates toward zero, so a negative z is shifted first to round down; doe then stays
  // within 0 to 146096.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  // Months count from March (mp 0), which puts the leap day last; January and February thus fall
  // in the next calendar year, hence the 1 added below. Day 0 gives era 4, yoe 369, doy 306, mp
  // 10: 1970-01-01.
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  const int64_t y = static_cast<int64_t>(yoe) + era * 400 + (m <= 2);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u", static_cast<long long>(y), m, d);
  return buf;
}

std::string FormatTime(WindowUnit unit, int64_t t) {
  if (unit == WindowUnit::kDays) return FormatDay(t);
  char buf[24];
  std::snprintf(buf, sizeof buf, "%04lld", static_cast<long long>(t));
  return buf;
}

std::string DescribeBounds(const WindowBounds& b) {
  const bool days = b.unit == WindowUnit::kDays;
  // Shows focal_time rather than lo, which is one lower with same_year: the text reads "2007 <=
  // year", not "2006 < year".
  return FormatTime(b.unit, b.focal_time) + (b.same_year ? " <= " : " < ") +
         (days ? "date" : "year") + " <= " + FormatTime(b.unit, b.hi);
}

}  // namespace kebo::prep
