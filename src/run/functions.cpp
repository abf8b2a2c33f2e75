/*
 * Evaluates the operators and text functions on dynamically typed values, and holds the byte
 * routines beneath them. An operator checks its operand types first; a mismatch goes through
 * ArgumentError to the installed handler, whose substitute becomes the result. Lower-casing,
 * trimming and the search for capitals go through Ways(), a set of three function pointers picked
 * on the first call, so callers need not know the processor. The wide routines hand lengths below
 * their vector size to the next narrower one, down to the plain loops.
 */
#include "run/functions.h"

#include <cstdint>
#include <cstring>
#include <utility>

#if defined(__x86_64__) && defined(__SSE2__)
#include <immintrin.h>
#endif

#include "base/error.h"
#include "tables/numeric.h"

namespace kebo {

namespace {

// Raises an argument error with the operands; returns the substitute the handler gave
// (nil when it gave up).
Value ArgumentError(int subcode, const char* operation, std::vector<Value> args) {
  // Raise need not come back: with DefError installed, Quit leaves by an exception. Callers must
  // therefore hold nothing that needs explicit clean-up.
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

// A negative count gives an empty text; passed on unchecked it would become a huge unsigned
// length.
Value Space(int n) { return Value::Text(std::string(n > 0 ? n : 0, ' ')); }

// ---- Bytes --------------------------------------------------------------------------------
//
// Lower-casing and the trailing-blank scan run over every reference of a link table, so they
// work on 16 bytes at a time (SSE2, which every x86-64 processor has) or 32 (AVX2, where the
// processor has it, chosen once at start-up); elsewhere the plain loops, which compilers
// vectorise themselves. Lower-casing a byte twice gives the byte lower-cased once, so a last
// vector may overlap the one before it.

namespace {

void LowerPlain(char* p, size_t n) {
  auto* u = reinterpret_cast<unsigned char*>(p);
  for (size_t i = 0; i < n; ++i) {
    unsigned char c = u[i];
    // One unsigned comparison tests both ends of the range, and its result shifted by 5 is the 32
    // to add. 'C' (67) gives 2, so it becomes 99, 'c'; '@' (64) wraps round to 255 and stays as it
    // is.
    u[i] = static_cast<unsigned char>(c + ((static_cast<unsigned char>(c - 'A') < 26u) << 5));
  }
}

size_t TrimPlain(const char* s, size_t end) {
  while (end > 0 && s[end - 1] == ' ') --end;
  return end;
}

bool UpperPlain(const char* p, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (static_cast<unsigned char>(p[i] - 'A') < 26u) return true;
  }
  return false;
}

#if defined(__x86_64__) && defined(__SSE2__)
// 0xFF in every byte that is a capital A to Z.
inline __m128i Capitals16(__m128i v) {
  // SSE2 has no unsigned "less than" for bytes, so t <= 25 is tested as min(t, 25) == t. 'Z' gives
  // 25 and matches; '[' gives 26, whose minimum is 25, and does not.
  const __m128i t = _mm_sub_epi8(v, _mm_set1_epi8('A'));
  return _mm_cmpeq_epi8(_mm_min_epu8(t, _mm_set1_epi8(25)), t);
}

void LowerSse2(char* p, size_t n) {
  if (n < 16) return LowerPlain(p, n);
  auto step = [](char* at) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(at),
                     _mm_add_epi8(v, _mm_and_si128(Capitals16(v), _mm_set1_epi8(0x20))));
  };
  size_t i = 0;
  for (; i + 16 <= n; i += 16) step(p + i);
  // The tail is covered by one vector ending at the last byte. For n = 20 the steps start at 0 and
  // 4, so bytes 4 to 15 are done twice. This needs n >= 16, which the first line ensures.
  if (i < n) step(p + n - 16);
}

size_t TrimSse2(const char* s, size_t end) {
  const __m128i blanks = _mm_set1_epi8(' ');
  while (end >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + end - 16));
    // Bit k is set when byte k is a blank. For "ab" and 14 blanks the mask is 0xFFFC; inverted and
    // cut to 16 bits it is 3, whose highest set bit is 1, so the text ends 2 bytes into this
    // block. Without the cut, the inverted upper bits would always be found first.
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, blanks)));
    // The highest byte that is not a blank ends the text.
    if (mask != 0xFFFFu)
      return end - 16 + static_cast<size_t>(31 - __builtin_clz(~mask & 0xFFFFu)) + 1;
    end -= 16;
  }
  // Fewer than 16 bytes are left, and a full load would begin before s.
  return TrimPlain(s, end);
}

bool UpperSse2(const char* p, size_t n) {
  if (n < 16) return UpperPlain(p, n);
  __m128i any = _mm_setzero_si128();
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    any = _mm_or_si128(any, Capitals16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i))));
  }
  if (i < n) {
    any = _mm_or_si128(any,
                       Capitals16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + n - 16))));
  }
  return _mm_movemask_epi8(any) != 0;
}

__attribute__((target("avx2"))) inline __m256i Capitals32(__m256i v) {
  const __m256i t = _mm256_sub_epi8(v, _mm256_set1_epi8('A'));
  return _mm256_cmpeq_epi8(_mm256_min_epu8(t, _mm256_set1_epi8(25)), t);
}

