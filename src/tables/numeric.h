// The numeric text codecs: how a number becomes the right-aligned decimal text of a numeric
// field (and of STR), and how such a text is read back.
#pragma once

#include <string>
#include <string_view>

#include "base/value.h"

namespace kebo::tables {

// Writes `v` as decimal text of exactly `width` bytes with `decimals` digits after a point
// (no point when `decimals` is 0), right-aligned after blanks, a minus sign directly before
// the first digit, at least one digit before the point.
//
// Integers are written with their exact digits. A number with a fraction is rounded half away
// from zero: its decimals are produced one at a time by multiplying the remaining fraction by
// ten in double precision, and the digit after the last kept one decides (5 or more rounds up,
// carrying as far as needed). A deciding 4 also rounds up when the kept digits hold a nonzero
// digit and fewer than 16 significant digits and the following digits are all 9 up to the
// 16th significant digit with a 17th of 2 or more (2.675 is held as 2.67499999999999982... and
// goes to 2.68). A result that rounds to zero carries no minus sign.
//
// When the digits before the point (minus sign included) do not fit in the width, the text is
// `width` asterisks and `*overflow` is set; otherwise it is cleared. A value that is not a
// finite number (not a number at all, an infinity, NaN) cannot be written and overflows too.
std::string FormatNumber(const Value& v, int width, int decimals, bool* overflow);

// Reads a numeric field's text: leading blanks, tabs, carriage returns and line feeds are
// skipped, then an optional sign, then digits with at most one point; the first other byte
// ends the number. No digits at all (blanks, asterisks) read as 0. The result is an integer
// when `decimals` is 0, the text has no point and the value fits 64 bits; otherwise a double
// carrying `decimals`.
Value ParseNumber(std::string_view text, int decimals);

}  // namespace kebo::tables
