// The Scopus CSV export: a header row naming the columns (in any order, among any others), then
// one record a row. Used: EID (the record key), DOI, Year, Authors (the first author: the text
// before the first "; ", or in exports without ";" before the first ", "; "[No author name
// available]" is none), Title, Source title, Volume, Issue, Page start, Page end and References
// (entries separated by "; ").
//
// CSV as RFC 4180 has it: fields separated by commas; a field that starts with a double quote
// runs to the next quote that is not doubled and may hold commas, line ends and doubled quotes.
// Leniently, text after the closing quote up to the field's end is kept, and a quote inside a
// field that does not start with one is text. UTF-8 with or without a byte-order mark; line
// ends LF, CR LF or CR.
//
// Pieces are cut on one pass that follows only the quotes, at the end of a row (never inside a
// quoted field); the workers then read and parse them, several at once. How untidy exports are
// read:
// - Blank rows are passed over, and so is a row that repeats the header (exports joined one
//   after another, a byte-order mark before it included); a later header naming other columns
//   stops the scan: the rows after it cannot be read by the first header.
// - A row with a non-empty field past the header's columns, or without an EID, is skipped with
//   a warning naming its line; a row shorter than the header reads the missing fields as empty.
// - The input ending inside a row (its last line without a line end and short of the columns
//   used): skipped as cut short.
// - A quote never closed (the field would run to the end of the file), a field or a record
//   longer than MaxRecordBytes(): the scan stops, naming the line where it starts.
#pragma once

#include <memory>
#include <string>

#include "prep/read/reader.h"

namespace kebo::prep {

// The columns a Scopus export must have to be read as one.
inline constexpr const char* kScopusNeeded[] = {"Authors", "Title", "Year", "EID", "References"};

// The needed columns that the header `names` (its fields as they stand) lacks, matched as the
// reader matches them: exactly, else without regard to case when that is unique.
std::string MissingScopusColumns(const std::vector<std::string>& names, int* present);

// Splits one CSV row of `text` (without its line end) into its fields, unquoted.
std::vector<std::string> SplitCsvRow(std::string_view row);

Status OpenScopusReader(const std::string& path, std::unique_ptr<Reader>* out);

}  // namespace kebo::prep
