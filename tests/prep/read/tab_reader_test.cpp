// The tab-delimited reader: columns by the header's tags, entries split at "; ", the extra TAB
// at the ends of rows, rows that cannot be read, joined exports and every encoding.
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

// Writes small tab-delimited exports to a scratch file, scans them and compares the records and
// warnings that come back. The sample rows here and the records of Expected describe the same file
// and must be changed together, line numbers included. The first test runs that pair through
// several encodings, line ends and piece sizes, and the later ones build short inputs of their own
// for rows that are skipped, a last row cut short and headers that stop the scan. Tests check the
// status first, since records mean little after a failed scan.
const std::vector<std::string> kExport = {
    "PT\tAU\tTI\tCR\tJ9\tPY\tVL\tBP\tDI\tUT\tDA\t",
    "J\tNasalski, W; Smith, J\tBeam scattering\tHan F. X., 1999, J AM CHEM SOC, V121, P3563; "
    "[Anonymous], 2001, NATURE, V1, P2\tJ OPT SOC AM A\t1996\t13\t172\t10.1364/JOSAA.13.000172\t"
    "WOS:A1996TQ12300021\t2024-01-01\t",
    "",
    "B\tMüller, K\tZweite Arbeit\t\t\t2001\t\t\t\tWOS:000167000000001\t2024-01-01\t",
};

// DA is in the sample, but ScanSetup names no time column by default, so date stays empty in both
// records. The columns the second row leaves blank come back as empty strings and an empty
// reference list.
std::vector<Rec> Expected() {
  Rec a;
  a.key = "WOS:A1996TQ12300021";
  a.doi = "10.1364/JOSAA.13.000172";
  a.year = "1996";
  // The semicolon ends the first author; the comma belongs to the name.
  a.author = "Nasalski, W";
  a.j9 = "J OPT SOC AM A";
  a.volume = "13";
  a.page = "172";
  a.title = "Beam scattering";
  a.refs = {"Han F. X., 1999, J AM CHEM SOC, V121, P3563", "[Anonymous], 2001, NATURE, V1, P2"};
  a.line = 2;
  Rec b;
  b.key = "WOS:000167000000001";
  b.year = "2001";
  b.author = "Müller, K";
  b.title = "Zweite Arbeit";
  b.line = 4;
  return {a, b};
}

class TabTest : public ::testing::Test {
 protected:
  // Rewrites the same file on each call, so a test can scan one input after another.
  testing::Scanned Scan(const std::string& bytes, ScanSetup setup = {}) {
    const std::string path = dir_ / "export.txt";
    kebo::testing::WriteFile(path, bytes);
    return ScanFiles({path}, setup);
  }
  kebo::testing::ScratchDir dir_;
};

TEST_F(TabTest, EncodingsLineEndsAndCutsGiveTheSameRecords) {
  const std::string lf = Join(kExport);
  // Dropping the final line end loses nothing: the last row still ends with the TAB that closes
  // its DA field.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"LF", lf},
      {"CR LF", Join(kExport, "\r\n")},
      {"CR", Join(kExport, "\r")},
      {"BOM", "\xEF\xBB\xBF" + Join(kExport, "\r\n")},
      {"UTF-16LE", testing::Utf16(Join(kExport, "\r\n"))},
      {"UTF-16BE", testing::Utf16(lf, false)},
      {"no final line end", lf.substr(0, lf.size() - 1)},
  };
  for (const auto& [name, bytes] : cases) {
    // A size of 1 or 50 is shorter than either sample row, so rows have to come out whole although
    // they exceed the piece size asked for.
    for (size_t piece : {size_t{0}, size_t{1}, size_t{50}}) {
      SCOPED_TRACE(std::string(name) + " piece " + std::to_string(piece));
      const testing::Scanned got = Scan(bytes, {.piece_bytes = piece});
      ASSERT_TRUE(got.status.ok()) << got.Error();
      EXPECT_EQ(got.records, Expected());
      EXPECT_THAT(got.warnings, IsEmpty()) << got.WarningText();
    }
  }
}

