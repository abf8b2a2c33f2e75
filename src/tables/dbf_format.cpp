/*
 * Turns field lists and header values into the bytes at the front of a table file and back again,
 * working only on memory the caller supplies and keeping no state between calls. For a new table,
 * EncodeTableHead sizes the buffer and has EncodeHeader and EncodeDescriptor fill it. For an
 * existing one, DecodeHeader must come first, because its header length bounds the descriptors
 * that DecodeDescriptor then takes one at a time. The record length and field offsets follow the
 * same summing rule, so both sides agree on where a field lies.
 */
#include "tables/dbf_format.h"

#include <algorithm>
#include <cstring>

namespace kebo::tables {

namespace {

// Keeps only the low 16 bits, so header and record lengths must already fit; NormaliseFields
// checks that before a table is created.
void Put16(char* p, uint32_t v) {
  p[0] = static_cast<char>(v & 0xFF);
  p[1] = static_cast<char>((v >> 8) & 0xFF);
}

void Put32(char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

uint32_t Get16(const char* p) {
  // The step through uint8_t matters where char is signed: byte 0xE1 would otherwise widen to a
  // negative value and set all the upper bits.
  return static_cast<uint32_t>(static_cast<uint8_t>(p[0])) |
         static_cast<uint32_t>(static_cast<uint8_t>(p[1])) << 8;
}

uint32_t Get32(const char* p) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(static_cast<uint8_t>(p[i])) << (8 * i);
  return v;
}

char UpperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - ('a' - 'A')) : c; }

}  // namespace

uint32_t HeaderLength(size_t field_count) {
  return static_cast<uint32_t>(kHeaderSize + kDescriptorSize * field_count + 2);
}

uint32_t RecordLength(const std::vector<FieldDef>& fields) {
  // The 1 is the deletion flag. A negative length counts as 0 here and in FieldOffsets, which
  // keeps the two in step.
  uint32_t n = 1;
  for (const FieldDef& f : fields) n += static_cast<uint32_t>(std::max(f.length, 0));
  return n;
}

void EncodeHeader(uint32_t record_count, uint32_t header_length, uint32_t record_length, int year,
                  int month, int day, char out[kHeaderSize], uint8_t code_page) {
  std::memset(out, 0, kHeaderSize);
  out[kHdrVersion] = static_cast<char>(kVersionWritten);
  // ((y - 1900) mod 256), kept nonnegative for years before 1900.
  out[kHdrYear] = static_cast<char>(static_cast<uint8_t>(((year - 1900) % 256 + 256) % 256));
  out[kHdrMonth] = static_cast<char>(month);
  out[kHdrDay] = static_cast<char>(day);
  Put32(out + kHdrRecordCount, record_count);
  Put16(out + kHdrHeaderLength, header_length);
  Put16(out + kHdrRecordLength, record_length);
  out[kHdrCodePage] = static_cast<char>(code_page);
}

void EncodeDescriptor(const FieldDef& field, char out[kDescriptorSize]) {
  std::memset(out, 0, kDescriptorSize);
  const size_t n = std::min(field.name.size(), kFldNameMax);
  // At most ten bytes are copied, so the eleventh keeps the zero from the memset and the name is
  // always terminated.
  for (size_t i = 0; i < n; ++i) out[kFldName + i] = UpperAscii(field.name[i]);
  const char type = UpperAscii(field.type);
  out[kFldType] = type;
  const auto length = static_cast<uint32_t>(std::max(field.length, 0));
  out[kFldLength] = static_cast<char>(length & 0xFF);
  if (type == 'C') {
    // A length of 300 is 0x012C: byte 16 gets 0x2C (44) and byte 17 gets 1, which DecodeDescriptor
    // reads back as 44 + 256 * 1.
    out[kFldDecimals] = static_cast<char>((length >> 8) & 0xFF);
  } else {
    out[kFldDecimals] = static_cast<char>(std::clamp(field.decimals, 0, 255));
  }
}

std::string EncodeTableHead(const std::vector<FieldDef>& fields, uint32_t record_count, int year,
                            int month, int day, uint8_t code_page) {
  const uint32_t header_length = HeaderLength(fields.size());
  std::string out(header_length, '\0');
  EncodeHeader(record_count, header_length, RecordLength(fields), year, month, day, out.data(),
               code_page);
  for (size_t i = 0; i < fields.size(); ++i) {
    EncodeDescriptor(fields[i], out.data() + kHeaderSize + i * kDescriptorSize);
  }
  out[header_length - 2] = kHeaderTerminator;
  out[header_length - 1] = '\0';
  return out;
}

