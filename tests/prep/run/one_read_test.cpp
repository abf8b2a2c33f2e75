// Tagged and tab-delimited inputs gathered and written in one read after a warm-up: the four
// files are those of the two reads byte for byte, whenever a value of the lists comes late,
// whatever begins with it and wherever, and however far the work runs ahead of the delivery.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "prep/run/many.h"
#include "prep/run/prep.h"
#include "prep/run/prep_fixtures.h"
#include "prep/write/output.h"
#include "tables/file.h"

namespace kebo::prep {
namespace {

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

// The focal paper's own form is "Nasalski W, 1996, OPT COMMUN, V123, P100, DOI 10.1/f".
// Names the focal paper by its key: found.
const char* const kCites = "NASALSKI W, 1996, OPT COMMUN, V123, P100";
// Names kR3 by its DOI: a value of fp_cr.dbf that none of the others begins like.
const char* const kFull = "Smith J, 2000, NATURE NEW BIOL, V1, P2, DOI 10.1038/abc";
// Names nothing (no volume, no page, no DOI) and begins no value but kFull: found only once
// kFull is in the list.
const char* const kShort = "Smith J, 2000, NATURE NEW";

// Forty citing records after the focal paper's, two to a batch of 100 bytes: the lists take
// their values from the first four, and the first holds a reference wider than any field, so
// the warm-up stops after four batches. `late` puts records at places after that.
struct World {
  ScratchDir dir;
  FakeInputs inputs;
  std::string a = dir / "a.txt", b = dir / "b.txt", out = dir / "out";
  bool wide = true;
  // The citing records' years spread over 1990 to 2029 (the first, with the wide reference,
  // 2025) instead of all 2020.
  bool spread = false;
  std::vector<std::pair<size_t, FakeRecord>> late;  // at record n of a.txt, in its stead

  void Build() {
    FakeFile fa;
    fa.records.push_back(Focal());
    for (size_t i = 0; i < 40; ++i) {
      const std::string key = "WOS:" + std::to_string(100 + i);
      std::vector<std::string> refs;
      switch (i % 4) {
        case 0:
          refs = {kCites, "Pool A, 2001, Z, V1, P" + std::to_string(i)};
          break;
        case 1:
          refs = {"HAN FX, 1999, J AM CHEM SOC, V121, P3563, DOI 10.1021/x", kR2};
          break;
        case 2:
          refs = {"Pool B, 2002, Z, V2, P" + std::to_string(i)};  // left out
          break;
        default:
          refs = {kR3, "Smith J, 2000, NATURE"};
      }
      if (i == 0 && wide) refs.push_back("Long, 2000, " + std::string(300, 'Y'));
      fa.records.push_back(Citing(key, refs));
      if (spread) fa.records.back().year = std::to_string(i == 0 ? 2025 : 1990 + (i * 7) % 40);
    }
    for (auto& [at, r] : late) fa.records[at] = r;
    // The files' sizes are what the batches say they cover.
    WriteFile(a, std::string(100 * ((fa.records.size() + 1) / 2), 'x'));
    FakeFile fb;
    fb.records.push_back(Citing("WOS:900", {kR1}));
    WriteFile(b, std::string(100, 'x'));
    inputs.files = {{a, fa}, {b, fb}};
  }

