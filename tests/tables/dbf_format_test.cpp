/*
 * Checks the bytes of a DBF table's head in memory, without opening a file. Encoders are held
 * against bytes written out by hand; decoders get encoder output as well as descriptors built by
 * hand, which can break the rules the encoder keeps. The lengths expected come from one layout: a
 * 32-byte header, 32 bytes per field and 2 closing bytes, then records of one leading byte plus
 * the field widths. The tests share no state, so their order does not matter.
 */
#include "tables/dbf_format.h"

#include <gtest/gtest.h>

#include <string>

namespace kebo::tables {
namespace {

// Without the cast, a byte from 0x80 up would compare as negative where char is signed.
uint8_t At(const std::string& s, size_t i) { return static_cast<uint8_t>(s.at(i)); }

TEST(DbfFormatTest, TableHeadBytesExactly) {
  const std::vector<FieldDef> fields = {{"nr", 'C', 10, 0}, {"Di_", 'N', 10, 6}};
  const std::string head = EncodeTableHead(fields, 258, 2024, 3, 9);
  // Starts as zeros, so the comparison also proves that each byte not set below is zero. The size
  // is 32 + 64 + 2 = 98.
  std::string want(32 + 2 * 32 + 2, '\0');
  // 258 is 0x0102 and is stored low byte first, as 02 01; a count below 256 would not show the
  // order in this way. The year byte is 2024 - 1900 = 124, or 0x7C.
  const unsigned char header[] = {0x03, 0x7C, 3,  9, 0x02, 0x01,
                                  0,    0,    98, 0, 21,   0};  // count 258, lengths 98 and 21
  for (size_t i = 0; i < sizeof header; ++i) want[i] = static_cast<char>(header[i]);
  want.replace(32, 2, "NR");
  want[32 + 11] = 'C';
  want[32 + 16] = 10;
  want.replace(64, 3, "DI_");
  want[64 + 11] = 'N';
  want[64 + 16] = 10;
  want[64 + 17] = 6;
  // The end mark follows the last descriptor, at 32 + 2 * 32. The zero byte after it counts in the
  // header length too.
  want[96] = 0x0D;
  EXPECT_EQ(head, want);
  EXPECT_EQ(HeaderLength(2), 98u);
  EXPECT_EQ(RecordLength(fields), 21u);
}

// The byte wraps at both ends: 2156 gives 256, stored as 0, and 1899 gives -1, stored as 255. So
// 1900 and 2156 cannot be told apart when read back.
TEST(DbfFormatTest, YearByteIsYearMinus1900Mod256) {
  struct Case {
    int year;
    uint8_t byte;
  } cases[] = {{2024, 0x7C}, {2100, 0xC8}, {1900, 0}, {2155, 255}, {2156, 0}, {1899, 255}};
  for (const Case& c : cases) {
    char h[kHeaderSize];
    EncodeHeader(0, 34, 1, c.year, 12, 31, h);
    EXPECT_EQ(static_cast<uint8_t>(h[kHdrYear]), c.byte) << c.year;
    EXPECT_EQ(h[kHdrMonth], 12);
    EXPECT_EQ(h[kHdrDay], 31);
  }
}

TEST(DbfFormatTest, DescriptorRoundTrip) {
  struct Case {
    FieldDef in;
    uint8_t b16, b17;
    // For type C, byte 17 extends the length: 300 = 1 * 256 + 44. It is then not a decimals count,
    // so 0 decimals come back; for type N the same byte holds the decimals.
    FieldDef out;
  } cases[] = {
      {{"label", 'C', 100, 0}, 100, 0, {"LABEL", 'C', 100, 0}},
      {{"CR", 'C', 300, 0}, 44, 1, {"CR", 'C', 300, 0}},  // high byte of the length in 17
      {{"FIELD_LEN", 'N', 3, 0}, 3, 0, {"FIELD_LEN", 'N', 3, 0}},
      {{"DI5", 'N', 10, 6}, 10, 6, {"DI5", 'N', 10, 6}},
      {{"AVERYLONGNAME", 'N', 5, 2}, 5, 2, {"AVERYLONGN", 'N', 5, 2}},  // cut to 10
  };
  for (const Case& c : cases) {
    char d[kDescriptorSize];
    EncodeDescriptor(c.in, d);
    EXPECT_EQ(d[10], '\0');
    EXPECT_EQ(At(std::string(d, 32), kFldLength), c.b16) << c.in.name;
    EXPECT_EQ(At(std::string(d, 32), kFldDecimals), c.b17) << c.in.name;
    // The array starts uninitialized, so these zeros must have been written by the encoder.
    for (size_t i = 18; i < 32; ++i) EXPECT_EQ(d[i], '\0');
    FieldDef f;
    ASSERT_EQ(DecodeDescriptor(std::string_view(d, 32), &f), DescriptorKind::kField);
    EXPECT_EQ(f.name, c.out.name);
    EXPECT_EQ(f.type, c.out.type);
    EXPECT_EQ(f.length, c.out.length);
    EXPECT_EQ(f.decimals, c.out.decimals);
  }
}

TEST(DbfFormatTest, DescriptorReadingRules) {
  // Sets raw bytes, because the encoder would already upper-case and cut the name. A name may fill
  // 11 bytes at most; the type overwrites byte 11.
  auto descriptor = [](std::string name, char type, uint8_t b16, uint8_t b17) {
    std::string d(32, '\0');
    d.replace(0, name.size(), name);
    d[11] = type;
    d[16] = static_cast<char>(b16);
    d[17] = static_cast<char>(b17);
    return d;
  };
  FieldDef f;
  // Name up to the first zero byte, upper case, trailing blanks cut; byte 10 is ignored.
  EXPECT_EQ(DecodeDescriptor(descriptor(std::string("cr  \0XY", 7), 'C', 5, 0), &f),
            DescriptorKind::kField);
  EXPECT_EQ(f.name, "CR");
  EXPECT_EQ(DecodeDescriptor(descriptor("ABCDEFGHIJK", 'C', 5, 0), &f), DescriptorKind::kField);
  EXPECT_EQ(f.name, "ABCDEFGHIJ");
  // Other accepted types keep byte 16 as their length.
  for (char t : {'D', 'L', 'M', 'F'}) {
    EXPECT_EQ(DecodeDescriptor(descriptor("X", t, 8, 2), &f), DescriptorKind::kField) << t;
    EXPECT_EQ(f.length, 8);
    // Byte 17 is 2 for all four types, but only F takes it as decimals.
    EXPECT_EQ(f.decimals, t == 'F' ? 2 : 0);
  }
  // The type is case-sensitive, unlike the name: a lower-case c is refused.
  for (char t : {'X', 'c', 'I', '\0', 'B'}) {
    EXPECT_EQ(DecodeDescriptor(descriptor("X", t, 8, 0), &f), DescriptorKind::kBadType) << t;
  }
  // One byte is enough for the end mark, while 20 bytes of a real descriptor are still too short.
  EXPECT_EQ(DecodeDescriptor(std::string_view("\x0D", 1), &f), DescriptorKind::kEnd);
  EXPECT_EQ(DecodeDescriptor(descriptor("NR", 'C', 5, 0).substr(0, 20), &f),
            DescriptorKind::kShort);
  EXPECT_EQ(DecodeDescriptor(std::string_view(), &f), DescriptorKind::kShort);
}

TEST(DbfFormatTest, VersionBytes) {
  int accepted = 0;
  // An int counter, since a uint8_t would wrap from 255 to 0 and never end the loop. With the
  // total of 13, the 13 versions listed below are the only ones accepted.
  for (int v = 0; v < 256; ++v) accepted += IsAcceptedVersion(static_cast<uint8_t>(v));
  EXPECT_EQ(accepted, 13);
  for (uint8_t v : {0x03, 0x07, 0x06, 0x30, 0x31, 0x32, 0x83, 0x86, 0x87, 0xE5, 0xE6, 0xF5, 0xF6}) {
    EXPECT_TRUE(IsAcceptedVersion(v)) << int(v);
  }
  EXPECT_FALSE(IsAcceptedVersion(0x04));
  EXPECT_FALSE(IsAcceptedVersion(0x8B));

  // In these rows 0x83 and 0xF5 declare a memo by version alone. For 0x30 and 0x32 bit 0x02 of the
  // flags decides: 0x06 contains it, 0x01 does not. The same bit means nothing for 0x03 and 0x06.
  struct Memo {
    uint8_t version, flags;
    bool memo;
  } memos[] = {{0x03, 0x02, false}, {0x83, 0, true},    {0xF5, 0, true},  {0x30, 0x02, true},
               {0x30, 0x01, false}, {0x32, 0x06, true}, {0x31, 0, false}, {0x06, 0x02, false}};
  for (const Memo& m : memos) {
    EXPECT_EQ(DeclaresMemo(m.version, m.flags), m.memo) << int(m.version) << "/" << int(m.flags);
  }
}

TEST(DbfFormatTest, HeaderDecodeAndCounts) {
  std::string head = EncodeTableHead({{"A", 'C', 3, 0}}, 7, 2024, 1, 2);
  HeaderInfo h;
  ASSERT_TRUE(DecodeHeader(head.data(), &h));
  EXPECT_EQ(h.version, 0x03);
  // The stored byte, not the full year.
  EXPECT_EQ(h.year, 124);
  EXPECT_EQ(h.stored_count, 7u);
  EXPECT_EQ(h.header_length, 66u);
  EXPECT_EQ(h.record_length, 4u);
  EXPECT_FALSE(h.has_memo);
  head[0] = static_cast<char>(0x8B);
  EXPECT_FALSE(DecodeHeader(head.data(), &h));

  EXPECT_EQ(DescriptorSlots(34), 0u);
  EXPECT_EQ(DescriptorSlots(66), 1u);
  // (97 - 32) / 32 is 2, although two fields with their closing bytes would need 98. A length
  // below 32 gives 0.
  EXPECT_EQ(DescriptorSlots(97), 2u);  // rounded down
  EXPECT_EQ(DescriptorSlots(10), 0u);

  // The count comes from the size alone: (79 - 66) / 4 = 3, remainder dropped. A file shorter than
  // its header, or a record length of 0, gives no records.
  EXPECT_EQ(RecordCountFromSize(66 + 3 * 4 + 1, 66, 4), 3u);  // the end byte is not a record
  EXPECT_EQ(RecordCountFromSize(66 + 3 * 4 + 3, 66, 4), 3u);  // a cut record is not either
  EXPECT_EQ(RecordCountFromSize(66 + 4 * 4, 66, 4), 4u);      // no end byte
  EXPECT_EQ(RecordCountFromSize(40, 66, 4), 0u);
  EXPECT_EQ(RecordCountFromSize(1000, 66, 0), 0u);

  // Offsets start at 1, after the record's leading byte: then 1 + 3 = 4 and 4 + 10 = 14.
  const std::vector<uint32_t> offsets =
      FieldOffsets({{"A", 'C', 3, 0}, {"B", 'N', 10, 2}, {"C", 'C', 1, 0}});
  EXPECT_EQ(offsets, (std::vector<uint32_t>{1, 4, 14}));
}

}  // namespace
}  // namespace kebo::tables
