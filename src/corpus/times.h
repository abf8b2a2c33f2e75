// A paper's time as kebo-corpus reads it: a year, and a date when the text holds one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kebo::corpus {

// The year of a time text: its first four characters when they are digits (`2017`,
// `2017-03-05`); kNoTime otherwise.
int32_t ReadYear(std::string_view text);
// The date of `YYYY-MM-DD` (a real calendar day), as days since 1970-01-01; kNoTime otherwise.
int32_t ReadDate(std::string_view text);
// `YYYY-MM-DD` of a day number.
std::string DateText(int32_t day);
// The year a day number falls in.
int32_t YearOfDay(int32_t day);

}  // namespace kebo::corpus