  // Runs on a fresh output directory: the four files, the summary and the report.
  struct Outcome {
    std::string files[OutputSet::kCount];
    PrepSummary summary;
    std::string report;
  };
  // A verbose run over the two files into `to`, reading once from `one_read_bytes` on.
  PrepConfig Config(uint64_t one_read_bytes, const std::string& to) const {
    PrepConfig c;
    c.focal = "WOS:F";
    c.inputs = {a, b};
    c.out_dir = to;
    c.verbose = true;
    c.one_read_bytes = one_read_bytes;
    return c;
  }
  Outcome Run(uint64_t one_read_bytes, bool exact = false, bool all_records = false) {
    static int runs = 0;
    const std::string to = out + std::to_string(++runs);
    ::mkdir(to.c_str(), 0777);
    PrepConfig c = Config(one_read_bytes, to);
    c.exact = exact;
    c.all_records = all_records;
    testing::Captured cap;
    PrepInputs in = inputs.Make();
    Outcome o;
    EXPECT_EQ(RunPrep(c, in, cap.reporter, &o.summary), 0) << cap.text;
    o.report = cap.text;
    for (int i = 0; i < OutputSet::kCount; ++i)
      o.files[i] = ReadFile(to + "/" + OutputSet::kNames[i]);
    return o;
  }
};

constexpr uint64_t kNever = std::numeric_limits<uint64_t>::max();

bool Has(const std::string& report, const std::string& what) {
  return report.find(what) != std::string::npos;
}

TEST(OneReadTest, TheSameFilesAsTwoReads) {
  struct Case {
    const char* name;
    std::vector<std::pair<size_t, FakeRecord>> late;
    bool wide, exact, all_records;
    // What the one read comes to: none (two reads from the start), it stands, it stands after
    // the check, or the writing read follows the check.
    enum { kTwoReads, kOne, kChecked, kWrittenAgain } way;
  };
  const Case cases[] = {
      {"settled", {}, true, false, false, Case::kOne},
      {"no reference wider than a field: the warm-up reads on",
       {},
       false,
       false,
       false,
       Case::kTwoReads},
      {"a value comes late, nothing before begins with it",
       {{30, Citing("WOS:L1", {kFull})}},
       true,
       false,
       false,
       Case::kChecked},
      {"a record left out but for a value that comes later",
       {{20, Citing("WOS:L1", {kShort})}, {30, Citing("WOS:L2", {kFull})}},
       true,
       false,
       false,
       Case::kWrittenAgain},
      {"a kept record that cites one more of the lists than it seemed",
       {{20, Citing("WOS:L1", {kCites, kShort})}, {30, Citing("WOS:L2", {kFull})}},
       true,
       false,
       false,
       Case::kWrittenAgain},
      {"the value later in the same batch",
       {{29, Citing("WOS:L1", {kShort})}, {30, Citing("WOS:L2", {kFull})}},
       true,
       false,
       false,
       Case::kWrittenAgain},
      {"the value's own record",
       {{30, Citing("WOS:L1", {kShort, kFull})}},
       true,
       false,
       false,
       Case::kWrittenAgain},
      {"--exact: the lists hold only the works' own values",
       {{20, Citing("WOS:L1", {kShort})}, {30, Citing("WOS:L2", {kFull})}},
       true,
       true,
       false,
       Case::kOne},
      {"--all-records",
       {{20, Citing("WOS:L1", {kCites, kShort})}, {30, Citing("WOS:L2", {kFull})}},
       true,
       false,
       true,
       Case::kWrittenAgain},
      {"a duplicate that begins like a late value is looked at all the same",
       {{20, Citing("WOS:101", {kShort})}, {30, Citing("WOS:L2", {kFull})}},
       true,
       false,
       false,
       Case::kWrittenAgain},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    w.wide = c.wide;
    w.late = c.late;
    w.Build();
    const World::Outcome two = w.Run(kNever, c.exact, c.all_records);
    EXPECT_FALSE(Has(two.report, "reading the inputs and writing the tables: ")) << two.report;
    const World::Outcome one = w.Run(0, c.exact, c.all_records);
    for (int i = 0; i < OutputSet::kCount; ++i) {
      EXPECT_EQ(one.files[i], two.files[i]) << OutputSet::kNames[i];
    }
    EXPECT_EQ(one.summary.rows, two.summary.rows);
    EXPECT_EQ(one.summary.nb, two.summary.nb);
    EXPECT_EQ(one.summary.nf, two.summary.nf);
    EXPECT_EQ(one.summary.nr0, two.summary.nr0);
    EXPECT_EQ(one.summary.duplicates, two.summary.duplicates);
    EXPECT_EQ(one.summary.width, c.wide ? 254u : two.summary.width);
    const bool in_one = Has(one.report, "reading the inputs and writing the tables: ");
    const bool checked = Has(one.report, "checking the first records: ");
    EXPECT_EQ(in_one, c.way != Case::kTwoReads) << one.report;
    EXPECT_EQ(checked, c.way == Case::kChecked || c.way == Case::kWrittenAgain) << one.report;
    EXPECT_EQ(one.summary.reads, c.way == Case::kTwoReads  ? 3
                                 : c.way == Case::kOne     ? 3
                                 : c.way == Case::kChecked ? 4
                                                           : 5)
        << one.report;
  }
}

// A focal list reads once too: each focal paper's directory holds the files of the two reads,
// whenever a value of some focal paper's lists comes late.
TEST(OneReadTest, AFocalListReadsOnceToo) {
  using Late = std::vector<std::pair<size_t, FakeRecord>>;
  const Late lates[] = {
      {},
      {{30, Citing("WOS:L1", {kFull})}},
      {{20, Citing("WOS:L1", {kShort})}, {30, Citing("WOS:L2", {kFull})}},
  };
  // Plain; a window (WOS:F of 1996 and WOS:103 of 2011 count from years of their own, the
  // citing records spread over forty years); --exact; --all-records.
  enum Variant { kPlain, kWindow, kExact, kAllRecords };
  for (const Variant v : {kPlain, kWindow, kExact, kAllRecords})
    for (size_t l = 0; l < std::size(lates); ++l) {
      SCOPED_TRACE(std::to_string(v) + ", late " + std::to_string(l));
      World w;
      w.late = lates[l];
      w.spread = v == kWindow;
      w.Build();
      // The focal paper of the other runs, and a citing record that cites it and kR3.
      const std::string list = w.dir / "list.txt";
      WriteFile(list, "WOS:F\nWOS:103\n");
      std::vector<FocalOutcome> outcomes[2];
      const auto run = [&](uint64_t one_read_bytes, const std::string& to) {
        PrepConfig c = w.Config(one_read_bytes, to);
        c.focal = "";
        c.focal_list = list;
        c.exact = v == kExact;
        c.all_records = v == kAllRecords;
        if (v == kWindow) {
          std::string error;
          EXPECT_TRUE(ParseWindowLength("30", &c.window.length, &error)) << error;
          c.window.on = true;
        }
        testing::Captured cap;
        PrepInputs in = w.inputs.Make();
        EXPECT_EQ(RunPrepMany(c, in, cap.reporter, &outcomes[one_read_bytes == 0]), 0) << cap.text;
        return cap.text;
      };
      const std::string two = w.dir / "two", one = w.dir / "one";
      EXPECT_FALSE(Has(run(kNever, two), "reading the inputs and writing the tables: "));
      const std::string report = run(0, one);
      EXPECT_TRUE(Has(report, "reading the inputs and writing the tables: ")) << report;
      // With --exact the lists hold the works' own values alone: nothing comes late.
      EXPECT_EQ(Has(report, "checking the first records: "), l > 0 && v != kExact) << report;
      ASSERT_EQ(outcomes[0].size(), 2u);
      ASSERT_EQ(outcomes[1].size(), 2u);
      for (size_t f = 0; f < 2; ++f) {
        // The counts kebo will make, from the references found in each list.
        outcomes[0][f].dir = outcomes[1][f].dir = "";
        EXPECT_EQ(OutcomeLine(outcomes[1][f]), OutcomeLine(outcomes[0][f]));
      }
      for (const char* dir : {"/WOS_F/", "/WOS_103/"}) {
        for (const char* name : OutputSet::kNames) {
          EXPECT_EQ(ReadFile(one + dir + name), ReadFile(two + dir + name)) << dir << name;
          EXPECT_FALSE(ReadFile(one + dir + name).empty()) << dir << name;
        }
      }
    }
}

// However far the looks run ahead of the delivery: a reference that begins with a value met
// just before it may have been looked up before the value was published; the check finds it.
TEST(OneReadTest, LooksAheadOfTheDelivery) {
  for (size_t ahead : {0u, 1u, 3u, 50u}) {
    for (size_t batch : {1u, 2u, 5u}) {
      SCOPED_TRACE(std::to_string(ahead) + " ahead, " + std::to_string(batch) + " a batch");
      World w;
      w.late = {{20, Citing("WOS:L1", {kFull})}, {23, Citing("WOS:L2", {kShort})}};
      w.Build();
      w.inputs.ahead = ahead;
      w.inputs.batch_records = batch;
      const World::Outcome two = w.Run(kNever);
      const World::Outcome one = w.Run(0);
      for (int i = 0; i < OutputSet::kCount; ++i) {
        EXPECT_EQ(one.files[i], two.files[i]) << OutputSet::kNames[i];
      }
    }
  }
}

// The focal paper's record stands earlier in the inputs than the one the look found (whose
// file's bytes alone hold its key): whether the warm-up or the one read meets it, the tables
// are those of its first record.
TEST(OneReadTest, AFocalRecordBeforeTheOneFound) {
  for (size_t at : {2u, 30u}) {
    SCOPED_TRACE(at);
    World w;
    w.Build();
    FakeFile& fa = w.inputs.files[w.a];
    const FakeRecord focal = fa.records[0];
    fa.records.erase(fa.records.begin());
    fa.records.insert(fa.records.begin() + static_cast<std::ptrdiff_t>(at), focal);
    FakeRecord copy = focal;
    copy.refs = {"Other A, 2011, Z, V1, P1"};  // a later copy, whose references must not count
    w.inputs.files[w.b].records.push_back(copy);
    WriteFile(w.b, "WOS:F" + std::string(95, 'x'));
    const World::Outcome two = w.Run(kNever);
    const World::Outcome one = w.Run(0);
    for (int i = 0; i < OutputSet::kCount; ++i) {
      EXPECT_EQ(one.files[i], two.files[i]) << OutputSet::kNames[i];
    }
    EXPECT_TRUE(Has(one.report, "focal paper: WOS:F (" + w.a + ":")) << one.report;
  }
}

// The focal paper's record in a file of its own: the warm-up reads the inputs from their start,
// and its record among them counts for nothing.
TEST(OneReadTest, TheFocalRecordInAFileOfItsOwn) {
  for (bool also_in_inputs : {false, true}) {
    SCOPED_TRACE(also_in_inputs);
    World w;
    w.late = {{20, Citing("WOS:L1", {kShort})}, {30, Citing("WOS:L2", {kFull})}};
    w.Build();
    FakeFile& fa = w.inputs.files[w.a];
    const FakeRecord focal = fa.records[0];
    if (!also_in_inputs) fa.records[0] = Citing("WOS:99", {kR2});
    const std::string focal_file = w.dir / "focal.txt";
    WriteFile(focal_file, "x");
    FakeFile ff;
    ff.records.push_back(focal);
    w.inputs.files[focal_file] = ff;
    const auto run = [&](uint64_t one_read_bytes, const std::string& to) {
      ::mkdir(to.c_str(), 0777);
      PrepConfig c = w.Config(one_read_bytes, to);
      c.focal_file = focal_file;
      testing::Captured cap;
      PrepInputs in = w.inputs.Make();
      EXPECT_EQ(RunPrep(c, in, cap.reporter), 0) << cap.text;
      return cap.text;
    };
    const std::string two = w.dir / "two", one = w.dir / "one";
    run(kNever, two);
    EXPECT_TRUE(Has(run(0, one), "reading the inputs and writing the tables: "));
    for (const char* name : OutputSet::kNames) {
      EXPECT_EQ(ReadFile(one + "/" + name), ReadFile(two + "/" + name)) << name;
    }
  }
}

// What stops the one read writes nothing, as with two reads: a disk that fills up while the
// rows are written, a second record the focal paper's name matches after the warm-up, a stop.
TEST(OneReadTest, FailuresWriteNothing) {
  struct Case {
    const char* name;
    const char* message;
  };
  const Case cases[] = {{"disk full", "the disk is full"},
                        {"a second record with the focal paper's DOI", "matches 2 different"},
                        {"stopped", "interrupted"}};
  for (const Case& c : cases) {
    for (uint64_t one_read_bytes : {kNever, uint64_t{0}}) {
      SCOPED_TRACE(std::string(c.name) + (one_read_bytes == 0 ? ", one read" : ", two reads"));
      World w;
      if (c.message == cases[1].message) {
        FakeRecord twin = Focal();
        twin.key = "WOS:TWIN";
        w.late = {{30, twin}};
      }
      w.Build();
      const std::string to = w.dir / "failed";
      ::mkdir(to.c_str(), 0777);
      PrepConfig config;
      config.focal = c.message == cases[1].message ? "10.1/f" : "WOS:F";
      config.inputs = {w.a, w.b};
      config.out_dir = to;
      config.one_read_bytes = one_read_bytes;
      std::atomic<bool> stop{true};
      if (c.message == cases[2].message) config.stop = &stop;
      if (c.message == cases[0].message) tables::SetWriteFaultForTesting(3000, ENOSPC);
      testing::Captured cap;
      PrepInputs in = w.inputs.Make();
      EXPECT_EQ(RunPrep(config, in, cap.reporter), 1);
      tables::SetWriteFaultForTesting(-1, 0);
      EXPECT_TRUE(Has(cap.text, c.message)) << cap.text;
      EXPECT_EQ(std::system(("test -z \"$(ls -A " + to + ")\"").c_str()), 0) << cap.text;
    }
  }
}

}  // namespace
}  // namespace kebo::prep
