// A batch of records with the text the rules use converted to code page 437: each record's
// key and DOI, and its references with the empty ones left out. Made on a worker thread, once
// per batch, for every focal paper of the run.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "prep/read/record.h"

namespace kebo::prep {

struct ConvertedBatch {
  struct Rec {
    Span key, doi;
    uint32_t first_ref = 0;  // refs[first_ref, first_ref + ref_count)
    uint32_t ref_count = 0;
    uint32_t longest = 0;    // the longest reference's length
    uint32_t long_refs = 0;  // references longer than the widest field
  };
  std::string text;
  std::vector<Rec> records;  // one per record of the batch, in its order
  std::vector<Span> refs;

  std::string_view Get(Span s) const { return std::string_view(text.data() + s.offset, s.size); }
  std::string_view key(size_t r) const { return Get(records[r].key); }
  std::string_view doi(size_t r) const { return Get(records[r].doi); }
  std::string_view ref(size_t r, uint32_t k) const { return Get(refs[records[r].first_ref + k]); }
};

// Converts the keys and DOIs of `batch`, and the references unless `refs` is false.
void ConvertBatch(const RecordBatch& batch, bool refs, ConvertedBatch* out);

// Appends one field of a CSV row (RFC 4180): the export's own text made clean UTF-8 (see
// AppendCleanUtf8), quoted when it holds a quote, a comma or a line end.
void AppendCsvField(std::string_view utf8, std::string* out);

}  // namespace kebo::prep
