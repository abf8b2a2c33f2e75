// The grouping pass run each of its ways over the same random inputs: the rows written must be
// the same bytes, whatever the order of the records, deleted records, blank keys and references
// that are prefixes of list entries.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "base/error.h"
#include "indices/passes.h"
#include "run/runtime.h"
#include "tables/dbf_table.h"
#include "testutil.h"

namespace kebo {
namespace {

using testing::ChangeDir;
using testing::ReadFile;
using testing::ScratchDir;

void Write(const std::string& path, const std::vector<tables::FieldDef>& fields,
           const std::vector<std::vector<std::string>>& rows, const std::vector<bool>& deleted) {
  std::unique_ptr<tables::DbfTable> t;
  ASSERT_TRUE(tables::DbfTable::Create(path, fields, &t).ok());
  for (size_t r = 0; r < rows.size(); ++r) {
    ASSERT_TRUE(t->Append().ok());
    for (size_t f = 0; f < rows[r].size(); ++f) {
      ASSERT_TRUE(t->PutValue(static_cast<int>(f), Value::Text(rows[r][f])).ok());
    }
    if (deleted[r]) t->SetDeleted(true);
  }
  ASSERT_TRUE(t->Close().ok());
}

// Random inputs: a few hundred links over a few dozen keys (some blank, some differing only in
// case or after the tenth character), references drawn from a small pool in mixed case, lists
// holding some of the pool, longer entries that a reference is a prefix of, and blanks.
void MakeInputs(unsigned seed) {
  std::mt19937 rng(seed);
  auto pick = [&rng](size_t n) { return static_cast<size_t>(rng() % n); };
  std::vector<std::string> keys = {"", "A1", "a1", "B", "LONGKEY0001", "LONGKEY0002", "Z9"};
  for (int i = 0; i < 30; ++i) keys.push_back("K" + std::to_string(pick(1000)));
  std::vector<std::string> pool;
  for (int i = 0; i < 40; ++i) pool.push_back("Ref " + std::to_string(i) + " VOL " + "X");
  pool.push_back("");
  std::vector<std::vector<std::string>> links;
  std::vector<bool> deleted;
  const size_t n = 200 + pick(300);
  for (size_t i = 0; i < n; ++i) {
    links.push_back({keys[pick(keys.size())], pool[pick(pool.size())]});
    deleted.push_back(pick(10) == 0);
  }
  // Every third set stored group by group, as exports are (the index's keys then arrive in
  // order and are never sorted).
  if (seed % 3 == 0) {
    std::stable_sort(links.begin(), links.end(),
                     [](const auto& a, const auto& b) { return a[0] < b[0]; });
  }
  Write("cr.dbf", {{"NR", 'C', 12, 0}, {"CR", 'C', 30, 0}}, links, deleted);
  for (const char* list : {"fp_core.dbf", "fp_cr.dbf"}) {
    std::vector<std::vector<std::string>> rows;
    std::vector<bool> del;
    for (int i = 0; i < 15; ++i) {
      std::string e = pool[pick(pool.size() - 1)];
      if (pick(3) == 0) e += " MORE";  // the plain reference is a prefix of this entry
      rows.push_back({e});
      del.push_back(pick(8) == 0);
    }
    Write(list, {{"CR", 'C', 20, 0}}, rows, del);
  }
}

// Statements 10 to 54 of the run: the inputs prepared, results13 created. `ahead`: the copy
// lowers CR and gathers the NR keys on the way, as the run has it.
// `after_copy` runs between the copy and its opening.
void Prepare(bool ahead = false, const std::function<void()>& after_copy = nullptr) {
  DBSELECTAREA(2);
  if (ahead) {
    COPYFILE_("cr.dbf", "cr_ting.dbf", "CR", "NR");
  } else {
    COPYFILE_("cr.dbf", "cr_ting.dbf");
  }
  if (after_copy) after_copy();
  DBUSEAREA("cr_ting");
  DBEVAL(13, LowerFieldBlock("CR"));
  DBCREATEINDEX("inr2", "nr", 14, "NR", true);
  DBSELECTAREA(3);
  DBUSEAREA("fp_core");
  DBEVAL(18, LowerFieldBlock("CR"));
  DBCREATEINDEX("idoi3", "cr", 19, "CR");
  DBSELECTAREA(4);
  DBUSEAREA("fp_cr");
  DBEVAL(23, LowerFieldBlock("CR"));
  DBCREATEINDEX("idoi4", "cr", 24, "CR");
  DBSELECTAREA(5);
  DBCREATE("results13",
           {{"NR", 'C', 10, 0}, {"A1", 'N', 10, 0}, {"A2", 'N', 10, 0}, {"LABEL", 'C', 100, 0}});
}

// The preparation, then the pass and the closing; returns results13.dbf.
std::string RunPass(GroupingWay way, bool ahead = false,
                    const std::function<void()>& after_copy = nullptr) {
  Runtime rt;
  SetRuntime(&rt);
  RoutineFrame kebo("KEBO");
  Prepare(ahead, after_copy);
  GroupingPass(kebo, way);
  const std::string vars = NAME("VNR").text() + "|" + NAME("VDOI").text() + "|" +
                           std::to_string(NAME("LIST1").integer()) + "|" +
                           std::to_string(NAME("LIST2").integer());
  const int current = rt.current_number();
  DBCLOSEALL();
  SetRuntime(nullptr);
  return ReadFile("results13.dbf") + "\n" + vars + "\n" + std::to_string(current);
}

TEST(GroupingPass, EveryWayWritesTheSameRows) {
  for (unsigned seed = 1; seed <= 12; ++seed) {
    ScratchDir dir;
    ChangeDir cd(dir.path());
    MakeInputs(seed);
    const std::string general = RunPass(GroupingWay::kGeneral);
    ASSERT_GT(general.size(), 163u + 10 * 131u) << "the inputs should give rows";
    EXPECT_EQ(RunPass(GroupingWay::kDirect), general) << "seed " << seed;
    EXPECT_EQ(RunPass(GroupingWay::kSweep), general) << "seed " << seed;
    EXPECT_EQ(RunPass(GroupingWay::kSweepRereading), general) << "seed " << seed;
    EXPECT_EQ(RunPass(GroupingWay::kSweepSplit), general) << "seed " << seed;
    EXPECT_EQ(RunPass(GroupingWay::kAuto), general) << "seed " << seed;
    // Over the copy that lowered and measured CR on the way.
    EXPECT_EQ(RunPass(GroupingWay::kAuto, true), general) << "seed " << seed;
    EXPECT_EQ(RunPass(GroupingWay::kSweepSplit, true), general) << "seed " << seed;
  }
}

// A copy written to after it was made (here the last byte of every reference's field set to
// a capital, in place) is not measured as the copy left it: the pass reads what the table now
// holds, as the statements do.
TEST(GroupingPass, ACopyChangedSinceItWasMadeIsReadAsItStands) {
  ScratchDir dir;
  ChangeDir cd(dir.path());
  MakeInputs(4);
  auto change = [] {
    std::unique_ptr<tables::DbfTable> t;
    ASSERT_TRUE(tables::DbfTable::Open("cr_ting.dbf", &t).ok());
    const uint32_t records = t->record_count();
    const size_t at = t->header_length() + t->FieldOffset(1) + 29;
    const size_t len = t->record_length();
    ASSERT_TRUE(t->Close().ok());
    std::string bytes = ReadFile("cr_ting.dbf");
    for (uint32_t r = 0; r < records; ++r) bytes[at + r * len] = 'Q';
    FILE* f = std::fopen("cr_ting.dbf", "r+b");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    ASSERT_EQ(std::fclose(f), 0);
  };
  const std::string general = RunPass(GroupingWay::kGeneral, true, change);
  EXPECT_EQ(RunPass(GroupingWay::kAuto, true, change), general);
  EXPECT_NE(RunPass(GroupingWay::kAuto, true), general) << "the change should show in the rows";
}

// A cancel noticed while the pass walks or sweeps is reported at the skip (statement 112), as
// in the record-by-record loop, whichever way runs.
TEST(GroupingPass, ACancelMeanwhileIsReportedAtTheSkip) {
  ScratchDir dir;
  ChangeDir cd(dir.path());
  MakeInputs(3);
  // Enough links that every way reaches a check.
  std::vector<std::vector<std::string>> links;
  for (int i = 0; i < 10000; ++i) {
    links.push_back({"K" + std::to_string(i / 40), "Ref " + std::to_string(i % 50) + " VOL X"});
  }
  Write("cr.dbf", {{"NR", 'C', 12, 0}, {"CR", 'C', 30, 0}}, links,
        std::vector<bool>(links.size(), false));
  struct Cancel {};
  for (GroupingWay way : {GroupingWay::kDirect, GroupingWay::kSweep, GroupingWay::kSweepSplit}) {
    Runtime rt;
    SetRuntime(&rt);
    RoutineFrame kebo("KEBO");
    Prepare();
    kebo.SetLine(80);
    int line = -1;
    SetInterruptCheck([&line] {
      line = ActiveRoutines().back().line;
      throw Cancel{};
    });
    EXPECT_THROW(GroupingPass(kebo, way), Cancel);
    SetInterruptCheck(nullptr);
    EXPECT_EQ(line, 112) << static_cast<int>(way);
    DBCLOSEALL();
    SetRuntime(nullptr);
  }
}

}  // namespace
}  // namespace kebo
