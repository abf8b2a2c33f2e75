// The input preparation's fast ways against the plain statements: a copy that lowers ahead,
// the lowering it spares, keys read by several threads; and the thread runner under them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/error.h"
#include "run/parallel.h"
#include "run/runtime.h"
#include "tables/dbf_table.h"
#include "tables/file.h"
#include "testutil.h"

namespace kebo {
namespace {

using testing::ChangeDir;
using testing::ReadFile;
using testing::ScratchDir;

// A link table in mixed case with keys out of order: enough records for several key readers.
void WriteLinks(const std::string& path, uint32_t n) {
  std::unique_ptr<tables::DbfTable> t;
  ASSERT_TRUE(tables::DbfTable::Create(path, {{"NR", 'C', 8, 0}, {"CR", 'C', 40, 0}}, &t).ok());
  std::mt19937 rng(3);
  for (uint32_t i = 0; i < n; ++i) {
    ASSERT_TRUE(t->Append().ok());
    ASSERT_TRUE(t->PutValue(0, Value::Text("N" + std::to_string(rng() % 5000))).ok());
    ASSERT_TRUE(t->PutValue(1, Value::Text("Smith J, " + std::to_string(i) + ", NATURE")).ok());
  }
  ASSERT_TRUE(t->Close().ok());
}

// Statements 11 to 14 with or without the lowering and the keys ahead; then whatever `between` does
// after the copy. Returns cr_ting.dbf and inr2.ntx.
std::string Prepare(bool ahead, const std::function<void()>& between = nullptr) {
  Runtime rt;
  SetRuntime(&rt);
  RoutineFrame kebo("KEBO");
  DBSELECTAREA(2);
  COPYFILE_("cr.dbf", "cr_ting.dbf", ahead ? "CR" : "", ahead ? "NR" : "");
  if (between) between();
  DBUSEAREA("cr_ting");
  DBEVAL(13, LowerFieldBlock("CR"));
  DBCREATEINDEX("inr2", "nr", 14, "NR");
  DBCLOSEALL();
  SetRuntime(nullptr);
  return ReadFile("cr_ting.dbf") + "|" + ReadFile("inr2.ntx");
}

TEST(Preparation, LoweringAheadLeavesWhatThePlainStatementsLeave) {
  ScratchDir dir;
  ChangeDir cd(dir.path());
  WriteLinks("cr.dbf", 150000);
  const std::string plain = Prepare(false);
  ASSERT_NE(plain.find("smith j"), std::string::npos);
  ASSERT_EQ(plain.find("Smith J"), std::string::npos);
  // The copy itself already holds the field lowered, and says so.
  EXPECT_TRUE(Prepare(true, [] {
                EXPECT_EQ(RT().lowered_copy().filename, "cr_ting.dbf");
                EXPECT_EQ(RT().lowered_copy().key_field, "NR");
                EXPECT_EQ(ReadFile("cr_ting.dbf").find("Smith J"), std::string::npos);
              }) == plain);

  // The copy replaced by another file before it is opened: that file is lowered in full.
  EXPECT_TRUE(Prepare(true, [] {
                ASSERT_TRUE(tables::CopyFile("cr.dbf", "other.dbf").ok());
                ASSERT_EQ(std::rename("other.dbf", "cr_ting.dbf"), 0);
              }) == plain);
}

TEST(Preparation, AChangedCopyIsLoweredByTheStatementItself) {
  ScratchDir dir;
  ChangeDir cd(dir.path());
  WriteLinks("cr.dbf", 2000);
  const std::string plain = Prepare(false);
  // The copy written to in between (the record count changes): the statement lowers it all.
  const std::string grown = Prepare(true, [] {
    std::FILE* f = std::fopen("cr_ting.dbf", "r+b");
    ASSERT_NE(f, nullptr);
    std::fseek(f, -1, SEEK_END);  // over the end byte
    const std::string rec = " N1      " + std::string("ADDED LATER") + std::string(29, ' ');
    ASSERT_EQ(rec.size(), 49u);
    std::fwrite(rec.data(), 1, rec.size(), f);
    std::fclose(f);
  });
  EXPECT_NE(grown.find("added later"), std::string::npos);
  EXPECT_EQ(grown.find("ADDED LATER"), std::string::npos);
}

TEST(RunParallel, RunsEveryShareAndPassesOnFailures) {
  std::vector<std::atomic<int>> ran(6);
  RunParallel(6, [&](unsigned i, const std::atomic<bool>&) { ran[i]++; });
  for (auto& r : ran) EXPECT_EQ(r.load(), 1);

  // A worker's exception reaches the caller after every worker has ended.
  std::atomic<int> ended{0};
  EXPECT_THROW(RunParallel(4,
                           [&](unsigned i, const std::atomic<bool>& stop) {
                             if (i == 2) throw std::runtime_error("share failed");
                             while (!stop) usleep(1000);
                             ++ended;
                           }),
               std::runtime_error);
  EXPECT_EQ(ended.load(), 3);

  // An interrupt check that throws (a cancel key) stops the workers and goes on.
  struct Cancel {};
  SetInterruptCheck([] { throw Cancel{}; });
  std::atomic<int> stopped{0};
  EXPECT_THROW(RunParallel(3,
                           [&](unsigned, const std::atomic<bool>& stop) {
                             while (!stop) usleep(1000);
                             ++stopped;
                           }),
               Cancel);
  SetInterruptCheck(nullptr);
  EXPECT_EQ(stopped.load(), 3);
  EXPECT_EQ(ThreadsFor(10, 65536), 1u);
  EXPECT_GE(ThreadsFor(uint64_t{1} << 30, 65536), 1u);
}

}  // namespace
}  // namespace kebo
