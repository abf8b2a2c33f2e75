/*
 * Converts between date text and a count of days since 1970-01-01, turning malformed or impossible
 * dates into kNoTime. Digits vets each slice of the text before Number reads it. The calendar
 * arithmetic in both directions starts its years in March, so that a leap day comes last in its
 * year.
 */
#include "corpus/times.h"

#include "corpus/graph.h"

namespace kebo::corpus {

namespace {

// Days from 1970-01-01 to y-m-d (proleptic Gregorian calendar).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  // Division truncates towards zero, so negative years are shifted to round down: -1 gives era -1
  // and yoe 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era of 400 years has 146097 days. For 2000-03-01, era is 5 and doe 0: 730485 - 719468 =
  // 11017.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int64_t* y, unsigned* m, unsigned* d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes out the leap days before dividing by 365; an era's last day, 146096, becomes 145999 and
  // so year 399, not 400.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = static_cast<int64_t>(yoe) + era * 400 + (*m <= 2);
}

bool Digits(std::string_view s) {
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// Expects digits only, as checked by the caller; empty text would give 0.
int Number(std::string_view s) {
  int v = 0;
  for (char c : s) v = v * 10 + (c - '0');
  return v;
}

}  // namespace

int32_t ReadYear(std::string_view text) {
  if (text.size() < 4 || !Digits(text.substr(0, 4))) return kNoTime;
  return Number(text.substr(0, 4));
}

int32_t ReadDate(std::string_view text) {
  // The length is tested first, which keeps the indexes and slices below within the text.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return kNoTime;
  const std::string_view ys = text.substr(0, 4), ms = text.substr(5, 2), ds = text.substr(8, 2);
  if (!Digits(ys) || !Digits(ms) || !Digits(ds)) return kNoTime;
  const int y = Number(ys), m = Number(ms), d = Number(ds);
  if (m < 1 || m > 12 || d < 1) return kNoTime;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  // 2000-02-29 passes, 1900-02-29 does not.
  const int last = m == 2 && leap ? 29 : kDays[m - 1];
  if (d > last) return kNoTime;
  return static_cast<int32_t>(DaysFromCivil(y, static_cast<unsigned>(m), static_cast<unsigned>(d)));
}

std::string DateText(int32_t day) {
  int64_t y;
  unsigned m, d;
  CivilFromDays(day, &y, &m, &d);
  char buf[16];
  buf[0] = static_cast<char>('0' + y / 1000 % 10);
  buf[1] = static_cast<char>('0' + y / 100 % 10);
  buf[2] = static_cast<char>('0' + y / 10 % 10);
  buf[3] = static_cast<char>('0' + y % 10);
  buf[4] = '-';
  buf[5] = static_cast<char>('0' + m / 10);
  buf[6] = static_cast<char>('0' + m % 10);
  buf[7] = '-';
  buf[8] = static_cast<char>('0' + d / 10);
  buf[9] = static_cast<char>('0' + d % 10);
  // buf has no terminating zero, so the length is given.
  return std::string(buf, 10);
}

int32_t YearOfDay(int32_t day) {
  int64_t y;
  unsigned m, d;
  CivilFromDays(day, &y, &m, &d);
  return static_cast<int32_t>(y);
}

}  // namespace kebo::corpus
