// Citation windows over whole runs: which citing records stay, what the lists, the width and
// the tables are made from, the report's line, and the focal paper without a time.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "prep/run/prep.h"
#include "prep/run/prep_fixtures.h"
#include "prep/write/output.h"

namespace kebo::prep {
namespace {

using kebo::testing::FileExists;
using kebo::testing::ReadFile;
using kebo::testing::ScratchDir;
using kebo::testing::WriteFile;
using testing::Citing;
using testing::FakeFile;
using testing::FakeInputs;
using testing::FakeRecord;
using testing::Focal;
using testing::kR1;
using testing::kR2;
using testing::kR3;
using testing::ListValues;

FakeRecord Dated(const std::string& key, const std::string& year, std::vector<std::string> refs) {
  FakeRecord r = Citing(key, std::move(refs));
  r.year = year;
  return r;
}

const char* const kOwn = "Nasalski W, 1996, OPT COMMUN, V123, P100, DOI 10.1/f";

// A small dated graph around the focal paper F (1996), which cites R1, R2 and R3. With a window
// of five years (1996 < t <= 2001) by hand:
//   A 1996 F, R1  outside (its own year; in with the same year: NB)
//   B 1997 F      NF
//   C 1998 F, R1  NB
//   D 2001 R2     NR0 (the last year)
//   E 2002 F      outside (spells F its own way: not in fp_core.dbf under the window)
//   G ---- F, R2  without a year
//   H 1999 R3     NR0
//   I 1990 R1     outside (before F; holds the longest reference)
//   J 2000 F      NF
// So NB 1, NF 2, NR0 2: CD_5 = DI = (2 - 1) / 5 = 0.2; with the same year NB 2: DI = 0;
// without a window NB 3 (A, C, G), NF 3 (B, E, J), NR0 3 (D, H, I): DI = 0.
struct Graph {
  ScratchDir dir;
  FakeInputs inputs;
  std::string a = dir / "a.txt";
  std::string out = dir / "out";
  std::string long_ref = "Long L, 1980, " + std::string(200, 'X');

