// The layout of a table that kebo wrote (kebo.dbf, results13.dbf), read with the table layer's
// rules (header, field descriptors up to the terminator, the record count taken from the file
// size, fields found by name) but without opening the file as a table.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tables/dbf_format.h"

namespace kebo::batch {

struct TableLayout {
  uint32_t header_length = 0;
  uint32_t record_length = 0;
  uint32_t count = 0;  // records the file size holds
  std::vector<tables::FieldDef> fields;
  std::vector<uint32_t> offsets;  // of each field inside a record

  // The index of the field named `name`, or -1.
  int Find(std::string_view name) const;
};

// Decodes the header at the start of `head`, which must hold at least the first 32 bytes and,
// for the layout to be read, the whole header; `file_size` is the size of the whole file.
// Returns "" with *out filled, or what is wrong ("damaged header").
std::string DecodeLayout(std::string_view head, uint64_t file_size, TableLayout* out);

// The header length a table's first 32 bytes give, or 0 when they are no header.
uint32_t HeaderLength(std::string_view first32);

}  // namespace kebo::batch
