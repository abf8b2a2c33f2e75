// The text and number functions and the operators the run evaluates. Each raises its failure
// through the handler (operands in ARGS, substitute allowed) and returns the substitute.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/value.h"

namespace kebo {

// SPACE(n): n blanks.
Value Space(int n);
// LOWER: A-Z to a-z, every other byte unchanged. "Argument error" BASE 1103 for a non-text.
Value Lower(const Value& v);
// TRIM: removes trailing blanks. "Argument error" BASE 1100 for a non-text.
Value Trim(const Value& v);
// STR(n, width, decimals): the number as right-aligned text, rounded half away from zero;
// asterisks when it does not fit. "Argument error" BASE 1099 for a non-number.
Value Str(const Value& v, int width, int decimals);

// a / b in double precision; a zero divisor raises "Zero divisor" BASE 1340.
Value Divide(const Value& a, const Value& b);
// a + b for two numbers (whole numbers stay whole) or two texts (joined).
Value Add(const Value& a, const Value& b);
// a - b for two numbers.
Value Subtract(const Value& a, const Value& b);
// a == b: exact equality (texts of the same length and bytes, equal numbers, ...).
bool ExactEqual(const Value& a, const Value& b);
// a = b for numbers (the only use here): numeric equality.
bool Equal(const Value& a, const Value& b);
// a > b for numbers or texts.
bool Greater(const Value& a, const Value& b);
// Logical value of a condition; a non-logical raises "Argument error".
bool Truth(const Value& v);

// In-place forms for the hot paths: same rules, no allocation.
void LowerInPlace(std::string& s);
void TrimInPlace(std::string& s);
// Lower-cases n bytes in place (A-Z only).
void LowerBytes(char* p, size_t n);
// The same, returning the length of the bytes without their trailing blanks.
size_t LowerField(char* p, size_t n);
// Length of the text without its trailing blanks.
size_t TrimmedLength(std::string_view s);
// Whether the text holds a capital letter A to Z (a byte that lower-casing changes).
bool HasCapitals(std::string_view s);

}  // namespace kebo
