// Many focal papers from one read: each directory holds, byte for byte apart from the header
// dates, what a run for that focal paper alone writes; the ones not found, found twice or whose
// directory cannot take the tables get none, and the others are made all the same.
#include "prep/run/many.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <random>
#include <string>
#include <vector>

#include "prep/rules/lists.h"
#include "prep/rules/window.h"
#include "prep/run/prep.h"
#include "prep/run/prep_fixtures.h"

namespace kebo::prep {
namespace {

using kebo::testing::FileExists;
using kebo::testing::ReadFile;
using kebo::testing::ScratchDir;
using kebo::testing::WriteFile;
using testing::FakeFile;
using testing::FakeInputs;
using testing::FakeRecord;
using testing::kOutputFiles;
using testing::Undated;
using State = FocalOutcome::State;

FakeRecord Rec(const std::string& key, const std::string& doi, const std::string& au,
               const std::string& year, const std::string& j9, const std::string& vl,
               const std::string& bp, std::vector<std::string> refs) {
  FakeRecord r;
  r.key = key;
  r.doi = doi;
  r.au = au;
  r.year = year;
  r.j9 = j9;
  r.vl = vl;
  r.bp = bp;
  r.ti = "Title of " + key;
  r.refs = std::move(refs);
  return r;
}

// Several focal papers whose worlds overlap: one paper's record cites another, citing records
// cite several of them in different spellings, duplicates and records without references stand
// between them, and one focal paper's record (with a long reference, so its tables are wider)
// is only in a file of its own.
struct World {
  ScratchDir dir;
  FakeInputs inputs;
  std::string a = dir / "a.txt", b = dir / "b.txt", focal_file = dir / "focal.txt";
  std::string list = dir / "list.txt", out = dir / "study";
  const std::string long_ref = "Wide W, 2003, " + std::string(150, 'X') + ", V1, P1";

  World() {
    for (const std::string& p : {a, b, focal_file}) WriteFile(p, "fake");
    FakeFile fa, fb, ff;
    const std::string f1 = "Alpha A, 2001, J ONE, V1, P10, DOI 10.1/f1";
    const std::string f2 = "Beta B, 2002, J TWO, V2, P20";
    fa.records.push_back(Rec("WOS:C1", "10.9/c1", "C, One", "2010", "X", "1", "1",
                             {"ALPHA A, 2001, J ONE, V1, P10", "Ref R, 1990, J R, V5, P5"}));
    // F1's own record, which cites F2: a citing record for every focal paper but F1.
    fa.records.push_back(Rec("WOS:F1", "10.1/F1", "Alpha, A", "2001", "J ONE", "1", "10",
                             {"Ref R, 1990, J R, V5, P5", f2, "Gamma G, 1980, J G, V3, P3"}));
    fa.records.push_back(Rec("WOS:C2", "", "C, Two", "2011", "X", "1", "2",
                             {"Beta B., 2002, J TWO, V2, P20", "Gamma G, 1980, J G, V3, P3"}));
    fa.records.push_back(Rec("WOS:C3", "", "C, Three", "2012", "X", "1", "3", {}));
    fa.records.push_back(Rec("WOS:D1", "10.3/dup", "D, One", "2013", "X", "1", "4",
                             {"Alpha A, 2001, J ONE, V1, P10, DOI 10.1/F1"}));
    fb.records.push_back(Rec("WOS:F2", "10.2/f2", "Beta, B", "2002", "J TWO", "2", "20",
                             {"Delta D, 1970, J D, V4, P4"}));
    fb.records.push_back(Rec("WOS:C1", "10.9/c1", "C, One again", "2010", "X", "1", "1",
                             {"Beta B, 2002, J TWO, V2, P20"}));  // a duplicate: not counted
    fb.records.push_back(Rec("WOS:D2", "10.3/DUP", "D, Two", "2014", "X", "1", "5",
                             {"Delta D, 1970, J D, V4, P4", "Wide W, 2003, SHORT, V1, P1"}));
    fb.records.push_back(
        Rec("WOS:C4", "10.9/c4", "C, Four", "2015", "X", "1", "6",
            {"Ref R, 1990, J R, V5, P5", "beta b, 2002, j two, v2, p20",
             "Wide W, 2003, MID, V1, P1, DOI 10.7/w", "Zeta, 1999, FF J, V8, P80"}));
    fb.records.push_back(Rec("WOS:C5", "10.9/c5", "C, Five", "2016", "X", "1", "7",
                             {"Unrelated U, 1900, J U, V1, P1"}));
    fb.records.push_back(Rec("WOS:F5", "10.5/f5", "Eps, E", "2005", "J FIVE", "5", "50",
                             {"Ref R, 1990, J R, V5, P5"}));
    ff.records.push_back(Rec("WOS:FF", "10.6/ff", "Zeta, Z", "1999", "FF J", "8", "80",
                             {long_ref, "Ref R, 1990, J R, V5, P5"}));
    inputs.files = {{a, fa}, {b, fb}, {focal_file, ff}};
    ::mkdir(out.c_str(), 0777);
  }

