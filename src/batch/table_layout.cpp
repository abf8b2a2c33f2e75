/*
 * Decodes a table's header into field positions and a record count without touching the records. A
 * caller that reads from disk first passes 32 bytes to HeaderLength, then reads that many bytes
 * and gives them to DecodeLayout; one holding the whole table calls DecodeLayout directly.
 */
#include "batch/table_layout.h"

namespace kebo::batch {

int TableLayout::Find(std::string_view name) const {
  for (size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].name == name) return static_cast<int>(i);
  }
  return -1;
}

uint32_t HeaderLength(std::string_view first32) {
  if (first32.size() < tables::kHeaderSize) return 0;
  tables::HeaderInfo h;
  if (!tables::DecodeHeader(first32.data(), &h) || h.header_length < tables::kHeaderSize) return 0;
  return h.header_length;
}

// After an error *out may hold the fields decoded so far, so the return value must be checked
// before it is used.
std::string DecodeLayout(std::string_view head, uint64_t file_size, TableLayout* out) {
  *out = TableLayout();
  if (head.size() < tables::kHeaderSize) return "damaged header";
  tables::HeaderInfo h;
  // The lower bound keeps the unsigned subtraction below from wrapping; the upper bounds keep the
  // descriptor area inside `head`.
  if (!tables::DecodeHeader(head.data(), &h) || h.header_length < tables::kHeaderSize ||
      h.header_length > head.size() || h.header_length > file_size) {
    return "damaged header";
  }
  const std::string_view area =
      head.substr(tables::kHeaderSize, h.header_length - tables::kHeaderSize);
  bool terminated = false;
  for (size_t k = 0; k < tables::DescriptorSlots(h.header_length); ++k) {
    tables::FieldDef f;
    const size_t at = k * tables::kDescriptorSize;
    const tables::DescriptorKind kind = tables::DecodeDescriptor(area.substr(at), &f);
    if (kind == tables::DescriptorKind::kEnd) {
      terminated = true;
      break;
    }
    if (kind != tables::DescriptorKind::kField) return "damaged header";
    out->fields.push_back(std::move(f));
  }
  // When every slot held a field, the terminator is looked for just past the last slot. A header
  // that ends exactly there is accepted without one.
  const size_t after = tables::DescriptorSlots(h.header_length) * tables::kDescriptorSize;
  if (!terminated && after < area.size() && area[after] != tables::kHeaderTerminator) {
    return "damaged header";
  }
  // A longer record than the fields need is accepted; a shorter one would let a field reach past
  // its record.
  if (h.record_length < tables::RecordLength(out->fields)) return "damaged header";
  out->header_length = h.header_length;
  out->record_length = h.record_length;
  out->offsets = tables::FieldOffsets(out->fields);
  out->count = tables::RecordCountFromSize(file_size, h.header_length, h.record_length);
  return "";
}

}  // namespace kebo::batch
