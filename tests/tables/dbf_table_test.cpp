/*
 * Checks the table layer byte for byte: tables are created, or built by hand with TableBytes and
 * CrRecord, changed through DbfTable, closed, and the file on disk is compared with the expected
 * bytes. Rows and changes may stay pending in memory until Close or Pack, so the tests read the
 * file back after one of these. The fixture fixes the date, because it goes into the header
 * whenever that is rewritten. Further tests cover refused input and its exact error fields,
 * exclusive opening, failing writes, and tables too large for one window.
 */
#include "tables/dbf_table.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "table_test_helpers.h"
#include "testutil.h"

namespace kebo::tables {
namespace {

using kebo::testing::ReadFile;
using kebo::testing::ScratchDir;
using kebo::testing::WriteFile;

// Widths 10 + 1 + 3 + 3 plus the deletion flag give a record of 18 bytes; four descriptors give a
// header of 32 + 4 * 32 + 2 = 162.
std::vector<FieldDef> TempLayout() {
  return {{"FIELD_NAME", 'C', 10, 0},
          {"FIELD_TYPE", 'C', 1, 0},
          {"FIELD_LEN", 'N', 3, 0},
          {"FIELD_DEC", 'N', 3, 0}};
}

// Twelve fields: the header is 32 + 12 * 32 + 2 = 418 bytes, and the record is 1 + 10 + 7 * 10 +
// 100 + 3 * 10 = 211.
std::vector<FieldDef> Results13Layout() {
  return {{"NR", 'C', 10, 0},     {"A1", 'N', 10, 0},  {"A2", 'N', 10, 0},  {"A3", 'N', 10, 0},
          {"NB", 'N', 10, 0},     {"NB5", 'N', 10, 0}, {"NF", 'N', 10, 0},  {"NR0", 'N', 10, 0},
          {"LABEL", 'C', 100, 0}, {"DI", 'N', 10, 6},  {"DI_", 'N', 10, 6}, {"DI5", 'N', 10, 6}};
}

// Eight fields: the header is 32 + 8 * 32 + 2 = 290 bytes, and the record is 1 + 4 * 10 + 100 + 3
// * 10 = 171.
std::vector<FieldDef> KeboLayout() {
  return {{"NB", 'N', 10, 0},     {"NF", 'N', 10, 0}, {"NR0", 'N', 10, 0}, {"NB5", 'N', 10, 0},
          {"LABEL", 'C', 100, 0}, {"DI", 'N', 10, 6}, {"DI_", 'N', 10, 6}, {"DI5", 'N', 10, 6}};
}

// With the default length the header is 98 bytes and the record 27, figures that the offsets in
// the tests below rely on. CrRecord needs the same cr_len to produce matching records.
std::vector<FieldDef> CrLayout(int cr_len = 20) {
  return {{"NR", 'C', 6, 0}, {"CR", 'C', cr_len, 0}};
}

// Puts the number together from its lowest byte up. The cast to uint8_t keeps bytes above 127 from
// being sign-extended into the higher ones.
uint32_t Le32(const std::string& s, size_t at) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= uint32_t{static_cast<uint8_t>(s[at + i])} << (8 * i);
  return v;
}

// The bytes of a table file as the writer would leave it.
std::string TableBytes(const std::vector<FieldDef>& fields, const std::vector<std::string>& records,
                       int year = 2024, int month = 1, int day = 15) {
  // The head comes from the table layer's own encoder, so comparing against it shows agreement
  // with that encoder; the literal sizes and bytes in some tests pin the encoding itself.
  std::string s = EncodeTableHead(fields, static_cast<uint32_t>(records.size()), year, month, day);
  // Records are joined as they are, so each must already hold its flag and have the full record
  // length.
  for (const std::string& r : records) s += r;
  s.push_back(kEofByte);
  return s;
}

// A record of the cr layout: flag, NR (6), CR (cr_len).
std::string CrRecord(const std::string& nr, const std::string& cr, char flag = ' ',
                     size_t cr_len = 20) {
  // Each resize pads with blanks or cuts, so the fields land at fixed offsets: NR at 1 and CR at
  // 7. CrRecord("1", "A") is a blank flag, "1", five blanks, "A" and 19 blanks, 27 bytes in all.
  std::string r(1, flag);
  r += nr;
  r.resize(7, ' ');
  r += cr;
  r.resize(7 + cr_len, ' ');
  return r;
}

// Fixes the header date at 2024-05-17 so that whole files can be compared, and resets it
// afterwards because it is static. The helpers use EXPECT since they return a value, which ASSERT
// does not allow; after a failed open or create they hand back whatever the pointer holds, so a
// caller has to check it before use.
class DbfTableTest : public ::testing::Test {
 protected:
  void SetUp() override { DbfTable::SetTodayForTesting(2024, 5, 17); }
  void TearDown() override { DbfTable::SetTodayForTesting(0, 0, 0); }

  std::unique_ptr<DbfTable> MustOpen(const std::string& path) {
    std::unique_ptr<DbfTable> t;
    Status s = DbfTable::Open(path, &t);
    EXPECT_TRUE(s.ok()) << s.error().description << " " << s.error().filename;
    return t;
  }
  std::unique_ptr<DbfTable> MustCreate(const std::string& path,
                                       const std::vector<FieldDef>& fields) {
    std::unique_ptr<DbfTable> t;
    Status s = DbfTable::Create(path, fields, &t);
    EXPECT_TRUE(s.ok()) << s.error().description << " " << s.error().filename;
    return t;
  }
  // The error of opening `bytes` written as a table file.
  ErrorRecord OpenError(const std::string& bytes) {
    // The name is the same on each call, so every use overwrites the last file. Callers rely on it
    // when they expect "bad.dbf" or "bad.dbt" in the error.
    WriteFile(dir_ / "bad.dbf", bytes);
    std::unique_ptr<DbfTable> t;
    Status s = DbfTable::Open(dir_ / "bad.dbf", &t);
    EXPECT_FALSE(s.ok());
    EXPECT_EQ(t, nullptr);
    // If the open succeeds against expectation, a default record is returned, so the caller's
    // checks go on without reading an error that does not exist.
    return s.ok() ? ErrorRecord{} : s.error();
  }