  PrepConfig Config() const {
    PrepConfig c;
    c.focal_list = list;
    c.focal_file = focal_file;
    c.inputs = {a, b};
    c.out_dir = out;
    return c;
  }

  int Many(const PrepConfig& c, std::vector<FocalOutcome>* outcomes, std::string* report) {
    testing::Captured cap;
    PrepInputs in = inputs.Make();
    const int rc = RunPrepMany(c, in, cap.reporter, outcomes);
    *report = cap.text;
    return rc;
  }

  // A run with the options of the focal list's `c` for `id` alone into `to` (made here).
  int SingleAs(const PrepConfig& c, const std::string& id, const std::string& to, PrepSummary* s,
               std::string* report) {
    ::mkdir(to.c_str(), 0777);
    PrepConfig one = c;
    one.focal_list.clear();
    one.focal = id;
    one.out_dir = to;
    testing::Captured cap;
    PrepInputs in = inputs.Make();
    const int rc = RunPrep(one, in, cap.reporter, s);
    *report = cap.text;
    return rc;
  }

  // A run for `id` alone into a directory of its own.
  int Single(const std::string& id, const std::string& to, PrepSummary* s) {
    ::mkdir(to.c_str(), 0777);
    PrepConfig c = Config();
    c.focal_list.clear();
    c.focal = id;
    c.out_dir = to;
    testing::Captured cap;
    PrepInputs in = inputs.Make();
    return RunPrep(c, in, cap.reporter, s);
  }
};

TEST(ManyTest, EachDirectoryIsWhatARunOfItsOwnWrites) {
  struct Case {
    std::string id;
    State state;
    std::string dir;  // under the study
    std::string line;
  };
  const std::vector<Case> cases = {
      {"WOS:F1", State::kMade, "WOS_F1", ""},
      {"https://doi.org/10.2/F2", State::kMade, "https___doi.org_10.2_F2", ""},
      {"WOS:NONE", State::kNotFound, "WOS_NONE", "WOS:NONE\tnot found"},
      {"10.3/dup", State::kAmbiguous, "10.3_dup", "10.3/dup\tfound twice: WOS:D1, WOS:D2"},
      {"wos:ff", State::kMade, "wos_ff", ""},    // in the focal file; keys compared without case
      {"WOS:F5", State::kFailed, "WOS_F5", ""},  // its directory holds tables already
      {"WOS:C4", State::kMade, "WOS_C4", ""},
      {"WOS:F1", State::kMade, "WOS_F1", ""},  // listed again: made once
  };
  World w;
  std::string list = "# focal papers\n\n";
  for (const Case& c : cases) list += "  " + c.id + "\r\n";
  WriteFile(w.list, list);
  ::mkdir((w.out + "/WOS_F5").c_str(), 0777);
  WriteFile(w.out + "/WOS_F5/cr.dbf", "mine");

  std::vector<FocalOutcome> outcomes;
  std::string report;
  ASSERT_EQ(w.Many(w.Config(), &outcomes, &report), 1) << report;
  ASSERT_EQ(outcomes.size(), cases.size());
  const int scans = w.inputs.scans;
  EXPECT_EQ(scans, 1 + 3);  // the focal file, then the inputs three times for all

  std::vector<std::string> final_lines;
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const FocalOutcome& o = outcomes[i];
    SCOPED_TRACE(c.id);
    EXPECT_EQ(o.id, c.id);
    EXPECT_EQ(o.state, c.state) << o.reason;
    const std::string dir = w.out + "/" + c.dir;
    final_lines.push_back(OutcomeLine(o));
    if (!c.line.empty()) {
      EXPECT_EQ(final_lines.back(), c.line);
    }
    if (c.state == State::kFailed) {
      EXPECT_NE(o.reason.find("already"), std::string::npos) << o.reason;
      EXPECT_EQ(ReadFile(dir + "/cr.dbf"), "mine");
      EXPECT_EQ(std::system(("test $(ls -A " + dir + " | wc -l) -eq 1").c_str()), 0);
      continue;
    }
    if (c.state != State::kMade) {
      EXPECT_FALSE(FileExists(dir));
      continue;
    }
    EXPECT_EQ(o.dir, dir);
    PrepSummary s;
    const std::string alone = w.dir / ("alone-" + std::to_string(i));
    ASSERT_EQ(w.Single(c.id, alone, &s), 0);
    for (const char* f : kOutputFiles) {
      EXPECT_EQ(Undated(dir + "/" + f), Undated(alone + "/" + f)) << f;
    }
    EXPECT_EQ(o.kept, s.kept);
    EXPECT_EQ(o.rows, s.rows);
    EXPECT_EQ(o.width, s.width);
    EXPECT_EQ(o.nb, s.nb);
    EXPECT_EQ(o.nf, s.nf);
    EXPECT_EQ(o.nr0, s.nr0);
    EXPECT_EQ(o.nb5, s.nb5);
    EXPECT_EQ(std::system(("test $(ls -A " + dir + " | wc -l) -eq 5").c_str()), 0);
  }
  // The widths differ (the focal file's paper has a long reference), and still every directory
  // is its single run's.
  EXPECT_GT(outcomes[4].width, outcomes[0].width);
  EXPECT_EQ(outcomes[0].dir, outcomes[7].dir);
  // The single runs of the ones not made fail too.
  PrepSummary s;
  EXPECT_EQ(w.Single("WOS:NONE", w.dir / "x", &s), 1);
  EXPECT_EQ(w.Single("10.3/dup", w.dir / "y", &s), 1);

