// The classification pass run both ways over the same per-group rows: the summary row, the
// variables and the area left selected must be the same.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "indices/passes.h"
#include "base/error.h"
#include "run/functions.h"
#include "run/runtime.h"
#include "testutil.h"

namespace kebo {
namespace {

using testing::ChangeDir;
using testing::ReadFile;
using testing::ScratchDir;

// results13 with `rows` random rows (A1 and A2 from 0 to 7), and an empty kebo.
void MakeTables(unsigned seed, int rows) {
  Runtime rt;
  SetRuntime(&rt);
  DBSELECTAREA(5);
  DBCREATE("results13", {{"NR", 'C', 10, 0},
                         {"A1", 'N', 10, 0},
                         {"A2", 'N', 10, 0},
                         {"A3", 'N', 10, 0},
                         {"NB", 'N', 10, 0},
                         {"NB5", 'N', 10, 0},
                         {"NF", 'N', 10, 0},
                         {"NR0", 'N', 10, 0},
                         {"LABEL", 'C', 100, 0},
                         {"DI", 'N', 10, 6},
                         {"DI_", 'N', 10, 6},
                         {"DI5", 'N', 10, 6}});
  std::mt19937 rng(seed);
  for (int r = 0; r < rows; ++r) {
    DBAPPEND();
    REPLACE("NR", Value::Text("G" + std::to_string(r)));
    // A first draw divisible by 3 gives 0 outright, and otherwise a second draw modulo 8 can give
    // 0 too, so about 5 rows in 12 have a zero here and groups with one or both counts at zero are
    // common.
    REPLACE("A1", Value::Integer(rng() % 3 == 0 ? 0 : rng() % 8));
    REPLACE("A2", Value::Integer(rng() % 3 == 0 ? 0 : rng() % 8));
  }
  DBSELECTAREA(6);
  DBCREATE("kebo", {{"NB", 'N', 10, 0},
                    {"NF", 'N', 10, 0},
                    {"NR0", 'N', 10, 0},
                    {"NB5", 'N', 10, 0},
                    {"LABEL", 'C', 100, 0},
                    {"DI", 'N', 10, 6},
                    {"DI_", 'N', 10, 6},
                    {"DI5", 'N', 10, 6}});
  // The tables are closed while the runtime is still installed, and the runtime is taken down
  // before the local object it points to goes out of scope.
  DBCLOSEALL();
  SetRuntime(nullptr);
}

// Runs the pass in a runtime of its own over the tables in the current directory and folds what it
// leaves behind into one string, so a single comparison covers the summary file, the variables and
// the selected area.
std::string Classify(bool general) {
  Runtime rt;
  SetRuntime(&rt);
  RoutineFrame kebo("KEBO");
  ASSIGN("VBEGIN", Value::Text("label"));
  ClassificationPass(kebo, general);
  std::string vars;
  for (const char* v : {"VB", "VR", "VF", "VB5", "VDI", "VDI_", "VDI5"}) {
    vars += Str(NAME(v), 12, 6).text() + "|";
  }
  // Read before the closing, so that it tells the area the pass itself left selected.
  const int current = rt.current_number();
  DBCLOSEALL();
  SetRuntime(nullptr);
  return ReadFile("kebo.dbf") + "\n" + vars + "\n" + std::to_string(current);
}

TEST(ClassificationPass, BothWaysGiveTheSameSummary) {
  // No rows and a single row are the edge cases; 300 rows give many mixes of the two counts.
  for (int rows : {0, 1, 7, 300}) {
    for (unsigned seed = 1; seed <= 3; ++seed) {
      SCOPED_TRACE(std::to_string(rows) + " rows, seed " + std::to_string(seed));
      ScratchDir dir;
      ChangeDir cd(dir.path());
      MakeTables(seed, rows);
      const std::string results13 = ReadFile("results13.dbf");
      const std::string general = Classify(true);
      // The first run wrote to kebo.dbf, so both tables are made anew; the same seed repeats the
      // same draws, and the second run starts from equal rows.
      MakeTables(seed, rows);
      EXPECT_EQ(Classify(false), general);
      // The copy was taken before either run, so this holds the second run to leaving the
      // per-group rows as they were made.
      EXPECT_EQ(ReadFile("results13.dbf"), results13);
    }
  }
}

}  // namespace
}  // namespace kebo
