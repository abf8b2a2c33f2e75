// kebo-prep on OpenAlex works, through to kebo's counts: the focal paper by its ID or DOI, in
// the inputs or in a file of its own; the stored IDs, of which none begins another; the one read
// and what makes a second; papers.csv.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "prep/read/gzip_test_util.h"
#include "prep/run/prep.h"
#include "prep/run/prep_fixtures.h"
#include "testutil.h"

namespace kebo::prep {
namespace {

using kebo::testing::GzipMember;
using kebo::testing::ReadFile;
using kebo::testing::RunKebo;
using kebo::testing::ScratchDir;
using kebo::testing::WriteFile;
using testing::Captured;
using testing::CrRows;
using testing::ListValues;
using testing::TableRows;
using testing::WorkLine;

struct Outcome {
  int code = -1;
  std::string report;
  PrepSummary summary;
};

Outcome Prep(const std::string& out, const std::string& focal, const std::string& focal_file,
             const std::vector<std::string>& inputs, bool all_records = false) {
  PrepConfig config;
  config.focal = focal;
  config.focal_file = focal_file;
  config.inputs = inputs;
  config.out_dir = out;
  config.all_records = all_records;
  config.threads = 3;
  PrepInputs in{DetectKind, ExpandInputs, ScanInputs};
  Captured captured;
  Outcome o;
  o.code = RunPrep(config, in, captured.reporter, &o.summary);
  o.report = captured.text;
  return o;
}

// kebo's counts NB NF NR0 NB5 from the tables in `dir`.
std::string KeboCounts(const std::string& dir) {
  const kebo::testing::RunResult r = RunKebo(dir, "openalex\r");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  const auto rows = TableRows(dir + "/kebo.dbf");
  if (rows.size() != 1) return "no summary row";
  std::string s;
  for (int i = 0; i < 4; ++i) {
    std::string v = rows[0][static_cast<size_t>(i)];
    v.erase(0, v.find_first_not_of(' '));
    s += (i ? " " : "") + v;
  }
  return s;
}

// The focal paper W123 cites W5 and W66. What the works cite, and so what kebo counts:
//   W200 cites W123 and W5   NB
//   W201 cites W123          NF
//   W202 cites W66           NR0
//   W203 cites W6            nothing: W6 must not find W66
//   W204 cites W12           nothing: W12 must not find W123
//   W205 cites W1234         nothing
// With --all-records the last three stand in cr.dbf too, where kebo looks them up (it finds a
// list entry that begins with the reference): the counts must not change.
TEST(OpenAlexPrepTest, NoStoredIdBeginsAnotherAndKeboCountsWhatCitesWhat) {
  ScratchDir dir;
  WriteFile(dir / "focal.jsonl", WorkLine(123, {5, 66}));
  const std::string works = WorkLine(200, {123, 5}) + WorkLine(201, {123}) + WorkLine(202, {66}) +
                            WorkLine(203, {6}) + WorkLine(204, {12}) + WorkLine(205, {1234}) +
                            WorkLine(123, {5, 66});  // its own record among the works
  WriteFile(dir / "works.gz", GzipMember(works));
  for (bool all : {false, true}) {
    SCOPED_TRACE(all ? "all records" : "");
    ScratchDir out;
    const Outcome o = Prep(out.path(), "W123", dir / "focal.jsonl", {dir / "works.gz"}, all);
    ASSERT_EQ(o.code, 0) << o.report;
    EXPECT_EQ(ListValues(out / "fp_core.dbf"), std::vector<std::string>{"W00000000123"});
    EXPECT_EQ(ListValues(out / "fp_cr.dbf"),
              (std::vector<std::string>{"W00000000005", "W00000000066"}));
    std::vector<std::string> rows = {"0000000001|W00000000123", "0000000001|W00000000005",
                                     "0000000002|W00000000123", "0000000003|W00000000066"};
    if (all) {
      rows.insert(rows.end(), {"0000000004|W00000000006", "0000000005|W00000000012",
                               "0000000006|W00000001234"});
    }
    EXPECT_EQ(CrRows(out / "cr.dbf"), rows);
    EXPECT_EQ(KeboCounts(out.path()), "1 1 1 0");
    EXPECT_EQ(o.summary.width, 12u);
    EXPECT_EQ(o.summary.reads, 1);
    EXPECT_EQ(o.summary.records, 7u);
    EXPECT_EQ(o.summary.own, 1u);
    EXPECT_EQ(o.summary.kept, all ? 6u : 3u);
    EXPECT_EQ(o.summary.left_out, all ? 0u : 3u);
    EXPECT_EQ(o.report.find("of them 3 works cite nothing") != std::string::npos, !all) << o.report;
  }
}

// The focal paper named by its ID in each form, by its DOI, found in the inputs or in a file
// of its own: the same tables every time.
TEST(OpenAlexPrepTest, TheFocalPaperByItsIdOrDoiInTheInputsOrInAFileOfItsOwn) {
  ScratchDir dir;
  const std::string focal = WorkLine(123, {5}, R"(, "doi": "https://doi.org/10.9/Focal")");
  WriteFile(dir / "focal.jsonl", focal);
  WriteFile(dir / "works.jsonl", WorkLine(200, {123, 5}) + focal + WorkLine(201, {5}));
  struct Case {
    const char* focal;
    bool file;
    int reads;
  } cases[] = {
      {"W123", true, 1},       {"https://openalex.org/W123", true, 1},   {"w0123", false, 2},
      {"10.9/focal", true, 1}, {"https://doi.org/10.9/FOCAL", false, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.focal);
    ScratchDir out;
    const Outcome o =
        Prep(out.path(), c.focal, c.file ? dir / "focal.jsonl" : "", {dir / "works.jsonl"});
    ASSERT_EQ(o.code, 0) << o.report;
    EXPECT_EQ(o.summary.reads, c.reads);
    EXPECT_EQ(ListValues(out / "fp_core.dbf"), std::vector<std::string>{"W00000000123"});
    EXPECT_EQ(CrRows(out / "cr.dbf"),
              (std::vector<std::string>{"0000000001|W00000000123", "0000000001|W00000000005",
                                        "0000000002|W00000000005"}));
    EXPECT_NE(o.report.find("focal paper: https://openalex.org/W123"), std::string::npos)
        << o.report;
  }
  // Two distinct works with the focal paper's DOI, and a work the inputs lack.
  WriteFile(dir / "twice.jsonl",
            WorkLine(200, {123}) + WorkLine(999, {}, R"(, "doi": "https://doi.org/10.9/focal")"));
  ScratchDir out;
  Outcome o = Prep(out.path(), "10.9/focal", dir / "focal.jsonl", {dir / "twice.jsonl"});
  EXPECT_EQ(o.code, 1);
  EXPECT_NE(o.report.find("matches 2 different records"), std::string::npos) << o.report;
  o = Prep(out.path(), "W77", "", {dir / "works.jsonl"});
  EXPECT_EQ(o.code, 1);
  EXPECT_NE(o.report.find("the focal paper W77 was not found"), std::string::npos) << o.report;
  EXPECT_NE(o.report.find("(3 records read)"), std::string::npos) << o.report;
  EXPECT_FALSE(kebo::testing::FileExists(out / "cr.dbf"));
}

// A work that matters is left out when its ID stood earlier as a work that did not: the one
// read finds that at its end and reads once more, knowing the ID as met. Its copies that
// matter are left out; an earlier copy that matters stands.
TEST(OpenAlexPrepTest, AWorkThatMattersAfterAnEarlierCopyThatDidNotIsLeftOut) {
  ScratchDir dir;
  WriteFile(dir / "focal.jsonl", WorkLine(123, {5}));
  WriteFile(dir / "a.jsonl", WorkLine(300, {1}) + WorkLine(301, {123}) + WorkLine(200, {123}));
  WriteFile(dir / "b.jsonl.gz", GzipMember(WorkLine(300, {123, 5}) + WorkLine(301, {7}) +
                                           WorkLine(302, {5}) + WorkLine(300, {5})));
  const Outcome o =
      Prep(dir.path(), "W123", dir / "focal.jsonl", {dir / "a.jsonl", dir / "b.jsonl.gz"});
  ASSERT_EQ(o.code, 0) << o.report;
  EXPECT_EQ(o.summary.reads, 2);
  EXPECT_EQ(o.summary.kept, 3u);  // W301 and W200 from a, W302 from b
  EXPECT_EQ(CrRows(dir / "cr.dbf"),
            (std::vector<std::string>{"0000000001|W00000000123", "0000000002|W00000000123",
                                      "0000000003|W00000000005"}));
  const std::string csv = ReadFile(dir / "papers.csv");
  EXPECT_NE(csv.find("0000000003,https://openalex.org/W302,"), std::string::npos) << csv;
  EXPECT_EQ(csv.find("W300"), std::string::npos) << csv;
  EXPECT_NE(o.report.find("2 duplicates left out"), std::string::npos) << o.report;
  EXPECT_EQ(KeboCounts(dir.path()), "0 2 1 0");
}

TEST(OpenAlexPrepTest, PapersCsvJoinsTheRowsBackToTheWorks) {
  ScratchDir dir;
  WriteFile(dir / "focal.jsonl", WorkLine(123, {5}));
  WriteFile(
      dir / "works.jsonl",
      WorkLine(200, {123},
               R"(, "doi": "https://doi.org/10.1/X", "publication_year": 2001, "title": )"
               R"("T\u00e9, \"quoted\"", "authorships": [{"author": {"display_name": "Li, Q"}}])") +
          WorkLine(201, {5}, R"(, "display_name": "Only a name")"));
  const Outcome o = Prep(dir.path(), "W123", dir / "focal.jsonl", {dir / "works.jsonl"});
  ASSERT_EQ(o.code, 0) << o.report;
  EXPECT_EQ(ReadFile(dir / "papers.csv"),
            "NR,key,DOI,year,first_author,title\r\n"
            "0000000001,https://openalex.org/W200,https://doi.org/10.1/X,2001,\"Li, Q\","
            "\"T\xc3\xa9, \"\"quoted\"\"\"\r\n"
            "0000000002,https://openalex.org/W201,,,,Only a name\r\n");
}

// With --all-records every work is a record (no filter): the same kept ones among them.
TEST(OpenAlexPrepTest, AllRecordsKeepsEveryCitingWork) {
  ScratchDir dir;
  WriteFile(dir / "focal.jsonl", WorkLine(123, {5}));
  WriteFile(dir / "works.jsonl", WorkLine(200, {123}) + WorkLine(201, {7, 8}) + WorkLine(202, {}));
  const Outcome o =
      Prep(dir.path(), "W123", dir / "focal.jsonl", {dir / "works.jsonl"}, /*all_records=*/true);
  ASSERT_EQ(o.code, 0) << o.report;
  EXPECT_EQ(o.summary.reads, 1);
  EXPECT_EQ(o.summary.kept, 2u);
  EXPECT_EQ(o.summary.no_refs, 1u);
  EXPECT_EQ(CrRows(dir / "cr.dbf"),
            (std::vector<std::string>{"0000000001|W00000000123", "0000000002|W00000000007",
                                      "0000000002|W00000000008"}));
}

}  // namespace
}  // namespace kebo::prep
