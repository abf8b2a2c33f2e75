// The tab-delimited export: the first non-blank line names the columns by two-letter tags
// separated by TAB; each further non-empty line is one record; `AU` and `CR` hold entries
// separated by `; `.
//
// How untidy exports are read:
// - Fields are taken as they stand (no quoting): a line is a record.
// - Rows often end with one TAB more than the header: empty (or blank) fields past the header's
//   columns are passed over; a row with a non-empty field there is malformed and skipped.
// - A row may have fewer fields than the header: the missing ones are empty.
// - A row without a `UT` (its key) is malformed and skipped.
// - A later line equal to the header (exports joined one after another, the next one's
//   byte-order mark included) is passed over. A later header line naming other columns stops
//   the scan with a message naming it: the rows after it cannot be read by the first header.
// - The input ending inside a row (its last line without a line end, with fewer fields than
//   the header, and the cut falling in or before a field kebo-prep uses): skipped as cut short.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "prep/read/line_reader.h"

namespace kebo::prep {

class TabReader : public LineReader {
 public:
  TabReader() : LineReader(CutRule::kAnyLine) {}
  // Opens the file and reads its header; a header without a UT column is a failed status.
  static Status Open(const std::string& path, std::unique_ptr<Reader>* out);

  void Parse(const Piece& piece, uint32_t file, RecordBatch* batch, uint64_t* lines) const override;

  // What a column holds for the records.
  enum class Role : uint8_t {
    kNone,
    kKey,
    kDoi,
    kYear,
    kAuthor,
    kJ9,
    kVolume,
    kPage,
    kTitle,
    kRefs
  };

 private:
  std::string header_;       // the header line, trailing TABs and blanks gone
  std::vector<Role> roles_;  // one per column of the header
  size_t last_used_column_ = 0;
};

}  // namespace kebo::prep
