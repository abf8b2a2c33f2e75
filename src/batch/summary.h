// The one row of the summary table `kebo.dbf` that a good run leaves, read with the table
// layer's layout rules (header, descriptors up to the terminator, the record count taken from
// the file size, fields found by name) but without opening it as a table.
#pragma once

#include <string>
#include <string_view>

namespace kebo::batch {

// The summary fields as the table holds them: each field's stored text without its leading
// and trailing blanks (a blank numeric field is ""), the label converted to UTF-8.
struct Summary {
  std::string nb, nf, nr0, nb5, label, di, di_, di5;
};

// The file name of the summary table in a focal-paper directory.
inline constexpr char kSummaryFile[] = "kebo.dbf";

// The largest summary table read; the real one is 462 bytes.
inline constexpr size_t kMaxSummaryBytes = 1 << 20;

// Decodes a whole summary table. Returns "" with *out filled, or what is wrong with it (a
// damaged header, a missing field, not exactly one live row).
std::string ParseSummary(std::string_view table, Summary* out);

// Reads `kebo.dbf` in the directory open as `dirfd` and decodes it as ParseSummary does.
std::string ReadSummary(int dirfd, Summary* out);

}  // namespace kebo::batch
