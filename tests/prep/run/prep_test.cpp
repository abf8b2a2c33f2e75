// Whole runs of the rules on records made by hand: which records are kept, how they are
// numbered, what the lists hold, and that the way the inputs are read does not change a byte.
#include "prep/run/prep.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "prep/run/prep_fixtures.h"
#include "prep/write/output.h"

namespace kebo::prep {
namespace {

using kebo::testing::FileExists;
using kebo::testing::ReadFile;
using kebo::testing::ScratchDir;
using kebo::testing::WriteFile;
using testing::Citing;
using testing::CrRows;
using testing::FakeFile;
using testing::FakeInputs;
using testing::FakeRecord;
using testing::Focal;
using testing::kR1;
using testing::kR2;
using testing::kR3;
using testing::ListValues;

const char* const kOwn = "Nasalski W, 1996, OPT COMMUN, V123, P100, DOI 10.1/f";

// A small study: the focal paper's record among the citing records, which name it and its
// references in the ways the rules know, and records the rules must leave out.
struct Study {
  ScratchDir dir;
  FakeInputs inputs;
  std::string a = dir / "a.txt", b = dir / "b.txt", focal_file = dir / "focal.txt";
  std::string out = dir / "out";

  explicit Study(bool focal_in_inputs = true) {
    WriteFile(a, "fake");
    WriteFile(b, "fake");
    WriteFile(focal_file, "fake");
    ::mkdir(out.c_str(), 0777);
    FakeFile fa, fb, ff;
    // Before the focal paper's record: found only through a spelling met later (in b.txt).
    fa.records.push_back(Citing("WOS:7", {"Okonkwo A, 2017, RES POLICY"}));
    fa.records.push_back(
        Citing("WOS:1", {"NASALSKI W, 1996, OPT COMMUN, V123, P100", "Other X, 2001, Y, V1, P1"}));
    fa.records.push_back(
        Citing("WOS:2", {"HAN FX, 1999, J AM CHEM SOC, V121, P3563, DOI 10.1021/ja984077f", kR2}));
    if (focal_in_inputs) fa.records.push_back(Focal());
    fa.records.push_back(Citing("WOS:3", {"Unrelated A, 2005, Z, V9, P9"}));
    fa.records.push_back(Citing("WOS:4", {}));
    fa.records.push_back(Citing("WOS:5", {"Smith J, 2000, NATURE"}));
    fa.records.push_back(
        Citing("WOS:6", {"Nasalski W., 1996, OPT COMMUN, V999, P1, DOI 10.1/F",
                         "Smith J, 2001, SCIENCE, V9, P9, DOI [10.1038/ABC, 10.1/zzz]"}));
    fb.records.push_back(
        Citing("WOS:8", {"Okonkwo A, 2017, RES POLICY, V46, P1187, DOI 10.1/f", kR2}));
    // The same record again: nothing of it counts, not even a new spelling.
    fb.records.push_back(
        Citing("WOS:1", {"Anything, 1999", "NASALSKI W., 1996, OPT COMMUN, V123, P100"}));
    fb.records.push_back(Citing("", {kR1}));  // no key
    fb.records.push_back(Citing("WOS:9", {kR1, " " + std::string(kR1) + "\t"}));
    ff.records.push_back(Citing("WOS:X", {"Elsewhere, 2000"}));
    ff.records.push_back(Focal());
    inputs.files = {{a, fa}, {b, fb}, {focal_file, ff}};
  }

  PrepConfig Config() const {
    PrepConfig c;
    c.focal = "10.1/F";
    c.inputs = {a, b};
    c.out_dir = out;
    return c;
  }

