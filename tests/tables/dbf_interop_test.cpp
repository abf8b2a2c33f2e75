// Tables written by DbfTable, read back by an independent reader (python3-dbfread).
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "tables/dbf_table.h"
#include "testutil.h"

namespace kebo::tables {
namespace {

using kebo::testing::ScratchDir;

// The availability probe and the reader itself both start this interpreter, so a module found by
// the first is there for the second.
constexpr const char* kPython = "/usr/bin/python3";

// Prints the header, the field list and every record, live ones first, in one line each.
constexpr const char* kReader = R"PY(
import sys
from dbfread import DBF

def show(v):
    if isinstance(v, float):
        return '%.6f' % v
    return str(v)

sys.stdout.reconfigure(encoding='latin-1')
t = DBF(sys.argv[1], encoding='latin-1')
print('version %d date %s count %d' % (t.header.dbversion, t.date.isoformat(), t.header.numrecords))
for f in t.fields:
    print('field %s %s %d %d' % (f.name, f.type, f.length, f.decimal_count))
for r in t.records:
    print('live ' + '|'.join(show(v) for v in r.values()))
for r in t.deleted:
    print('deleted ' + '|'.join(show(v) for v in r.values()))
)PY";

// Tries the import in a child shell. A result of -1 means no child could be started, and a missing
// interpreter makes the shell exit with a nonzero status, so both count as not available.
bool HaveDbfread() {
  std::string cmd = std::string(kPython) + " -c 'import dbfread' >/dev/null 2>&1";
  int rc = std::system(cmd.c_str());
  return rc != -1 && WIFEXITED(rc) && WEXITSTATUS(rc) == 0;
}

// Saves the script beside the table, runs it and returns what it prints. Error output is merged
// in, so a Python traceback shows up in the failing comparison instead of being lost.
std::string RunReader(const std::string& dir, const std::string& table) {
  kebo::testing::WriteFile(dir + "/reader.py", kReader);
  std::string cmd = std::string(kPython) + " " + dir + "/reader.py " + table + " 2>&1";
  // The deleter is pclose, which also waits for the child. If popen fails the pointer is null, the
  // loop is skipped and the empty result cannot match a real listing.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(cmd.c_str(), "r"), pclose);
  std::string out;
  char buf[4096];
  size_t n;
  while (pipe && (n = fread(buf, 1, sizeof buf, pipe.get())) > 0) out.append(buf, n);
  return out;
}

// The same listing from this layer's own reading of the table.
std::string OwnListing(const std::string& path) {
  std::unique_ptr<DbfTable> t;
  Status s = DbfTable::Open(path, &t);
  if (!s.ok()) return "open failed";
  // The version and date are taken from the raw header bytes, while the count comes from the open
  // table.
  std::string header(32, '\0');
  {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    size_t got = std::fread(header.data(), 1, 32, f);
    std::fclose(f);
    if (got != 32) return "short header";
  }
  char line[128];
  // The year byte counts from 1900 and passes 127 for late years: 2100 is stored as 200, which a
  // signed char would turn into -56. Hence the cast; month and day stay small enough without one.
  std::snprintf(line, sizeof line, "version %d date %04d-%02d-%02d count %u\n",
                static_cast<uint8_t>(header[0]), 1900 + static_cast<uint8_t>(header[1]), header[2],
                header[3], t->record_count());
  // Live and deleted rows are gathered apart because the reader prints all live records before the
  // deleted ones, whatever their order in the file.
  std::string live, deleted, out = line;
  for (const FieldDef& f : t->fields()) {
    out += "field " + f.name + " " + f.type + " " + std::to_string(f.length) + " " +
           std::to_string(f.decimals) + "\n";
  }
  // An opened table stands on record 1, and moving one past the last record sets end of file,
  // which ends the loop.
  for (; !t->eof(); t->GoTo(t->recno() + 1)) {
    std::string rec;
    for (size_t i = 0; i < t->fields().size(); ++i) {
      const FieldDef& f = t->fields()[i];
      std::string_view bytes = t->FieldBytes(static_cast<int>(i));
      if (i > 0) rec += "|";
      if (f.type == 'C') {
        // Trailing blanks are padding and go, leading ones are data and stay: "  lead" must come
        // out with both of its blanks.
        std::string_view v = bytes;
        while (!v.empty() && v.back() == ' ') v.remove_suffix(1);
        rec += v;
      } else if (bytes.find_first_not_of(" *") == std::string_view::npos) {
        rec += "None";
      } else {
        Value v = t->GetValue(static_cast<int>(i));
        if (v.is_integer()) {
          rec += std::to_string(v.integer());
        } else {
          // Six decimals match the '%.6f' in the script, so both sides format a fractional value
          // alike.
          std::snprintf(line, sizeof line, "%.6f", v.number());
          rec += line;
        }
      }
    }
    (t->deleted() ? deleted : live) += (t->deleted() ? "deleted " : "live ") + rec + "\n";
  }
  return out + live + deleted;
}

// Skips each test when the reader is missing. The date set for testing is static state of
// DbfTable, so TearDown resets it; otherwise it would carry over into later tests of the same
// program.
class DbfInteropTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveDbfread()) GTEST_SKIP() << "python3 module dbfread is not installed";
  }
  void TearDown() override { DbfTable::SetTodayForTesting(0, 0, 0); }
  ScratchDir dir_;
};