TEST_F(TabTest, UntidyRows) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    std::vector<std::string> keys;
    std::vector<std::string> warns;  // "line: text"
  };
  // UT stands last, so a row with too few fields loses its key.
  const std::string header = "PT\tAU\tCR\tUT";
  // In the first case "J\ta\tr\tA\t\t \t" splits into seven fields; the three past UT are empty or
  // blank, so the row is kept. A UT of blanks counts as none.
  const std::vector<Case> cases = {
      {"empty fields past the header are passed over",
       {header, "J\ta\tr\tA\t\t \t", "J\ta\tr\tB"},
       {"A", "B"},
       {}},
      {"a non-empty field past the header: malformed",
       {header, "J\ta\tr\tA\tx", "J\ta\tr\tB\t"},
       {"B"},
       {"2: row skipped: it has a non-empty field past the header's 4 columns"}},
      {"fewer fields than the header; a row without a key",
       {header, "J\ta\tr\tA", "J\ta\tr", "J\ta\tr\t  ", "J\tb"},
       {"A"},
       {"3: row skipped: it has no UT", "4: row skipped: it has no UT",
        "5: row skipped: it has no UT"}},
      {"joined exports: the same header again, the next file's mark before it",
       {header + "\t", "J\ta\tr\tA\t", "\xEF\xBB\xBF" + header + "\t", "J\ta\tr\tB\t"},
       {"A", "B"},
       {}},
  };
  for (const Case& c : cases) {
    for (size_t piece : {size_t{0}, size_t{3}}) {
      SCOPED_TRACE(std::string(c.name) + " piece " + std::to_string(piece));
      testing::ExpectKeysAndWarnings(Scan(Join(c.lines), {.piece_bytes = piece}), c.keys, c.warns);
    }
  }
}

// The last row cut short is skipped when the cut may fall in a field that is used.
TEST_F(TabTest, RowCutShortAtTheEnd) {
  // The header and one whole row come first, so a scan gives one record when the tail is dropped
  // and two when it is kept.
  const std::string start = "PT\tCR\tUT\tDA\nJ\tr\tA\t1\n";
  struct Case {
    std::string tail;
    bool kept;
  };
  // UT is used and DA is not. In "J\tr\tB\t2024" a TAB closes UT, so only DA can be cut and the
  // row stays. In "J\tr\tB" nothing shows that B is the whole key, so the row goes; with a line
  // end after it, the same text is kept.
  for (const Case& c : std::vector<Case>{{"J\tr\tB\t2024", true},
                                         {"J\tr\tB\t", true},
                                         {"J\tr\tWOS:00", false},
                                         {"J\tr\tB", false},
                                         {"J\tr\tB\n", true}}) {
    SCOPED_TRACE(c.tail);
    const testing::Scanned got = Scan(start + c.tail);
    ASSERT_TRUE(got.status.ok()) << got.Error();
    EXPECT_EQ(got.records.size(), c.kept ? 2u : 1u);
    // A kept row gives no warning, even when its DA may be cut.
    EXPECT_EQ(got.warnings.size(), c.kept ? 0u : 1u) << got.WarningText();
  }
}

TEST_F(TabTest, FilesThatCannotBeReadStopTheScan) {
  // A later header naming other columns: the rows after it cannot be read by the first one.
  const testing::Scanned other =
      Scan(Join({"PT\tUT\tCR", "J\tA\tr", "PT\tCR\tUT", "J\tr\tB"}), {.piece_bytes = 4});
  ASSERT_FALSE(other.status.ok());
  EXPECT_THAT(other.Error(), HasSubstr("export.txt: line 3: a header line naming other columns"));

  // Without a key column no row could be kept, so the header alone fails the scan and there is no
  // warning for each row.
  const testing::Scanned no_key = Scan(Join({"PT\tAU\tCR", "J\ta\tr"}));
  ASSERT_FALSE(no_key.status.ok());
  EXPECT_THAT(no_key.Error(), HasSubstr("its header names no UT column"));
}

}  // namespace
}  // namespace kebo::prep