  Graph() {
    WriteFile(a, "fake");
    ::mkdir(out.c_str(), 0777);
    FakeFile f;
    f.records = {Focal(),
                 Dated("WOS:A", "1996", {kOwn, kR1}),
                 Dated("WOS:B", "1997", {kOwn}),
                 Dated("WOS:C", "1998", {kOwn, kR1}),
                 Dated("WOS:D", "2001", {kR2}),
                 Dated("WOS:E", "2002", {"NASALSKI W, 1996, OPT COMMUN, V123, P100"}),
                 Dated("WOS:G", "", {kOwn, kR2}),
                 Dated("WOS:H", "1999", {kR3}),
                 Dated("WOS:I", "1990", {kR1, long_ref}),
                 Dated("WOS:J", "2000", {kOwn})};
    inputs.files = {{a, f}};
  }
  PrepConfig Config(const char* window, bool same_year = false) const {
    PrepConfig c;
    c.focal = "WOS:F";
    c.inputs = {a};
    c.out_dir = out;
    if (window != nullptr) {
      std::string error;
      EXPECT_TRUE(ParseWindowLength(window, &c.window.length, &error)) << error;
      c.window.on = true;
      c.window.same_year = same_year;
    }
    return c;
  }
  int Run(const PrepConfig& c, PrepSummary* s, std::string* report) {
    testing::Captured cap;
    PrepInputs in = inputs.Make();
    const int rc = RunPrep(c, in, cap.reporter, s);
    *report = cap.text;
    return rc;
  }
};

TEST(WindowRunTest, TheFiveYearIndexOfASmallDatedGraph) {
  struct Case {
    const char* window;
    bool same_year;
    uint64_t kept, nb, nf, nr0;
    const char* line;  // the report's window line
  };
  const Case cases[] = {
      {"5", false, 5, 1, 2, 2,
       "window: 1996 < year <= 2001: 5 citing records in it, 3 outside, 1 without a year\n"},
      {"5", true, 6, 2, 2, 2,
       "window: 1996 <= year <= 2001: 6 citing records in it, 2 outside, 1 without a year\n"},
      {"1", false, 1, 0, 1, 0,
       "window: 1996 < year <= 1997: 1 citing records in it, 7 outside, 1 without a year\n"},
      {nullptr, false, 9, 3, 3, 3, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.window ? c.window : "none");
    Graph g;
    PrepSummary s;
    std::string report;
    ASSERT_EQ(g.Run(g.Config(c.window, c.same_year), &s, &report), 0) << report;
    EXPECT_EQ(s.kept, c.kept);
    EXPECT_EQ(s.nb, c.nb);
    EXPECT_EQ(s.nf, c.nf);
    EXPECT_EQ(s.nr0, c.nr0);
    if (c.line != nullptr) {
      EXPECT_NE(report.find(c.line), std::string::npos) << report;
      EXPECT_EQ(s.citing, c.kept);
    } else {
      EXPECT_EQ(report.find("window:"), std::string::npos) << report;
    }
    // papers.csv names the records in the window only; E's spelling and I's long reference
    // count only without one.
    const std::string papers = ReadFile(g.out + "/papers.csv");
    EXPECT_EQ(papers.find("WOS:E") != std::string::npos, c.window == nullptr) << papers;
    const std::vector<std::string> core = ListValues(g.out + "/fp_core.dbf");
    EXPECT_EQ(core.size(), c.window == nullptr ? 2u : 1u);
    EXPECT_EQ(s.width, c.window == nullptr ? g.long_ref.size() : std::string(kOwn).size());
    // kebo itself on the five-year tables: CD_5 = 0.2.
    if (c.window != nullptr && std::string(c.window) == "5" && !c.same_year) {
      const kebo::testing::RunResult k = kebo::testing::RunKebo(g.out, "cd5\r");
      ASSERT_EQ(k.exit_code, 0) << k.err;
      const auto rows = testing::TableRows(g.out + "/kebo.dbf");
      ASSERT_EQ(rows.size(), 1u);
      EXPECT_EQ(rows[0][5], "  0.200000");  // DI
    }
  }
}

// Both ways of reading tagged inputs (two reads, or one with a warm-up) and every batching give
// the same bytes under a window; the window adds no read.
TEST(WindowRunTest, TheWayOfReadingChangesNothing) {
  std::string reference[OutputSet::kCount - 1];
  int reads = 0;
  {
    Graph g;
    PrepSummary s;
    std::string report;
    ASSERT_EQ(g.Run(g.Config("5"), &s, &report), 0) << report;
    for (int i = 0; i < OutputSet::kCount - 1; ++i) {
      reference[i] = ReadFile(g.out + "/" + OutputSet::kNames[i]);
    }
    reads = s.reads;
    Graph plain;
    ASSERT_EQ(plain.Run(plain.Config(nullptr), &s, &report), 0) << report;
    EXPECT_EQ(s.reads, reads);
  }
  for (size_t batch : {1, 3, 100}) {
    for (uint64_t one_read : {uint64_t{0}, ~uint64_t{0}}) {
      Graph g;
      g.inputs.batch_records = batch;
      PrepConfig c = g.Config("5");
      c.one_read_bytes = one_read;
      PrepSummary s;
      std::string report;
      ASSERT_EQ(g.Run(c, &s, &report), 0) << report;
      for (int i = 0; i < OutputSet::kCount - 1; ++i) {
        EXPECT_EQ(ReadFile(g.out + "/" + OutputSet::kNames[i]), reference[i])
            << OutputSet::kNames[i] << " batch " << batch << " one read " << one_read;
      }
    }
  }
}

TEST(WindowRunTest, AFocalPaperWithoutATimeWritesNothing) {
  for (const char* year : {"", "96", "199X"}) {
    Graph g;
    g.inputs.files[g.a].records[0].year = year;
    PrepSummary s;
    std::string report;
    EXPECT_EQ(g.Run(g.Config("5"), &s, &report), 1) << year;
    EXPECT_NE(report.find("the focal paper WOS:F (" + g.a +
                          ":1) has no year (four digits), and "
                          "--window counts from it; nothing was written"),
              std::string::npos)
        << report;
    EXPECT_FALSE(FileExists(g.out + "/cr.dbf"));
    EXPECT_FALSE(FileExists(g.out + "/prep.json"));
  }
  // Days over inputs without dates: a misuse, found once the inputs' kinds are known.
  Graph g;
  PrepSummary s;
  std::string report;
  EXPECT_EQ(g.Run(g.Config("1825d"), &s, &report), 2);
  EXPECT_NE(report.find("counts days, but " + g.a + " is tagged text"), std::string::npos)
      << report;
  EXPECT_FALSE(FileExists(g.out + "/cr.dbf"));
}

// A link list's records dated by its time column, the focal paper by --focal-time; windows in
// days, every bound of them.
TEST(WindowRunTest, LinkListsInDays) {
  ScratchDir dir;
  const std::string links = dir / "links.csv", core = dir / "core.txt", refs = dir / "refs.txt";
  WriteFile(links, "fake");
  WriteFile(core, "FOCAL\n");
  WriteFile(refs, "REF\n");
  FakeFile f;
  f.kind = InputKind::kLinkList;
  const auto dated = [&](const char* key, const char* date, const char* ref) {
    FakeRecord r = Citing(key, {ref});
    r.date = date;
    r.year = std::string(date).substr(0, 4);
    f.records.push_back(r);
  };
  dated("focal-day", "2020-02-28", "FOCAL");
  dated("next-day", "2020-02-29", "FOCAL");  // the leap day
  dated("last-day", "2020-03-29", "REF");    // 30 days after
  dated("day-after", "2020-03-30", "FOCAL");
  dated("invalid", "2021-02-29", "FOCAL");
  dated("no-date", "", "FOCAL");
  FakeInputs inputs;
  inputs.files = {{links, f}};
  PrepConfig c;
  c.links = links;
  c.core_file = core;
  c.refs_file = refs;
  c.out_dir = dir.path();
  c.window.on = true;
  c.window.length = WindowLength{WindowUnit::kDays, 30};
  c.time_column = "date";
  c.focal_time = "2020-02-28";
  testing::Captured cap;
  PrepSummary s;
  PrepInputs in = inputs.Make();
  ASSERT_EQ(RunPrep(c, in, cap.reporter, &s), 0) << cap.text;
  EXPECT_NE(cap.text.find("window: 2020-02-28 < date <= 2020-03-29: 2 citing records in it, 2 "
                          "outside, 2 without a date\n"),
            std::string::npos)
      << cap.text;
  EXPECT_EQ(s.kept, 2u);
  EXPECT_EQ(s.nf, 1u);
  EXPECT_EQ(s.nr0, 1u);
  const std::string json = ReadFile(dir / "prep.json");
  EXPECT_NE(json.find(R"("window": {"value": "30d", "unit": "days", "length": 30, )"
                      R"("same_year": false, "from": "2020-02-28", "to": "2020-03-29"})"),
            std::string::npos)
      << json;
  EXPECT_NE(json.find(R"("focal": {"named": "FOCAL", "key": null, "doi": null, "year": 2020, )"
                      R"("date": "2020-02-28"})"),
            std::string::npos)
      << json;

  // In years the same list counts by the year of each date.
  c.window.length = WindowLength{WindowUnit::kYears, 1};
  c.focal_time = "2020";
  c.force = true;
  testing::Captured years;
  ASSERT_EQ(RunPrep(c, in, years.reporter, &s), 0) << years.text;
  EXPECT_NE(years.text.find("window: 2020 < year <= 2021: 1 citing records in it, 4 outside, 1 "
                            "without a year\n"),
            std::string::npos)
      << years.text;
}

}  // namespace
}  // namespace kebo::prep