  // googletest builds a new fixture object for each test, so files are not shared between tests.
  ScratchDir dir_;
};

// ---- Layout as written --------------------------------------------------------------------

TEST_F(DbfTableTest, EmptyTablesOfTheThreeLayouts) {
  // The file size is the header length plus one end byte, as there are no records: 162 + 1 = 163
  // for the first layout.
  struct Case {
    const char* name;
    std::vector<FieldDef> fields;
    size_t size;
    uint32_t header, record;
  } cases[] = {{"temp.dbf", TempLayout(), 163, 162, 18},
               {"results13.dbf", Results13Layout(), 419, 418, 211},
               {"kebo.dbf", KeboLayout(), 291, 290, 171}};
  for (const Case& c : cases) {
    auto t = MustCreate(dir_ / c.name, c.fields);
    ASSERT_TRUE(t);
    EXPECT_TRUE(t->eof());
    EXPECT_EQ(t->record_count(), 0u);
    EXPECT_EQ(t->header_length(), c.header);
    EXPECT_EQ(t->record_length(), c.record);
    ASSERT_TRUE(t->Close().ok());
    const std::string bytes = ReadFile(dir_ / c.name);
    EXPECT_EQ(bytes.size(), c.size) << c.name;
    EXPECT_EQ(bytes, TableBytes(c.fields, {}, 2024, 5, 17)) << c.name;
  }
}

TEST_F(DbfTableTest, HeaderDateOfTheWrite) {
  // The year is stored as its distance from 1900: 2024 gives 124 = 0x7C and 2100 gives 200 = 0xC8.
  struct Case {
    int year;
    uint8_t byte;
  } cases[] = {{2024, 0x7C}, {2100, 0xC8}};
  for (const Case& c : cases) {
    // 2100 has no 29 February; the header just carries the three numbers it is given.
    DbfTable::SetTodayForTesting(c.year, 2, 29);
    auto t = MustCreate(dir_ / "kebo.dbf", KeboLayout());
    ASSERT_TRUE(t->Close().ok());
    std::string bytes = ReadFile(dir_ / "kebo.dbf");
    // The cast matters for 0xC8, which would compare as a negative number where char is signed.
    EXPECT_EQ(static_cast<uint8_t>(bytes[1]), c.byte);
    EXPECT_EQ(bytes[2], 2);
    EXPECT_EQ(bytes[3], 29);
  }
}

// One summary row: 462 bytes, the header rewritten with count 1, the row's exact text.
TEST_F(DbfTableTest, AppendedRowReachesTheDiskAtClose) {
  // The table is created on one date and filled on another, so finding the later one in the file
  // shows that the header was rewritten and not left from Create.
  DbfTable::SetTodayForTesting(2023, 12, 31);
  auto t = MustCreate(dir_ / "kebo.dbf", KeboLayout());
  DbfTable::SetTodayForTesting(2024, 1, 2);
  ASSERT_TRUE(t->Append().ok());
  EXPECT_EQ(t->recno(), 1u);
  EXPECT_FALSE(t->eof());
  // The mixed spellings "nb", "NF" and "Nr0" show that the lookup ignores case.
  ASSERT_TRUE(t->PutValue(t->FieldIndex("nb"), Value::Integer(3)).ok());
  ASSERT_TRUE(t->PutValue(t->FieldIndex("NF"), Value::Integer(12)).ok());
  ASSERT_TRUE(t->PutValue(t->FieldIndex("Nr0"), Value::Integer(0)).ok());
  ASSERT_TRUE(t->PutValue(t->FieldIndex("NB5"), Value::Integer(1)).ok());
  ASSERT_TRUE(t->PutValue(t->FieldIndex("LABEL"), Value::Text("run one   ")).ok());
  ASSERT_TRUE(t->PutValue(t->FieldIndex("DI"), Value::Double(9.0 / 15)).ok());
  ASSERT_TRUE(t->PutValue(t->FieldIndex("DI_"), Value::Double(12.0 / 15)).ok());
  // DI5 never stored: blank.
  EXPECT_EQ(ReadFile(dir_ / "kebo.dbf").size(), 291u);  // still pending
  ASSERT_TRUE(t->Close().ok());

  const std::string bytes = ReadFile(dir_ / "kebo.dbf");
  // 290 for the header, 171 for the row and 1 for the end byte.
  ASSERT_EQ(bytes.size(), 462u);
  EXPECT_EQ(Le32(bytes, 4), 1u);
  EXPECT_EQ(bytes.substr(1, 3), std::string("\x7C\x01\x02", 3));
  // Numbers are right-aligned in ten places, in the field order NB, NF, NR0, NB5. The label is 7
  // letters and 93 blanks, 9 / 15 becomes "  0.600000", and the last ten blanks are the DI5 that
  // was not stored.
  std::string row = " " + std::string("         3        12         0         1") + "run one" +
                    std::string(93, ' ') + "  0.600000  0.800000" + std::string(10, ' ');
  EXPECT_EQ(bytes.substr(290, 171), row);
  EXPECT_EQ(bytes.back(), kEofByte);
}

TEST_F(DbfTableTest, BlankRecordReadsAsBlanksAndZero) {
  auto t = MustCreate(dir_ / "temp.dbf", TempLayout());
  ASSERT_TRUE(t->Append().ok());
  ASSERT_TRUE(t->PutValue(0, Value::Text("NR")).ok());
  ASSERT_TRUE(t->PutValue(1, Value::Text("C")).ok());
  ASSERT_TRUE(t->PutValue(2, Value::Integer(10)).ok());
  ASSERT_TRUE(t->Close().ok());
  // Reopening makes sure the values are read from the file and not from memory.
  t = MustOpen(dir_ / "temp.dbf");
  // The flag, "NR" padded to ten, "C", " 10", and three blanks for the FIELD_DEC that was not
  // stored: 18 bytes.
  EXPECT_EQ(std::string(t->RecordBytes(), 18), " NR        C 10   ");
  Value dec = t->GetValue(t->FieldIndex("FIELD_DEC"));
  EXPECT_TRUE(dec.is_integer());
  EXPECT_EQ(dec.integer(), 0);
  // Text is returned at the full field width, with its padding.
  EXPECT_EQ(t->GetValue(0).text(), "NR        ");
  EXPECT_FALSE(t->deleted());
}

// ---- Field values ---------------------------------------------------------------------------

TEST_F(DbfTableTest, StoringValues) {
  auto t = MustCreate(dir_ / "results13.dbf", Results13Layout());
  ASSERT_TRUE(t->Append().ok());
  const int nr = t->FieldIndex("NR"), a1 = t->FieldIndex("A1"), di = t->FieldIndex("DI");
  ASSERT_TRUE(t->PutValue(nr, Value::Text("abc")).ok());
  EXPECT_EQ(t->FieldBytes(nr), "abc       ");
  // Text that is too long is cut to the field without an error, unlike a number that is too wide.
  ASSERT_TRUE(t->PutValue(nr, Value::Text("123456789012")).ok());
  EXPECT_EQ(t->FieldBytes(nr), "1234567890");
  EXPECT_EQ(t->GetValue(nr).text(), "1234567890");
  ASSERT_TRUE(t->PutValue(a1, Value::Integer(42)).ok());
  ASSERT_TRUE(t->PutValue(di, Value::Double(-1.0 / 3)).ok());
  EXPECT_EQ(t->FieldBytes(di), " -0.333333");
  // What comes back is the stored text with its six decimals, not the -1/3 that was put in.
  EXPECT_DOUBLE_EQ(t->GetValue(di).number(), -0.333333);
  EXPECT_EQ(t->GetValue(di).decimals(), 6);

  // The two kinds of refusal leave different traces: a value of the wrong type leaves the field as
  // it was, while a number that is too wide fills it with asterisks. The cases share one record,
  // so the type cases for A1 must run before the one that overwrites its 42. 10000000000 has
  // eleven digits, and 999.9999996 rounds to 1000.000000, also eleven characters.
  struct Refused {
    int field;
    Value value;
    int gencode, subcode;
    const char* operation;
    const char* stays;  // the field's text afterwards
  } refused[] = {
      {nr, Value::Integer(5), kGenDataType, 1020, "NR", "1234567890"},
      {nr, Value(), kGenDataType, 1020, "NR", "1234567890"},
      {a1, Value::Text("7"), kGenDataType, 1020, "A1", "        42"},
      {a1, Value::Logical(true), kGenDataType, 1020, "A1", "        42"},
      {a1, Value::Integer(10000000000), kGenDataWidth, 1021, "A1", "**********"},
      {di, Value::Double(999.9999996), kGenDataWidth, 1021, "DI", "**********"},
  };
  for (const Refused& c : refused) {
    Status s = t->PutValue(c.field, c.value);
    ASSERT_FALSE(s.ok()) << c.operation;
    const ErrorRecord& e = s.error();
    EXPECT_EQ(e.subsystem, "DBFNTX");
    EXPECT_EQ(e.gencode, c.gencode);
    EXPECT_EQ(e.subcode, c.subcode);
    EXPECT_EQ(e.description, GenCodeText(c.gencode));
    EXPECT_EQ(e.operation, c.operation);
    EXPECT_FALSE(e.can_retry);
    EXPECT_TRUE(e.can_default);
    EXPECT_EQ(t->FieldBytes(c.field), c.stays) << c.operation;
  }
  // The asterisks reach the disk and read back as 0.
  ASSERT_TRUE(t->Close().ok());
  t = MustOpen(dir_ / "results13.dbf");
  EXPECT_EQ(t->GetValue(a1).integer(), 0);
  EXPECT_EQ(t->GetValue(di).number(), 0.0);
}

// The file is built by hand because Create refuses a memo field.
TEST_F(DbfTableTest, OtherFieldTypes) {
  std::vector<FieldDef> fields = {
      {"D", 'D', 8, 0}, {"L", 'L', 1, 0}, {"M", 'M', 10, 0}, {"F", 'F', 8, 2}};
  // Flag, date, logical, ten bytes for the memo field and eight for the F field: 28 bytes,
  // matching the layout above.
  std::string rec = std::string(" 20240229Y") + std::string(8, ' ') + "12" + "   -1.25";
  WriteFile(dir_ / "types.dbf", TableBytes(fields, {rec}));
  auto t = MustOpen(dir_ / "types.dbf");
  ASSERT_TRUE(t);
  EXPECT_TRUE(t->GetValue(0).is_date());
  EXPECT_EQ(t->GetValue(0).text(), "20240229");
  EXPECT_TRUE(t->GetValue(1).logical());
  EXPECT_EQ(t->GetValue(2).text(), "        12");
  EXPECT_DOUBLE_EQ(t->GetValue(3).number(), -1.25);
  // PutFieldBytes stores raw bytes, which lets the test set letters that PutValue would not write.
  // T and Y in either case read as true; the other characters tried below, blank included, read as
  // false.
  for (char c : {'T', 't', 'Y', 'y'}) {
    t->PutFieldBytes(1, std::string(1, c));
    EXPECT_TRUE(t->GetValue(1).logical()) << c;
  }
  for (char c : {'F', 'N', ' ', '?'}) {
    t->PutFieldBytes(1, std::string(1, c));
    EXPECT_FALSE(t->GetValue(1).logical()) << c;
  }
  ASSERT_TRUE(t->PutValue(1, Value::Logical(true)).ok());
  EXPECT_EQ(t->FieldBytes(1), "T");
  ASSERT_TRUE(t->PutValue(0, Value::Date("20250101")).ok());
  EXPECT_EQ(t->FieldBytes(0), "20250101");
  // The same eight digits are refused as text: a date field wants a date value, whatever the
  // characters are.
  EXPECT_EQ(t->PutValue(0, Value::Text("20250101")).error().subcode, 1020);
  EXPECT_EQ(t->PutValue(2, Value::Text("x")).error().subcode, 1020);  // memos are not written
  EXPECT_EQ(t->FieldBytes(2), "        12");
}

TEST_F(DbfTableTest, EndOfFileReadsBlanksAndStoresNothing) {
  WriteFile(dir_ / "cr.dbf", TableBytes(CrLayout(), {CrRecord("1", "Alpha")}));
  const std::string before = ReadFile(dir_ / "cr.dbf");
  auto t = MustOpen(dir_ / "cr.dbf");
  // Moving past the last record is not an error: the status is ok, and the position becomes one
  // past the count.
  ASSERT_TRUE(t->GoTo(2).ok());
  EXPECT_TRUE(t->eof());
  EXPECT_EQ(t->recno(), 2u);
  EXPECT_EQ(t->FieldBytes(1), std::string(20, ' '));
  EXPECT_EQ(std::string(t->RecordBytes(), 27), std::string(27, ' '));
  EXPECT_EQ(t->GetValue(0).text(), "      ");
  // A store at end of file reports success yet changes nothing, so a caller cannot tell from the
  // status that the value was dropped. MutableFieldBytes returns null here and must be checked
  // before writing through it.
  EXPECT_TRUE(t->PutValue(1, Value::Text("zzz")).ok());
  t->SetDeleted(true);
  EXPECT_FALSE(t->deleted());
  EXPECT_EQ(t->MutableFieldBytes(1), nullptr);
  // Record numbers start at 1, so 0 is out of range just like 3 and the largest value, and all
  // three lead to end of file.
  for (uint32_t r : {0u, 3u, 0xFFFFFFFFu}) {
    ASSERT_TRUE(t->GoTo(r).ok());
    EXPECT_TRUE(t->eof());
  }
  ASSERT_TRUE(t->Close().ok());
  // With nothing stored, even the header date stays as it was.
  EXPECT_EQ(ReadFile(dir_ / "cr.dbf"), before);
}

// ---- Reading rules --------------------------------------------------------------------------

TEST_F(DbfTableTest, RecordCountComesFromTheFileSize) {
  std::string bytes = TableBytes(CrLayout(), {CrRecord("1", "A"), CrRecord("2", "B")});
  bytes[4] = 99;  // a header count that is wrong
  WriteFile(dir_ / "cr.dbf", bytes);
  auto t = MustOpen(dir_ / "cr.dbf");
  // The count is the number of whole records after the header: 54 bytes of records and 1 end byte
  // divided by 27 gives 2, whatever the header claims.
  EXPECT_EQ(t->record_count(), 2u);
  EXPECT_EQ(t->recno(), 1u);
  EXPECT_EQ(t->GetValue(1).text().substr(0, 1), "A");

  // Without an end byte, and with a cut record after the last whole one.
  bytes.pop_back();
  // 54 + 7 bytes still hold only two whole records, so the cut one is ignored.
  WriteFile(dir_ / "cr2.dbf", bytes + "partial");
  t = MustOpen(dir_ / "cr2.dbf");
  EXPECT_EQ(t->record_count(), 2u);

  // An empty table is at end of file from the start.
  WriteFile(dir_ / "empty.dbf", TableBytes(CrLayout(), {}));
  t = MustOpen(dir_ / "empty.dbf");
  EXPECT_TRUE(t->eof());
  // End of file is the position count + 1, which is 1 for an empty table.
  EXPECT_EQ(t->recno(), 1u);
}

TEST_F(DbfTableTest, DescriptorsAndNames) {
  // The header length leaves room for five descriptors; the terminator ends them after two,
  // and the second has a lower-case name and a 300-byte character length (byte 17 = 1).
  std::vector<FieldDef> fields = {{"NR", 'C', 6, 0}, {"cr", 'C', 300, 0}};
  std::string bytes = EncodeTableHead(fields, 1, 2024, 1, 1);
  // The name is written over the encoded one, so the file holds lower case no matter how the
  // encoder stores it.
  bytes[32 + 32 + 0] = 'c';
  bytes[32 + 32 + 1] = 'r';
  // 32 + 5 * 32 + 2 = 194, although two descriptors are present.
  const uint32_t header_length = 32 * 6 + 2;
  // Keeps the 98 bytes of the real head, with its terminator at offset 96, and fills up to offset
  // 192. If the reader took the field count from the header length, it would decode this filler as
  // descriptors.
  bytes.resize(header_length - 1, 'J');  // junk after the terminator
  bytes.push_back('\0');
  // The header length is stored with its low byte first, at offsets 8 and 9.
  bytes[8] = static_cast<char>(header_length & 0xFF);
  bytes[9] = static_cast<char>(header_length >> 8);
  bytes += CrRecord("7", "Some reference", ' ', 300);
  bytes.push_back(kEofByte);
  WriteFile(dir_ / "cr.dbf", bytes);

  auto t = MustOpen(dir_ / "cr.dbf");
  ASSERT_EQ(t->fields().size(), 2u);
  EXPECT_EQ(t->fields()[1].name, "CR");
  EXPECT_EQ(t->fields()[1].length, 300);
  EXPECT_EQ(t->FieldIndex("cr"), 1);
  EXPECT_EQ(t->FieldIndex("Nr"), 0);
  // A name must match as a whole: a longer one that starts with "NR" is not found, and neither is
  // the empty name.
  EXPECT_EQ(t->FieldIndex("NRX"), -1);
  EXPECT_EQ(t->FieldIndex(""), -1);
  // One byte for the deletion flag and six for NR.
  EXPECT_EQ(t->FieldOffset(1), 7);
  EXPECT_EQ(t->record_count(), 1u);
  EXPECT_EQ(t->GetValue(1).text().size(), 300u);
  EXPECT_EQ(t->GetValue(1).text().substr(0, 14), "Some reference");
}

TEST_F(DbfTableTest, TablesThatCannotBeRead) {
  const std::string good = TableBytes(CrLayout(), {CrRecord("1", "A")});
  // Copies the good table and changes a single byte, so each case has one cause. The offsets used
  // below are 0 for the version, 8 and 10 for the low bytes of the header and record lengths, and
  // 32 + 32 + 11 for the type letter of the second descriptor.
  auto with = [&](size_t at, char byte) {
    std::string s = good;
    s[at] = byte;
    return s;
  };
  // Fewer than 32 bytes is a read error, whereas a full 32 bytes with bad contents is corruption.
  // Cutting at 32 + 40 ends the file eight bytes into the second descriptor. The unknown type is
  // the one case here that does not offer a retry.
  struct Case {
    const char* what;
    std::string bytes;
    int gencode, subcode;
    bool retry, dflt;
  } cases[] = {
      {"version 0x04", with(0, 0x04), kGenCorruption, 1012, true, true},
      {"version 0x8B", with(0, static_cast<char>(0x8B)), kGenCorruption, 1012, true, true},
      {"unknown type", with(32 + 32 + 11, 'X'), kGenCorruption, 1012, false, true},
      {"short header", good.substr(0, 20), kGenRead, 1010, true, true},
      {"empty file", "", kGenRead, 1010, true, true},
      {"descriptors cut", good.substr(0, 32 + 40), kGenCorruption, 1012, true, true},
      // A record length shorter than the fields would read past every record.
      {"record too short", with(10, 5), kGenCorruption, 1012, true, true},
      {"header length below 32", with(8, 20), kGenCorruption, 1012, true, true},
  };
  for (const Case& c : cases) {
    ErrorRecord e = OpenError(c.bytes);
    EXPECT_EQ(e.subsystem, "DBFNTX") << c.what;
    EXPECT_EQ(e.gencode, c.gencode) << c.what;
    EXPECT_EQ(e.subcode, c.subcode) << c.what;
    EXPECT_EQ(e.description, GenCodeText(c.gencode)) << c.what;
    EXPECT_EQ(e.filename, dir_ / "bad.dbf") << c.what;
    // No system call failed in these cases, so the system code stays 0.
    EXPECT_EQ(e.oscode, 0) << c.what;
    EXPECT_EQ(e.can_retry, c.retry) << c.what;
    EXPECT_EQ(e.can_default, c.dflt) << c.what;
  }
}

TEST_F(DbfTableTest, OpenFailures) {
  std::unique_ptr<DbfTable> t;
  Status s = DbfTable::Open(dir_ / "fp_core.dbf", &t);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().subsystem, "DBFNTX");
  EXPECT_EQ(s.error().gencode, kGenOpen);
  EXPECT_EQ(s.error().subcode, 1001);
  EXPECT_EQ(s.error().description, "Open error");
  EXPECT_EQ(s.error().filename, dir_ / "fp_core.dbf");
  EXPECT_EQ(s.error().oscode, 2);
  EXPECT_TRUE(s.error().can_retry && s.error().can_default);