bool IsAcceptedVersion(uint8_t version) {
  switch (version) {
    case 0x03:
    case 0x07:
    case 0x06:
    case 0x30:
    case 0x31:
    case 0x32:
    case 0x83:
    case 0x86:
    case 0x87:
    case 0xE5:
    case 0xE6:
    case 0xF5:
    case 0xF6:
      return true;
    default:
      return false;
  }
}

bool DeclaresMemo(uint8_t version, uint8_t table_flags) {
  switch (version) {
    case 0x83:
    case 0x86:
    case 0x87:
    case 0xE5:
    case 0xE6:
    case 0xF5:
    case 0xF6:
      return true;
    case 0x30:
    case 0x31:
    case 0x32:
      return (table_flags & kMemoFlag) != 0;
    default:
      return false;
  }
}

bool DecodeHeader(const char in[kHeaderSize], HeaderInfo* out) {
  // The fields are filled in even when the version is refused, and the lengths are passed on
  // unchecked; ReadTableLayout tests them.
  out->version = static_cast<uint8_t>(in[kHdrVersion]);
  out->year = static_cast<uint8_t>(in[kHdrYear]);
  out->month = static_cast<uint8_t>(in[kHdrMonth]);
  out->day = static_cast<uint8_t>(in[kHdrDay]);
  out->stored_count = Get32(in + kHdrRecordCount);
  out->header_length = Get16(in + kHdrHeaderLength);
  out->record_length = Get16(in + kHdrRecordLength);
  out->has_memo = DeclaresMemo(out->version, static_cast<uint8_t>(in[kHdrTableFlags]));
  return IsAcceptedVersion(out->version);
}

size_t DescriptorSlots(uint32_t header_length) {
  // The test keeps the unsigned subtraction from wrapping. A header of 130 bytes gives 98 / 32 = 3
  // slots, the 2 bytes left over being the terminator pair.
  return header_length < kHeaderSize ? 0 : (header_length - kHeaderSize) / kDescriptorSize;
}

DescriptorKind DecodeDescriptor(std::string_view in, FieldDef* out) {
  // Tested before the size, since the terminator may be followed by fewer than 32 bytes.
  if (!in.empty() && in[0] == kHeaderTerminator) return DescriptorKind::kEnd;
  if (in.size() < kDescriptorSize) return DescriptorKind::kShort;
  std::string_view raw = in.substr(kFldName, kFldNameMax);
  // Without a zero byte find returns npos, and all ten bytes are kept.
  raw = raw.substr(0, raw.find('\0'));
  while (!raw.empty() && raw.back() == ' ') raw.remove_suffix(1);
  out->name.assign(raw);
  for (char& c : out->name) c = UpperAscii(c);
  // Unlike the name, the type is not raised to upper case, so a lower-case letter ends as
  // kBadType.
  out->type = in[kFldType];
  const int low = static_cast<uint8_t>(in[kFldLength]);
  const int high = static_cast<uint8_t>(in[kFldDecimals]);
  switch (out->type) {
    case 'C':
      out->length = low + 256 * high;
      out->decimals = 0;
      return DescriptorKind::kField;
    case 'N':
    case 'F':
      out->length = low;
      out->decimals = high;
      return DescriptorKind::kField;
    case 'D':
    case 'L':
    case 'M':
      out->length = low;
      out->decimals = 0;
      return DescriptorKind::kField;
    default:
      return DescriptorKind::kBadType;
  }
}

uint32_t RecordCountFromSize(uint64_t file_size, uint32_t header_length, uint32_t record_length) {
  if (record_length == 0 || file_size <= header_length) return 0;
  // The division drops the end byte and any partial record: 161 bytes with a 130-byte header and
  // 10-byte records give 31 / 10 = 3.
  uint64_t n = (file_size - header_length) / record_length;
  // The cap leaves room for the end-of-file position, count + 1, in 32 bits.
  return static_cast<uint32_t>(std::min<uint64_t>(n, 0xFFFFFFFEu));
}

std::vector<uint32_t> FieldOffsets(const std::vector<FieldDef>& fields) {
  std::vector<uint32_t> offsets;
  offsets.reserve(fields.size());
  // Fields of 10 and 5 bytes start at 1 and 11, in a record of 16.
  uint32_t at = 1;
  for (const FieldDef& f : fields) {
    offsets.push_back(at);
    at += static_cast<uint32_t>(std::max(f.length, 0));
  }
  return offsets;
}

}  // namespace kebo::tables
