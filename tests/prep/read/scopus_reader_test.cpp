// The Scopus CSV reader: columns by name in any order, quoted fields with line ends and doubled
// quotes, both reference styles, every line end, rows that cannot be read, and the inputs that
// stop the scan, whatever the size of the pieces.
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

// Columns in the order of a newer export, with columns the reader does not use among them.
const std::vector<std::string> kExport = {
    "Authors,Author full names,Author(s) ID,Title,Year,Source title,Volume,Issue,Art. No.,"
    "Page start,Page end,Page count,Cited by,DOI,Link,Abstract,References,Document Type,EID",
    "\"Lee V.R.; Wilkerson M.H.\",\"Lee, Victor R. (1); Wilkerson, Michelle H. (2)\","
    "\"1;2\",\"A call for \"\"data\"\", now\",\"2021\",\"Educational "
    "Researcher\",\"50\",\"9\",\"\","
    "\"664\",\"672\",\"9\",\"3\",\"10.3102/0013189X211046\",\"https://www.scopus.com/x\","
    "\"An abstract, with commas,\nover two lines\r\nand a third\",\"Cohen, W.M., Levinthal, D.A., "
    "Absorptive capacity (1990) Administrative Science Quarterly, 35 (1), pp. 128-152; Kim W.-K., "
    "Park J., Title, Journal, 12, 3, pp. 5-9, (2019)\",\"Article\",\"2-s2.0-85116000001\"",
    "",
    "\"Doe J., Roe K.\",\"Doe, J.\",,Only authors by commas,2020,J,,,,,,,,,,,,Article,"
    "2-s2.0-85116000002",
};

std::vector<Rec> Expected(uint64_t second_line) {
  Rec a;
  a.key = "2-s2.0-85116000001";
  a.doi = "10.3102/0013189X211046";
  a.year = "2021";
  // The first author ends at the semicolon of "Lee V.R.; Wilkerson M.H.".
  a.author = "Lee V.R.";
  a.j9 = "Educational Researcher";
  a.volume = "50";
  a.page = "664";
  a.title = "A call for \"data\", now";
  // References are split at semicolons, not commas, so an entry stays whole whether its year
  // stands after the title or at the end.
  a.refs = {
      "Cohen, W.M., Levinthal, D.A., Absorptive capacity (1990) Administrative Science "
      "Quarterly, 35 (1), pp. 128-152",
      "Kim W.-K., Park J., Title, Journal, 12, 3, pp. 5-9, (2019)"};
  a.line = 2;
  Rec b;
  b.key = "2-s2.0-85116000002";
  b.year = "2020";
  // "Doe J., Roe K." holds no semicolon, so here the comma ends the first name.
  b.author = "Doe J.";
  b.title = "Only authors by commas";
  b.j9 = "J";
  b.line = second_line;
  return {a, b};
}

class ScopusTest : public ::testing::Test {
 protected:
  // Each call overwrites the same file, so one test can scan many inputs in turn, and the name in
  // error messages is the same for all of them.
  testing::Scanned Scan(const std::string& bytes, ScanSetup setup = {}) {
    kebo::testing::WriteFile(path_, bytes);
    return ScanFiles({path_}, setup);
  }
  // Must stay declared before path_, whose initializer uses it: members are initialized in the
  // order of their declaration.
  kebo::testing::ScratchDir dir_;
  std::string path_ = dir_ / "scopus.csv";
};