  // The report ends with the final lines, in list order.
  std::string tail;
  for (const std::string& l : final_lines) tail += l + "\n";
  EXPECT_TRUE(report.ends_with(tail)) << report;
  EXPECT_NE(report.find("kebo-prep: the focal paper WOS:NONE (" + w.list + ":5) was not found"),
            std::string::npos)
      << report;
  EXPECT_NE(final_lines[0].find("\tkept " + std::to_string(outcomes[0].kept) + "\trows "),
            std::string::npos);
}

TEST(ManyTest, ExitCodesAndWhatIsLeftBehind) {
  World w;
  std::vector<FocalOutcome> outcomes;
  std::string report;
  // All found: 0, nothing but the directories.
  WriteFile(w.list, "WOS:F1\nWOS:F2\n");
  PrepConfig c = w.Config();
  EXPECT_EQ(w.Many(c, &outcomes, &report), 0) << report;
  EXPECT_EQ(std::system(("test $(ls -A " + w.out + " | wc -l) -eq 2").c_str()), 0);
  // Again: the tables are there, so both fail, unless --force.
  EXPECT_EQ(w.Many(c, &outcomes, &report), 1);
  EXPECT_EQ(outcomes[0].state, State::kFailed);
  c.force = true;
  EXPECT_EQ(w.Many(c, &outcomes, &report), 0) << report;

  // -q keeps the errors and the final lines.
  WriteFile(w.list, "WOS:F1\nWOS:NONE\n");
  testing::Captured quiet;
  Reporter q([&](std::string_view s) { quiet.text.append(s); }, true, false);
  PrepInputs in = w.inputs.Make();
  EXPECT_EQ(RunPrepMany(c, in, q, &outcomes), 1);
  EXPECT_EQ(quiet.text, "kebo-prep: the focal paper WOS:NONE (" + w.list +
                            ":2) was not found: no record of the inputs or of " + w.focal_file +
                            " has that record key (11 records read)\n" + OutcomeLine(outcomes[0]) +
                            "\nWOS:NONE\tnot found\n");

  // A stop, an unreadable input, a list naming nothing: nothing written for anyone, and a
  // study directory made for the run is gone again.
  const std::string fresh = w.dir / "fresh";
  c.out_dir = fresh;
  WriteFile(w.list, "WOS:F1\nWOS:F2\n");
  std::atomic<bool> stop{true};
  c.stop = &stop;
  EXPECT_EQ(w.Many(c, &outcomes, &report), 1);
  EXPECT_NE(report.find("interrupted"), std::string::npos) << report;
  EXPECT_FALSE(FileExists(fresh));
  c.stop = nullptr;
  c.inputs = {w.a, w.dir / "missing.txt"};
  EXPECT_EQ(w.Many(c, &outcomes, &report), 1);
  EXPECT_FALSE(FileExists(fresh));
  c.inputs = {w.a, w.b};
  WriteFile(w.list, "# nothing\n\n");
  EXPECT_EQ(w.Many(c, &outcomes, &report), 1);
  EXPECT_NE(report.find("names no focal paper"), std::string::npos) << report;
  // Two IDs that make one directory: the second is refused.
  WriteFile(w.list, "WOS:F1\nWOS_F1\n");
  EXPECT_EQ(w.Many(c, &outcomes, &report), 1);
  EXPECT_EQ(outcomes[0].state, State::kMade);
  EXPECT_EQ(outcomes[1].state, State::kFailed);
  EXPECT_NE(outcomes[1].reason.find("WOS:F1 (line 1)"), std::string::npos) << outcomes[1].reason;
}

TEST(ManyTest, AllRecordsAndExactAsSingleRuns) {
  World w;
  WriteFile(w.list, "WOS:F1\nWOS:F2\n10.6/ff\n");
  for (int mode = 0; mode < 2; ++mode) {
    PrepConfig c = w.Config();
    c.all_records = mode == 0;
    c.exact = mode == 1;
    c.out_dir = w.dir / ("m" + std::to_string(mode));
    std::vector<FocalOutcome> outcomes;
    std::string report;
    ASSERT_EQ(w.Many(c, &outcomes, &report), 0) << report;
    for (const FocalOutcome& o : outcomes) {
      SCOPED_TRACE(o.id);
      const std::string alone = w.dir / ("alone" + std::to_string(mode) + FocalDirName(o.id));
      PrepSummary s;
      std::string text;
      ASSERT_EQ(w.SingleAs(c, o.id, alone, &s, &text), 0) << text;
      for (const char* f : kOutputFiles)
        EXPECT_EQ(Undated(o.dir + "/" + f), Undated(alone + "/" + f));
    }
  }
}

// Focal papers of different years under one window, in the same reads: each directory is what
// a windowed run of its own writes; one without a year gets none, and the others are made.
TEST(ManyTest, WindowsCountFromEachFocalPapersOwnTime) {
  struct Window {
    const char* value;
    bool same_year;
  };
  for (const Window& win : {Window{"10", false}, Window{"10", true}, Window{"3", false}}) {
    SCOPED_TRACE(win.value + std::string(win.same_year ? " same year" : ""));
    World w;
    // A record without a year: outside every window, and a focal paper no window counts from.
    w.inputs.files[w.b].records.push_back(
        Rec("WOS:NY", "10.8/ny", "No, Year", "", "J NY", "1", "1", {"Ref R, 1990, J R, V5, P5"}));
    WriteFile(w.list, "WOS:F1\nWOS:F2\n10.6/ff\nWOS:C4\nWOS:NY\n");
    PrepConfig c = w.Config();
    std::string error;
    ASSERT_TRUE(ParseWindowLength(win.value, &c.window.length, &error));
    c.window.on = true;
    c.window.same_year = win.same_year;
    std::vector<FocalOutcome> outcomes;
    std::string report;
    EXPECT_EQ(w.Many(c, &outcomes, &report), 1) << report;
    EXPECT_EQ(w.inputs.scans, 1 + 3);  // no read more than without a window
    ASSERT_EQ(outcomes.size(), 5u);
    EXPECT_EQ(outcomes[4].state, State::kFailed);
    EXPECT_NE(outcomes[4].reason.find("has no year (four digits), and --window counts from it"),
              std::string::npos)
        << outcomes[4].reason;
    for (size_t i = 0; i < 4; ++i) {
      const FocalOutcome& o = outcomes[i];
      SCOPED_TRACE(o.id);
      ASSERT_EQ(o.state, State::kMade) << o.reason;
      const std::string alone = w.dir / ("alone" + FocalDirName(o.id));
      PrepSummary s;
      std::string text;
      ASSERT_EQ(w.SingleAs(c, o.id, alone, &s, &text), 0) << text;
      for (const char* f : kOutputFiles) {
        EXPECT_EQ(Undated(o.dir + "/" + f), Undated(alone + "/" + f)) << f;
      }
      EXPECT_EQ(o.kept, s.kept);
      // The window's line of the focal paper's block is its single run's.
      const size_t at = text.find("window: ");
      ASSERT_NE(at, std::string::npos) << text;
      const std::string line = text.substr(at, text.find('\n', at) - at);
      EXPECT_NE(report.find(o.id + ": " + o.dir + "\n  focal paper: "), std::string::npos);
      EXPECT_NE(report.find("  " + line + "\n"), std::string::npos) << line << "\n" << report;
    }
    // The focal papers count from their own years: with ten of them, F1's window (2001) holds
    // C1 (2010), C2 (2011), F2 (2002) and F5 (2005); FF's (1999) holds F1, F2 and F5.
    if (std::string(win.value) == "10" && !win.same_year) {
      EXPECT_NE(report.find("window: 2001 < year <= 2011: 4 citing records in it, 4 outside, 1 "
                            "without a year"),
                std::string::npos)
          << report;
      EXPECT_NE(report.find("window: 1999 < year <= 2009: 3 citing records in it, 6 outside, 1 "
                            "without a year"),
                std::string::npos)
          << report;
    }
  }
}

TEST(ManyTest, DirectoryNames) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"WOS:000408000000002", "WOS_000408000000002"},
      {"10.1016/j.respol.2019.103834", "10.1016_j.respol.2019.103834"},
      {"https://openalex.org/W2622679549", "https___openalex.org_W2622679549"},
      {"a b\tc", "a_b_c"},
      {"caf\xC3\xA9/x", "caf__x"},  // one character, one '_'
      {"..", "__"},
      {".", "_"},
      {"-x.y-", "-x.y-"},
  };
  for (const auto& [id, name] : cases) EXPECT_EQ(FocalDirName(id), name) << id;
}

