// The part shared by the readers of line-structured exports (tagged and tab-delimited text):
// the file, its encoding and line end, and pieces cut by looking only near the cut, so that the
// bytes of every piece are read (and UTF-16 transcoded) on the workers.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>

#include "prep/read/input.h"
#include "prep/read/reader.h"

namespace kebo::prep {

// Where a piece may end.
enum class CutRule {
  kAnyLine,       // at the start of any line: each line is one record
  kTaggedRecord,  // before a line of tag PT, or after a line of tag ER
};

// A record longer than this (or, for a line-per-record kind, a line) is not an export's: the
// scan stops with a message rather than hold it. 64 pieces: 64 MB (less, but at least 64 KB,
// when tests make the pieces small); RecordLimitText() says it for a message.
inline uint64_t MaxRecordBytes() {
  return std::max<uint64_t>(uint64_t{64} * PieceBytes(), uint64_t{64} << 10);
}
std::string RecordLimitText();

// Whether `line` starts with the two-letter tag `tag` followed by a blank, a tab or its end.
inline bool HasTag(std::string_view line, const char* tag) {
  return line.size() >= 2 && line[0] == tag[0] && line[1] == tag[1] &&
         (line.size() == 2 || line[2] == ' ' || line[2] == '\t');
}

// Whether `c` may be a character of a tag: a tag is an upper-case letter and then an
// upper-case letter or a digit (PT, AU, C1, J9).
inline bool IsTagStart(char c) { return c >= 'A' && c <= 'Z'; }
inline bool IsTagChar(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
inline bool IsTagLine(std::string_view line) {
  return line.size() >= 2 && IsTagStart(line[0]) && IsTagChar(line[1]) &&
         (line.size() == 2 || line[2] == ' ' || line[2] == '\t');
}

class LineReader : public Reader {
 public:
  Status NextPiece(Piece* piece, bool* got) override;
  Status Load(Piece* piece) const override;

  Encoding encoding() const { return encoding_; }
  char eol() const { return eol_; }

 protected:
  explicit LineReader(CutRule rule) : rule_(rule) {}
  // Opens the file and reads its start: encoding, byte-order mark, line end, and head_ (up to
  // `head_bytes` of the decoded text after the mark).
  Status OpenFile(const std::string& path, size_t head_bytes = 64 << 10);

  // The first piece starts at the first byte after the byte-order mark.
  InputFile file_;
  std::string head_;
  uint64_t data_start_ = 0;

 private:
  Status FindCut(uint64_t target, uint64_t* cut) const;

  CutRule rule_;
  Encoding encoding_ = Encoding::kUtf8;
  char eol_ = '\n';
  uint64_t pos_ = 0;
};

}  // namespace kebo::prep
