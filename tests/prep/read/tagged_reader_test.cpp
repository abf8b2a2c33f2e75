// The tagged reader: fields and entries, the untidy exports users meet, every encoding and
// line end, and cuts between pieces anywhere.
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

// Writes tagged exports to a scratch file, scans them and checks which records come back, from
// which lines and with which warnings. The sample here and the records of Expected are one file in
// two forms, so a line added to one shifts the numbers in the other. Two tests run that pair,
// plain and then over encodings, line ends, piece sizes and thread counts. The others build short
// inputs to fix what is kept, skipped or warned about when records are badly closed, malformed,
// cut off or full of odd bytes. Each checks the status before it looks at records.
const std::vector<std::string> kExport = {
    "FN Clarivate Analytics Web of Science",
    "VR 1.0",
    "PT J",
    "AU Nasalski, W",
    "   Smith, J",
    "AF Nasalski, Wojciech",
    "TI Three-dimensional beam scattering",
    "   at a dielectric interface",
    "SO JOURNAL OF THE OPTICAL SOCIETY",
    "CR Han F. X., 1999, J AM CHEM SOC, V121, P3563",
    "   HAN FX, 1999, J AM CHEM SOC, V121, P3563, DOI 10.1021/ja984077f",
    "   [Anonymous], 2001, NATURE, V1, P2",
    "NR 3",
    "J9 J OPT SOC AM A",
    "PY 1996",
    "VL 13",
    "BP 172",
    "DI 10.1364/JOSAA.13.000172",
    "UT WOS:A1996TQ12300021",
    "ER",
    "",
    "PT J",
    "AU Müller, K",
    "TI Zweite Arbeit",
    "CR Nasalski W, 1996, J OPT SOC AM A, V13, P172",
    "PY 2001",
    "UT WOS:000167000000001",
    "ER",
    "",
    "PT B",
    "AU Third, A",
    "UT WOS:000200000000002",
    "ER",
    "",
    "EF",
};

// A record's line is that of its PT line, not of its UT line. Tags such as AF, SO and NR leave no
// trace in the records, and fields that a record lacks stay empty, as nearly all do in the third.
std::vector<Rec> Expected() {
  Rec a;
  a.key = "WOS:A1996TQ12300021";
  a.doi = "10.1364/JOSAA.13.000172";
  a.year = "1996";
  // The continuation under AU is a further author, so it does not extend this name.
  a.author = "Nasalski, W";
  a.j9 = "J OPT SOC AM A";
  a.volume = "13";
  a.page = "172";
  // A continuation of TI is joined to the title with one blank.
  a.title = "Three-dimensional beam scattering at a dielectric interface";
  // A continuation of CR is an entry of its own, so one CR line and two continuations give three
  // references.
  a.refs = {"Han F. X., 1999, J AM CHEM SOC, V121, P3563",
            "HAN FX, 1999, J AM CHEM SOC, V121, P3563, DOI 10.1021/ja984077f",
            "[Anonymous], 2001, NATURE, V1, P2"};
  a.line = 3;
  Rec b;
  b.key = "WOS:000167000000001";
  b.year = "2001";
  b.author = "Müller, K";
  b.title = "Zweite Arbeit";
  b.refs = {"Nasalski W, 1996, J OPT SOC AM A, V13, P172"};
  b.line = 22;
  Rec c;
  c.key = "WOS:000200000000002";
  c.author = "Third, A";
  c.line = 30;
  return {a, b, c};
}

class TaggedTest : public ::testing::Test {
 protected:
  // Returns the path for ScanFiles; a second call with the same name replaces the file.
  std::string Write(const std::string& bytes, const std::string& name = "export.txt") {
    const std::string path = dir_ / name;
    kebo::testing::WriteFile(path, bytes);
    return path;
  }
  testing::Scanned Scan(const std::string& bytes, ScanSetup setup = {}) {
    return ScanFiles({Write(bytes)}, setup);
  }
  kebo::testing::ScratchDir dir_;
};

TEST_F(TaggedTest, ReadsFieldsEntriesAndContinuations) {
  const testing::Scanned got = Scan(Join(kExport));
  ASSERT_TRUE(got.status.ok()) << got.Error();
  EXPECT_EQ(got.records, Expected());
  EXPECT_THAT(got.warnings, IsEmpty()) << got.WarningText();
}

