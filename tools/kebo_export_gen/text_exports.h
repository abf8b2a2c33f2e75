// The text exports: tagged ("plain text") records, tab-delimited rows, and the CSV link list.
#pragma once

#include <string>
#include <vector>

#include "records.h"

namespace kebo::gen {

// Line end and byte-order mark of a text export.
struct TextStyle {
  const char* eol = "\n";
  bool bom = false;
};

std::string TaggedHeader(const TextStyle& style);  // BOM, FN and VR lines
std::string TaggedFooter(const TextStyle& style);  // EF line
// One record: the fields a record carries, values wrapped over continuation lines as exports
// do (AU, AF, C1 and CR one entry a line), ended by ER unless `with_er` is false.
std::string TaggedRecord(const Paper& p, const TextStyle& style, bool with_er);

std::string TabHeader(const TextStyle& style);  // BOM and the row of tags
// One row: the same fields, entries of AU, AF and CR separated by "; ", with the trailing TAB.
std::string TabRow(const Paper& p, const TextStyle& style);

// A CSV field (RFC 4180): quoted when it holds a comma, a quote or a line end.
std::string CsvField(const std::string& s);

// Scopus CSV. A newer export: the byte-order mark, every field quoted, CR LF, authors
// separated by "; "; an older one (`old`): columns in another order and fewer, fields quoted
// only where they must be, LF, authors separated by ", ". `refs` are the References entries.
std::string ScopusHeader(bool old);
std::string ScopusRow(const Paper& p, bool old);
// A record's EID, and the Authors field of a paper (newer: "Lee V.R.; Wilkerson M.H.").
std::string ScopusEid(const Paper& p);
std::string ScopusAuthors(const Paper& p, bool old);

}  // namespace kebo::gen