  int Run(const PrepConfig& c, PrepSummary* s, std::string* report = nullptr) {
    testing::Captured cap;
    PrepInputs in = inputs.Make();
    const int rc = RunPrep(c, in, cap.reporter, s);
    if (report != nullptr) *report = cap.text;
    return rc;
  }
  std::string Out(const char* name) const { return out + "/" + name; }
};

const std::vector<std::string> kCore = {kOwn, "NASALSKI W, 1996, OPT COMMUN, V123, P100",
                                        "Nasalski W., 1996, OPT COMMUN, V999, P1, DOI 10.1/F",
                                        "Okonkwo A, 2017, RES POLICY, V46, P1187, DOI 10.1/f"};
const std::vector<std::string> kCr = {
    kR1, kR2, kR3, "HAN FX, 1999, J AM CHEM SOC, V121, P3563, DOI 10.1021/ja984077f",
    "Smith J, 2001, SCIENCE, V9, P9, DOI [10.1038/ABC, 10.1/zzz]"};
const std::vector<std::string> kRows = {
    "0000000001|Okonkwo A, 2017, RES POLICY",
    "0000000002|NASALSKI W, 1996, OPT COMMUN, V123, P100",
    "0000000002|Other X, 2001, Y, V1, P1",
    "0000000003|HAN FX, 1999, J AM CHEM SOC, V121, P3563, DOI 10.1021/ja984077f",
    "0000000003|Kuhn T, 1962, STRUCTURE SCI REVOLU",
    "0000000004|Smith J, 2000, NATURE",
    "0000000005|Nasalski W., 1996, OPT COMMUN, V999, P1, DOI 10.1/F",
    "0000000005|Smith J, 2001, SCIENCE, V9, P9, DOI [10.1038/ABC, 10.1/zzz]",
    "0000000006|Okonkwo A, 2017, RES POLICY, V46, P1187, DOI 10.1/f",
    "0000000006|Kuhn T, 1962, STRUCTURE SCI REVOLU",
    "0000000007|Han F. X., 1999, J AM CHEM SOC, V121, P3563",
    "0000000007|Han F. X., 1999, J AM CHEM SOC, V121, P3563",
};

TEST(PrepTest, KeepsNumbersAndListsAsTheRulesSay) {
  Study st;
  PrepSummary s;
  std::string report;
  ASSERT_EQ(st.Run(st.Config(), &s, &report), 0) << report;
  EXPECT_EQ(ListValues(st.Out("fp_core.dbf")), kCore);
  EXPECT_EQ(ListValues(st.Out("fp_cr.dbf")), kCr);
  EXPECT_EQ(CrRows(st.Out("cr.dbf")), kRows);
  EXPECT_EQ(s.records, 12u);
  EXPECT_EQ(s.duplicates, 1u);
  EXPECT_EQ(s.warnings, 1u);
  EXPECT_EQ(s.own, 1u);
  EXPECT_EQ(s.no_refs, 1u);
  EXPECT_EQ(s.citing, 8u);
  EXPECT_EQ(s.kept, 7u);
  EXPECT_EQ(s.left_out, 1u);
  EXPECT_EQ(s.rows, kRows.size());
  EXPECT_EQ(s.reads, 3);  // the focal paper's record stood fourth: its predecessors read again
  EXPECT_EQ(s.width,
            std::string("HAN FX, 1999, J AM CHEM SOC, V121, P3563, DOI 10.1021/ja984077f").size());
  EXPECT_EQ(s.nb, 2u);
  EXPECT_EQ(s.nf, 2u);
  EXPECT_EQ(s.nr0, 3u);
  EXPECT_EQ(s.nb5, 0u);
  EXPECT_EQ(ReadFile(st.Out("papers.csv")),
            "NR,key,DOI,year,first_author,title\r\n"
            "0000000001,WOS:7,10.9/WOS:7,2020,\"Author, WOS:7\",Title of WOS:7\r\n"
            "0000000002,WOS:1,10.9/WOS:1,2020,\"Author, WOS:1\",Title of WOS:1\r\n"
            "0000000003,WOS:2,10.9/WOS:2,2020,\"Author, WOS:2\",Title of WOS:2\r\n"
            "0000000004,WOS:5,10.9/WOS:5,2020,\"Author, WOS:5\",Title of WOS:5\r\n"
            "0000000005,WOS:6,10.9/WOS:6,2020,\"Author, WOS:6\",Title of WOS:6\r\n"
            "0000000006,WOS:8,10.9/WOS:8,2020,\"Author, WOS:8\",Title of WOS:8\r\n"
            "0000000007,WOS:9,10.9/WOS:9,2020,\"Author, WOS:9\",Title of WOS:9\r\n");
  // The headers name code page 437 and all three tables share the width.
  for (const char* t : {"cr.dbf", "fp_core.dbf", "fp_cr.dbf"}) {
    const std::string bytes = ReadFile(st.Out(t));
    EXPECT_EQ(bytes[29], '\x01') << t;
  }
  EXPECT_NE(report.find("kebo will count NB 2, NF 2, NR0 3, NB5 0"), std::string::npos) << report;
  // Nothing but the tables, papers.csv and prep.json is left in the directory.
  EXPECT_EQ(std::system(("test $(ls -A " + st.out + " | wc -l) -eq 5").c_str()), 0);
}

// However the records come in batches, however far the work runs ahead of the delivery, and
// whether the focal paper's record is found in the inputs or in a file of its own, the files
// are the same byte for byte.
TEST(PrepTest, TheWayOfReadingChangesNothing) {
  std::string reference[4];
  {
    Study st;
    PrepSummary s;
    ASSERT_EQ(st.Run(st.Config(), &s), 0);
    for (int i = 0; i < 4; ++i) reference[i] = ReadFile(st.out + "/" + OutputSet::kNames[i]);
  }
  struct Way {
    size_t batch, ahead;
    bool focal_file, focal_in_inputs;
    int reads;
  };
  const Way ways[] = {{1, 0, false, true, 3},  {3, 1, false, true, 3}, {100, 0, false, true, 3},
                      {1, 50, false, true, 3}, {2, 2, true, true, 2},  {2, 2, true, false, 2},
                      {5, 9, true, false, 2}};
  for (const Way& w : ways) {
    Study st(w.focal_in_inputs);
    st.inputs.batch_records = w.batch;
    st.inputs.ahead = w.ahead;
    PrepConfig c = st.Config();
    if (w.focal_file) c.focal_file = st.focal_file;
    PrepSummary s;
    std::string report;
    ASSERT_EQ(st.Run(c, &s, &report), 0) << report;
    EXPECT_EQ(s.reads, w.reads) << w.batch << " " << w.ahead;
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(ReadFile(st.out + "/" + OutputSet::kNames[i]), reference[i])
          << OutputSet::kNames[i] << " batch " << w.batch << " ahead " << w.ahead << " focal file "
          << w.focal_file;
    }
  }
}

// The look for the focal paper's record starts at the first file whose bytes hold its key; when
// an earlier file turns out to hold it too (a key written otherwise that converts to it), the
// tables are still those of its first record.
TEST(PrepTest, AFocalRecordBeforeTheFileFoundFirst) {
  Study st;
  FakeRecord copy = Focal();
  copy.refs = {"Other A, 2011, Z, V1, P1"};  // a later copy, whose references must not count
  st.inputs.files[st.b].records.push_back(copy);
  WriteFile(st.b, "this file's bytes hold WOS:F, a.txt's do not");
  PrepConfig c = st.Config();
  c.focal = "WOS:F";
  PrepSummary s;
  std::string report;
  ASSERT_EQ(st.Run(c, &s, &report), 0) << report;
  EXPECT_EQ(ListValues(st.Out("fp_core.dbf")), kCore);
  EXPECT_EQ(ListValues(st.Out("fp_cr.dbf")), kCr);
  EXPECT_EQ(CrRows(st.Out("cr.dbf")), kRows);
  EXPECT_EQ(s.reads, 4);  // the look, a gathering read from the later copy, one from the first
  EXPECT_NE(report.find("focal paper: WOS:F (" + st.a + ":"), std::string::npos) << report;
}

// The focal paper named by its DOI is found on a later copy of its record when the first copy
// lacks the DOI; both copies are its own record, not citing ones.
TEST(PrepTest, TheFocalPapersDoiOnALaterCopy) {
  Study st(false);
  FakeRecord bare = Focal();
  bare.doi.clear();
  st.inputs.files[st.a].records.insert(st.inputs.files[st.a].records.begin() + 3, bare);
  st.inputs.files[st.b].records.push_back(Focal());
  PrepSummary s;
  std::string report;
  ASSERT_EQ(st.Run(st.Config(), &s, &report), 0) << report;
  EXPECT_EQ(ListValues(st.Out("fp_core.dbf")), kCore);
  EXPECT_EQ(CrRows(st.Out("cr.dbf")), kRows);
  EXPECT_EQ(s.own, 1u);
  EXPECT_EQ(s.duplicates, 2u);
  EXPECT_NE(report.find("focal paper: WOS:F (" + st.b + ":"), std::string::npos) << report;
}

// The report says plainly when the counts point at an export that lacks something.
TEST(PrepTest, WarningsAboutWhatTheInputsLack) {
  const std::string long_ref = "Long, 2000, " + std::string(300, 'Y');
  struct Case {
    const char* name;
    std::vector<std::string> focal_refs;
    std::vector<std::vector<std::string>> citing;
    const char* warning;  // nullptr: none of the four
  };
  const Case cases[] = {
      {"only papers citing the focal paper", {kR1}, {{kOwn}, {kOwn, "x"}}, "NR0 is 0:"},
      {"only papers citing its references", {kR1}, {{kR1}, {kR1, "x"}}, "NB and NF are 0:"},
      {"a focal paper without references", {}, {{kOwn}}, "lists no references"},
      {"references cut at 254",
       {kR1},
       {{kOwn, long_ref + "1", long_ref + "2", long_ref + "3"}, {kR1}},
       "longer than 254"},
      {"both kinds", {kR1}, {{kOwn}, {kR1}}, nullptr},
  };
  for (const Case& c : cases) {
    Study st;
    FakeFile f;
    FakeRecord focal = Focal();
    focal.refs = c.focal_refs;
    f.records.push_back(focal);
    for (size_t i = 0; i < c.citing.size(); ++i)
      f.records.push_back(Citing("C" + std::to_string(i), c.citing[i]));
    st.inputs.files[st.a] = f;
    PrepConfig config = st.Config();
    config.inputs = {st.a};
    PrepSummary s;
    std::string report;
    ASSERT_EQ(st.Run(config, &s, &report), 0) << c.name << ": " << report;
    for (const char* w :
         {"NR0 is 0:", "NB and NF are 0:", "lists no references", "longer than 254"}) {
      const bool expected = c.warning != nullptr && std::string(c.warning) == w;
      EXPECT_EQ(report.find(w) != std::string::npos, expected)
          << c.name << " / " << w << ": " << report;
    }
  }
}

TEST(PrepTest, ExactAndAllRecords) {
  {
    Study st;
    PrepConfig c = st.Config();
    c.exact = true;
    PrepSummary s;
    ASSERT_EQ(st.Run(c, &s), 0);
    EXPECT_EQ(ListValues(st.Out("fp_core.dbf")), std::vector<std::string>{kOwn});
    EXPECT_EQ(ListValues(st.Out("fp_cr.dbf")), (std::vector<std::string>{kR1, kR2, kR3}));
    // Only references that begin one of the works' own values are found now.
    EXPECT_EQ(s.kept, 5u);
    EXPECT_EQ(s.nf, 1u);
    EXPECT_EQ(s.nr0, 4u);
    EXPECT_EQ(s.nb, 0u);
  }
  {
    Study st;
    PrepConfig c = st.Config();
    c.all_records = true;
    PrepSummary s;
    ASSERT_EQ(st.Run(c, &s), 0);
    EXPECT_EQ(s.kept, 8u);
    EXPECT_EQ(s.left_out, 0u);
    const std::vector<std::string> rows = CrRows(st.Out("cr.dbf"));
    EXPECT_NE(std::find(rows.begin(), rows.end(), "0000000004|Unrelated A, 2005, Z, V9, P9"),
              rows.end());
    EXPECT_EQ(s.nb + s.nf + s.nr0, 7u);  // the extra record enters no count
  }
}

TEST(PrepTest, OneWidthCutsLongValuesAndTheLookupFollowsIt) {
  Study st;
  // Two spellings of the focal paper that differ only past what a field can hold: one value.
  const std::string stem = "NASALSKI W, 1996, OPT COMMUN, V123, P100, " + std::string(300, 'X');
  FakeFile& fa = st.inputs.files[st.a];
  fa.records.push_back(Citing("WOS:L", {stem + "1"}));
  fa.records.push_back(Citing("WOS:M", {stem + "2"}));
  fa.records.push_back(Citing("WOS:N", {"NASALSKI W, 1996, OPT COMMUN,"}));  // begins an entry
  PrepSummary s;
  std::string report;
  ASSERT_EQ(st.Run(st.Config(), &s, &report), 0) << report;
  EXPECT_EQ(s.width, 254u);
  std::vector<std::string> core = kCore;
  core.insert(core.begin() + 3, stem.substr(0, 254));  // met before b.txt's spelling
  EXPECT_EQ(ListValues(st.Out("fp_core.dbf")), core);
  const std::vector<std::string> rows = CrRows(st.Out("cr.dbf"));
  EXPECT_NE(std::find(rows.begin(), rows.end(), "0000000006|" + stem.substr(0, 254)), rows.end());
  EXPECT_NE(std::find(rows.begin(), rows.end(), "0000000007|" + stem.substr(0, 254)), rows.end());
  EXPECT_NE(std::find(rows.begin(), rows.end(), "0000000008|NASALSKI W, 1996, OPT COMMUN,"),
            rows.end());
  EXPECT_EQ(s.kept, 10u);
  EXPECT_EQ(s.nf, 5u);
}

TEST(PrepTest, LinkLists) {
  ScratchDir dir;
  FakeInputs inputs;
  const std::string links = dir / "links.csv", core = dir / "core.txt", refs = dir / "refs.txt";
  WriteFile(links, "fake");
  WriteFile(core,
            "\xEF\xBB\xBFNasalski W, 1996, OPT COMMUN, V123, P100\r\n\r\nNASALSKI W, 1996\r\n");
  WriteFile(refs, std::string("\xFF\xFE", 2) + std::string("K\0u\0h\0n\0 \0T\0\n\0", 14));
  FakeFile f;
  f.kind = InputKind::kLinkList;
  f.records.push_back(
      Citing("P1", {"Nasalski W., 1996, OPT COMMUN, V123, P100, DOI 10.1/q", "Other"}));
  f.records.push_back(Citing("P2", {"kuhn t"}));
  f.records.push_back(Citing("P3", {"Nobody"}));
  inputs.files = {{links, f}};
  PrepConfig c;
  c.links = links;
  c.core_file = core;
  c.refs_file = refs;
  c.out_dir = dir.path();
  testing::Captured cap;
  PrepSummary s;
  PrepInputs in = inputs.Make();
  ASSERT_EQ(RunPrep(c, in, cap.reporter, &s), 0) << cap.text;
  EXPECT_EQ(
      ListValues(dir / "fp_core.dbf"),
      (std::vector<std::string>{"Nasalski W, 1996, OPT COMMUN, V123, P100", "NASALSKI W, 1996",
                                "Nasalski W., 1996, OPT COMMUN, V123, P100, DOI 10.1/q"}));
  EXPECT_EQ(ListValues(dir / "fp_cr.dbf"), std::vector<std::string>{"Kuhn T"});
  EXPECT_EQ(s.kept, 2u);
  EXPECT_EQ(s.nf, 1u);
  EXPECT_EQ(s.nr0, 1u);
  EXPECT_EQ(s.reads, 2);
}

TEST(PrepTest, FailuresWriteNothing) {
  struct Case {
    const char* name;
    std::function<void(Study&, PrepConfig&)> change;
    const char* message;
  };
  const Case cases[] = {
      {"focal paper absent", [](Study&, PrepConfig& c) { c.focal = "10.1/none"; }, "was not found"},
      {"two records with its DOI",
       [](Study& st, PrepConfig&) {
         FakeRecord twin = Focal();
         twin.key = "WOS:TWIN";
         st.inputs.files[st.b].records.push_back(twin);
       },
       "matches 2 different records"},
      {"in the focal file and another in the inputs",
       [](Study& st, PrepConfig& c) {
         c.focal_file = st.focal_file;
         FakeRecord twin = Focal();
         twin.key = "WOS:TWIN";
         st.inputs.files[st.b].records.push_back(twin);
       },
       "matches 2 different records"},
      {"output directory missing", [](Study& st, PrepConfig& c) { c.out_dir = st.dir / "nowhere"; },
       "does not exist"},
      {"tables already there",
       [](Study& st, PrepConfig&) { WriteFile(st.Out("fp_cr.dbf"), "old"); },
       "already holds fp_cr.dbf"},
      {"a file of no known kind",
       [](Study& st, PrepConfig& c) { c.inputs.push_back(st.dir / "x"); }, "known kind"},
  };
  for (const Case& cs : cases) {
    Study st;
    PrepConfig c = st.Config();
    cs.change(st, c);
    PrepSummary s;
    std::string report;
    EXPECT_EQ(st.Run(c, &s, &report), 1) << cs.name;
    EXPECT_NE(report.find(cs.message), std::string::npos) << cs.name << ": " << report;
    EXPECT_FALSE(FileExists(st.Out("cr.dbf"))) << cs.name;
    EXPECT_FALSE(FileExists(st.Out("fp_core.dbf"))) << cs.name;
    // No temporary file is left behind either.
    EXPECT_EQ(std::system(("test -z \"$(ls -A " + st.out + " | grep kebo-prep)\"").c_str()), 0)
        << cs.name;
  }
}

TEST(PrepTest, ForceReplacesTablesAllTogether) {
  Study st;
  for (int i = 0; i < 4; ++i) WriteFile(st.out + "/" + OutputSet::kNames[i], "old");
  PrepConfig c = st.Config();
  c.force = true;
  PrepSummary s;
  ASSERT_EQ(st.Run(c, &s), 0);
  EXPECT_EQ(CrRows(st.Out("cr.dbf")), kRows);
  EXPECT_EQ(std::system(("test $(ls -A " + st.out + " | wc -l) -eq 5").c_str()), 0);
}

TEST(PrepTest, AStopWritesNothing) {
  Study st;
  std::atomic<bool> stop{true};
  PrepConfig c = st.Config();
  c.stop = &stop;
  PrepSummary s;
  std::string report;
  EXPECT_EQ(st.Run(c, &s, &report), 1);
  EXPECT_NE(report.find("interrupted"), std::string::npos) << report;
  EXPECT_EQ(std::system(("test -z \"$(ls -A " + st.out + ")\"").c_str()), 0);
}

}  // namespace
}  // namespace kebo::prep