TEST_F(ScopusTest, LineEndsMarksAndCutsGiveTheSameRecords) {
  const std::string lf = Join(kExport);
  // Join puts the given end between the rows, while the line ends inside the quoted abstract stay
  // as kExport has them, so most of these files mix two kinds. The last row has all 19 fields, so
  // it is kept without its final line end.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"LF", lf},
      {"CR LF", Join(kExport, "\r\n")},
      {"CR", Join(kExport, "\r")},
      {"BOM", "\xEF\xBB\xBF" + Join(kExport, "\r\n")},
      {"no final line end", lf.substr(0, lf.size() - 1)},
  };
  for (const auto& [name, bytes] : cases) {
    // The abstract's line ends are lines of the file; in a file of CR line ends its LF alone
    // is text.
    const uint64_t second = std::string(name) == "CR" ? 5 : 6;
    // Size 0 leaves the readers' default. Sizes 1 and 50 are far below the length of the first
    // row, so its quoted fields do not fit in one piece.
    for (size_t piece : {size_t{0}, size_t{1}, size_t{50}, size_t{600}}) {
      SCOPED_TRACE(std::string(name) + " piece " + std::to_string(piece));
      const testing::Scanned got = Scan(bytes, {.piece_bytes = piece});
      ASSERT_TRUE(got.status.ok()) << got.Error();
      EXPECT_EQ(got.records, Expected(second));
      EXPECT_THAT(got.warnings, IsEmpty()) << got.WarningText();
    }
  }
}

// Rows that break the layout cost at most themselves: the scan still succeeds, and the rows around
// them are read.
TEST_F(ScopusTest, UntidyRows) {
  // Element i of lines is line i + 1 of the file, which is the number the warnings name.
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    std::vector<std::string> keys;
    std::vector<std::string> warns;  // "line: text"
  };
  const std::string header = "EID,Authors,Title,Year,References";
  // In the first case "A,a,t,2000,r,," has seven fields under five columns, but the two extra ones
  // are empty, so A is kept; "B,a" is kept with title, year and references empty. The row of
  // blanks gives neither a record nor a warning, and neither does a repeated header.
  const std::vector<Case> cases = {
      {"empty fields past the header are passed over; a short row reads the rest as empty",
       {header, "A,a,t,2000,r,,", "B,a", "  ", "\"C\",\"a\",\"t\",\"2001\",\"r\""},
       {"A", "B", "C"},
       {}},
      {"a non-empty field past the header; no EID",
       {header, "A,a,t,2000,r,x", "\"\",a,t,2000,r", ",a", "D,a,t,2000,\"r, with commas\""},
       {"D"},
       {"2: row skipped: it has a non-empty field past the header's 5 columns",
        "3: row skipped: it has no EID", "4: row skipped: it has no EID"}},
      {"joined exports: the header again, the next file's mark before it, quoted or not",
       {header, "A,a,t,2000,r", "\xEF\xBB\xBF" + header, "B,a,t,2000,r",
        "\xEF\xBB\xBF\"EID\",\"Authors\",\"Title\",\"Year\",\"References\"", "C,a,t,2000,r"},
       {"A", "B", "C"},
       {}},
      {"text after a closing quote and quotes inside a field are kept",
       {header, "\"A\"x,a\"b,t,2000,r"},
       {"Ax"},
       {}},
  };
  for (const Case& c : cases) {
    for (size_t piece : {size_t{0}, size_t{3}}) {
      SCOPED_TRACE(std::string(c.name) + " piece " + std::to_string(piece));
      // A failed assertion inside the helper leaves only the helper, so the loop still runs the
      // other sizes and cases.
      testing::ExpectKeysAndWarnings(Scan(Join(c.lines), {.piece_bytes = piece}), c.keys, c.warns);
    }
  }
}

TEST_F(ScopusTest, FirstAuthorAndAFileEndingInsideARow) {
  // The last row stops at "20", in the fourth of six columns and without a line end. Its year may
  // be cut, so the row is dropped, not read as a short one.
  const testing::Scanned got =
      Scan(Join({"EID,Authors,Title,Year,References,Link",
                 "A,[No author name available],t,2000,r,l", "B,\"Smith, J.\",t,2000,r,l"}) +
           "C,x,t,20");
  ASSERT_TRUE(got.status.ok()) << got.Error();
  ASSERT_EQ(got.records.size(), 2u);
  EXPECT_EQ(got.records[0].author, "");  // no author
  // With no semicolon in the field, the name ends at the comma even though it only parts surname
  // and initial.
  EXPECT_EQ(got.records[1].author, "Smith");
  EXPECT_THAT(got.WarningText(), HasSubstr("0:4 row skipped: the file ends inside it"));
}