// Every encoding and line end gives the same records, at the same lines, also when pieces are
// cut after almost every record and every line (cuts between CR and LF included).
TEST_F(TaggedTest, EncodingsLineEndsAndCutsGiveTheSameRecords) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  const std::string lf = Join(kExport);
  const std::vector<Case> cases = {
      {"LF", lf},
      {"CR LF", Join(kExport, "\r\n")},
      {"CR", Join(kExport, "\r")},
      {"BOM", "\xEF\xBB\xBF" + lf},
      {"two BOMs", "\xEF\xBB\xBF\xEF\xBB\xBF" + Join(kExport, "\r\n")},
      {"UTF-16LE", testing::Utf16(lf)},
      {"UTF-16LE CR LF", testing::Utf16(Join(kExport, "\r\n"))},
      {"UTF-16BE CR", testing::Utf16(Join(kExport, "\r"), false)},
      {"no final line end", lf.substr(0, lf.size() - 1)},
  };
  for (const Case& c : cases) {
    // The default size, then sizes down to 1 byte, where most lines are longer than the piece size
    // asked for.
    for (size_t piece : {size_t{0}, size_t{1}, size_t{7}, size_t{64}}) {
      // One thread and several must give the same list, so records have to arrive in file order
      // however the work is shared out.
      for (unsigned threads : {1u, 4u}) {
        SCOPED_TRACE(std::string(c.name) + " piece " + std::to_string(piece) + " threads " +
                     std::to_string(threads));
        // Designated initializers must follow the order of ScanSetup's members, so threads comes
        // before piece_bytes.
        const testing::Scanned got = Scan(c.bytes, {.threads = threads, .piece_bytes = piece});
        ASSERT_TRUE(got.status.ok()) << got.Error();
        EXPECT_EQ(got.records, Expected());
        EXPECT_THAT(got.warnings, IsEmpty()) << got.WarningText();
      }
    }
  }
}

// The untidy cases: what is kept, what is skipped, and the warning naming the line.
TEST_F(TaggedTest, UntidyExports) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    std::vector<std::string> keys;   // the records kept, in order
    std::vector<std::string> warns;  // "line: text" each warning holds, in order
  };
  const std::vector<Case> cases = {
      {"PT ends a record without ER",
       {"FN x", "VR 1.0", "PT J", "UT A", "CR a", "PT J", "UT B", "ER", "EF"},
       {"A", "B"},
       {"3: record has no ER line"}},
      {"EF ends a record without ER, a joined export follows",
       {"FN x", "PT J", "UT A", "EF",
        "\xEF\xBB\xBF"
        "FN y",
        "VR 1.0", "PT J", "UT B", "ER", "EF"},
       {"A", "B"},
       {"2: record has no ER line"}},
      {"FN ends a record without ER and EF",
       {"FN x", "PT J", "UT A", "FN y", "PT J", "UT B", "ER"},
       {"A", "B"},
       {"2: record has no ER line"}},
      {"notes before the header, text after ER and EF, blank lines",
       {"Exported 2024-01-01", "by me", "", "FN x", "VR 1.0", "", "PT J", "", "UT A", "ER",
        "this is not a record", "", "PT J", "UT B", "ER", "EF", "trailing", "words"},
       {"A", "B"},
       {"1: 2 lines outside any record skipped", "11: 1 line outside any record skipped",
        "17: 2 lines outside any record skipped"}},
      {"unknown tags and a stray ER are passed over",
       {"FN x", "ER", "PT J", "Z9 12", "U1 3", "XX what", "UT A", "ER", "EF"},
       {"A"},
       {}},
      {"a record without UT is skipped",
       {"FN x", "PT J", "TI no key", "ER", "PT J", "UT  ", "ER", "PT J", "UT B", "ER"},
       {"B"},
       {"2: record skipped: it has no UT", "5: record skipped: it has no UT"}},
      {"two records run together (two UT lines)",
       {"FN x", "PT J", "UT A", "CR a", "AU x", "UT C", "ER", "PT J", "UT A", "UT A", "ER"},
       {"A"},
       {"2: record skipped: it has two UT lines"}},
      {"a line inside a record that is neither tag nor continuation",
       {"FN x", "PT J", "UT A", "CR a", "  b, two blanks only", "ER", "PT J", "UT B", "ERxyz", "ER",
        "PT J", "UT C", "ER junk after", "junk", "EF"},
       {"C"},
       {"5: record skipped: a line of it is neither", "9: record skipped: a line of it is neither",
        "14: 1 line outside any record"}},
      {"the file ends inside a record whose fields are whole",
       {"FN x", "PT J", "UT A", "ER", "PT J", "CR a", "UT B", "DA 2024-01-"},
       {"A", "B"},
       {"5: the file ends inside this record"}},
  };
  for (const Case& c : cases) {
    // At 5 bytes a record never fits in one piece, so its end and its warnings must not depend on
    // where the cuts fall.
    for (size_t piece : {size_t{0}, size_t{5}}) {
      SCOPED_TRACE(std::string(c.name) + " piece " + std::to_string(piece));
      const testing::Scanned got = Scan(Join(c.lines), {.piece_bytes = piece});
      ASSERT_TRUE(got.status.ok()) << got.Error();
      std::vector<std::string> keys;
      for (const Rec& r : got.records) keys.push_back(r.key);
      EXPECT_EQ(keys, c.keys);
      // Must hold before the loop, which indexes the warnings by the position of the expected
      // ones.
      ASSERT_EQ(got.warnings.size(), c.warns.size()) << got.WarningText();
      for (size_t i = 0; i < c.warns.size(); ++i) {
        const std::string& w = c.warns[i];
        const size_t colon = w.find(": ");
        EXPECT_EQ(std::to_string(got.warnings[i].where.line), w.substr(0, colon));
        EXPECT_THAT(got.warnings[i].message, HasSubstr(w.substr(colon + 2)));
      }
    }
  }
}

