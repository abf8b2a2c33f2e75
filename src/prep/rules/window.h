// Citation windows: which citing records count, by their time and the focal paper's.
//
// A window of length T keeps a citing record of time t when t_f < t <= t_f + T, t_f being the
// focal paper's time; with `same_year` (years only) t = t_f is kept too. T is whole years
// (`--window 5`) or whole days (`--window 1825d`).
//
// Times are plain integers, so that the test of a record is two comparisons:
// - in years, the year itself (0 to 9999), from four digits;
// - in days, a day number: days since 1970-01-01 in the proleptic Gregorian calendar (negative
//   before it), from a valid calendar date YYYY-MM-DD. T days after t_f is then t_f + T.
// kNoTime stands for a time that is missing or unreadable; it is in no window.
//
// Typical use (no allocation past the parsing of the option):
//
//   WindowLength length;
//   std::string error;
//   if (!ParseWindowLength("1825d", &length, &error)) ... usage error, `error` says why
//   int32_t t_f = ParseDate(focal_date);           // kNoTime: the focal paper has no time
//   WindowBounds bounds = MakeBounds(length, /*same_year=*/false, t_f);
//   for each record: if (InWindow(bounds, ParseDate(record_date))) ... it counts
//
// Everything here is safe to call from any thread.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

namespace kebo::prep {

enum class WindowUnit : uint8_t { kYears, kDays };

// The length of a window as the option gave it.
struct WindowLength {
  WindowUnit unit = WindowUnit::kYears;
  int32_t length = 0;  // T: at least 1
};

// A missing or unreadable time.
inline constexpr int32_t kNoTime = std::numeric_limits<int32_t>::min();

// Parses the option's value: a whole number of years ("5") or of days ("1825d"), ASCII digits
// only, no sign, no blanks. Zero, negative numbers, other text and numbers past 2^31 - 1 are
// refused: false, with `error` saying why in words fit for a usage message.
bool ParseWindowLength(std::string_view text, WindowLength* out, std::string* error);

// The value in its canonical form: "5", "1825d" (leading zeros dropped).
std::string FormatWindowLength(const WindowLength& length);

// A window as a run asks for it: none, or a length and whether the focal paper's own year
// counts.
struct WindowOption {
  bool on = false;
  WindowLength length;
  bool same_year = false;
};

// A year from exactly four ASCII digits, blanks around them ignored; kNoTime otherwise.
int32_t ParseYear(std::string_view text);

// A year from text that begins with four digits not followed by another digit ("2012",
// "2012-05-03", "2012/05"), blanks before them ignored; kNoTime otherwise. Used where a column
// may hold a year or a full date.
int32_t ParseLeadingYear(std::string_view text);

// The day number of a valid date written exactly YYYY-MM-DD (four-digit year 0000 to 9999,
// two-digit month and day; leap years by the Gregorian rule), blanks around it ignored;
// kNoTime for anything else (2023-02-29, 2023-13-01, 2023-1-5, 2023-01-05T00:00).
int32_t ParseDate(std::string_view text);

// The day number of year y, month m (1-12), day d (1-31), the date assumed valid.
constexpr int64_t DayNumber(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);             // [0, 399]
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;  // [0, 365]
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;            // [0, 146096]
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// The date of a day number as YYYY-MM-DD (more year digits past 9999).
std::string FormatDay(int64_t day);

// A window laid on the focal paper's time: the record times it keeps are lo < t <= hi.
struct WindowBounds {
  int64_t lo = 0;  // t_f, or t_f - 1 when t = t_f is kept
  int64_t hi = 0;  // t_f + T
  int32_t focal_time = kNoTime;
  WindowUnit unit = WindowUnit::kYears;
  bool same_year = false;
};

// The bounds of `length` from the focal paper's time `focal_time` (not kNoTime), in the unit
// of `length`. `same_year` counts only in years.
inline WindowBounds MakeBounds(const WindowLength& length, bool same_year, int32_t focal_time) {
  WindowBounds b;
  b.focal_time = focal_time;
  b.unit = length.unit;
  b.same_year = same_year && length.unit == WindowUnit::kYears;
  b.lo = static_cast<int64_t>(focal_time) - (b.same_year ? 1 : 0);
  b.hi = static_cast<int64_t>(focal_time) + length.length;
  return b;
}

// Whether a record of time `t` (in the bounds' unit) counts. kNoTime never does: the focal
// time is a real one, so lo is above it.
inline bool InWindow(const WindowBounds& b, int32_t t) { return t > b.lo && t <= b.hi; }

// The bounds in words for a report: "2007 < year <= 2012", "2007 <= year <= 2012" with the
// same year, "2007-03-01 < date <= 2012-02-29" in days.
std::string DescribeBounds(const WindowBounds& b);

// A time as text: "2012" or "2012-02-29".
std::string FormatTime(WindowUnit unit, int64_t t);

// A record's time in `unit`: its year text read by ParseYear, or its date text by ParseDate.
inline int32_t TimeIn(WindowUnit unit, std::string_view year, std::string_view date) {
  return unit == WindowUnit::kYears ? ParseYear(year) : ParseDate(date);
}

// Where a record stands against a window.
enum class WindowPlace : uint8_t { kIn, kOutside, kNoTime };

inline WindowPlace PlaceIn(const WindowBounds& b, int32_t t) {
  if (t == kNoTime) return WindowPlace::kNoTime;
  return InWindow(b, t) ? WindowPlace::kIn : WindowPlace::kOutside;
}

}  // namespace kebo::prep
