// The CSV link list: RFC 4180 fields, columns by name, rows of one key gathered into one record
// at its first row, whether they stand together or not, and the rows that cannot be read.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "prep/read/read_helpers.h"
#include "testutil.h"

namespace kebo::prep {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::Join;
using testing::Rec;
using testing::ScanFiles;
using testing::ScanSetup;

Rec Record(const std::string& key, std::vector<std::string> refs, uint64_t line) {
  Rec r;
  r.key = key;
  r.refs = std::move(refs);
  r.line = line;
  return r;
}

class LinkTest : public ::testing::Test {
 protected:
  testing::Scanned Scan(const std::string& bytes, ScanSetup setup = {}) {
    const std::string path = dir_ / "links.csv";
    kebo::testing::WriteFile(path, bytes);
    return ScanFiles({path}, setup);
  }
  kebo::testing::ScratchDir dir_;
};

const std::vector<std::string> kGrouped = {
    "NR,CR,note",
    "P1,\"Han F. X., 1999, J AM CHEM SOC, V121, P3563\",x",
    "P1,\"say \"\"hi\"\", twice\",",
    "P2,\"two",
    "lines\",y",
    "P2,plain ref,z",
    "",
    "P3,\"\",",
};

std::vector<Rec> GroupedExpected(const std::string& eol) {
  return {Record("P1", {"Han F. X., 1999, J AM CHEM SOC, V121, P3563", "say \"hi\", twice"}, 2),
          Record("P2", {"two" + eol + "lines", "plain ref"}, 4), Record("P3", {""}, 8)};
}

TEST_F(LinkTest, RfcFieldsEncodingsAndCuts) {
  const std::vector<std::tuple<const char*, std::string, std::string>> cases = {
      {"LF", Join(kGrouped), "\n"},
      {"CR LF", Join(kGrouped, "\r\n"), "\r\n"},
      {"CR", Join(kGrouped, "\r"), "\r"},
      {"BOM", "\xEF\xBB\xBF" + Join(kGrouped, "\r\n"), "\r\n"},
      {"UTF-16LE", testing::Utf16(Join(kGrouped, "\r\n")), "\r\n"},
  };
  for (const auto& [name, bytes, eol] : cases) {
    for (size_t piece : {size_t{0}, size_t{1}, size_t{30}}) {
      for (unsigned threads : {1u, 3u}) {
        SCOPED_TRACE(std::string(name) + " piece " + std::to_string(piece));
        const testing::Scanned got = Scan(bytes, {.threads = threads, .piece_bytes = piece});
        ASSERT_TRUE(got.status.ok()) << got.Error();
        EXPECT_EQ(got.records, GroupedExpected(eol));
        EXPECT_THAT(got.warnings, IsEmpty()) << got.WarningText();
      }
    }
  }
}

// Rows of a key that do not stand together form one record at the key's first row, its
// references in row order; rows that cannot be read are reported where they stand.
TEST_F(LinkTest, ScatteredKeysGatherAtTheirFirstRow) {
  const std::string list = Join({
      "cited,citing",  // 1: the columns in another order, other names
      "r1,A",          // 2
      "r2,B",          // 3
      "r3,A",          // 4
      ",C",            // 5: no reference: an empty one
      "r4,",           // 6: no key
      "r5,B",          // 7
      "r6,D,extra",    // 8: more fields than the header: D is skipped
      "r7,D",          // 9
      "cited,citing",  // 10: the header again
      "r8,A",          // 11
  });
  const std::vector<Rec> want = {Record("A", {"r1", "r3", "r8"}, 2), Record("B", {"r2", "r5"}, 3),
                                 Record("C", {""}, 5)};
  for (size_t piece : {size_t{0}, size_t{8}}) {
    SCOPED_TRACE("piece " + std::to_string(piece));
    const testing::Scanned got =
        Scan(list, {.piece_bytes = piece, .key_column = "CITING", .ref_column = "cited"});
    ASSERT_TRUE(got.status.ok()) << got.Error();
    EXPECT_EQ(got.records, want);
    ASSERT_EQ(got.warnings.size(), 2u) << got.WarningText();
    EXPECT_EQ(got.warnings[0].where.line, 6u);
    EXPECT_THAT(got.warnings[0].message, HasSubstr("row skipped: it has no key (column citing)"));
    EXPECT_EQ(got.warnings[1].where.line, 8u);
    EXPECT_THAT(got.warnings[1].message,
                HasSubstr("record of key \"D\" skipped: its row at line 8: it has 3 fields"));
  }
  // Many scattered keys over many partitions and pieces: every record complete, in order.
  std::string big = "NR,CR\n";
  std::vector<Rec> big_want;
  for (int k = 0; k < 400; ++k) big_want.push_back(Record("K" + std::to_string(k), {}, k + 2));
  for (int round = 0; round < 5; ++round) {
    for (int k = 0; k < 400; ++k) {
      const std::string ref = "ref " + std::to_string(round) + " of " + std::to_string(k);
      big += "K" + std::to_string(k) + ",\"" + ref + "\"\n";
      big_want[k].refs.push_back(ref);
    }
  }
  const testing::Scanned got = Scan(big, {.threads = 4, .piece_bytes = 512});
  ASSERT_TRUE(got.status.ok()) << got.Error();
  EXPECT_EQ(got.records, big_want);
}

// A time column: the value of a record's first row is its date, its first four digits (when no
// digit follows) its year; alike whether the rows of a key stand together or not.
TEST_F(LinkTest, TheTimeColumn) {
  const std::string grouped = Join({
      "NR,CR,when",
      "A,r1, 2007-03-01 ",  // blanks around are no part of it
      "A,r2,2010",          // a later row: not the record's
      "B,r3,2008",
      "C,r4,",
      "D,r5,20080101",  // eight digits: a date, but no year
      "E,r6,May 2008",
  });
  const auto dated = [](const char* key, const char* ref, uint64_t line, const char* year,
                        const char* date) {
    Rec r = Record(key, {ref}, line);
    r.year = year;
    r.date = date;
    return r;
  };
  std::vector<Rec> want = {dated("A", "r1", 2, "2007", "2007-03-01"),
                           dated("B", "r3", 4, "2008", "2008"), dated("C", "r4", 5, "", ""),
                           dated("D", "r5", 6, "", "20080101"),
                           dated("E", "r6", 7, "", "May 2008")};
  want[0].refs.push_back("r2");
  for (size_t piece : {size_t{0}, size_t{8}}) {
    SCOPED_TRACE("grouped, piece " + std::to_string(piece));
    const testing::Scanned got = Scan(grouped, {.piece_bytes = piece, .time_column = "When"});
    ASSERT_TRUE(got.status.ok()) << got.Error();
    EXPECT_EQ(got.records, want);
  }
  // The same records with their rows apart.
  const std::string scattered = Join({"NR,CR,when", "A,r1,2007-03-01", "B,r3,2008", "A,r2,2010",
                                      "C,r4,", "D,r5,20080101", "E,r6,May 2008"});
  want[1].line = 3;
  for (size_t i = 2; i < want.size(); ++i) want[i].line = i + 3;
  for (size_t piece : {size_t{0}, size_t{8}}) {
    SCOPED_TRACE("scattered, piece " + std::to_string(piece));
    const testing::Scanned got = Scan(scattered, {.piece_bytes = piece, .time_column = "when"});
    ASSERT_TRUE(got.status.ok()) << got.Error();
    EXPECT_EQ(got.records, want);
  }
  // Without the option the column is not read; named but absent, the list cannot be read.
  EXPECT_EQ(Scan(grouped).records[0].date, "");
  const testing::Scanned missing = Scan(grouped, {.time_column = "year"});
  EXPECT_THAT(missing.Error(), HasSubstr("no time column named \"year\" in its header (columns: "
                                         "NR, CR, when)"));
}

TEST_F(LinkTest, UntidyRowsOfAGroupedList) {
  const testing::Scanned got = Scan(Join({
      "NR,CR",                // 1
      "A,a1",                 // 2
      "A,\"a, 2\",x",         // 3: more fields: A is skipped
      "B,b1",                 // 4
      "\xEF\xBB\xBFNR,CR",    // 5: a joined list's header
      "",                     // 6
      "C,c1",                 // 7
      "C,\"c2 never closed",  // 8
      "D,d1",
  }));
  ASSERT_TRUE(got.status.ok()) << got.Error();
  EXPECT_EQ(got.records, (std::vector<Rec>{Record("B", {"b1"}, 4)}));
  ASSERT_EQ(got.warnings.size(), 2u) << got.WarningText();
  EXPECT_EQ(got.warnings[0].where.line, 3u);
  EXPECT_THAT(got.warnings[0].message, HasSubstr("record of key \"A\" skipped"));
  EXPECT_EQ(got.warnings[1].where.line, 8u);
  EXPECT_THAT(got.warnings[1].message, HasSubstr("ends inside a quoted field"));

  // A reference with commas, not quoted.
  const testing::Scanned cut = Scan("NR,CR\nA,a1\nB,Smith J, 1999, NATURE\n");
  ASSERT_TRUE(cut.status.ok()) << cut.Error();
  EXPECT_EQ(cut.records.size(), 1u);
  ASSERT_EQ(cut.warnings.size(), 1u);
  EXPECT_THAT(cut.warnings[0].message, HasSubstr("4 fields, more than the header's 2"));
  // The last row cut short in a column that is used.
  const testing::Scanned short_row = Scan("NR,CR,DA\nA,a1,1\nB,Smith J");
  ASSERT_EQ(short_row.warnings.size(), 1u);
  EXPECT_THAT(short_row.warnings[0].message, HasSubstr("cut short"));
}

TEST_F(LinkTest, ColumnsThatAreNotThere) {
  const testing::Scanned got = Scan("id,ref\n1,a\n");
  ASSERT_FALSE(got.status.ok());
  EXPECT_THAT(got.Error(),
              HasSubstr("links.csv: no key column named \"NR\" in its header (columns: id, ref)"));
  const testing::Scanned two = Scan("nr,Nr,CR\n1,2,a\n");
  ASSERT_FALSE(two.status.ok());  // "NR" matches two columns without regard to case
  EXPECT_THAT(two.Error(), HasSubstr("no key column named \"NR\""));
}

}  // namespace
}  // namespace kebo::prep