// Faults after which the rows that follow cannot be relied on, so the scan fails as a whole and
// does not warn and go on.
TEST_F(ScopusTest, InputsThatStopTheScan) {
  const std::string header = "EID,Authors,Title,Year,References\n";
  struct Case {
    const char* name;
    std::string bytes;
    size_t piece;
    // A part of the message, starting at the file name because the scratch directory before it is
    // not fixed.
    const char* error;
  };
  const std::string rows = "A,a,t,2000,r\nB,a,t,2000,r\n";
  // The limit cases work by size: 70 << 10 is 71680 bytes, over 65536 in one quoted field, while
  // the two fields of 40960 bytes each fit alone and pass the limit only together, as 81920. In
  // the last case the first header would read "b,C,t,2000,r" with b as its EID.
  const Case cases[] = {
      // The quote opens a field that would run to the end of the file.
      {"a quote never closed", header + rows + "C,a,\"t,2000,r\nD,a,t,2000,r\n", 0,
       "scopus.csv: line 4: a quote opening a field here is never closed"},
      {"a quote never closed, small pieces", header + rows + "C,a,\"t,2000,r\nD,a,t,2000,r\n", 5,
       "scopus.csv: line 4: a quote opening a field here is never closed"},
      // With pieces of 1 KB a record may hold 64 KB.
      {"a field over the limit", header + rows + "C,a,\"" + std::string(70 << 10, 'x') + "\",1,r\n",
       1024, "scopus.csv: line 4: a quoted field starting here runs over 65536 bytes"},
      {"a record over the limit",
       header + rows + "C,a," + std::string(40 << 10, 'x') + "," + std::string(40 << 10, 'y') +
           ",r\n",
       1024, "scopus.csv: line 4: a record starting here runs over 65536 bytes"},
      {"a later header naming other columns",
       header + rows + "Authors,EID,Title,Year,References\nb,C,t,2000,r\n", 0,
       "scopus.csv: line 4: a header row naming other columns"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const testing::Scanned got = Scan(c.bytes, {.piece_bytes = c.piece});
    ASSERT_FALSE(got.status.ok());
    EXPECT_THAT(got.Error(), HasSubstr(c.error));
  }
}

// The header decides: all five columns a Scopus export; three of them and not the others no
// known kind, naming what is missing; fewer a link list.
TEST_F(ScopusTest, Recognition) {
  struct Case {
    std::string header;
    bool ok;
    // Compared only when ok is true; in the failing cases it is a filler.
    InputKind kind;
    const char* error;
  };
  // Names match in any letter case and order, with or without quotes and a byte-order mark. With
  // four of the five columns the error names the one lacking, with three it names both.
  const Case cases[] = {
      {"\xEF\xBB\xBF\"Authors\",\"Title\",\"Year\",\"EID\",\"References\"", true,
       InputKind::kScopus, ""},
      {"authors,TITLE,Year,eid,References,Link", true, InputKind::kScopus, ""},
      {"Authors,Title,Year,Source title,EID", false, InputKind::kScopus,
       "lacks References (export it with every column"},
      {"Authors,Title,Year", false, InputKind::kScopus, "lacks EID, References"},
      {"EID,References", true, InputKind::kLinkList, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header);
    kebo::testing::WriteFile(path_, c.header + "\n2-s2.0-1,x,y,2000,z\n");
    // Starts as a kind that no case expects, so a success that leaves it unset fails the
    // comparison.
    InputKind kind = InputKind::kTagged;
    const Status s = DetectKind(path_, &kind);
    ASSERT_EQ(s.ok(), c.ok) << (s.ok() ? "" : s.error().description);
    if (c.ok) {
      EXPECT_EQ(kind, c.kind);
    } else {
      EXPECT_THAT(s.error().description, HasSubstr("not an export kebo-prep can read"));
      EXPECT_THAT(s.error().description, HasSubstr(c.error));
    }
  }
}

}  // namespace
}  // namespace kebo::prep
