/*
 * Reads a small table file whole into memory and pulls eight named fields out of its single live
 * row. ReadSummary fetches the bytes through a directory descriptor and hands them to
 * ParseSummary, which checks the header, collects the field descriptors, finds the fields by name
 * and then scans the records. Both report trouble as text and success as "", and both clear the
 * result first, so a failure leaves it blank.
 */
#include "batch/summary.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "base/cp437.h"
#include "tables/dbf_format.h"

namespace kebo::batch {
namespace {

using tables::FieldDef;

std::string_view Trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

int Find(const std::vector<FieldDef>& fields, std::string_view name) {
  for (size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].name == name) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace

std::string ParseSummary(std::string_view table, Summary* out) {
  *out = Summary();
  if (table.size() < tables::kHeaderSize) return "damaged header";
  tables::HeaderInfo h;
  // The header length must lie within the file, since the descriptor area and the records are cut
  // out of the table by it.
  if (!tables::DecodeHeader(table.data(), &h) || h.header_length < tables::kHeaderSize ||
      h.header_length > table.size()) {
    return "damaged header";
  }
  const std::string_view area =
      table.substr(tables::kHeaderSize, h.header_length - tables::kHeaderSize);
  std::vector<FieldDef> fields;
  bool terminated = false;
  for (size_t k = 0; k < tables::DescriptorSlots(h.header_length); ++k) {
    FieldDef f;
    const size_t at = k * tables::kDescriptorSize;
    const tables::DescriptorKind kind = tables::DecodeDescriptor(area.substr(at), &f);
    if (kind == tables::DescriptorKind::kEnd) {
      terminated = true;
      break;
    }
    if (kind != tables::DescriptorKind::kField) return "damaged header";
    fields.push_back(std::move(f));
  }
  // When the slots run out without an end mark, a byte left over behind them has to be the
  // terminator; a header that stops exactly there is accepted.
  const size_t after = tables::DescriptorSlots(h.header_length) * tables::kDescriptorSize;
  if (!terminated && after < area.size() && area[after] != tables::kHeaderTerminator) {
    return "damaged header";
  }
  // Records may be longer than the fields need but not shorter, because the fields are cut out of
  // them by offset below.
  if (h.record_length < tables::RecordLength(fields)) return "damaged header";

  const char* names[] = {"NB", "NF", "NR0", "NB5", "LABEL", "DI", "DI_", "DI5"};
  std::string* targets[] = {&out->nb,    &out->nf, &out->nr0, &out->nb5,
                            &out->label, &out->di, &out->di_, &out->di5};
  int index[8];
  for (int i = 0; i < 8; ++i) {
    index[i] = Find(fields, names[i]);
    if (index[i] < 0) return std::string("no field ") + names[i];
  }
  const std::vector<uint32_t> offsets = tables::FieldOffsets(fields);
  const uint32_t count =
      tables::RecordCountFromSize(table.size(), h.header_length, h.record_length);
  uint32_t live = 0;
  for (uint32_t r = 0; r < count; ++r) {
    const std::string_view record =
        table.substr(h.header_length + static_cast<size_t>(r) * h.record_length, h.record_length);
    if (record[0] == tables::kDeletedFlag) continue;
    // A second live row already decides the outcome, so the scan stops; the values taken from the
    // first one are cleared below.
    if (++live > 1) break;
    for (int i = 0; i < 8; ++i) {
      const FieldDef& f = fields[index[i]];
      const std::string_view text = Trim(record.substr(offsets[index[i]], f.length));
      *targets[i] = f.type == 'C' ? Cp437ToUtf8(text) : std::string(text);
    }
  }
  if (live != 1) {
    *out = Summary();
    return live == 0 ? "no summary row" : "more than one summary row";
  }
  return "";
}

std::string ReadSummary(int dirfd, Summary* out) {
  *out = Summary();
  // O_NONBLOCK keeps a FIFO of this name from blocking the open until a writer turns up.
  const int fd = openat(dirfd, kSummaryFile, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return errno == ENOENT ? "not written" : std::strerror(errno);
  std::string bytes;
  char buf[4096];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first because close may change errno.
      const int err = errno;
      close(fd);
      return std::strerror(err);
    }
    if (n == 0) break;
    bytes.append(buf, static_cast<size_t>(n));
    // Checked after every read, so the buffer exceeds the limit by less than one 4096-byte block
    // before the file is given up.
    if (bytes.size() > kMaxSummaryBytes) {
      close(fd);
      return "too large for a summary table";
    }
  }
  close(fd);
  return ParseSummary(bytes, out);
}

}  // namespace kebo::batch
