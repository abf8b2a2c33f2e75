#include "prep/rules/text.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <atomic>
#include <cstring>

#include "base/cp437.h"

namespace kebo::prep {
namespace {

// The length of the well-formed UTF-8 sequence at in[i] with its code point, or 0 when the
// byte at in[i] does not start one (then that byte alone is bad).
size_t DecodeStrict(std::string_view in, size_t i, char32_t* cp) {
  const auto at = [&](size_t k) { return static_cast<unsigned char>(in[k]); };
  const size_t n = in.size();
  const unsigned char b0 = at(i);
  if (b0 < 0x80) {
    *cp = b0;
    return 1;
  }
  // The second byte's range depends on the lead (no overlong forms, no surrogates, nothing
  // past U+10FFFF); later bytes are 0x80-0xBF.
  unsigned char lo = 0x80, hi = 0xBF;
  size_t len;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (i + len > n) return 0;
  const unsigned char b1 = at(i + 1);
  if (b1 < lo || b1 > hi) return 0;
  char32_t v = (b0 & (0x7F >> len)) << 6 | (b1 & 0x3F);
  for (size_t k = 2; k < len; ++k) {
    const unsigned char b = at(i + k);
    if (b < 0x80 || b > 0xBF) return 0;
    v = v << 6 | (b & 0x3F);
  }
  *cp = v;
  return len;
}

bool IsControl(char32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F); }

bool IsMark(UChar32 c) {
  const int8_t t = u_charType(c);
  return t == U_NON_SPACING_MARK || t == U_ENCLOSING_MARK || t == U_COMBINING_SPACING_MARK;
}

// ICU's decomposer, made once before any thread runs: ICU makes it on first use under a
// lock of its own, which race detectors cannot see into.
const icu::Normalizer2* Nfkd() {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* n = icu::Normalizer2::getNFKDInstance(status);
  return U_FAILURE(status) ? nullptr : n;
}
const icu::Normalizer2* const g_nfkd = Nfkd();

// The replacement of a character that code page 437 lacks: its compatibility decomposition
// without combining marks when all of that is in code page 437, else "?".
std::string Decompose(char32_t cp) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfkd = g_nfkd;
  if (nfkd == nullptr) return "?";
  const icu::UnicodeString src(static_cast<UChar32>(cp));
  const icu::UnicodeString dst = nfkd->normalize(src, status);
  if (U_FAILURE(status)) return "?";
  std::string out;
  for (int32_t k = 0; k < dst.length();) {
    const UChar32 c = dst.char32At(k);
    k += U16_LENGTH(c);
    if (IsMark(c)) continue;
    const int b = IsControl(static_cast<char32_t>(c)) ? -1 : TableByte(static_cast<char32_t>(c));
    if (b < 0) return "?";
    out.push_back(static_cast<char>(b));
  }
  return out;
}

// Decompositions of the Basic Multilingual Plane, worked out once per character and shared by
// every thread: the top byte is the length + 1 (0: not yet known, kLong: longer than 7 bytes,
// worked out each time), the low seven bytes the text.
constexpr uint64_t kLong = 0xFF;
std::atomic<uint64_t> g_decomposed[0x10000];

void AppendDecomposition(char32_t cp, std::string* out) {
  if (cp < 0x10000) {
    uint64_t v = g_decomposed[cp].load(std::memory_order_relaxed);
    if (v == 0) {
      const std::string d = Decompose(cp);
      if (d.size() <= 7) {
        v = static_cast<uint64_t>(d.size() + 1) << 56;
        for (size_t k = 0; k < d.size(); ++k) {
          v |= static_cast<uint64_t>(static_cast<unsigned char>(d[k])) << (8 * k);
        }
      } else {
        v = kLong << 56;
      }
      g_decomposed[cp].store(v, std::memory_order_relaxed);
    }
    const uint64_t tag = v >> 56;
    if (tag != kLong) {
      for (uint64_t k = 0; k + 1 < tag; ++k)
        out->push_back(static_cast<char>((v >> (8 * k)) & 0xFF));
      return;
    }
  }
  out->append(Decompose(cp));
}

bool PlainAscii(unsigned char c) { return c >= 0x20 && c < 0x7F; }

