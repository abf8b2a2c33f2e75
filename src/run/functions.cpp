#include "run/functions.h"

#include <cstdint>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/error.h"
#include "tables/numeric.h"

namespace kebo {

namespace {

// Raises an argument error with the operands; returns the substitute the handler gave
// (nil when it gave up).
Value ArgumentError(int subcode, const char* operation, std::vector<Value> args) {
  ErrorRecord e;
  e.subsystem = "BASE";
  e.gencode = kGenArgument;
  e.subcode = subcode;
  e.operation = operation;
  e.can_substitute = true;
  e.args = std::move(args);
  Response r = Raise(e);
  if (r.answer == Answer::kSubstitute) return r.value;
  return Value();
}

bool BothNumbers(const Value& a, const Value& b) { return a.is_number() && b.is_number(); }

}  // namespace

Value Space(int n) { return Value::Text(std::string(n > 0 ? n : 0, ' ')); }

void LowerBytes(char* p, size_t n) {
  // Branch-free so the compiler can work on many bytes at once.
  auto* u = reinterpret_cast<unsigned char*>(p);
  for (size_t i = 0; i < n; ++i) {
    unsigned char c = u[i];
    u[i] = static_cast<unsigned char>(c + ((static_cast<unsigned char>(c - 'A') < 26u) << 5));
  }
}

void LowerInPlace(std::string& s) { LowerBytes(s.data(), s.size()); }

size_t TrimmedLength(std::string_view s) {
  size_t end = s.size();
#if defined(__SSE2__)
  // Sixteen bytes at a time over the blank padding, then byte by byte.
  const __m128i blanks = _mm_set1_epi8(' ');
  while (end >= 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + end - 16));
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, blanks)));
    if (mask != 0xFFFFu) {
      // The highest byte that is not a blank ends the text.
      unsigned other = ~mask & 0xFFFFu;
      return end - 16 + static_cast<size_t>(31 - __builtin_clz(other)) + 1;
    }
    end -= 16;
  }
#endif
  while (end > 0 && s[end - 1] == ' ') --end;
  return end;
}

void TrimInPlace(std::string& s) { s.resize(TrimmedLength(s)); }

Value Lower(const Value& v) {
  RoutineFrame frame("LOWER");
  if (!v.is_text()) return ArgumentError(1103, "LOWER", {v});
  Value out = v;
  LowerInPlace(out.mutable_text());
  return out;
}

Value Trim(const Value& v) {
  RoutineFrame frame("TRIM");
  if (!v.is_text()) return ArgumentError(1100, "TRIM", {v});
  Value out = v;
  TrimInPlace(out.mutable_text());
  return out;
}

Value Str(const Value& v, int width, int decimals) {
  RoutineFrame frame("STR");
  if (!v.is_number()) return ArgumentError(1099, "STR", {v});
  bool overflow = false;
  return Value::Text(tables::FormatNumber(v, width, decimals, &overflow));
}

Value Divide(const Value& a, const Value& b) {
  if (!BothNumbers(a, b)) return ArgumentError(1084, "/", {a, b});
  if (b.number() == 0.0) {
    ErrorRecord e;
    e.subsystem = "BASE";
    e.gencode = kGenZeroDiv;
    e.subcode = 1340;
    e.operation.assign(1, '/');
    e.can_substitute = true;
    e.args = {a, b};
    Response r = Raise(e);
    if (r.answer == Answer::kSubstitute) return r.value;
    return Value();
  }
  return Value::Double(a.number() / b.number());
}

Value Add(const Value& a, const Value& b) {
  if (a.is_integer() && b.is_integer()) return Value::Integer(a.integer() + b.integer());
  if (BothNumbers(a, b)) return Value::Double(a.number() + b.number());
  if (a.is_text() && b.is_text()) return Value::Text(a.text() + b.text());
  return ArgumentError(1081, "+", {a, b});
}

Value Subtract(const Value& a, const Value& b) {
  if (a.is_integer() && b.is_integer()) return Value::Integer(a.integer() - b.integer());
  if (BothNumbers(a, b)) return Value::Double(a.number() - b.number());
  return ArgumentError(1082, "-", {a, b});
}

bool Truth(const Value& v) {
  if (v.is_logical()) return v.logical();
  Value s = ArgumentError(1066, "conditional", {v});
  return s.is_logical() && s.logical();
}

bool ExactEqual(const Value& a, const Value& b) {
  if (a.is_text() && b.is_text()) return a.text() == b.text();
  if (a.is_date() && b.is_date()) return a.text() == b.text();
  if (BothNumbers(a, b)) return a.number() == b.number();
  if (a.is_logical() && b.is_logical()) return a.logical() == b.logical();
  if (a.is_nil() && b.is_nil()) return true;
  return Truth(ArgumentError(1070, "==", {a, b}));
}

bool Equal(const Value& a, const Value& b) {
  if (BothNumbers(a, b)) return a.number() == b.number();
  if (a.is_text() && b.is_text()) return a.text() == b.text();
  return Truth(ArgumentError(1071, "=", {a, b}));
}

bool Greater(const Value& a, const Value& b) {
  if (BothNumbers(a, b)) return a.number() > b.number();
  if (a.is_text() && b.is_text()) return a.text() > b.text();
  return Truth(ArgumentError(1075, ">", {a, b}));
}

}  // namespace kebo
