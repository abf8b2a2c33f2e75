/*
 * Loads a small text file whole and splits it into lines, appending to the caller's vector, which
 * a failed read leaves untouched. ReadLines first brings UTF-16 to UTF-8, then passes each line
 * through ToCp437. ReadListLines does no conversion, but numbers the lines as they stand in the
 * file.
 */
#include "prep/run/line_files.h"

#include <cerrno>
#include <cstring>

#include "prep/read/input_files.h"
#include "prep/rules/text.h"

namespace kebo::prep {

Status ReadLines(const std::string& path, const char* what, std::vector<std::string>* lines) {
  std::string bytes;
  const WholeFile got = ReadWholeFile(path, &bytes);
  if (got == WholeFile::kCannotOpen) {
    return Problem("cannot read the " + std::string(what) + " file " + path + ": " +
                   std::strerror(errno));
  }
  if (got == WholeFile::kCannotRead) {
    return Problem("cannot read the " + std::string(what) + " file " + path);
  }

  std::string text;
  // Only the byte-order mark selects UTF-16; without one the bytes are taken as they are.
  const bool le = bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE';
  const bool be = bytes.size() >= 2 && bytes[0] == '\xFE' && bytes[1] == '\xFF';
  if (le || be) {
    // The bytes go through unsigned char, since a signed char of 0x80 or more would spread its
    // sign over the high byte.
    const auto unit = [&](size_t i) -> uint32_t {
      const auto a = static_cast<unsigned char>(bytes[i]),
                 b = static_cast<unsigned char>(bytes[i + 1]);
      return le ? (a | b << 8) : (b | a << 8);
    };
    // Starts after the mark; an odd byte at the end is dropped.
    for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
      uint32_t c = unit(i);
      // A pair makes one character: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. When
      // the second unit is no low surrogate it is not consumed, and the next turn decodes it by
      // itself.
      if (c >= 0xD800 && c <= 0xDBFF && i + 3 < bytes.size()) {
        const uint32_t d = unit(i + 2);
        if (d >= 0xDC00 && d <= 0xDFFF) {
          c = 0x10000 + ((c - 0xD800) << 10) + (d - 0xDC00);
          i += 2;
        }
      }
      if (c >= 0xD800 && c <= 0xDFFF) c = 0xFFFD;  // a lone surrogate
      char u[4];
      size_t len;
      if (c < 0x80) {
        u[0] = static_cast<char>(c), len = 1;
      } else if (c < 0x800) {
        // 0xE9 becomes C3 A9: the top bits go in the lead byte, the low six in the next.
        u[0] = static_cast<char>(0xC0 | c >> 6), u[1] = static_cast<char>(0x80 | (c & 0x3F)),
        len = 2;
      } else if (c < 0x10000) {
        u[0] = static_cast<char>(0xE0 | c >> 12), u[1] = static_cast<char>(0x80 | (c >> 6 & 0x3F));
        u[2] = static_cast<char>(0x80 | (c & 0x3F)), len = 3;
      } else {
        u[0] = static_cast<char>(0xF0 | c >> 18), u[1] = static_cast<char>(0x80 | (c >> 12 & 0x3F));
        u[2] = static_cast<char>(0x80 | (c >> 6 & 0x3F)),
        u[3] = static_cast<char>(0x80 | (c & 0x3F)), len = 4;
      }
      text.append(u, len);
    }
  } else {
    text = bytes.starts_with("\xEF\xBB\xBF") ? bytes.substr(3) : std::move(bytes);
  }
  for (size_t pos = 0; pos <= text.size();) {
    size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string::npos) end = text.size();
    std::string line = ToCp437(std::string_view(text).substr(pos, end - pos));
    // Tested after the conversion, so a line that converts to nothing is left out too.
    if (!line.empty()) lines->push_back(std::move(line));
    if (end >= text.size()) break;
    pos = end + (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1);
  }
  return Status::OK();
}

Status ReadListLines(const std::string& path, std::vector<std::pair<size_t, std::string>>* ids) {
  std::string text;
  const WholeFile got = ReadWholeFile(path, &text);
  if (got == WholeFile::kCannotOpen) {
    return Problem("cannot read the focal list " + path + ": " + std::strerror(errno) +
                   "; nothing was written");
  }
  if (got == WholeFile::kCannotRead) {
    return Problem("cannot read the focal list " + path + "; nothing was written");
  }
  // Left in place, the mark would become part of the first name, or hide a `#` that begins the
  // first line.
  if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
  size_t line = 0;
  for (size_t pos = 0; pos < text.size();) {
    size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string::npos) end = text.size();
    // Counted before anything is left out: a name after a comment and an empty line gets number 3.
    ++line;
    std::string_view s = std::string_view(text).substr(pos, end - pos);
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    if (!s.empty() && s.front() != '#') ids->emplace_back(line, std::string(s));
    if (end >= text.size()) break;
    // CR LF is stepped over as one line end; taken as two, it would add a line to the count.
    pos = end + (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1);
  }
  return Status::OK();
}

}  // namespace kebo::prep
