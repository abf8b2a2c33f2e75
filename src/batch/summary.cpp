/*
 * Extracts eight named fields from the single live row of a summary table held in memory.
 * ReadSummary loads the file and passes its bytes to ParseSummary, which has DecodeLayout work out
 * where fields and records lie, then slices the text out by offset.
 */
#include "batch/summary.h"

#include <vector>

#include "base/cp437.h"
#include "batch/dir_file.h"
#include "batch/table_layout.h"
#include "tables/dbf_format.h"

namespace kebo::batch {

using tables::FieldDef;

namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

}  // namespace

std::string ParseSummary(std::string_view table, Summary* out) {
  *out = Summary();
  TableLayout layout;
  if (std::string why = DecodeLayout(table, table.size(), &layout); !why.empty()) return why;
  const std::vector<FieldDef>& fields = layout.fields;

  const char* names[] = {"NB", "NF", "NR0", "NB5", "LABEL", "DI", "DI_", "DI5"};
  std::string* targets[] = {&out->nb,    &out->nf, &out->nr0, &out->nb5,
                            &out->label, &out->di, &out->di_, &out->di5};
  int index[8];
  // Resolved before the rows are walked, so a missing field is reported even for a table without
  // rows. names, targets and index run in parallel and must keep the same order.
  for (int i = 0; i < 8; ++i) {
    index[i] = layout.Find(names[i]);
    if (index[i] < 0) return std::string("no field ") + names[i];
  }
  const std::vector<uint32_t>& offsets = layout.offsets;
  uint32_t live = 0;
  for (uint32_t r = 0; r < layout.count; ++r) {
    const std::string_view record = table.substr(
        layout.header_length + static_cast<size_t>(r) * layout.record_length, layout.record_length);
    if (record[0] == tables::kDeletedFlag) continue;
    // Stops before a second live row overwrites the first; live is then 2, which the check below
    // rejects.
    if (++live > 1) break;
    for (int i = 0; i < 8; ++i) {
      const FieldDef& f = fields[index[i]];
      const std::string_view text = Trim(record.substr(offsets[index[i]], f.length));
      *targets[i] = f.type == 'C' ? Cp437ToUtf8(text) : std::string(text);
    }
  }
  // With two live rows the first one's values are already stored, hence the reset.
  if (live != 1) {
    *out = Summary();
    return live == 0 ? "no summary row" : "more than one summary row";
  }
  return "";
}

std::string ReadSummary(int dirfd, Summary* out) {
  *out = Summary();
  std::string bytes;
  bool missing = false;
  std::string why = ReadDirFile(dirfd, kSummaryFile, kMaxSummaryBytes, &bytes, &missing);
  // Has to come before the test of `why`, which is "" for a missing file: the empty bytes would
  // otherwise be parsed and reported as a damaged header.
  if (missing) return "not written";
  if (why == "too large") return "too large for a summary table";
  if (!why.empty()) return why;
  return ParseSummary(bytes, out);
}

}  // namespace kebo::batch
