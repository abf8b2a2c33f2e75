// Whole runs of the kebo binary in scripted mode on small fixture directories: every output
// file compared byte for byte, the final screen, the report on standard error, the exit code.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures.h"
#include "testutil.h"

namespace kebo::testing {
namespace {

// The screen after a complete run whose indices show as these texts.
std::string ResultScreen(const std::string& di, const std::string& di_, const std::string& di5,
                         const std::string& echo = "") {
  // The indices go in as they are, so the caller supplies the sign column too: " 0.666667" or
  // "-0.333333", nine characters either way. The echo text lands straight after the prompt and
  // before the closing newline; with the default empty text the newline follows the dots directly.
  return std::string(11, '\n') + "di  = " + di + "\ndi* = " + di_ + "\ndi5 = " + di5 +
         "\n\nPress any key to continue..." + echo + "\n";
}

// Builds inputs whose grouping gives exactly these (A1, A2) rows, one group per pair: group g
// has max(a1, a2, 1) records; record i refers to a reference found in fp_core when i < a1 and in
// fp_cr when i < a2.
void MakeGroups(const ScratchDir& dir, const std::vector<std::pair<int, int>>& groups) {
  std::vector<Link> links;
  std::vector<std::string> core, cr;
  for (size_t g = 0; g < groups.size(); ++g) {
    auto [a1, a2] = groups[g];
    char nr[32];
    std::snprintf(nr, sizeof nr, "G%03zu", g);
    // The 1 in the maximum gives a (0, 0) group one record that is in neither list, so the group
    // exists in the input without a hit. For (3, 5) the loop writes five records: the first three
    // go to both lists, the last two to fp_cr only.
    for (int i = 0; i < std::max({a1, a2, 1}); ++i) {
      char ref[64];
      // A reference also hits a list entry that merely starts with it, as the PrefixCountsOnce
      // case shows. Zero padding keeps one reference from being the start of another: unpadded, R1
      // would also hit R10. This holds while group and record numbers stay below 1000.
      std::snprintf(ref, sizeof ref, "REF G%03zu R%03d", g, i);
      links.push_back({nr, ref});
      // The link keeps its capitals while the lists get small letters, so a hit depends on the run
      // ignoring the case of A to Z.
      std::string lower = ref;
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (i < a1) core.push_back(lower);
      if (i < a2) cr.push_back(lower);
    }
  }
  MakeLinks(dir / "cr.dbf", links);
  MakeList(dir / "fp_core.dbf", core);
  MakeList(dir / "fp_cr.dbf", cr);
}

// The fields are filled by position in the cases below. The four counts and three index texts are
// the expected results for the groups in rows, written out by hand and not computed, so a change
// to rows means working them out again.
struct ClassCase {
  // Becomes the last part of the test's name, so GoogleTest needs it unique within the suite and
  // made of letters, digits and underscores only.
  const char* name;
  std::vector<std::pair<int, int>> rows;
  int nb, nf, nr0, nb5;
  const char* di;
  const char* di_;
  const char* di5;
};

class Classification : public ::testing::TestWithParam<ClassCase> {};

TEST_P(Classification, SummaryRowAndScreen) {
  const ClassCase& c = GetParam();
  ScratchDir dir;
  MakeGroups(dir, c.rows);
  RunResult r = RunKebo(dir.path(), "abc\r");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // The screen shows an index in nine characters, but the summary column is ten wide with six
  // decimals, so the stored text has one more blank in front: " 0.666667" on screen is "
  // 0.666667" in kebo.dbf.
  std::string di = std::string(" ") + c.di, di_ = std::string(" ") + c.di_,
              di5 = std::string(" ") + c.di5;
  EXPECT_EQ(r.out, ResultScreen(c.di, c.di_, c.di5));
  EXPECT_EQ(ReadFile(dir / "kebo.dbf"),
            ExpectedTable(SummaryLayout(),
                          {SummaryRecord(c.nb, c.nf, c.nr0, c.nb5, "abc", di, di_, di5)}));
  std::vector<std::string> rows;
  for (size_t g = 0; g < c.rows.size(); ++g) {
    auto [a1, a2] = c.rows[g];
    // A group without a hit in either list leaves no row in results13, so none is expected here.
    // The group numbers of the other rows keep their gaps.
    if (a1 == 0 && a2 == 0) continue;
    char nr[32], ref[64];
    std::snprintf(nr, sizeof nr, "G%03zu", g);
    // The row carries the last reference of its group, in small letters. For (3, 5) as group 0
    // that is record 4, "ref g000 r004".
    std::snprintf(ref, sizeof ref, "ref g%03zu r%03d", g, std::max(a1, a2) - 1);
    rows.push_back(ResultsRecord(nr, a1, a2, ref));
  }
  EXPECT_EQ(ReadFile(dir / "results13.dbf"), ExpectedTable(ResultsLayout(), rows));
}

// The expected values fit di = (nf - nb) / (nf + nb + nr0), di* = nf / (nf + nb + nr0), and di5 as
// di with nb5 in place of nb; a zero divisor gives 0. MinusThird has nb 2, nf 1, nr0 0, nb5 1: di
// = -1/3, di* = 1/3, di5 = 0/2 = 0. Groups with hits in both lists count in nb, core only in nf,
// fp_cr only in nr0. The pair (3, 5) also counts in nb5, while (3, 4) does not.
INSTANTIATE_TEST_SUITE_P(
    Indices, Classification,
    ::testing::Values(
        ClassCase{"Empty", {}, 0, 0, 0, 0, " 0.000000", " 0.000000", " 0.000000"},
        ClassCase{"NbAndNb5", {{3, 5}, {3, 4}}, 2, 0, 0, 1, "-1.000000", " 0.000000", "-1.000000"},
        ClassCase{"TwoThirds",
                  {{2, 0}, {1, 0}, {0, 3}},
                  0,
                  2,
                  1,
                  0,
                  " 0.666667",
                  " 0.666667",
                  " 0.666667"},
        ClassCase{"MinusThird",
                  {{1, 2}, {1, 6}, {1, 0}},
                  2,
                  1,
                  0,
                  1,
                  "-0.333333",
                  " 0.333333",
                  " 0.000000"},
        ClassCase{
            "Di5DivisorZero", {{1, 1}, {2, 3}}, 2, 0, 0, 0, "-1.000000", " 0.000000", " 0.000000"},
        ClassCase{
            "AllFiveOrMore", {{1, 5}, {2, 7}}, 2, 0, 0, 2, "-1.000000", " 0.000000", "-1.000000"},
        ClassCase{"NoHitGroupWritesNoRow",
                  {{0, 0}, {1, 0}},
                  0,
                  1,
                  0,
                  0,
                  " 1.000000",
                  " 1.000000",
                  " 1.000000"}),
    [](const ::testing::TestParamInfo<ClassCase>& info) { return info.param.name; });

// Runs on links and lists as given and returns the results13 records the run wrote.
struct GroupCase {
  const char* name;
  std::vector<Link> links;
  std::vector<std::string> core;
  std::vector<std::string> cr;
  std::vector<std::string> expected;  // results13 records
  // The two widths come last and have defaults, so a case may stop after the expected rows. A case
  // that needs another list width must spell out nr_width first, as ReferenceLongerThanListWidth
  // does.
  int nr_width = 10;
  int list_width = 40;
};

class Grouping : public ::testing::TestWithParam<GroupCase> {};

TEST_P(Grouping, ResultRows) {
  const GroupCase& c = GetParam();
  ScratchDir dir;
  MakeLinks(dir / "cr.dbf", c.links, c.nr_width);
  MakeList(dir / "fp_core.dbf", c.core, c.list_width);
  MakeList(dir / "fp_cr.dbf", c.cr, c.list_width);
  RunResult r = RunKebo(dir.path(), "\r");
  // A failed run stops the test here, so its error text is reported and not a misleading table
  // difference.
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(ReadFile(dir / "results13.dbf"), ExpectedTable(ResultsLayout(), c.expected));
}

// EveryNrBlank: blank numbers form one ordinary group. ReferenceLongerThanListWidth: only the
// first five characters can be compared, so "abcdefgh" hits "abcde" but not "abcdx".
// NrLongerThanTen: grouping uses the whole number although the row stores ten characters, hence
// two rows that look alike. NrCaseMatters: rows follow byte order, X1 before x1.
// DeletedRecordsCount: the third value marks the link as deleted, and it still adds its hit.
INSTANTIATE_TEST_SUITE_P(
    Rows, Grouping,
    ::testing::Values(
        GroupCase{"EveryNrBlank",
                  {{"", "Alpha"}, {"", "Beta"}, {"", "Gamma"}},
                  {"alpha"},
                  {"gamma", "beta"},
                  {ResultsRecord("", 1, 2, "gamma")}},
        GroupCase{"BlankReferenceHitsNonEmptyLists",
                  {{"1", ""}},
                  {"anything"},
                  {},
                  {ResultsRecord("1", 1, 0, "")}},
        GroupCase{"PrefixCountsOnce",
                  {{"1", "AB"}},
                  {"abc", "abd"},
                  {},
                  {ResultsRecord("1", 1, 0, "ab")}},
        GroupCase{"ReferenceLongerThanListWidth",
                  {{"1", "abcdefgh"}},
                  {"abcde"},
                  {"abcdx"},
                  {ResultsRecord("1", 1, 0, "abcdefgh")},
                  10,
                  5},
        GroupCase{"NrLongerThanTen",
                  {{"ABCDEFGHIJ01", "x"}, {"ABCDEFGHIJ02", "x"}},
                  {"x"},
                  {},
                  {ResultsRecord("ABCDEFGHIJ", 1, 0, "x"), ResultsRecord("ABCDEFGHIJ", 1, 0, "x")},
                  12},
        GroupCase{"NrCaseMatters",
                  {{"x1", "a"}, {"X1", "a"}, {"x1", "a"}},
                  {"a"},
                  {},
                  {ResultsRecord("X1", 1, 0, "a"), ResultsRecord("x1", 2, 0, "a")}},
        GroupCase{"DeletedRecordsCount",
                  {{"1", "a", true}, {"1", "b"}},
                  {"a"},
                  {"b"},
                  {ResultsRecord("1", 1, 1, "b")}},
        GroupCase{"LabelIsLastReferenceEvenWithoutHit",
                  {{"1", "hit"}, {"1", "No Hit Here"}},
                  {"hit"},
                  {},
                  {ResultsRecord("1", 1, 0, "no hit here")}},
        GroupCase{"SameReferenceTwiceCountsTwice",
                  {{"7", "dup"}, {"7", "dup"}},
                  {"dup"},
                  {"dup"},
                  {ResultsRecord("7", 2, 2, "dup")}},
        GroupCase{"GroupsStoredInterleaved",
                  {{"B", "r1"}, {"A", "X"}, {"B", "R2"}, {"A", "y"}, {"B", "No Hit"}},
                  {"x", "r1"},
                  {"y", "r2"},
                  {ResultsRecord("A", 1, 1, "y"), ResultsRecord("B", 1, 1, "no hit")}},
        GroupCase{"NrWiderThanTheIndexKey",
                  // The index holds the first 256 bytes of NR: these two tie there and follow
                  // in record order, and they are still two groups.
                  {{std::string(256, 'K') + "2", "a"}, {std::string(256, 'K') + "1", "b"}},
                  {"a", "b"},
                  {},
                  {ResultsRecord("KKKKKKKKKK", 1, 0, "a"), ResultsRecord("KKKKKKKKKK", 1, 0, "b")},
                  300},
        GroupCase{"OutsideAtoZCaseMustMatch",
                  {{"1", "\x9A"}},  // CP437 capital U-umlaut; lists hold the small one
                  {"\x81"},
                  {},
                  {}}),
    [](const ::testing::TestParamInfo<GroupCase>& info) { return info.param.name; });

TEST(Run, ReplacesTheOutputsOfAnEarlierRun) {
  ScratchDir dir;
  MakeGroups(dir, {{1, 0}});
  // Outputs of an earlier run, with other content, and a di.dbf.
  MakeTable(dir / "kebo.dbf", SummaryLayout(), {{}, {}, {}});
  // A different layout from the real one, so the expected size below can only come from a table
  // built anew, not from rows added to this one.
  MakeTable(dir / "results13.dbf", {{"X", 'C', 5, 0}}, {{}});
  // These fillers are far longer than what replaces them, so a file overwritten without being cut
  // short would fail the size and content checks.
  WriteFile(dir / "temp.dbf", std::string(5000, 'x'));
  WriteFile(dir / "cr_ting.dbf", std::string(100000, 'y'));
  WriteFile(dir / "inr2.ntx", std::string(10000, 'z'));
  WriteFile(dir / "di.dbf", "old");
  std::string cr_before = ReadFile(dir / "cr.dbf");

  RunResult r = RunKebo(dir.path(), "label\r");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_FALSE(FileExists(dir / "di.dbf"));
  EXPECT_EQ(ReadFile(dir / "cr.dbf"), cr_before);
  EXPECT_EQ(ReadFile(dir / "cr_ting.dbf").size(), cr_before.size());
  // 462 is a header of 32 + 8 * 32 + 2 = 290 bytes, one record of 171 (deletion flag plus 170
  // bytes of fields) and the end mark. The three earlier records would have made it 804.
  EXPECT_EQ(ReadFile(dir / "kebo.dbf").size(), 462u);
  EXPECT_EQ(ReadFile(dir / "results13.dbf").size(), 419u + 211u);
  // temp.dbf holds the eight definition rows of the summary layout.
  std::vector<std::string> defs = {" nb        n 10   ", " nf        n 10   ", " nr0       n 10   ",
                                   " nb5       n 10   ", " label     c100   ", " di        n 10  6",
                                   " di_       n 10  6", " di5       n 10  6"};
  // Each definition row is 18 bytes: deletion flag, name in 10, type in 1, length in 3, decimals
  // in 3. The decimals stay blank, not 0, for fields that have none.
  EXPECT_EQ(ReadFile(dir / "temp.dbf"), ExpectedTable({{"FIELD_NAME", 'C', 10, 0},
                                                       {"FIELD_TYPE", 'C', 1, 0},
                                                       {"FIELD_LEN", 'N', 3, 0},
                                                       {"FIELD_DEC", 'N', 3, 0}},
                                                      defs));
}

TEST(Run, ListsAreLowerCasedInPlaceAndCrIsUntouched) {
  ScratchDir dir;
  MakeLinks(dir / "cr.dbf", {{"1", "Some Ref"}});
  // The last byte is a capital A-umlaut in CP437. It must survive the lowering unchanged, because
  // only A to Z are folded.
  MakeList(dir / "fp_core.dbf", {"SOME REF \x8E"});
  MakeList(dir / "fp_cr.dbf", {"other"});
  std::string cr_before = ReadFile(dir / "cr.dbf");
  std::string core_before = ReadFile(dir / "fp_core.dbf");
  RunResult r = RunKebo(dir.path(), "\r");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(ReadFile(dir / "cr.dbf"), cr_before);
  std::string core_after = ReadFile(dir / "fp_core.dbf");
  // Must stop the test on a mismatch: the substr calls below throw if the file is shorter than the
  // 66-byte header, which is 32 + 32 for the single field + 2.
  ASSERT_EQ(core_after.size(), core_before.size());
  // Only the record bytes changed: the header (and its date) stays as it was.
  EXPECT_EQ(core_after.substr(0, 66), core_before.substr(0, 66));
  EXPECT_EQ(core_after.substr(66, 1 + 10), " some ref \x8E");
}

TEST(Run, DeletedListEntriesAreLoweredAndFoundAndAnEmptyListGivesAnEmptyIndex) {
  ScratchDir dir;
  MakeLinks(dir / "cr.dbf", {{"1", "Gone Ref"}});
  MakeTable(dir / "fp_core.dbf", {{"CR", 'C', 12, 0}}, {{{Value::Text("GONE REF")}, true}});
  MakeList(dir / "fp_cr.dbf", {});
  RunResult r = RunKebo(dir.path(), "\r");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The 13 bytes are the deletion flag and the 12-byte field. The star shows that the lowering
  // rewrites the text and leaves the mark in place.
  EXPECT_EQ(ReadFile(dir / "fp_core.dbf").substr(66, 13), "*gone ref    ");
  // An NTX file consists of 1024-byte pages, so this is the header page and one root page without
  // keys.
  EXPECT_EQ(ReadFile(dir / "idoi4.ntx").size(), 2048u);
  EXPECT_EQ(ReadFile(dir / "results13.dbf"),
            ExpectedTable(ResultsLayout(), {ResultsRecord("1", 1, 0, "gone ref")}));
}

TEST(Run, AnInputFieldVnrDoesNotStallThePass) {
  // The bare name VNR reads the input's own field VNR (in area 2), which never equals NR here:
  // every record then forms its own group, and the run still ends. The row's NR comes from the
  // variable VNR, read while results13 is current.
  ScratchDir dir;
  // Both records have NR 1, so ordinary grouping would give a single row with A1 = 2 and label b.
  // The two rows expected below show the field taking precedence over the variable.
  MakeTable(dir / "cr.dbf", {{"NR", 'C', 4, 0}, {"CR", 'C', 10, 0}, {"VNR", 'C', 4, 0}},
            {{{Value::Text("1"), Value::Text("a"), Value::Text("zz")}},
             {{Value::Text("1"), Value::Text("b"), Value::Text("zz")}}});
  MakeList(dir / "fp_core.dbf", {"a", "b"});
  MakeList(dir / "fp_cr.dbf", {});
  RunResult r = RunKebo(dir.path(), "\r");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(ReadFile(dir / "results13.dbf"),
            ExpectedTable(ResultsLayout(),
                          {ResultsRecord("1", 1, 0, "a"), ResultsRecord("1", 1, 0, "b")}));
}

TEST(Run, EmptyDirectoryQuitsWithTheCopyReport) {
  ScratchDir dir;
  RunResult r = RunKebo(dir.path(), "\r");
  EXPECT_EQ(r.exit_code, 1);
  // Compared byte for byte: each line starts with its own line break, the call lines end in two
  // blanks, and nothing follows the last one. DOS error 2 means file not found.
  EXPECT_EQ(r.err,
            "\r\nError BASE/2012  Open error: cr.dbf (DOS Error 2)"
            "\r\nCalled from __COPYFILE(0)  "
            "\r\nCalled from KEBO(11)  ");
}

TEST(Run, MissingFocalListQuitsAtItsOpen) {
  ScratchDir dir;
  // With cr.dbf present the copy step succeeds, so the run gets as far as opening the lists, and
  // fp_core.dbf is the only input it cannot find.
  MakeLinks(dir / "cr.dbf", {{"1", "a"}});
  MakeList(dir / "fp_cr.dbf", {"a"});
  RunResult r = RunKebo(dir.path(), "\r");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err,
            "\r\nError DBFNTX/1001  Open error: fp_core.dbf (DOS Error 2)"
            "\r\nCalled from DBUSEAREA(0)  "
            "\r\nCalled from KEBO(17)  ");
}

TEST(Run, ArgumentsOtherThanHelpAndVersionAreRefused) {
  ScratchDir dir;
  // The inputs are complete, so the argument alone can cause the refusal. That cr_ting.dbf does
  // not exist afterwards shows the run ended before its copy step.
  MakeGroups(dir, {{1, 0}});
  std::string core_before = ReadFile(dir / "fp_core.dbf");
  RunResult r = RunKebo(dir.path(), "\r", {"now"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_NE(r.err.find("usage"), std::string::npos);
  EXPECT_FALSE(FileExists(dir / "cr_ting.dbf"));
  // No keys are supplied here: both options have to finish with success without the label being
  // typed.
  EXPECT_EQ(RunKebo(dir.path(), "", {"--version"}).exit_code, 0);
  EXPECT_EQ(RunKebo(dir.path(), "", {"--help"}).exit_code, 0);
}

}  // namespace
}  // namespace kebo::testing