  // The path exists but is not a regular file, and the code differs from the 2 of a missing file;
  // a table that is already held open gives the same 32.
  s = DbfTable::Open(dir_.path(), &t);  // a directory: refused like denied access
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().subcode, 1001);
  EXPECT_EQ(s.error().oscode, 32);
}

TEST_F(DbfTableTest, DeclaredMemoFileMustBePresent) {
  // The first two versions declare a memo file by themselves, while 0x30 does so through bit 0x02
  // of the flags at offset 28.
  struct Case {
    uint8_t version, flags;
  } cases[] = {{0x83, 0}, {0xF5, 0}, {0x30, 0x02}};
  for (const Case& c : cases) {
    std::string bytes = TableBytes(CrLayout(), {CrRecord("1", "A")});
    bytes[0] = static_cast<char>(c.version);
    bytes[28] = static_cast<char>(c.flags);
    ErrorRecord e = OpenError(bytes);
    EXPECT_EQ(e.subsystem, "DBFNTX");
    EXPECT_EQ(e.gencode, kGenOpen);
    EXPECT_EQ(e.subcode, 1002);
    EXPECT_EQ(e.description, "Open error");
    // The error names the missing memo file, not the table that was asked for.
    EXPECT_EQ(e.filename, dir_ / "bad.dbt");
    EXPECT_EQ(e.oscode, 2);
    EXPECT_TRUE(e.can_retry && e.can_default);

    // The same table opens once the file exists; its 512 zero bytes are enough for that.
    WriteFile(dir_ / "bad.dbt", std::string(512, '\0'));
    auto t = MustOpen(dir_ / "bad.dbf");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->record_count(), 1u);
    ASSERT_TRUE(t->Close().ok());
    // The memo file has to go, or the next case would find it and open without the expected error.
    EraseFile(dir_ / "bad.dbt");
  }
  // Without the memo flag 0x30 declares none.
  std::string bytes = TableBytes(CrLayout(), {});
  bytes[0] = 0x30;
  WriteFile(dir_ / "nomemo.dbf", bytes);
  EXPECT_TRUE(MustOpen(dir_ / "nomemo.dbf"));
  EXPECT_EQ(MemoFileName("cr_ting.dbf"), "cr_ting.dbt");
  // The dot belongs to the directory, so it does not count as an extension, and ".dbt" is added to
  // the whole name.
  EXPECT_EQ(MemoFileName("dir.x/cr"), "dir.x/cr.dbt");
}

