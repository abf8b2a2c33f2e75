// The text of the tables: code page 437, converted once from the export's UTF-8, so that every
// rule (keys, DOIs, spellings, the look-up) works on exactly the bytes the tables hold.
//
// A character that code page 437 has is kept; any other is replaced by its compatibility
// decomposition without combining marks when all of that is in code page 437, else by '?'.
// Control characters become a blank; each byte that is not part of well-formed UTF-8 becomes
// '?'. Leading and trailing blanks are removed. Bytes 0x01-0x1F and 0x7F are never produced:
// other programs read them as control characters, not as the symbols a screen shows there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kebo::prep {

// Appends the converted, trimmed form of `utf8` to *out and returns its length (0 when nothing
// but blanks was left).
size_t AppendCp437(std::string_view utf8, std::string* out);

// The converted, trimmed form of `utf8`.
std::string ToCp437(std::string_view utf8);

// The code page 437 byte that stands for `cp` in the tables, or -1 when there is none.
int TableByte(char32_t cp);

// Blanks (0x20 only) removed at both ends.
inline std::string_view TrimBlanks(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && s[b] == ' ') ++b;
  while (e > b && s[e - 1] == ' ') --e;
  return s.substr(b, e - b);
}

inline char LowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
}
// Appends `s` with A to Z lowered; every other byte unchanged.
void AppendLower(std::string_view s, std::string* out);
// Whether a and b are equal once A to Z are lowered.
bool EqualLower(std::string_view a, std::string_view b);
// Whether `s` begins with `prefix` once A to Z are lowered in both.
bool StartsWithLower(std::string_view s, std::string_view prefix);

// A 64-bit hash of `s` with A to Z lowered, for sets of spellings (collisions are resolved by
// comparing the texts).
uint64_t HashLower(std::string_view s);

// Text for a UTF-8 file read by other programs (papers.csv): the export's own characters, each
// byte that is not part of well-formed UTF-8 replaced by U+FFFD, control characters by a blank,
// blanks trimmed at both ends. Appended to *out.
void AppendCleanUtf8(std::string_view utf8, std::string* out);

}  // namespace kebo::prep
