// The byte layout of a .dbf table file: the 32-byte header, the 32-byte field descriptors,
// the header terminator and the record area, as encode/decode pairs over named offsets.
//
//   header (32 bytes) | descriptor x n (32 bytes each) | 0x0D 0x00 | records | 0x1A
//
// All multi-byte integers are unsigned little-endian. A record is a deletion flag byte
// (' ' live, '*' deleted) followed by every field's text at its full width.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kebo::tables {

struct FieldDef {
  std::string name;  // upper case, at most 10 characters
  char type = 'C';   // C N F D L M
  int length = 0;    // bytes in the record
  int decimals = 0;  // numeric fields only
};

// ---- Layout constants -----------------------------------------------------------------------

inline constexpr size_t kHeaderSize = 32;
inline constexpr size_t kDescriptorSize = 32;

// Header offsets.
inline constexpr size_t kHdrVersion = 0;
inline constexpr size_t kHdrYear = 1;  // year - 1900, modulo 256
inline constexpr size_t kHdrMonth = 2;
inline constexpr size_t kHdrDay = 3;
inline constexpr size_t kHdrRecordCount = 4;    // 4 bytes
inline constexpr size_t kHdrHeaderLength = 8;   // 2 bytes
inline constexpr size_t kHdrRecordLength = 10;  // 2 bytes
inline constexpr size_t kHdrTableFlags = 28;    // bit 1: a memo file belongs to the table
inline constexpr size_t kHdrCodePage = 29;

// Descriptor offsets.
inline constexpr size_t kFldName = 0;  // 11 bytes, zero-filled; byte 10 always 0
inline constexpr size_t kFldNameSize = 11;
inline constexpr size_t kFldNameMax = 10;
inline constexpr size_t kFldType = 11;
inline constexpr size_t kFldLength = 16;    // character fields: low byte of the length
inline constexpr size_t kFldDecimals = 17;  // character fields: high byte of the length
inline constexpr size_t kFldFlags = 18;

inline constexpr uint8_t kVersionWritten = 0x03;  // dBase III without memo
inline constexpr uint8_t kMemoFlag = 0x02;        // bit 1 of kHdrTableFlags
inline constexpr char kHeaderTerminator = 0x0D;
inline constexpr char kEofByte = 0x1A;
inline constexpr uint8_t kCodePageNone = 0x00;  // what kebo's own tables carry
inline constexpr uint8_t kCodePage437 = 0x01;   // language driver: code page 437 (US MS-DOS)
inline constexpr char kLiveFlag = ' ';
inline constexpr char kDeletedFlag = '*';

// Largest field counts and lengths the two-byte header fields can describe.
inline constexpr size_t kMaxFields = (0xFFFF - kHeaderSize - 2) / kDescriptorSize;
inline constexpr uint32_t kMaxRecordLength = 0xFFFF;

// ---- Encoding -------------------------------------------------------------------------------

// 32 * n + 34: header, descriptors, 0x0D and 0x00.
uint32_t HeaderLength(size_t field_count);
// 1 + the sum of the field lengths.
uint32_t RecordLength(const std::vector<FieldDef>& fields);

// The 32 header bytes: version 0x03, the date (year stored as (year - 1900) mod 256), the
// record count, header and record length, the code page (language driver) byte, zeros
// elsewhere. kebo's own tables name no code page (0); tables for other readers may name one.
void EncodeHeader(uint32_t record_count, uint32_t header_length, uint32_t record_length, int year,
                  int month, int day, char out[kHeaderSize], uint8_t code_page = 0);

// The 32 descriptor bytes of one field: name in upper case cut to 10 bytes and zero-filled,
// the type letter, the length (a character field's high byte in byte 17), the decimals.
void EncodeDescriptor(const FieldDef& field, char out[kDescriptorSize]);

// Everything before the first record of a table with `fields`: header, descriptors, 0x0D,
// 0x00 (HeaderLength(fields.size()) bytes).
std::string EncodeTableHead(const std::vector<FieldDef>& fields, uint32_t record_count, int year,
                            int month, int day, uint8_t code_page = 0);

// ---- Decoding -------------------------------------------------------------------------------

// The version bytes a table may carry when it is opened.
bool IsAcceptedVersion(uint8_t version);
// Whether the header declares a memo file: by the version byte, or for 0x30 to 0x32 by bit 1
// of the table flags.
bool DeclaresMemo(uint8_t version, uint8_t table_flags);

struct HeaderInfo {
  uint8_t version = 0;
  uint8_t year = 0, month = 0, day = 0;  // raw bytes
  uint32_t stored_count = 0;             // informational only: the file size decides
  uint32_t header_length = 0;
  uint32_t record_length = 0;
  bool has_memo = false;
};

// Decodes the 32 header bytes. Returns false when the version byte is not accepted.
bool DecodeHeader(const char in[kHeaderSize], HeaderInfo* out);

// (header_length - 32) / 32, rounded down (0 for a header shorter than 32 bytes).
size_t DescriptorSlots(uint32_t header_length);

enum class DescriptorKind {
  kField,    // *out holds the field
  kEnd,      // first byte 0x0D: no more descriptors
  kBadType,  // a type letter the table layer does not accept
  kShort,    // fewer than 32 bytes and not the terminator
};

// Decodes one descriptor: name = bytes 0-9 up to the first zero byte, upper case, trailing
// blanks cut; type = byte 11; length = byte 16 (+ 256 * byte 17 for a character field);
// decimals = byte 17 for numeric fields, else 0. Needs only the first byte when it is 0x0D.
// `in` holds the bytes available from the descriptor's start (only 32 are looked at).
DescriptorKind DecodeDescriptor(std::string_view in, FieldDef* out);

// Records in a file of `file_size` bytes: (file_size - header_length) / record_length, rounded
// down, 0 when the file ends inside the header; capped below 2^32 - 1.
uint32_t RecordCountFromSize(uint64_t file_size, uint32_t header_length, uint32_t record_length);

// Byte offset of each field inside a record (the first field starts at 1).
std::vector<uint32_t> FieldOffsets(const std::vector<FieldDef>& fields);

}  // namespace kebo::tables