// ---- When the header is written ---------------------------------------------------------

TEST_F(DbfTableTest, InPlaceChangesRewriteOnlyTheirRecords) {
  std::string bytes =
      TableBytes(CrLayout(), {CrRecord("1", "Alpha"), CrRecord("2", "BETA")}, 2019, 7, 4);
  bytes[4] = 42;    // a stale count stays stale
  // Four bytes and the end byte are less than one 27-byte record, so the count taken from the file
  // size is still 2.
  bytes += "TAIL";  // and whatever follows the records stays too
  WriteFile(dir_ / "fp_core.dbf", bytes);
  auto t = MustOpen(dir_ / "fp_core.dbf");
  const int cr = t->FieldIndex("CR");
  while (!t->eof()) {
    std::string v = t->GetValue(cr).text();
    // The cast to unsigned char is required, because tolower is undefined for negative values
    // other than EOF.
    for (char& c : v) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    ASSERT_TRUE(t->PutValue(cr, Value::Text(v)).ok());
    ASSERT_TRUE(t->GoTo(t->recno() + 1).ok());
  }
  ASSERT_TRUE(t->Close().ok());
  std::string want = bytes;
  // The records start at 32 + 64 + 2 = 98, and CR lies 7 bytes into each. Everything else, the
  // 2019 date and the count of 42 included, must equal the input.
  want.replace(32 + 64 + 2 + 7, 5, "alpha");
  want.replace(32 + 64 + 2 + 27 + 7, 4, "beta");
  EXPECT_EQ(ReadFile(dir_ / "fp_core.dbf"), want);
}

