// What every reader of a text export stands on: the input file read with positioned reads, the
// encoding told by the byte-order mark, UTF-16 turned into UTF-8, and lines cut at the line end
// the file uses.
//
// Encodings: UTF-8 with or without a byte-order mark (a second mark right after the first is
// dropped too), UTF-16 little- or big-endian with its mark. Line ends: a file ends its lines the
// way its first line end does. When that is LF (or CR LF), lines end at LF and a CR right before
// it belongs to the line end; a CR elsewhere is text. When it is a CR alone (older exports),
// lines end at CR and an LF right after it belongs to the line end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "base/error.h"

namespace kebo::prep {

// A failed status for an input: the description names the file and says what is wrong.
Status InputError(const std::string& path, const std::string& what, int gencode = kGenRead,
                  int oscode = 0);

// An input file opened for positioned reads (several threads may read at once).
class InputFile {
 public:
  InputFile() = default;
  ~InputFile();
  InputFile(InputFile&& other) noexcept;
  InputFile& operator=(InputFile&& other) noexcept;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  // Opens a regular file for reading. Other kinds (a directory, a pipe) are refused: the scan
  // reads its inputs more than once and at several places at a time.
  static Status Open(const std::string& path, InputFile* out);

  // Reads up to `n` bytes at `offset`; `*got` is less than `n` only at the end of the file.
  Status ReadAt(uint64_t offset, void* buf, size_t n, size_t* got) const;
  // Reads exactly [offset, offset + n) into *out (replacing it; only the bytes past its old
  // length are cleared first); fails when the file is shorter.
  Status ReadExact(uint64_t offset, size_t n, std::string* out) const;

  uint64_t size() const { return size_; }
  const std::string& path() const { return path_; }

 private:
  int fd_ = -1;
  uint64_t size_ = 0;
  std::string path_;
};

enum class Encoding { kUtf8, kUtf16Le, kUtf16Be };

// The encoding told by the first bytes of a file and the length of its byte-order mark(s).
Encoding DetectEncoding(std::string_view head, size_t* bom_bytes);

// Bytes per code unit: 1 for UTF-8, 2 for UTF-16.
inline size_t UnitBytes(Encoding e) { return e == Encoding::kUtf8 ? 1 : 2; }

// Appends UTF-16 text to `out` as UTF-8. An unpaired surrogate becomes U+FFFD. Returns the
// bytes used: a trailing odd byte, and a trailing high surrogate when `final` is false, are
// left for the next call; when `final` is true they become U+FFFD and *cut_char is set.
size_t AppendUtf16AsUtf8(const char* data, size_t n, bool little_endian, bool final,
                         std::string* out, bool* cut_char);

// The byte-order mark as it stands in UTF-8 text (a file's own mark is gone before the readers
// see the text, but exports joined one after another carry the next file's mark mid-text).
inline constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

inline std::string_view DropBom(std::string_view line) {
  while (line.size() >= 3 && line.substr(0, 3) == kUtf8Bom) line.remove_prefix(3);
  return line;
}

// The character a file ends its lines with: '\n' (LF and CR LF) or '\r' (CR alone), told by
// the first line end in `text` (decoded UTF-8). '\n' when there is none.
char LineEndOf(std::string_view text);

// Walks the lines of decoded UTF-8 text. Each line comes without its line end; `terminated`
// says whether it had one (only the last line of an input may lack it).
class LineCursor {
 public:
  LineCursor(std::string_view text, char eol)
      : p_(text.data()), end_(p_ + text.size()), eol_(eol) {}

  bool Next(std::string_view* line, bool* terminated) {
    if (p_ >= end_) return false;
    const char* q = static_cast<const char*>(std::memchr(p_, eol_, static_cast<size_t>(end_ - p_)));
    if (q == nullptr) {
      size_t n = static_cast<size_t>(end_ - p_);
      // An LF file whose last line ends with a CR alone: that CR is its line end.
      *terminated = eol_ == '\n' && n > 0 && p_[n - 1] == '\r';
      if (*terminated) --n;
      *line = std::string_view(p_, n);
      p_ = end_;
      return true;
    }
    size_t n = static_cast<size_t>(q - p_);
    if (eol_ == '\n' && n > 0 && q[-1] == '\r') --n;
    *line = std::string_view(p_, n);
    p_ = q + 1;
    if (eol_ == '\r' && p_ < end_ && *p_ == '\n') ++p_;
    *terminated = true;
    return true;
  }

  // The text not walked yet.
  std::string_view rest() const { return std::string_view(p_, static_cast<size_t>(end_ - p_)); }

 private:
  const char* p_;
  const char* end_;
  char eol_;
};

// Blanks and tabs removed at both ends (a field of a row, a column's name).
inline std::string_view TrimField(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Whether two names are equal once A to Z are lowered (columns matched without case).
inline bool SameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto low = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (low(a[i]) != low(b[i])) return false;
  }
  return true;
}

// Whether a line holds nothing but blanks and tabs.
inline bool IsBlankLine(std::string_view line) {
  for (char c : line) {
    if (c != ' ' && c != '\t') return false;
  }
  return true;
}

// A short, printable quotation of a line for a message: control bytes as \xNN, at most
// `max` bytes of it.
std::string Quote(std::string_view text, size_t max = 60);

}  // namespace kebo::prep