// The combined look-up finds in each list exactly what that list's own look-up finds, whatever
// the widths: references and values drawn from a few letters and blanks, so that prefixes,
// blanks at the cut and case all come up.
TEST(ManyTest, TheCombinedLookupIsEachListsOwn) {
  std::mt19937 rng(7);
  const auto text = [&](size_t max) {
    static const char kChars[] = "abAB ,x";
    std::string s;
    const size_t n = 1 + rng() % max;
    for (size_t i = 0; i < n; ++i) s.push_back(kChars[rng() % (sizeof kChars - 1)]);
    while (!s.empty() && s.front() == ' ') s.erase(0, 1);
    return s.empty() ? std::string("a") : s;
  };
  for (int round = 0; round < 50; ++round) {
    const size_t jobs = 1 + rng() % 5;
    std::vector<std::vector<ListValue>> values(2 * jobs);
    std::vector<size_t> widths(jobs);
    std::vector<MultiLookup::List> lists;
    std::vector<Lookup> own;
    for (size_t j = 0; j < jobs; ++j) widths[j] = 1 + rng() % 12;
    for (size_t l = 0; l < 2 * jobs; ++l) {
      const size_t n = rng() % 6;
      for (size_t i = 0; i < n; ++i) values[l].push_back(ListValue{text(14), 0});
      lists.push_back(MultiLookup::List{&values[l], widths[l / 2], static_cast<uint32_t>(l)});
      own.emplace_back(values[l], widths[l / 2]);
    }
    const MultiLookup multi(lists);
    std::string probe, one;
    for (int r = 0; r < 200; ++r) {
      const std::string ref = text(16);
      std::vector<uint32_t> tags;
      multi.Find(ref, &probe, &tags);
      std::vector<uint32_t> expected;
      for (size_t l = 0; l < 2 * jobs; ++l) {
        Lookup::Probe(ref, widths[l / 2], &one);
        if (own[l].Found(one)) expected.push_back(static_cast<uint32_t>(l));
      }
      ASSERT_EQ(tags, expected) << "round " << round << " ref \"" << ref << "\"";
    }
  }
}

}  // namespace
}  // namespace kebo::prep