TEST_F(DbfTableTest, AppendToAnInputTableCutsAfterTheEndByte) {
  std::string bytes = TableBytes(CrLayout(), {CrRecord("1", "A")}, 2019, 7, 4);
  bytes[0] = 0x30;  // the other header bytes stay as they were
  bytes[29] = 0x57;
  // With the end byte this makes 22 extra bytes, fewer than a record, so the table opens with one
  // record and the first append becomes number 2.
  bytes += "garbage after the end";
  WriteFile(dir_ / "t.dbf", bytes);
  auto t = MustOpen(dir_ / "t.dbf");
  ASSERT_TRUE(t->Append().ok());
  EXPECT_EQ(t->recno(), 2u);
  t->PutFieldBytes(0, "2");
  // The second append comes while the first new record is still pending, and both must reach the
  // file.
  ASSERT_TRUE(t->Append().ok());
  ASSERT_TRUE(t->PutValue(1, Value::Text("C")).ok());
  EXPECT_EQ(t->record_count(), 3u);
  ASSERT_TRUE(t->Close().ok());

  // The head and the first record are kept; after that the date bytes (2024 - 1900 = 124, 5, 17)
  // and the count of 3 are replaced. Version 0x30 and byte 29 stay as they were.
  std::string want = bytes.substr(0, 98 + 27);
  want[1] = 124;
  want[2] = 5;
  want[3] = 17;
  want[4] = 3;
  want += CrRecord("2", "") + CrRecord("", "C");
  // The expected file ends at the new end byte, so the old trailing text must be gone and not just
  // overwritten in part.
  want.push_back(kEofByte);
  EXPECT_EQ(ReadFile(dir_ / "t.dbf"), want);
}