// The attribute lets this one function use AVX2 while the rest is built for the base processor, so
// it may run only after the check in ChooseByteWays. The lambda is a function of its own and
// carries the attribute too.
__attribute__((target("avx2"))) void LowerAvx2(char* p, size_t n) {
  if (n < 32) return LowerSse2(p, n);
  auto step = [](char* at) __attribute__((target("avx2"))) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
    _mm256_storeu_si256(
        reinterpret_cast<__m256i*>(at),
        _mm256_add_epi8(v, _mm256_and_si256(Capitals32(v), _mm256_set1_epi8(0x20))));
  };
  size_t i = 0;
  for (; i + 32 <= n; i += 32) step(p + i);
  if (i < n) step(p + n - 32);
}

__attribute__((target("avx2"))) size_t TrimAvx2(const char* s, size_t end) {
  const __m256i blanks = _mm256_set1_epi8(' ');
  while (end >= 32) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + end - 32));
    const unsigned mask = static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, blanks)));
    // All 32 bits of the mask stand for bytes, so the inverse needs no cut. The comparison also
    // keeps zero away from __builtin_clz, whose result is undefined for it.
    if (mask != 0xFFFFFFFFu) return end - 32 + static_cast<size_t>(31 - __builtin_clz(~mask)) + 1;
    end -= 32;
  }
  return TrimSse2(s, end);
}

__attribute__((target("avx2"))) bool UpperAvx2(const char* p, size_t n) {
  if (n < 32) return UpperSse2(p, n);
  __m256i any = _mm256_setzero_si256();
  size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    any = _mm256_or_si256(any,
                          Capitals32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i))));
  }
  if (i < n) {
    any = _mm256_or_si256(
        any, Capitals32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + n - 32))));
  }
  return _mm256_movemask_epi8(any) != 0;
}

// The members must give the same results whichever set is chosen; only the speed may differ.
struct ByteWays {
  void (*lower)(char*, size_t);
  size_t (*trim)(const char*, size_t);
  bool (*upper)(const char*, size_t);
};

ByteWays ChooseByteWays() {
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) return {LowerAvx2, TrimAvx2, UpperAvx2};
  return {LowerSse2, TrimSse2, UpperSse2};
}
#else
struct ByteWays {
  void (*lower)(char*, size_t);
  size_t (*trim)(const char*, size_t);
  bool (*upper)(const char*, size_t);
};

ByteWays ChooseByteWays() { return {LowerPlain, TrimPlain, UpperPlain}; }
#endif

const ByteWays& Ways() {
  // A local static is initialised once even when several threads make the first call together.
  static const ByteWays ways = ChooseByteWays();
  return ways;
}

}  // namespace

void LowerBytes(char* p, size_t n) {
  // Blanks stay blanks: a long field is lowered up to its last byte that is not a blank.
  if (n >= 64) n = Ways().trim(p, n);
  Ways().lower(p, n);
}

// The blanks stay in the buffer; only the returned length leaves them out. "ABC  " with n = 5
// becomes "abc  " and returns 3.
size_t LowerField(char* p, size_t n) {
  n = Ways().trim(p, n);
  Ways().lower(p, n);
  return n;
}

void LowerInPlace(std::string& s) { LowerBytes(s.data(), s.size()); }

size_t TrimmedLength(std::string_view s) { return Ways().trim(s.data(), s.size()); }

bool HasCapitals(std::string_view s) { return Ways().upper(s.data(), s.size()); }

void TrimInPlace(std::string& s) { s.resize(TrimmedLength(s)); }

Value Lower(const Value& v) {
  // The frame is opened before the type check, so that a failure report names LOWER as well as its
  // caller.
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
  // Tested before dividing, because floating-point division would give an infinity or NaN instead
  // of a failure. A whole 0 and a 0.0 are both caught.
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
  // The quotient is a double even for two whole numbers.
  return Value::Double(a.number() / b.number());
}

Value Add(const Value& a, const Value& b) {
  // Only a pair of whole numbers stays whole; a mixed pair such as 1 and 2.5 falls to the next
  // line and gives the double 3.5.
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
  // A substitute that is not logical, including the nil of a handler that gave none, counts as
  // false.
  return s.is_logical() && s.logical();
}

bool ExactEqual(const Value& a, const Value& b) {
  if (a.is_text() && b.is_text()) return a.text() == b.text();
  if (a.is_date() && b.is_date()) return a.text() == b.text();
  if (BothNumbers(a, b)) return a.number() == b.number();
  if (a.is_logical() && b.is_logical()) return a.logical() == b.logical();
  if (a.is_nil() && b.is_nil()) return true;
  // Values of different kinds are not simply unequal: comparing nil with a text raises a failure,
  // and the handler's substitute decides.
  return Truth(ArgumentError(1070, "==", {a, b}));
}

bool Equal(const Value& a, const Value& b) {
  if (BothNumbers(a, b)) return a.number() == b.number();
  if (a.is_text() && b.is_text()) return a.text() == b.text();
  // Narrower than ExactEqual: two dates, two logicals or two nils end up here as a failure.
  return Truth(ArgumentError(1071, "=", {a, b}));
}

bool Greater(const Value& a, const Value& b) {
  if (BothNumbers(a, b)) return a.number() > b.number();
  // Texts are ordered byte by byte as unsigned values, and a prefix is the smaller: "abc" > "ab"
  // and "a" > "B" both hold.
  if (a.is_text() && b.is_text()) return a.text() > b.text();
  return Truth(ArgumentError(1075, ">", {a, b}));
}

}  // namespace kebo
