/*
 * Reduces the spellings of a work ID to one number, bounded so that the fixed-width writer loses
 * no digit, and turns such a number back into text.
 */
#include "prep/read/openalex_id.h"

namespace kebo::prep {

namespace {

// `prefix` must be in lower case, since only the capitals of `text` are folded.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

void DropPrefix(std::string_view* text, std::string_view prefix) {
  if (StartsWithNoCase(*text, prefix)) text->remove_prefix(prefix.size());
}

}  // namespace

bool ParseWorkId(std::string_view text, uint64_t* number) {
  const bool scheme = StartsWithNoCase(text, "https://") || StartsWithNoCase(text, "http://");
  if (scheme) text.remove_prefix(text.find('/') + 2);
  if (StartsWithNoCase(text, "openalex.org/")) {
    text.remove_prefix(std::string_view("openalex.org/").size());
    DropPrefix(&text, "works/");
  } else if (scheme) {
    return false;
  }
  if (text.size() < 2 || (text[0] != 'W' && text[0] != 'w')) return false;
  text.remove_prefix(1);
  uint64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + static_cast<uint64_t>(c - '0');
    // Tested after each digit, so `n * 10` cannot overflow however long the text is.
    if (n > kMaxWorkNumber) return false;
  }
  if (n == 0) return false;
  *number = n;
  return true;
}

void WriteStoredWorkId(uint64_t number, char* out) {
  out[0] = 'W';
  // Filled from the right: 123 becomes `W00000000123`, and digits past the eleventh would be
  // dropped.
  for (int i = kWorkIdDigits; i >= 1; --i) {
    out[i] = static_cast<char>('0' + number % 10);
    number /= 10;
  }
}

std::string WorkKey(uint64_t number) { return "https://openalex.org/W" + std::to_string(number); }

std::string StoredWorkId(uint64_t number) {
  std::string s(kStoredWorkIdSize, '0');
  WriteStoredWorkId(number, s.data());
  return s;
}

}  // namespace kebo::prep