// The length of the run of plain ASCII bytes (0x20 to 0x7E) at p, up to n: eight bytes at a
// time while they all are.
size_t PlainRun(const char* p, size_t n) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kHigh = 0x8080808080808080ULL;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t x;
    std::memcpy(&x, p + i, 8);
    // A byte at or above 0x80, below 0x20, or equal to 0x7F sets its high bit here.
    const uint64_t below = (x - 0x20 * kOnes) & ~x;
    const uint64_t del = ((x ^ (0x7F * kOnes)) - kOnes) & ~(x ^ (0x7F * kOnes));
    if (((x | below | del) & kHigh) != 0) break;
  }
  while (i < n && PlainAscii(static_cast<unsigned char>(p[i]))) ++i;
  return i;
}

}  // namespace

int TableByte(char32_t cp) {
  if (cp >= 0x20 && cp < 0x7F) return static_cast<int>(cp);
  if (IsControl(cp)) return -1;
  const int b = UnicodeToCp437(cp);
  // 0x7F is DEL to every other program, whatever a screen shows there.
  return b >= 0x80 ? b : -1;
}

size_t AppendCp437(std::string_view in, std::string* out) {
  const size_t start = out->size();
  const size_t n = in.size();
  size_t i = 0;
  // Leading blanks and controls (which would become blanks) go first.
  while (i < n && (in[i] == ' ' || static_cast<unsigned char>(in[i]) < 0x20 || in[i] == 0x7F)) ++i;
  while (i < n) {
    const auto c = static_cast<unsigned char>(in[i]);
    if (PlainAscii(c)) {
      const size_t run = PlainRun(in.data() + i, n - i);
      out->append(in.data() + i, run);
      i += run;
      continue;
    }
    if (c < 0x80) {  // a C0 control or DEL
      out->push_back(' ');
      ++i;
      continue;
    }
    char32_t cp;
    const size_t len = DecodeStrict(in, i, &cp);
    if (len == 0) {
      out->push_back('?');
      ++i;
      continue;
    }
    i += len;
    if (IsControl(cp)) {
      out->push_back(' ');
      continue;
    }
    const int b = TableByte(cp);
    if (b >= 0) {
      out->push_back(static_cast<char>(b));
    } else {
      AppendDecomposition(cp, out);
    }
  }
  // A decomposition may have produced blanks at either end.
  size_t end = out->size();
  while (end > start && (*out)[end - 1] == ' ') --end;
  size_t first = start;
  while (first < end && (*out)[first] == ' ') ++first;
  if (first > start) std::memmove(out->data() + start, out->data() + first, end - first);
  out->resize(start + (end - first));
  return end - first;
}

std::string ToCp437(std::string_view utf8) {
  std::string out;
  AppendCp437(utf8, &out);
  return out;
}

void AppendLower(std::string_view s, std::string* out) {
  const size_t at = out->size();
  out->append(s);
  char* p = out->data() + at;
  for (size_t k = 0; k < s.size(); ++k) p[k] = LowerAscii(p[k]);
}

bool EqualLower(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  if (a == b) return true;  // mostly the same bytes
  for (size_t k = 0; k < a.size(); ++k) {
    if (LowerAscii(a[k]) != LowerAscii(b[k])) return false;
  }
  return true;
}

bool StartsWithLower(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && EqualLower(s.substr(0, prefix.size()), prefix);
}

uint64_t HashLower(std::string_view s) {
  uint64_t h = 0xcbf29ce484222325ULL ^ s.size();
  for (char c : s) {
    h ^= static_cast<unsigned char>(LowerAscii(c));
    h *= 0x100000001b3ULL;
  }
  // Spread the low bits, which the tables index by.
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ULL;
  h ^= h >> 33;
  return h;
}

void AppendCleanUtf8(std::string_view in, std::string* out) {
  const size_t start = out->size();
  for (size_t i = 0; i < in.size();) {
    char32_t cp;
    const size_t len = DecodeStrict(in, i, &cp);
    if (len == 0) {
      out->append("\xEF\xBF\xBD");
      ++i;
      continue;
    }
    if (IsControl(cp)) {
      out->push_back(' ');
    } else {
      out->append(in.data() + i, len);
    }
    i += len;
  }
  size_t end = out->size();
  while (end > start && (*out)[end - 1] == ' ') --end;
  size_t first = start;
  while (first < end && (*out)[first] == ' ') ++first;
  if (first > start) std::memmove(out->data() + start, out->data() + first, end - first);
  out->resize(start + (end - first));
}

}  // namespace kebo::prep