// Writes one row for each conversion at risk: cut text, a byte above 127, leading blanks, an empty
// label, a negative number that fills its field, and a deleted record. The two full listings must
// then agree, and literal lines guard against both readers being wrong in the same way.
TEST_F(DbfInteropTest, SummaryAndResultTablesReadTheSame) {
  DbfTable::SetTodayForTesting(2024, 6, 30);
  std::unique_ptr<DbfTable> t;
  ASSERT_TRUE(DbfTable::Create(dir_ / "results13.dbf",
                               {{"NR", 'C', 10, 0},
                                {"A1", 'N', 10, 0},
                                {"A2", 'N', 10, 0},
                                {"NB", 'N', 10, 0},
                                {"LABEL", 'C', 100, 0},
                                {"DI", 'N', 10, 6}},
                               &t)
                  .ok());
  // NB has no member here because the loop leaves it blank. -999999999 takes all ten places of
  // A2's neighbour A1, sign included, and 99.9999996 rounds to 100.000000, which just fits ten
  // places with six decimals.
  struct Row {
    const char* nr;
    int64_t a1, a2;
    const char* label;
    double di;
    bool deleted;
  } rows[] = {
      {"10.1/abc", 1, 0, "10.1016/j.x", -1.0 / 3, false},
      {"123456789012", 0, 7, "ref with \xe9 byte", 0.5, false},  // NR cut to 10
      {"gone", 2, 2, "", 0.0, true},
      {"  lead", -999999999, 12, "x", 99.9999996, false},
  };
  for (const Row& r : rows) {
    ASSERT_TRUE(t->Append().ok());
    ASSERT_TRUE(t->PutValue(0, Value::Text(r.nr)).ok());
    ASSERT_TRUE(t->PutValue(1, Value::Integer(r.a1)).ok());
    ASSERT_TRUE(t->PutValue(2, Value::Integer(r.a2)).ok());
    ASSERT_TRUE(t->PutValue(4, Value::Text(r.label)).ok());
    ASSERT_TRUE(t->PutValue(5, Value::Double(r.di)).ok());
    if (r.deleted) t->SetDeleted(true);
  }
  // A number too wide leaves asterisks, which both read as no value.
  EXPECT_FALSE(t->PutValue(3, Value::Integer(12345678901)).ok());
  // The table must be closed first: appended rows may still be pending, and OwnListing opens the
  // file again.
  ASSERT_TRUE(t->Close().ok());

  const std::string listing = RunReader(dir_.path(), dir_ / "results13.dbf");
  EXPECT_EQ(listing, OwnListing(dir_ / "results13.dbf"));
  EXPECT_NE(listing.find("version 3 date 2024-06-30 count 4\n"), std::string::npos) << listing;
  EXPECT_NE(listing.find("live 1234567890|0|7|None|ref with \xe9 byte|0.500000\n"),
            std::string::npos)
      << listing;
  EXPECT_NE(listing.find("deleted gone|2|2|None||0.000000\n"), std::string::npos) << listing;
  EXPECT_NE(listing.find("live   lead|-999999999|12|None|x|100.000000\n"), std::string::npos)
      << listing;
}

// Length 300 does not fit in one byte, so this checks that both readers put the long field
// together the same way. The lower-case names given here are listed in upper case.
TEST_F(DbfInteropTest, PackedTableWithLongCharacterFieldReadsTheSame) {
  DbfTable::SetTodayForTesting(2100, 1, 1);
  std::unique_ptr<DbfTable> t;
  ASSERT_TRUE(DbfTable::Create(dir_ / "cr.dbf", {{"nr", 'C', 6, 0}, {"cr", 'C', 300, 0}}, &t).ok());
  for (int i = 0; i < 2000; ++i) {
    ASSERT_TRUE(t->Append().ok());
    ASSERT_TRUE(t->PutValue(0, Value::Text(std::to_string(i % 37))).ok());
    ASSERT_TRUE(
        t->PutValue(1, Value::Text(std::string(250, static_cast<char>('a' + i % 26)) + "END"))
            .ok());
    // Marks i = 0, 3, ..., 1998, which is 667 of 2000 records. Pack leaves 1333, and the first
    // survivor is i = 1, hence the "live 1|" expected below.
    if (i % 3 == 0) t->SetDeleted(true);
  }
  ASSERT_TRUE(t->Pack().ok());
  ASSERT_TRUE(t->Close().ok());

  const std::string listing = RunReader(dir_.path(), dir_ / "cr.dbf");
  EXPECT_EQ(listing, OwnListing(dir_ / "cr.dbf"));
  EXPECT_NE(listing.find("version 3 date 2100-01-01 count 1333\nfield NR C 6 0\n"
                         "field CR C 300 0\nlive 1|"),
            std::string::npos)
      << listing.substr(0, 400);
}

}  // namespace
}  // namespace kebo::tables