// The input ending inside a record: kept only when every field read from it is whole.
TEST_F(TaggedTest, TruncatedRecordAtTheEnd) {
  struct Case {
    const char* name;
    std::string tail;  // after "FN x\nPT J\nUT A\nER\nPT J\n"
    bool kept;
  };
  // A line end shows that a line is whole. "UT WOS:0001" without one may be the start of a longer
  // key, and a cut CR line would give a false reference, so both drop the record. A cut DA does no
  // harm, since no time column is set. The last tail has only whole lines but no key.
  const std::vector<Case> cases = {
      {"ends after a whole UT line", "CR a\nUT B\n", true},
      {"ends inside a line of a tag not used", "UT B\nDA 2024-0", true},
      {"ends inside the UT line", "CR a\nUT WOS:0001", false},
      {"ends inside a CR line", "UT B\nCR Smith J, 19", false},
      {"ends inside a CR continuation", "UT B\nCR a\n   Smith J, 19", false},
      {"ends before any UT", "CR a\nCR b\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const testing::Scanned got = Scan("FN x\nPT J\nUT A\nER\nPT J\n" + c.tail);
    ASSERT_TRUE(got.status.ok()) << got.Error();
    ASSERT_EQ(got.records.size(), c.kept ? 2u : 1u);
    // One warning comes either way: a record that is kept is still reported as unfinished.
    ASSERT_EQ(got.warnings.size(), 1u) << got.WarningText();
    EXPECT_EQ(got.warnings[0].where.line, 5u);
    EXPECT_THAT(got.warnings[0].message,
                HasSubstr(c.kept ? "the file ends inside this record" : "record skipped"));
  }
}

// Bytes that are not valid UTF-8, NUL bytes and a line of 10 MB are passed on as they stand;
// a UTF-16 file cut in the middle of a character is read with a warning.
TEST_F(TaggedTest, OddBytesLongLinesAndACutUtf16Character) {
  // E9, FF and FE are not valid UTF-8 where they stand, while C3 AF is a proper two-byte
  // character; the title must hold all of them unchanged.
  const std::string bad = "Caf\xE9 \xFF\xFE na\xC3\xAFve";
  // The length is given because a plain C string would end at the NUL: 4 + 1 + 3 bytes make 8.
  const std::string nul = std::string("with\0nul", 8);
  const std::string huge(10 << 20, 'x');
  const testing::Scanned got = Scan("FN x\nPT J\nTI " + bad + "\nCR " + nul + "\nCR " + huge +
                                    "\nUT A\nER\nPT J\nUT B\nER\n");
  ASSERT_TRUE(got.status.ok()) << got.Error();
  ASSERT_EQ(got.records.size(), 2u);
  EXPECT_EQ(got.records[0].title, bad);
  // A second CR line adds to the list and does not replace the first.
  EXPECT_EQ(got.records[0].refs, (std::vector<std::string>{nul, huge}));
  EXPECT_EQ(got.records[1].line, 8u);

  // A last line "TI é" in UTF-16 with its last byte gone.
  std::string cut = testing::Utf16("FN x\nPT J\nUT B\nDA 1\nTI \xC3\xA9");
  cut.pop_back();
  const testing::Scanned cut_got = Scan(cut);
  ASSERT_TRUE(cut_got.status.ok()) << cut_got.Error();
  ASSERT_EQ(cut_got.records.size(), 0u);  // the TI line is cut, so is the record
  // One warning is for the dropped record, the other for the cut character. TI is a field that is
  // read, so the whole UT line does not save the record.
  ASSERT_EQ(cut_got.warnings.size(), 2u) << cut_got.WarningText();
  EXPECT_THAT(cut_got.warnings[0].message, HasSubstr("record skipped"));
  EXPECT_EQ(cut_got.warnings[1].where.line, 5u);
  EXPECT_THAT(cut_got.warnings[1].message, HasSubstr("inside a UTF-16 character"));
}

}  // namespace
}  // namespace kebo::prep
