// Malformed table files at the table layer: each one is either refused with the driver's own
// error or read in a way that cannot misplace a byte. (Bad version bytes, a header cut inside
// its 32 bytes, a header length below 32, descriptors cut by the end of the file, a record
// shorter than its fields and an unknown type letter are in dbf_table_test.cpp.)
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tables/dbf_table.h"
#include "testutil.h"

namespace kebo::tables {
namespace {

using kebo::testing::ScratchDir;
using kebo::testing::WriteFile;

const std::vector<FieldDef> kLinks = {{"NR", 'C', 6, 0}, {"CR", 'C', 20, 0}};

std::string Record(const std::string& nr, const std::string& cr) {
  std::string r = " " + nr;
  r.resize(7, ' ');
  r += cr;
  r.resize(27, ' ');
  return r;
}

// A well-formed two-record link table: header length 98, record length 27.
std::string Good() {
  std::string s = EncodeTableHead(kLinks, 2, 2024, 3, 9);
  s += Record("1", "Alpha") + Record("2", "Beta");
  s.push_back(kEofByte);
  return s;
}

void Put16(std::string* s, size_t at, uint32_t v) {
  (*s)[at] = static_cast<char>(v & 0xFF);
  (*s)[at + 1] = static_cast<char>(v >> 8);
}

struct Refused {
  const char* what;  // the damage, and why refusing it is the sound reading
  std::string bytes;
};

TEST(DbfMalformedTest, RefusedWithCorruptionDetected) {
  std::vector<Refused> cases;
  {
    // Record length 0: no record could be told from the next.
    std::string s = Good();
    Put16(&s, 10, 0);
    cases.push_back({"record length 0", s});
  }
  {
    // No fields and record length 0: still nothing to divide the records by.
    std::string s = EncodeTableHead({}, 0, 2024, 3, 9);
    Put16(&s, 10, 0);
    cases.push_back({"no fields, record length 0", s + '\x1A'});
  }
  {
    // A header length that leaves room for one descriptor although two follow: the records
    // would start inside the second descriptor and every field would be read from the wrong
    // bytes. The byte after the last descriptor read is then not the terminator.
    std::string s = Good();
    Put16(&s, 8, 32 + 32 + 2);
    cases.push_back({"header length cuts the descriptors", s});
  }
  {
    // The terminator missing where the header length puts it: the header does not end where
    // its length says, which cannot be told from the case above.
    std::string s = Good();
    s[96] = '\0';
    cases.push_back({"no 0x0D terminator", s});
  }
  {
    // The file ends right after the last descriptor: the header is cut before its terminator.
    cases.push_back({"file ends before the terminator", Good().substr(0, 96)});
  }
  for (const Refused& c : cases) {
    ScratchDir dir;
    WriteFile(dir / "t.dbf", c.bytes);
    std::unique_ptr<DbfTable> t;
    Status s = DbfTable::Open(dir / "t.dbf", &t);
    ASSERT_FALSE(s.ok()) << c.what;
    EXPECT_EQ(t, nullptr) << c.what;
    EXPECT_EQ(s.error().subsystem, "DBFNTX") << c.what;
    EXPECT_EQ(s.error().gencode, kGenCorruption) << c.what;
    EXPECT_EQ(s.error().subcode, 1012) << c.what;
    EXPECT_EQ(s.error().description, "Corruption detected") << c.what;
    EXPECT_EQ(s.error().filename, dir / "t.dbf") << c.what;
    EXPECT_TRUE(s.error().can_retry && s.error().can_default) << c.what;
  }
}

struct Accepted {
  const char* what;  // the oddity, and why the reading is still exact
  std::string bytes;
  std::vector<FieldDef> fields;                   // as read
  std::vector<std::vector<std::string>> records;  // field bytes of every record, in order
};

TEST(DbfMalformedTest, ReadExactlyAsTheHeaderDescribes) {
  std::vector<Accepted> cases;
  {
    // Records longer than their fields: each field still sits at its offset, the bytes past
    // the last field are carried but never read, and the size gives the count.
    std::string s = EncodeTableHead(kLinks, 1, 2024, 3, 9);
    Put16(&s, 10, 30);
    s += Record("1", "Alpha") + "xyz" + Record("2", "Beta") + "xyz" + "\x1A";
    cases.push_back(
        {"record length above the fields",
         s,
         kLinks,
         {{"1     ", "Alpha" + std::string(15, ' ')}, {"2     ", "Beta" + std::string(16, ' ')}}});
  }
  {
    // A field of length 0 holds the empty text in every record; the record length agrees.
    std::vector<FieldDef> f = {{"NR", 'C', 6, 0}, {"CR", 'C', 0, 0}};
    std::string s = EncodeTableHead(f, 2, 2024, 3, 9) + " 1     " + " 2     " + "\x1A";
    cases.push_back({"descriptor length 0", s, f, {{"1     ", ""}, {"2     ", ""}}});
  }
  {
    // A name that fills all 11 name bytes: the name is bytes 0 to 9. A name padded with
    // blanks instead of zeros loses the blanks.
    std::string s = Good();
    s.replace(32, 11, "NRXXXXXXXXY");
    s.replace(64, 11, "CR         ");
    cases.push_back(
        {"names without a zero byte",
         s,
         {{"NRXXXXXXXX", 'C', 6, 0}, {"CR", 'C', 20, 0}},
         {{"1     ", "Alpha" + std::string(15, ' ')}, {"2     ", "Beta" + std::string(16, ' ')}}});
  }
  {
    // The file ends after the terminator but before the header's last byte: whole
    // descriptors, no records (the stored count of 2 is not used).
    cases.push_back({"file shorter than its header", Good().substr(0, 97), kLinks, {}});
  }
  {
    // A header of 32n + 33 bytes (terminator, no zero byte after it).
    std::string s = Good();
    s.erase(97, 1);
    Put16(&s, 8, 97);
    cases.push_back(
        {"header length 32n + 33",
         s,
         kLinks,
         {{"1     ", "Alpha" + std::string(15, ' ')}, {"2     ", "Beta" + std::string(16, ' ')}}});
  }
  {
    // A header longer than its descriptors need, with the terminator right after them and
    // filler before the records: the records start where the header length says.
    std::string s = Good();
    s.insert(98, "fill-bytes");
    Put16(&s, 8, 108);
    cases.push_back(
        {"header length above the descriptors",
         s,
         kLinks,
         {{"1     ", "Alpha" + std::string(15, ' ')}, {"2     ", "Beta" + std::string(16, ' ')}}});
  }
  {
    // A header of exactly 32n + 32 bytes has no room for a terminator: nothing to check.
    std::string s = Good();
    s.erase(96, 2);
    Put16(&s, 8, 96);
    cases.push_back(
        {"header without room for a terminator",
         s,
         kLinks,
         {{"1     ", "Alpha" + std::string(15, ' ')}, {"2     ", "Beta" + std::string(16, ' ')}}});
  }
  {
    // 256 fields: more than a byte can count, well within what the header length holds.
    std::vector<FieldDef> f;
    std::string rec = " ";
    std::vector<std::string> values;
    for (int i = 0; i < 256; ++i) {
      std::string name = i == 0 ? "NR" : i == 255 ? "CR" : "F" + std::to_string(i);
      f.push_back({name, 'C', 3, 0});
      std::string v = std::to_string(i % 1000);
      v.resize(3, ' ');
      rec += v;
      values.push_back(v);
    }
    std::string s = EncodeTableHead(f, 1, 2024, 3, 9) + rec + "\x1A";
    cases.push_back({"256 fields", s, f, {values}});
  }
  for (const Accepted& c : cases) {
    ScratchDir dir;
    WriteFile(dir / "t.dbf", c.bytes);
    std::unique_ptr<DbfTable> t;
    Status s = DbfTable::Open(dir / "t.dbf", &t);
    ASSERT_TRUE(s.ok()) << c.what << ": " << s.error().description;
    ASSERT_EQ(t->fields().size(), c.fields.size()) << c.what;
    for (size_t i = 0; i < c.fields.size(); ++i) {
      EXPECT_EQ(t->fields()[i].name, c.fields[i].name) << c.what;
      EXPECT_EQ(t->fields()[i].length, c.fields[i].length) << c.what;
    }
    ASSERT_EQ(t->record_count(), c.records.size()) << c.what;
    for (size_t r = 0; r < c.records.size(); ++r) {
      ASSERT_TRUE(t->GoTo(static_cast<uint32_t>(r + 1)).ok()) << c.what;
      for (size_t i = 0; i < c.records[r].size(); ++i) {
        EXPECT_EQ(t->FieldBytes(static_cast<int>(i)), c.records[r][i]) << c.what << " " << r;
      }
    }
    EXPECT_TRUE(t->Close().ok()) << c.what;
  }
}

}  // namespace
}  // namespace kebo::tables
