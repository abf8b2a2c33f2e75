// The CSV link list: a header row naming the columns, then one row per link of a citing paper
// (its key) to one reference. All rows with one key form one record, its references in row
// order, placed where its first row stands.
//
// CSV as RFC 4180 has it: fields separated by commas, a field in double quotes may hold commas,
// line ends and doubled quotes; CR LF, LF or CR line ends. Leniently, a quote inside an unquoted
// field, or after a closing quote before the next comma, is kept as text.
//
// The key and reference columns are found by name (exactly, else without regard to case when
// that is unique); a header without either is a failed status. How untidy lists are read:
// - Blank lines are passed over, and so is a row that repeats the header (lists joined one after
//   another), a byte-order mark before it included.
// - A row with more fields than the header (a reference with commas, not quoted?) makes its
//   record malformed: the record is skipped, the warning naming that row's line.
// - A row without a key is skipped with a warning; a row shorter than the header reads the
//   missing fields as empty.
// - The input ending inside a row (a quoted field never closed, or its last line without a line
//   end and short of the columns used): that row's record is skipped as cut short.
//
// Memory: a list whose rows of one key stand together (the common case) streams, in pieces that
// end where the key changes; one pass over it first checks that, with 8 bytes per record. When
// the rows of a key are scattered, the rows are spread by key over temporary files (twice the
// list's size, in $TMPDIR or /tmp, removed at exit), each read back and grouped in memory, and the
// records come back in the order of their first rows through an index of 24 bytes per record.
// What one pass found is kept for the further scans of the same unchanged file in this process.
#pragma once

#include <memory>
#include <string>

#include "prep/read/reader.h"

namespace kebo::prep {

// Opens the link list at `path` with the key and reference columns of `options`.
Status OpenLinkListReader(const std::string& path, const ScanOptions& options,
                          std::unique_ptr<Reader>* out);

}  // namespace kebo::prep
