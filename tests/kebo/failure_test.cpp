// The failures ordinary input can cause, each run whole in scripted mode: what the user is
// offered, the report after Quit, and where the run goes after Default or a silent give-up.
// After the input keys, every read of a key is Enter, which chooses the alert's selected
// choice: Quit.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "fixtures.h"
#include "testutil.h"

namespace kebo::testing {
namespace {

// Runs the program as a separate process in a scratch directory and compares its exit code, its
// whole error output and, after recovery, the bytes of results13.dbf. Table-driven cases damage or
// reshape one input and end in Quit; the tests after them lock one file with HeldFile or give NR a
// numeric type, some also answering Default. The KEBO numbers in the expected reports tell how far
// the run got, so each setup must leave everything before that point working.
void StandardInputs(const ScratchDir& dir) {
  // The capital in Alpha matters: the reference matches alpha in fp_core only once the run has
  // lower-cased its working copy.
  MakeLinks(dir / "cr.dbf", {{"1", "Alpha"}, {"2", "beta"}});
  MakeList(dir / "fp_core.dbf", {"alpha"});
  MakeList(dir / "fp_cr.dbf", {"beta"});
}

// The name becomes part of the test's name, so it must be unique and hold only letters, digits and
// underscores. expected_err is matched in full, so an extra or missing routine in the trace fails
// the case.
struct FailureCase {
  const char* name;
  std::function<void(const ScratchDir&)> setup;
  std::string expected_err;
};

class Failures : public ::testing::TestWithParam<FailureCase> {};

TEST_P(Failures, QuitWritesTheReport) {
  const FailureCase& c = GetParam();
  ScratchDir dir;
  c.setup(dir);
  // The carriage return answers the first prompt. Input then ends, so the alert gets Enter and
  // Quit is chosen.
  RunResult r = RunKebo(dir.path(), "\r");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, c.expected_err);
}

INSTANTIATE_TEST_SUITE_P(
    Run, Failures,
    ::testing::Values(
        FailureCase{"LinkTableWithoutCr",
                    [](const ScratchDir& d) {
                      // One record is needed here: CR is evaluated in the block that DBEVAL runs
                      // per record, and the expected trace names that block.
                      MakeTable(d / "cr.dbf", {{"NR", 'C', 5, 0}, {"REF", 'C', 5, 0}},
                                {{{Value::Text("1"), Value::Text("a")}}});
                      MakeList(d / "fp_core.dbf", {"a"});
                      MakeList(d / "fp_cr.dbf", {"a"});
                    },
                    Report("Error BASE/1003  Variable does not exist: CR",
                           {"(b)KEBO(13)", "DBEVAL(0)", "KEBO(13)"})},
        FailureCase{"EmptyListWithoutCr",
                    [](const ScratchDir& d) {
                      MakeLinks(d / "cr.dbf", {{"1", "a"}});
                      // With no records, the lower-casing at 18 never evaluates CR, so the missing
                      // field first shows when the index is built at 19.
                      MakeTable(d / "fp_core.dbf", {{"REF", 'C', 5, 0}}, {});
                      MakeList(d / "fp_cr.dbf", {"a"});
                    },
                    Report("Error BASE/1003  Variable does not exist: CR",
                           {"(b)KEBO(19)", "ORDCREATE(0)", "DBCREATEINDEX(0)", "KEBO(19)"})},
        FailureCase{"NumericCr",
                    [](const ScratchDir& d) {
                      // CR exists this time, so the lookup of the name succeeds and LOWER itself
                      // rejects the number 7, which adds LOWER(0) as the innermost routine.
                      MakeTable(d / "cr.dbf", {{"NR", 'C', 5, 0}, {"CR", 'N', 5, 0}},
                                {{{Value::Text("1"), Value::Integer(7)}}});
                      MakeList(d / "fp_core.dbf", {"a"});
                      MakeList(d / "fp_cr.dbf", {"a"});
                    },
                    Report("Error BASE/1103  Argument error: LOWER",
                           {"LOWER(0)", "(b)KEBO(13)", "DBEVAL(0)", "KEBO(13)"})},
        FailureCase{"LinkTableWithoutNr",
                    [](const ScratchDir& d) {
                      // CR is valid, so the lower-casing at 13 passes and NR is first needed as
                      // the index key at 14.
                      MakeTable(d / "cr.dbf", {{"ID", 'C', 5, 0}, {"CR", 'C', 5, 0}},
                                {{{Value::Text("1"), Value::Text("a")}}});
                      MakeList(d / "fp_core.dbf", {"a"});
                      MakeList(d / "fp_cr.dbf", {"a"});
                    },
                    Report("Error BASE/1003  Variable does not exist: NR",
                           {"(b)KEBO(14)", "ORDCREATE(0)", "DBCREATEINDEX(0)", "KEBO(14)"})},
        FailureCase{"LinkTableDeclaringAMemoFile",
                    [](const ScratchDir& d) {
                      StandardInputs(d);
                      std::string bytes = ReadFile(d / "cr.dbf");
                      // Only the first byte changes. The run opens its copy rather than cr.dbf, so
                      // the memo file it looks for is cr_ting.dbt.
                      bytes[0] = static_cast<char>(0x83);
                      WriteFile(d / "cr.dbf", bytes);
                    },
                    Report("Error DBFNTX/1002  Open error: cr_ting.dbt (DOS Error 2)",
                           {"DBUSEAREA(0)", "KEBO(12)"})},
        FailureCase{"VersionByteRefused",
                    [](const ScratchDir& d) {
                      StandardInputs(d);
                      std::string bytes = ReadFile(d / "fp_cr.dbf");
                      // Damaging the second list lets the run get through the link table and
                      // fp_core first, and fail at the open at 22.
                      bytes[0] = 0x04;
                      WriteFile(d / "fp_cr.dbf", bytes);
                    },
                    Report("Error DBFNTX/1012  Corruption detected: fp_cr.dbf",
                           {"DBUSEAREA(0)", "KEBO(22)"})}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

// Failures that need another process's hold on a file.
TEST(FailuresWithHolds, CrHeldElsewhereSkipsTheCopySilently) {
  ScratchDir dir;
  StandardInputs(dir);
  // No earlier copy: the skipped copy leaves no cr_ting.dbf, so the open at 12 fails.
  {
    // The inner scope releases this lock before the next HeldFile on cr.dbf. Taking both at once
    // would hang the test, because flock waits and two separate opens conflict even within one
    // process.
    HeldFile hold(dir / "cr.dbf");
    RunResult r = RunKebo(dir.path(), "\r");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, Report("Error DBFNTX/1001  Open error: cr_ting.dbf (DOS Error 2)",
                            {"DBUSEAREA(0)", "KEBO(12)"}));
  }
  // With an earlier run's copy, the run goes on with it.
  MakeLinks(dir / "cr_ting.dbf", {{"9", "alpha"}});
  {
    HeldFile hold(dir / "cr.dbf");
    RunResult r = RunKebo(dir.path(), "\r");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // NR 9 occurs only in the earlier copy, so this row proves that cr_ting.dbf was used and not
    // replaced from cr.dbf.
    EXPECT_EQ(ReadFile(dir / "results13.dbf"),
              ExpectedTable(ResultsLayout(), {ResultsRecord("9", 1, 0, "alpha")}));
  }
}

TEST(FailuresWithHolds, ListHeldElsewhere) {
  ScratchDir dir;
  StandardInputs(dir);
  HeldFile hold(dir / "fp_core.dbf");
  RunResult r = RunKebo(dir.path(), "\r");
  EXPECT_EQ(r.exit_code, 1);
  // The refused open at 17 raises no alert of its own; the first visible error is the lower-casing
  // at 18, which finds no open table.
  EXPECT_EQ(r.err,
            Report("Error DBCMD/2001  Workarea not in use: DBEVAL", {"DBEVAL(0)", "KEBO(18)"}));
}

TEST(FailuresWithHolds, SummaryTableHeldElsewhere) {
  ScratchDir dir;
  StandardInputs(dir);
  // No kebo.dbf exists yet, so the hold creates an empty one to lock, and the run's own create
  // then fails with code 32.
  HeldFile hold(dir / "kebo.dbf");
  RunResult r = RunKebo(dir.path(), "\r");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, Report("Error DBFNTX/1004  Create error: kebo.dbf (DOS Error 32)",
                          {"DBCREATE(0)", "__DBCREATE(0)", "KEBO(78)"}));
}

TEST(FailuresWithHolds, IndexHeldElsewhereDefaultsToRecordOrder) {
  ScratchDir dir;
  // The records are stored against NR order, so that index order (1, 2) and record order (2, 1)
  // give different results.
  MakeLinks(dir / "cr.dbf", {{"2", "beta"}, {"1", "alpha"}});
  MakeList(dir / "fp_core.dbf", {"alpha", "beta"});
  MakeList(dir / "fp_cr.dbf", {});
  HeldFile hold(dir / "inr2.ntx");
  // Quit first: the report.
  RunResult quit = RunKebo(dir.path(), "\r");
  EXPECT_EQ(quit.exit_code, 1);
  EXPECT_EQ(quit.err, Report("Error DBFNTX/1006  Create error: inr2.ntx (DOS Error 32)",
                             {"ORDCREATE(0)", "DBCREATEINDEX(0)", "KEBO(14)"}));
  // Default: the pass reads cr_ting in record order.
  RunResult def = RunKebo(dir.path(), "\rd");
  // The d after the carriage return picks Default. The hold spans both runs, so this one meets the
  // same failure in the same directory.
  ASSERT_EQ(def.exit_code, 0) << def.err;
  EXPECT_EQ(ReadFile(dir / "results13.dbf"),
            ExpectedTable(ResultsLayout(),
                          {ResultsRecord("2", 1, 0, "beta"), ResultsRecord("1", 1, 0, "alpha")}));
}

TEST(FailuresWithHolds, ListIndexHeldElsewhereMakesEveryLookUpFail) {
  ScratchDir dir;
  MakeLinks(dir / "cr.dbf", {{"1", "alpha"}, {"1", "beta"}});
  MakeList(dir / "fp_core.dbf", {"alpha", "beta"});
  MakeList(dir / "fp_cr.dbf", {"beta"});
  HeldFile hold(dir / "idoi3.ntx");
  // Default at the index, then Quit at the first look-up.
  RunResult quit = RunKebo(dir.path(), "\rd");
  EXPECT_EQ(quit.exit_code, 1);
  EXPECT_EQ(quit.err,
            Report("Error DBFNTX/1201  Workarea not indexed: DBSEEK", {"DBSEEK(0)", "KEBO(102)"}));
  // Default at every look-up too: they count as not found.
  RunResult def = RunKebo(dir.path(), "\rddd");
  // Three d keys are needed: one for the index alert and one for each of the two links' look-ups
  // in fp_core.
  ASSERT_EQ(def.exit_code, 0) << def.err;
  // Both references are in fp_core, yet A1 is 0 because its look-ups failed. The index over fp_cr
  // still works, so beta counts in A2 and gives the label.
  EXPECT_EQ(ReadFile(dir / "results13.dbf"),
            ExpectedTable(ResultsLayout(), {ResultsRecord("1", 0, 1, "beta")}));
}

TEST(Failures, NumericNrLeavesTheRowsNrBlankAfterDefault) {
  ScratchDir dir;
  // The NR values 5 and 3 are stored in descending order, so the output order shows whether the
  // index on a numeric NR was used.
  MakeTable(dir / "cr.dbf", {{"NR", 'N', 4, 0}, {"CR", 'C', 10, 0}},
            {{{Value::Integer(5), Value::Text("a")}}, {{Value::Integer(3), Value::Text("b")}}});
  MakeList(dir / "fp_core.dbf", {"a", "b"});
  MakeList(dir / "fp_cr.dbf", {});
  RunResult quit = RunKebo(dir.path(), "\r");
  EXPECT_EQ(quit.exit_code, 1);
  EXPECT_EQ(quit.err, Report("Error DBFNTX/1020  Data type error: NR", {"KEBO(118)"}));
  // Each link forms its own group and storing its NR fails once per row, hence two d keys.
  RunResult def = RunKebo(dir.path(), "\rdd");
  ASSERT_EQ(def.exit_code, 0) << def.err;
  // Row b comes first because its NR 3 sorts before 5: the number still orders the pass although
  // the character field NR stays blank.
  EXPECT_EQ(
      ReadFile(dir / "results13.dbf"),
      ExpectedTable(ResultsLayout(), {ResultsRecord("", 1, 0, "b"), ResultsRecord("", 1, 0, "a")}));
}

}  // namespace
}  // namespace kebo::testing