TEST_F(DbfTableTest, PackRemovesDeletedRecords) {
  std::vector<std::string> recs;
  for (int i = 1; i <= 6; ++i) recs.push_back(CrRecord(std::to_string(i), "ref"));
  WriteFile(dir_ / "temp.dbf", TableBytes(CrLayout(), recs, 2019, 7, 4));
  auto t = MustOpen(dir_ / "temp.dbf");
  for (uint32_t r : {2u, 5u, 6u}) {
    ASSERT_TRUE(t->GoTo(r).ok());
    t->SetDeleted(true);
    EXPECT_TRUE(t->deleted());
  }
  // Goes back to a record marked earlier to show that the mark survives moving away.
  ASSERT_TRUE(t->GoTo(2).ok());
  EXPECT_TRUE(t->deleted());
  ASSERT_TRUE(t->Pack().ok());
  EXPECT_EQ(t->record_count(), 3u);
  EXPECT_EQ(t->recno(), 1u);
  EXPECT_EQ(t->GetValue(0).text(), "1     ");
  // The header and the end already hold: closing writes nothing more.
  const std::string packed = ReadFile(dir_ / "temp.dbf");
  ASSERT_TRUE(t->Close().ok());
  EXPECT_EQ(ReadFile(dir_ / "temp.dbf"), packed);
  // Records 1, 3 and 4 remain in their old order, with today's date and the new count in the
  // header.
  std::string want = TableBytes(CrLayout(), {recs[0], recs[2], recs[3]}, 2024, 5, 17);
  EXPECT_EQ(packed, want);
}

TEST_F(DbfTableTest, PackEdgeCases) {
  // Nothing deleted: nothing is written, not even the header.
  std::string bytes = TableBytes(CrLayout(), {CrRecord("1", "A"), CrRecord("2", "B")}, 2019, 7, 4);
  bytes += "TAIL";
  WriteFile(dir_ / "a.dbf", bytes);
  auto t = MustOpen(dir_ / "a.dbf");
  // Starts away from record 1, so that the check below shows Pack going back there even when it
  // removes nothing.
  ASSERT_TRUE(t->GoTo(2).ok());
  ASSERT_TRUE(t->Pack().ok());
  EXPECT_EQ(t->recno(), 1u);
  ASSERT_TRUE(t->Close().ok());
  // The old date and the trailing bytes are both still there.
  EXPECT_EQ(ReadFile(dir_ / "a.dbf"), bytes);

  // Everything deleted (the deletion of the last one still pending): an empty table.
  WriteFile(dir_ / "b.dbf", TableBytes(CrLayout(), {CrRecord("1", "A", '*'), CrRecord("2", "B")}));
  t = MustOpen(dir_ / "b.dbf");
  ASSERT_TRUE(t->GoTo(2).ok());
  // Record 1 carries its mark in the file, while this mark is still in memory, so Pack has to take
  // account of both.
  t->SetDeleted(true);
  ASSERT_TRUE(t->Pack().ok());
  EXPECT_TRUE(t->eof());
  EXPECT_EQ(t->record_count(), 0u);
  ASSERT_TRUE(t->Close().ok());
  EXPECT_EQ(ReadFile(dir_ / "b.dbf"), TableBytes(CrLayout(), {}, 2024, 5, 17));

  // Appends after a pack still rewrite the header at close.
  t = MustOpen(dir_ / "b.dbf");
  // The table is empty by now, so this Pack has nothing to remove. It must not keep the later
  // append from updating the header.
  ASSERT_TRUE(t->Pack().ok());
  ASSERT_TRUE(t->Append().ok());
  t->PutFieldBytes(0, "9");
  ASSERT_TRUE(t->Close().ok());
  EXPECT_EQ(ReadFile(dir_ / "b.dbf"), TableBytes(CrLayout(), {CrRecord("9", "")}, 2024, 5, 17));
}

TEST_F(DbfTableTest, CreateReplacesAnOlderFile) {
  // The old file is longer than the new one, so anything not cut off would show in the size of 462
  // checked below.
  WriteFile(dir_ / "kebo.dbf", std::string(5000, 'x'));
  auto t = MustCreate(dir_ / "kebo.dbf", KeboLayout());
  ASSERT_TRUE(t->Append().ok());
  ASSERT_TRUE(t->Close().ok());
  EXPECT_EQ(ReadFile(dir_ / "kebo.dbf").size(), 462u);

  // Names and types are normalised the way they are stored.
  t = MustCreate(dir_ / "n.dbf", {{"verylongname", 'c', 3, 0}, {"x", 'n', 5, 2}});
  // A name holds ten characters, so the twelve given are cut after "VERYLONGNA" and turned into
  // upper case.
  EXPECT_EQ(t->fields()[0].name, "VERYLONGNA");
  EXPECT_EQ(t->fields()[0].type, 'C');
  EXPECT_EQ(t->fields()[1].decimals, 2);
}

