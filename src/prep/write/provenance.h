// prep.json: how a directory of tables was made, written beside them (and with them: it is one
// of the files that appear together or not at all). A study can be reproduced from it and its
// tables read without guessing. The shape, stable and documented in doc/kebo-prep.md:
//
//   {"program": "kebo-prep", "version": "1.0.0",
//    "focal": {"named": "10.1/x", "key": "WOS:...", "doi": "10.1/x", "year": 2007,
//              "date": null},
//    "window": null,  or  {"value": "5", "unit": "years", "length": 5, "same_year": false,
//                          "from": "2007", "to": "2012"},
//    "options": {"exact": false, "all_records": false, "focal_file": null, ...},
//    "inputs": [{"path": "...", "kind": "tagged text", "size": 123,
//                "modified": "2026-12-01T10:00:00Z"}]}
//
// Every string is escaped as JSON asks; bytes that are not UTF-8 (a path may hold any) become
// U+FFFD, so the file is always valid JSON.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "prep/rules/window.h"

namespace kebo::prep {

struct ProvenanceInput {
  std::string path;
  std::string kind;  // "tagged text", ...
  uint64_t size = 0;
  int64_t mtime_ns = 0;
};

struct Provenance {
  std::string version;
  // The focal paper as it was named (--focal, the line of --focal-list; for a link list the
  // first line of the spellings file) and as its record has it (UTF-8; empty: none).
  std::string named, key, doi, year, date;
  WindowOption window;
  WindowBounds bounds;
  // The options that shape the tables, in order: a name and its value as JSON text.
  std::vector<std::pair<std::string, std::string>> options;
  std::vector<ProvenanceInput> inputs;
};

// `text` as a JSON string, quotes included.
std::string JsonString(std::string_view text);
// A JSON string, or null for empty text.
std::string JsonStringOrNull(std::string_view text);

// A time in nanoseconds since 1970 as UTC ISO 8601 to the second: "2026-12-01T10:00:00Z".
std::string IsoUtc(int64_t ns);

// The whole of prep.json, ending with a line feed.
std::string ProvenanceJson(const Provenance& p);

}  // namespace kebo::prep
