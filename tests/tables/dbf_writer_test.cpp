// The streaming table writer: the exact bytes, records read back by the table layer, the
// background thread, and failures.
#include "tables/dbf_writer.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "tables/dbf_table.h"
#include "testutil.h"

namespace kebo::tables {
namespace {

using kebo::testing::ReadFile;
using kebo::testing::ScratchDir;

// A record of these fields is 16 bytes: one flag byte, then 10 and 5. Sizes in the tests below
// rest on that width.
const std::vector<FieldDef> kCrFields = {{"NR", 'C', 10, 0}, {"CR", 'C', 5, 0}};

// Fixes the date, so the head is the same on whatever day the tests run and can be compared byte
// for byte.
DbfWriterOptions Dated(uint8_t code_page = kCodePageNone) {
  DbfWriterOptions o;
  o.code_page = code_page;
  o.year = 2024;
  o.month = 3;
  o.day = 9;
  return o;
}

TEST(DbfWriterTest, WritesTheExactBytes) {
  ScratchDir dir;
  std::unique_ptr<DbfWriter> w;
  ASSERT_TRUE(DbfWriter::Create(dir / "t.dbf", kCrFields, Dated(kCodePage437), &w).ok());
  ASSERT_TRUE(w->Append({"0000000001", "abc"}).ok());
  ASSERT_TRUE(w->Append({"0000000002", "abcdefgh"}).ok());  // cut to the width
  ASSERT_TRUE(w->Finish().ok());

  // The head carries the final count, 2, though Create ran before any record was added. Each
  // record opens with a blank flag byte, and a short value is padded with blanks up to its width.
  std::string expected = EncodeTableHead(kCrFields, 2, 2024, 3, 9, kCodePage437);
  expected += " 0000000001abc  ";
  expected += " 0000000002abcde";
  expected += '\x1A';
  const std::string got = ReadFile(dir / "t.dbf");
  EXPECT_EQ(got, expected);
  // The fixed head, 32 bytes for each field, 2 that close the head, two records of 16 and the end
  // mark: 32 + 64 + 2 + 32 + 1 = 131.
  EXPECT_EQ(got.size(), 32u + 2 * 32 + 2 + 2 * 16 + 1);
  EXPECT_EQ(static_cast<uint8_t>(got[kHdrCodePage]), 0x01);
  EXPECT_EQ(static_cast<uint8_t>(got[kHdrYear]), 124);
}

TEST(DbfWriterTest, AnEmptyTableIsHeadAndEndOfFile) {
  ScratchDir dir;
  std::unique_ptr<DbfWriter> w;
  ASSERT_TRUE(DbfWriter::Create(dir / "t.dbf", {{"CR", 'C', 254, 0}}, Dated(), &w).ok());
  ASSERT_TRUE(w->Finish().ok());
  const std::string got = ReadFile(dir / "t.dbf");
  EXPECT_EQ(got.size(), 67u);
  EXPECT_EQ(got[kHdrCodePage], '\0');
}

// Many records through every path (small appends, large pieces, the background thread) give
// the same file, and the table layer reads them back.
TEST(DbfWriterTest, EveryPathGivesTheSameTable) {
  ScratchDir dir;
  const DbfRecordFormat format(kCrFields);
  std::string piece;
  const int kRecords = 700000;  // more than the buffer holds
  for (int i = 0; i < kRecords; ++i) {
    const size_t at = piece.size();
    piece.resize(at + format.record_length());
    format.Blank(piece.data() + at);
    format.Put(piece.data() + at, 0, std::to_string(i));
    format.Put(piece.data() + at, 1, std::string(static_cast<size_t>(i % 7), 'x'));
  }
  // The fourth way sets aside room for twice the records (what is left over goes again); the
  // fifth and sixth lay the records out later, on three threads of the writer's or at once.
  std::string files[6];
  for (int way = 0; way < 6; ++way) {
    const std::string path = dir / ("t" + std::to_string(way) + ".dbf");
    DbfWriterOptions o = Dated(kCodePage437);
    o.background = way >= 2 && way != 5;
    if (way == 3) o.expected_records = 2 * kRecords;
    if (way == 4) o.format_threads = 3;
    std::unique_ptr<DbfWriter> w;
    ASSERT_TRUE(DbfWriter::Create(path, kCrFields, o, &w).ok());
    const size_t length = format.record_length();
    for (size_t at = 0, k = 0; at < piece.size(); ++k) {
      // Pieces of 1, 1000, 50000 and 300000 records in turn: laid out, the small ones share
      // the writer's blocks and the largest (4.8 MB) takes a buffer of its own.
      static constexpr size_t kSizes[] = {1, 1000, 50000, 1, 300000, 1000, 50000};
      const size_t n = std::min(piece.size() - at, length * kSizes[k % std::size(kSizes)]);
      if (way == 0) {
        ASSERT_TRUE(w->AppendRecords(std::string_view(piece).substr(at, n)).ok());
      } else if (way >= 4) {
        ASSERT_TRUE(w->AppendLaidOut(n / length, [&piece, at, n](char* out) {
                       std::memcpy(out, piece.data() + at, n);
                     }).ok());
      } else {
        ASSERT_TRUE(w->AppendOwned(piece.substr(at, n)).ok());
      }
      at += n;
    }
    EXPECT_EQ(w->record_count(), static_cast<uint64_t>(kRecords));
    ASSERT_TRUE(w->Finish().ok());
    files[way] = ReadFile(path);
  }
  for (int way = 1; way < 6; ++way) EXPECT_EQ(files[0], files[way]) << way;

  std::unique_ptr<DbfTable> t;
  ASSERT_TRUE(DbfTable::Open(dir / "t2.dbf", &t).ok());
  ASSERT_EQ(t->record_count(), static_cast<uint32_t>(kRecords));
  ASSERT_TRUE(t->GoTo(12346).ok());
  EXPECT_EQ(t->FieldBytes(0), "12345     ");
  EXPECT_EQ(t->FieldBytes(1), "xxxx ");
}

TEST(DbfWriterTest, RefusesWhatAHeaderCannotDescribe) {
  ScratchDir dir;
  std::unique_ptr<DbfWriter> w;
  EXPECT_FALSE(DbfWriter::Create(dir / "a.dbf", {}, Dated(), &w).ok());
  EXPECT_FALSE(DbfWriter::Create(dir / "b.dbf", {{"NAMETOOLONG", 'C', 5, 0}}, Dated(), &w).ok());
  EXPECT_FALSE(DbfWriter::Create(dir / "c.dbf", {{"CR", 'C', 256, 0}}, Dated(), &w).ok());
  EXPECT_FALSE(DbfWriter::Create(dir / "d.dbf", {{"N", 'N', 5, 0}}, Dated(), &w).ok());
  EXPECT_FALSE(kebo::testing::FileExists(dir / "a.dbf"));
  // A name that is there already is never overwritten.
  kebo::testing::WriteFile(dir / "e.dbf", "keep");
  Status s = DbfWriter::Create(dir / "e.dbf", kCrFields, Dated(), &w);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().oscode, 80);
  EXPECT_EQ(ReadFile(dir / "e.dbf"), "keep");
  ASSERT_TRUE(DbfWriter::Create(dir / "f.dbf", kCrFields, Dated(), &w).ok());
  // Three bytes are not a whole number of 16-byte records.
  EXPECT_FALSE(w->AppendRecords("odd").ok());
}

TEST(DbfWriterTest, AFullDiskIsAFailedStatusOnEveryPath) {
  for (bool background : {false, true}) {
    ScratchDir dir;
    DbfWriterOptions o = Dated();
    o.background = background;
    std::unique_ptr<DbfWriter> w;
    ASSERT_TRUE(DbfWriter::Create(dir / "t.dbf", kCrFields, o, &w).ok());
    SetWriteFaultForTesting(100000, ENOSPC);
    const DbfRecordFormat& f = w->format();
    std::string piece(f.record_length() * 1000, ' ');
    Status s;
    // Up to 100 pieces of 16000 bytes go far past the limit of 100000. The failure may show in an
    // append or, as writes can lag behind, only in Finish, so both results are looked at and the
    // first failure is kept.
    for (int i = 0; i < 100 && s.ok(); ++i) s = w->AppendOwned(std::string(piece));
    Status finish = w->Finish();
    if (s.ok()) s = std::move(finish);
    // The writer goes before the fault is lifted, so that nothing it still does can run with
    // writes working again.
    w.reset();
    SetWriteFaultForTesting(-1, 0);
    ASSERT_FALSE(s.ok()) << background;
    EXPECT_EQ(s.error().oscode, 39) << background;
  }
}

}  // namespace
}  // namespace kebo::tables