TEST_F(DbfTableTest, CreateFailures) {
  std::unique_ptr<DbfTable> t;
  // The directory does not exist, so creation itself fails. Unlike the layouts refused below, this
  // gives a create error with a system code.
  Status s = DbfTable::Create(dir_ / "nodir/kebo.dbf", KeboLayout(), &t);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().subsystem, "DBFNTX");
  EXPECT_EQ(s.error().gencode, kGenCreate);
  EXPECT_EQ(s.error().subcode, 1004);
  EXPECT_EQ(s.error().description, "Create error");
  EXPECT_EQ(s.error().filename, dir_ / "nodir/kebo.dbf");
  EXPECT_EQ(s.error().oscode, 2);
  EXPECT_TRUE(s.error().can_retry && s.error().can_default);

  // Each layout breaks one limit: a type that cannot be written, a numeric length above 255, a
  // character length above 65535, negative decimals, two fields that fit alone but not together,
  // and no field at all.
  const std::vector<std::vector<FieldDef>> unwritable = {
      {{"M", 'M', 10, 0}},
      {{"X", 'Q', 1, 0}},
      {{"N", 'N', 256, 0}},
      {{"C", 'C', 70000, 0}},
      {{"N", 'N', 10, -1}},
      {{"A", 'C', 40000, 0}, {"B", 'C', 40000, 0}},  // record longer than 65535
      {},                                            // no field at all
  };
  for (const auto& fields : unwritable) {
    s = DbfTable::Create(dir_ / "bad.dbf", fields, &t);
    ASSERT_FALSE(s.ok()) << (fields.empty() ? "no fields" : fields[0].name);
    EXPECT_EQ(s.error().gencode, kGenArgument);
    EXPECT_EQ(s.error().subcode, 1014);
    // The layout must be checked before the file is created, so a refusal leaves nothing behind.
    EXPECT_FALSE(kebo::testing::FileExists(dir_ / "bad.dbf"));
  }
}

// ---- Another process holding the table ------------------------------------------------------

TEST_F(DbfTableTest, ExclusiveAgainstASecondProcess) {
  WriteFile(dir_ / "fp_cr.dbf", TableBytes(CrLayout(), {CrRecord("1", "A")}));
  const std::string before = ReadFile(dir_ / "fp_cr.dbf");
  auto t = MustOpen(dir_ / "fp_cr.dbf");
  // The child returns 1 for a wrong outcome and otherwise the system code, so the single
  // comparison with 32 covers the failure, its subcode and its code.
  EXPECT_EQ(InChild([&] {
              std::unique_ptr<DbfTable> other;
              Status s = DbfTable::Open(dir_ / "fp_cr.dbf", &other);
              if (s.ok() || s.error().subcode != 1001) return 1;
              return s.error().oscode;
            }),
            32);
  EXPECT_EQ(InChild([&] {
              std::unique_ptr<DbfTable> other;
              // Create would replace the file, so it has to be refused before it cuts anything;
              // the comparison with the earlier bytes below would show the damage.
              Status s = DbfTable::Create(dir_ / "fp_cr.dbf", CrLayout(), &other);
              if (s.ok() || s.error().subcode != 1004) return 1;
              return s.error().oscode;
            }),
            32);
  EXPECT_EQ(InChild([&] {
              // Copying needs to read the table, which is refused as well, with a subcode of its
              // own.
              Status s = CopyFile(dir_ / "fp_cr.dbf", dir_ / "copy.dbf");
              if (s.ok() || s.error().subcode != 2012) return 1;
              return s.error().oscode;
            }),
            32);
  // Even in this process a second open is refused while the first holds the table.
  std::unique_ptr<DbfTable> again;
  EXPECT_EQ(DbfTable::Open(dir_ / "fp_cr.dbf", &again).error().oscode, 32);
  ASSERT_TRUE(t->Close().ok());
  EXPECT_EQ(ReadFile(dir_ / "fp_cr.dbf"), before);
  // Closing gives the table up, so it can be opened again.
  EXPECT_TRUE(MustOpen(dir_ / "fp_cr.dbf"));
}

// ---- Write failures -------------------------------------------------------------------------

TEST_F(DbfTableTest, WriteFailuresAreReportedWithoutAnswers) {
  // Write errors offer neither retry nor default, unlike the open and create errors above. The
  // ASSERT leaves just this lambda, so the calling test goes on after a failure.
  auto expect_write_error = [&](const Status& s, const std::string& file) {
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().subsystem, "DBFNTX");
    EXPECT_EQ(s.error().gencode, kGenWrite);
    EXPECT_EQ(s.error().subcode, 1011);
    EXPECT_EQ(s.error().description, "Write error");
    EXPECT_EQ(s.error().filename, file);
    EXPECT_EQ(s.error().oscode, 39);
    EXPECT_FALSE(s.error().can_retry);
    EXPECT_FALSE(s.error().can_default);
  };
  {
    WriteFaultGuard fault(100, ENOSPC);
    std::unique_ptr<DbfTable> t;
    expect_write_error(DbfTable::Create(dir_ / "kebo.dbf", KeboLayout(), &t), dir_ / "kebo.dbf");
  }
  auto t = MustCreate(dir_ / "results13.dbf", Results13Layout());
  // These rows stay in memory, so the write fault set up below first strikes at Close.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(t->Append().ok());
  {
    WriteFaultGuard fault(0, ENOSPC);
    expect_write_error(t->Close(), dir_ / "results13.dbf");
  }
  // A failed Close still ends the use of the table, and a second Close is ok because nothing is
  // left to do. The scan below differs: there the move fails, the table stays open, and its
  // changes can still be written.
  EXPECT_FALSE(t->is_open());
  EXPECT_TRUE(t->Close().ok());

  // A scan that cannot write its changes stops at end of file with them pending; closing
  // once the disk has room writes them. (The table is larger than one window, so the failure
  // comes before the scan reaches the end.)
  const uint32_t n = 60000;
  std::vector<std::string> recs(n, CrRecord("1", "REF"));
  WriteFile(dir_ / "cr.dbf", TableBytes(CrLayout(), recs));
  t = MustOpen(dir_ / "cr.dbf");
  {
    WriteFaultGuard fault(0, ENOSPC);
    Status s;
    uint32_t moves = 0;
    // The status is tested too, because a failed move also ends at end of file; the loop would
    // stop in either case, and s keeps the error for the check below.
    while (!t->eof() && s.ok()) {
      t->PutFieldBytes(1, "ref");
      s = t->GoTo(t->recno() + 1);
      ++moves;
    }
    expect_write_error(s, dir_ / "cr.dbf");
    EXPECT_TRUE(t->eof());
    // Fewer moves than records means the error came while the window was being changed, not at the
    // end of the scan.
    EXPECT_LT(moves, n);
  }
  // The fault guard has gone out of scope, so the pending changes can now be written.
  ASSERT_TRUE(t->Close().ok());
  t = MustOpen(dir_ / "cr.dbf");
  EXPECT_EQ(t->GetValue(1).text(), "ref" + std::string(17, ' '));
}

