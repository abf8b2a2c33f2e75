// The tagged text export: an optional header (`FN ...`, `VR ...`), records of lines
// `XX value` (a two-letter tag, a blank, the value), lines starting with three blanks that
// continue the last tag, `ER` ending a record and `EF` the file.
//
// How untidy exports are read:
// - `AU` and `CR`: every line (the tag's and each continuation) is one entry; other tags join
//   their continuation lines with one blank. A tag met twice in a record keeps its first value
//   (`AU` its first entry; `CR` collects the entries of every line).
// - A record ends at `ER`. A record still open at a `PT` line (the next record), at `EF`, at
//   `FN` or `VR` (exports joined one after another) is ended there and kept, with a warning that
//   it has no `ER`. Lines after `EF` are read on: they may be the next export.
// - Blank lines are passed over anywhere; unknown tags are passed over; a byte-order mark at the
//   start of a line (the next export's, in joined files) is dropped.
// - Lines outside any record that are not tag lines (notes before `FN`, text after `ER`) are
//   skipped, one warning for each run of them.
// - A record is malformed, and skipped with a warning naming its first line, when it has no
//   `UT` (its key) or two `UT` lines with different values (two records ran together); when one
//   of its lines is neither a tag line nor a continuation, the warning names that line.
// - The input ending inside a record (no `ER`): the record is kept, with a warning, when it has
//   its `UT` and its last line either ended with a line end or belongs to a tag kebo-prep does
//   not use, so that every field read from it is whole; otherwise it is skipped as cut short.
#pragma once

#include <memory>
#include <string>

#include "prep/read/line_reader.h"

namespace kebo::prep {

class TaggedReader : public LineReader {
 public:
  TaggedReader() : LineReader(CutRule::kTaggedRecord) {}
  static Status Open(const std::string& path, std::unique_ptr<Reader>* out);

  void Parse(const Piece& piece, uint32_t file, RecordBatch* batch, uint64_t* lines) const override;
};

}  // namespace kebo::prep
