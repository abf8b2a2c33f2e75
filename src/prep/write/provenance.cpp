/*
 * Builds the text of prep.json by appending to one string, without shared state. ProvenanceJson
 * lays out the fixed shape and sends names and paths through JsonString, which copies only the
 * sequences Utf8Length accepts. Option values are the exception: they are inserted as they come
 * and must already be valid JSON.
 */
#include "prep/write/provenance.h"

#include <cstdio>

namespace kebo::prep {
namespace {

// The length of the UTF-8 sequence at the start of `s`, or 0 when it is not a valid one
// (overlong forms, surrogates and values past U+10FFFF are not).
size_t Utf8Length(std::string_view s) {
  const auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  // The first byte is read before any size check, so `s` must not be empty.
  const unsigned char c = b(0);
  size_t n;
  uint32_t cp;
  if (c < 0x80) return 1;
  // C0 and C1 could only begin overlong forms, and F5 and above only values past U+10FFFF, so they
  // fall through to 0.
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2, cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3, cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4, cp = c & 0x07;
  } else {
    return 0;
  }
  if (s.size() < n) return 0;
  // Each further byte must look like 10xxxxxx and adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
  for (size_t i = 1; i < n; ++i) {
    if ((b(i) & 0xC0) != 0x80) return 0;
    cp = cp << 6 | (b(i) & 0x3F);
  }
  // The smallest value for each length catches overlong forms: E0 80 80 decodes to 0, below 0x800.
  // ED A0 80 gives 0xD800, a surrogate.
  if ((n == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
      (n == 4 && (cp < 0x10000 || cp > 0x10FFFF))) {
    return 0;
  }
  return n;
}

}  // namespace

std::string JsonString(std::string_view text) {
  std::string out = "\"";
  while (!text.empty()) {
    const unsigned char c = static_cast<unsigned char>(text[0]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
      text.remove_prefix(1);
    } else if (c < 0x20 || c == 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
      text.remove_prefix(1);
    } else if (const size_t n = Utf8Length(text); n > 0) {
      out.append(text.substr(0, n));
      text.remove_prefix(n);
    } else {
      // Only one byte is dropped, so reading resumes at the next one: a text ending in the cut
      // sequence E2 82 gets two replacement characters.
      out += "\\ufffd";
      text.remove_prefix(1);
    }
  }
  return out + "\"";
}

std::string JsonStringOrNull(std::string_view text) {
  return text.empty() ? "null" : JsonString(text);
}

std::string IsoUtc(int64_t ns) {
  int64_t seconds = ns / 1000000000;
  // Division truncates toward zero, so times before 1970 need a step down, here and for the day
  // below. For -1 ns, seconds becomes -1, then day -1 and in_day 86399: 1969-12-31T23:59:59Z.
  if (ns % 1000000000 < 0) --seconds;
  int64_t day = seconds / 86400;
  int64_t in_day = seconds % 86400;
  if (in_day < 0) in_day += 86400, --day;
  char buf[48];
  std::snprintf(buf, sizeof buf, "%sT%02d:%02d:%02dZ", FormatDay(day).c_str(),
                static_cast<int>(in_day / 3600), static_cast<int>(in_day / 60 % 60),
                static_cast<int>(in_day % 60));
  return buf;
}

std::string ProvenanceJson(const Provenance& p) {
  std::string j = "{\n  \"program\": \"kebo-prep\",\n  \"version\": " + JsonString(p.version);
  // The year is written as a number and the date as its own text, but both only if they parse;
  // otherwise they are null.
  const int32_t year = ParseYear(p.year);
  j += ",\n  \"focal\": {\"named\": " + JsonString(p.named) +
       ", \"key\": " + JsonStringOrNull(p.key) + ", \"doi\": " + JsonStringOrNull(p.doi) +
       ", \"year\": " + (year == kNoTime ? std::string("null") : std::to_string(year)) +
       ", \"date\": " + (ParseDate(p.date) == kNoTime ? std::string("null") : JsonString(p.date)) +
       "}";
  j += ",\n  \"window\": ";
  if (!p.window.on) {
    j += "null";
  } else {
    const WindowUnit unit = p.window.length.unit;
    j += "{\"value\": " + JsonString(FormatWindowLength(p.window.length)) + ", \"unit\": \"" +
         (unit == WindowUnit::kDays ? "days" : "years") +
         "\", \"length\": " + std::to_string(p.window.length.length) +
         ", \"same_year\": " + (p.window.same_year ? "true" : "false") +
         ", \"from\": " + JsonString(FormatTime(unit, p.bounds.focal_time)) +
         ", \"to\": " + JsonString(FormatTime(unit, p.bounds.hi)) + "}";
  }
  j += ",\n  \"options\": {";
  for (size_t i = 0; i < p.options.size(); ++i) {
    j += (i > 0 ? ", " : "") + JsonString(p.options[i].first) + ": " + p.options[i].second;
  }
  j += "},\n  \"inputs\": [";
  for (size_t i = 0; i < p.inputs.size(); ++i) {
    const ProvenanceInput& in = p.inputs[i];
    j += std::string(i > 0 ? "," : "") + "\n    {\"path\": " + JsonString(in.path) +
         ", \"kind\": " + JsonString(in.kind) + ", \"size\": " + std::to_string(in.size) +
         ", \"modified\": " + JsonString(IsoUtc(in.mtime_ns)) + "}";
  }
  // With no inputs the bracket closes on the same line, giving "inputs": [].
  j += p.inputs.empty() ? "]\n}\n" : "\n  ]\n}\n";
  return j;
}

}  // namespace kebo::prep
