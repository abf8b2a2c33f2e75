// The copy of a table with one of its character fields rewritten on the way: the bytes that a
// plain byte copy followed by a rewrite of that field in every record of the copy would leave,
// made with one read of the source and one write of the copy instead of a copy, a read and a
// second write.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "tables/file.h"
#include "tables/ntx_builder.h"

namespace kebo::tables {

// Rewrites a field's bytes in place, byte by byte (each byte's result depends on that byte
// alone, so any part of a field can be rewritten on its own), leaving blanks blanks; returns
// the length of the bytes given without their trailing blanks.
using FieldRewrite = size_t (*)(char* bytes, size_t n);

// What a copy made by CopyTableRewritingField holds.
struct CopiedTable {
  bool rewritten = false;  // the field is rewritten in every whole record of the copy
  std::string field;       // its name, as the table declares it
  uint64_t size = 0;       // bytes in the copy
  uint64_t device = 0;     // the copy's file
  uint64_t inode = 0;
  // When asked for and the key field is a character field of 1 to 256 bytes: the bytes of that
  // field in every whole record of the copy (as rewritten, should it be the rewritten field),
  // placed as index keys of its width for record numbers 1, 2, ... (expression left empty).
  std::unique_ptr<NtxBuilder> keys;
  std::string key_field;  // its name, as the table declares it
  // When the rewritten field is at most 255 bytes wide: its length without trailing blanks in
  // every whole record of the copy, by record number from 1 (index 0 for record 1).
  std::vector<uint8_t> lengths;
  // The copy as written: its stamp after the last write, before it was closed.
  FileStamp stamp;
};

// Copies `from` to `to` with the outcome and the failures of CopyFile. When the source is a
// table whose header opening would accept, whose field `field` (any case) is a character
// field and which declares no memo file, the copy reads the source and writes the target in
// large chunks, with `rewrite` applied to that field of every whole record on the way; several
// chunks are read and rewritten at once on threads of their own while the calling thread
// writes them in order. *out then says so. In every other case, and whenever that copy does
// not complete (a read or a write fails, the source changes size meanwhile, a test has armed a
// write fault), the plain CopyFile runs from the start over the same target, so what is on
// disk and what is returned are exactly its own; out->rewritten is then false.
// `key_field`, when not empty, names a field whose bytes the copy gathers on the way (see
// CopiedTable::keys).
Status CopyTableRewritingField(const std::string& from, const std::string& to,
                               std::string_view field, FieldRewrite rewrite, CopiedTable* out,
                               std::string_view key_field = {});

}  // namespace kebo::tables
