/*
 * Converts a batch's keys, DOIs and references into one shared text buffer addressed by offset and
 * size, and separately quotes fields for CSV rows.
 */
#include "prep/run/converted.h"

#include "prep/rules/lists.h"
#include "prep/rules/text.h"

namespace kebo::prep {

void ConvertBatch(const RecordBatch& batch, bool refs, ConvertedBatch* out) {
  out->text.clear();
  // Cleared before the resize below, so that a reused batch starts from zero counts instead of the
  // previous batch's.
  out->records.clear();
  out->refs.clear();
  out->text.reserve(batch.text.size() + batch.text.size() / 8 + 64);
  out->records.resize(batch.records.size());
  const auto convert = [&](Span s) {
    const auto offset = static_cast<uint32_t>(out->text.size());
    const auto size = static_cast<uint32_t>(AppendCp437(batch.Get(s), &out->text));
    return Span{offset, size};
  };
  for (size_t r = 0; r < batch.records.size(); ++r) {
    const RecordBatch::Rec& in = batch.records[r];
    ConvertedBatch::Rec& rec = out->records[r];
    rec.key = convert(in.key);
    rec.doi = convert(in.doi);
    rec.first_ref = static_cast<uint32_t>(out->refs.size());
    if (!refs) continue;
    for (uint32_t k = 0; k < in.ref_count; ++k) {
      const Span s = convert(batch.refs[in.first_ref + k]);
      // A reference of blanks only adds no text and is dropped, so the k-th reference here may not
      // be the k-th of the batch.
      if (s.size == 0) continue;
      out->refs.push_back(s);
      if (s.size > rec.longest) rec.longest = s.size;
      if (s.size > kMaxWidth) ++rec.long_refs;
    }
    rec.ref_count = static_cast<uint32_t>(out->refs.size()) - rec.first_ref;
  }
}

void AppendCsvField(std::string_view utf8, std::string* out) {
  std::string clean;
  AppendCleanUtf8(utf8, &clean);
  if (clean.find_first_of("\",\r\n") == std::string::npos) {
    out->append(clean);
    return;
  }
  // Quotes inside are doubled: a "b" is written as "a ""b""".
  out->push_back('"');
  for (char c : clean) {
    if (c == '"') out->push_back('"');
    out->push_back(c);
  }
  out->push_back('"');
}

}  // namespace kebo::prep
