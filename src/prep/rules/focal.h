// The focal paper: how the user names it, which records match that name, and the works that
// references may name (its own form and its references; for a link list, the lines of the two
// files).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "prep/read/record.h"
#include "prep/rules/refs.h"

namespace kebo::prep {

// The focal paper as --focal names it: a record key, a DOI (recognised by "10." after an
// optional "https://doi.org/", "doi:" or similar prefix), or an OpenAlex work ID (`W...` or its
// URL, read as the key its works have: prep/read/openalex_id.h).
struct FocalId {
  enum class Kind { kKey, kDoi };
  Kind kind = Kind::kKey;
  std::string value;  // converted; a DOI lower-cased and without its prefix
  std::string given;  // as typed, for messages

  // Parses the argument of --focal. False (with *error) when nothing is left of it.
  static bool Parse(std::string_view arg, FocalId* out, std::string* error);
  // Whether a record with this converted key and DOI field is the focal paper.
  bool Matches(std::string_view key, std::string_view doi) const;
};

// A DOI as a record's DOI field or the user may write it: blanks trimmed, a resolver or
// "doi:" prefix removed, A to Z lowered.
std::string NormalizeDoi(std::string_view doi);

// The works that references may name. Works 0 .. core.size() - 1 belong to fp_core.dbf, the
// rest to fp_cr.dbf; `index` numbers them the same way.
struct Works {
  std::vector<std::string> core;
  std::vector<std::string> cr;
  NameIndex index;

  size_t size() const { return core.size() + cr.size(); }
  std::string_view value(size_t w) const { return w < core.size() ? core[w] : cr[w - core.size()]; }
};

// The focal paper's record as the tables need it: its key, where it stands, its own form and
// its references, converted.
struct FocalRecord {
  std::string key;
  std::string doi;
  Where where;
  std::string file;  // the file it was read from
  std::string own_form;
  std::vector<std::string> refs;  // converted, empty ones left out, in the record's order
  InputKind kind = InputKind::kTagged;
  // Its time as the record gives it (UTF-8, blanks around removed): the year and, where the
  // kind has one, the date.
  std::string year, date;
};

// Converts record `rec` of `batch` into a FocalRecord.
FocalRecord MakeFocalRecord(const RecordBatch& batch, const RecordBatch::Rec& rec, InputKind kind);

// The works of a focal paper: its own form, then its references.
std::shared_ptr<const Works> WorksOfFocal(const FocalRecord& focal);
// The works of a link list: the spellings file's lines, then the references file's lines
// (converted; empty ones already left out).
std::shared_ptr<const Works> WorksOfLines(const std::vector<std::string>& core,
                                          const std::vector<std::string>& cr);

}  // namespace kebo::prep