// ---- Windows over large tables --------------------------------------------------------------

// A scan that rewrites every record, jumps back and forth, and appends across several window
// loads leaves exactly the bytes a record-at-a-time writer would.
TEST_F(DbfTableTest, LargeTableScanJumpsAndAppends) {
  const uint32_t n = 60000;  // about 1.6 MB: more than one full window
  // This vector is the model of the table: every change below is made in both places, and the file
  // must equal the model at the end.
  std::vector<std::string> recs;
  recs.reserve(n);
  for (uint32_t i = 0; i < n; ++i)
    recs.push_back(CrRecord(std::to_string(i % 1000), "REF" + std::to_string(i)));
  WriteFile(dir_ / "cr_ting.dbf", TableBytes(CrLayout(), recs));

  auto t = MustOpen(dir_ / "cr_ting.dbf");
  ASSERT_EQ(t->record_count(), n);
  const int cr = t->FieldIndex("CR");
  uint32_t seen = 0;
  while (!t->eof()) {
    ASSERT_EQ(t->GetValue(cr).text(), recs[seen].substr(7)) << seen;
    // Writing through this pointer changes the current record directly. It is used up before the
    // next GoTo, since a move may load another window.
    char* p = t->MutableFieldBytes(cr);
    for (int k = 0; k < 20; ++k) p[k] = static_cast<char>(std::tolower(p[k]));
    recs[seen].replace(7, 20, std::string(p, 20));
    ++seen;
    ASSERT_TRUE(t->GoTo(t->recno() + 1).ok());
  }
  EXPECT_EQ(seen, n);
  // Jumps in a scattered order, as a walk along an index does, with a few changes.
  uint32_t r = 1;
  for (int k = 0; k < 500; ++k) {
    // Stays within 1 to n, and the product is at most 60000 * 7919, which fits in 32 bits.
    // Starting from 1, the first jump goes to 7932 + 1 = 7933.
    r = (r * 7919 + 13) % n + 1;
    ASSERT_TRUE(t->GoTo(r).ok());
    // Also checks earlier changes: the lower-case text from the scan, and the mark if a record is
    // visited twice.
    ASSERT_EQ(std::string(t->RecordBytes(), 27), recs[r - 1]);
    if (k % 3 == 0) {
      t->SetDeleted(true);
      recs[r - 1][0] = '*';
    }
  }
  for (uint32_t i = 0; i < 5000; ++i) {
    ASSERT_TRUE(t->Append().ok());
    ASSERT_TRUE(t->PutValue(0, Value::Text("new")).ok());
    recs.push_back(CrRecord("new", ""));
  }
  // Records read in blocks, as threads read them, are the table's current records: the
  // appended ones still in the window and the changes not yet written included.
  {
    const uint32_t total = t->record_count();
    ASSERT_EQ(total, n + 5000);
    std::string all(size_t{total} * 27, '\0');
    // 7777 does not divide 65000, so the last block is a short one of 2784 records. Here records
    // are counted from 0, whereas GoTo counts from 1.
    for (uint32_t first = 0; first < total; first += 7777) {
      const uint32_t m = std::min<uint32_t>(7777, total - first);
      ASSERT_TRUE(t->ReadRecords(first, m, all.data() + size_t{first} * 27).ok());
    }
    std::string want;
    for (const std::string& rec : recs) want += rec;
    // Compared inside EXPECT_TRUE so that a failure does not print two strings of 1,755,000 bytes
    // each.
    EXPECT_TRUE(all == want);
    // The first of the two records exists and the second does not; the request as a whole is
    // refused with a read error.
    Status past = t->ReadRecords(total - 1, 2, all.data());
    ASSERT_FALSE(past.ok());
    EXPECT_EQ(past.error().subcode, 1010);
  }
  // The first appended record, followed by a jump back to the start of the table: both directions
  // must give current contents after the block reads.
  ASSERT_TRUE(t->GoTo(n + 1).ok());
  EXPECT_EQ(t->GetValue(0).text(), "new   ");
  ASSERT_TRUE(t->GoTo(3).ok());
  EXPECT_EQ(std::string(t->RecordBytes(), 27), recs[2]);
  ASSERT_TRUE(t->Close().ok());
  EXPECT_EQ(ReadFile(dir_ / "cr_ting.dbf"), TableBytes(CrLayout(), recs, 2024, 5, 17));

  // Packing it keeps the order of the live records across the windows.
  t = MustOpen(dir_ / "cr_ting.dbf");
  ASSERT_TRUE(t->Pack().ok());
  ASSERT_TRUE(t->Close().ok());
  std::vector<std::string> live;
  // The expected file is the model without its marked records, in unchanged order.
  for (const std::string& rec : recs) {
    if (rec[0] != '*') live.push_back(rec);
  }
  EXPECT_EQ(ReadFile(dir_ / "cr_ting.dbf"), TableBytes(CrLayout(), live, 2024, 5, 17));
}

}  // namespace
}  // namespace kebo::tables
