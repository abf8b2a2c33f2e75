// NB_L counted from a per-group table: the rows with A1 > 0 and A2 >= L, deleted ones too, over
// a table larger than one piece of reading; and the faults of the table.
#include "batch/thresholds.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "tables/dbf_format.h"
#include "testutil.h"

namespace kebo::batch {
namespace {

using tables::FieldDef;

// The widths add up to 210 (eleven fields of 10 and LABEL's 100); with the leading deletion flag a
// record is 211 bytes, the length Row pads to, so the two must change together.
const std::vector<FieldDef> kLayout = {
    {"NR", 'C', 10, 0},     {"A1", 'N', 10, 0},  {"A2", 'N', 10, 0},  {"A3", 'N', 10, 0},
    {"NB", 'N', 10, 0},     {"NB5", 'N', 10, 0}, {"NF", 'N', 10, 0},  {"NR0", 'N', 10, 0},
    {"LABEL", 'C', 100, 0}, {"DI", 'N', 10, 6},  {"DI_", 'N', 10, 6}, {"DI5", 'N', 10, 6}};

// s may have at most 10 characters: the subtraction is unsigned, so a longer one would ask for an
// enormous string.
std::string Right(const std::string& s) { return std::string(10 - s.size(), ' ') + s; }

std::string Row(int a1, int a2, char flag = ' ') {
  std::string r(1, flag);
  r += "0000000001";
  r += Right(std::to_string(a1)) + Right(std::to_string(a2));
  r.resize(211, ' ');
  return r;
}

std::string Table(const std::vector<std::string>& rows,
                  const std::vector<FieldDef>& fields = kLayout) {
  std::string t = tables::EncodeTableHead(fields, static_cast<uint32_t>(rows.size()), 2024, 5, 17);
  for (const std::string& r : rows) t += r;
  return t + '\x1A';
}

class Thresholds : public ::testing::Test {
 protected:
  void SetUp() override {
    fd_ = open(dir_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd_, 0);
  }
  void TearDown() override { close(fd_); }

  std::pair<std::string, std::vector<uint64_t>> Count(const std::string& table,
                                                      const std::vector<uint64_t>& at) {
    // Each call overwrites the results file, so one test can count several tables in turn through
    // the same fd_.
    testing::WriteFile(dir_ / kResultsFile, table);
    std::vector<uint64_t> counts;
    std::string why = CountAtThresholds(fd_, at, &counts);
    return {why, counts};
  }

  testing::ScratchDir dir_;
  int fd_ = -1;
};

TEST_F(Thresholds, CountsRowsThatCiteTheFocalPaperAndAtLeastLReferences) {
  const std::vector<std::string> rows = {Row(3, 5), Row(3, 4), Row(2, 0),     Row(0, 3),
                                         Row(1, 1), Row(1, 6), Row(1, 9, '*')};
  // Row(2, 0) and Row(0, 3) match no threshold here. At 1 the other five count, the one flagged
  // '*' included; at 5 those with A2 of 5, 6 and 9 remain, so 3. The thresholds are out of order,
  // and the counts must come back in the order asked.
  const auto [why, counts] = Count(Table(rows), {1, 5, 2, 7, 10});
  EXPECT_EQ(why, "");
  EXPECT_EQ(counts, (std::vector<uint64_t>{5, 3, 4, 1, 0}));

  // Across many pieces of reading: 10 000 rows, every third citing 6 references.
  std::vector<std::string> many;
  // i = 0, 3, ..., 9999 gives 3334 matching rows.
  for (int i = 0; i < 10000; ++i) many.push_back(i % 3 == 0 ? Row(1, 6) : Row(0, 6));
  EXPECT_EQ(Count(Table(many), {6, 7}).second, (std::vector<uint64_t>{3334, 0}));
}

TEST_F(Thresholds, FaultsOfTheTable) {
  std::vector<uint64_t> counts;
  // This must come before the first Count, which creates the file whose absence is tested.
  EXPECT_EQ(CountAtThresholds(fd_, {1}, &counts), "not written");
  std::vector<FieldDef> no_a2 = kLayout;
  no_a2.erase(no_a2.begin() + 2);
  std::string damaged = Table({Row(1, 1)});
  damaged[0] = 0x7B;
  // Without A2 a record is 211 - 10 = 201 bytes, so the row is cut to match the header.
  EXPECT_EQ(Count(Table({Row(1, 1).substr(0, 201)}, no_a2), {1}).first, "no field A2");
  EXPECT_EQ(Count(damaged, {1}).first, "damaged header");
  // 100 bytes end inside the field descriptors, which take 32 bytes each after a 32-byte start.
  EXPECT_EQ(Count(Table({Row(1, 1)}).substr(0, 100), {1}).first, "damaged header");
  EXPECT_EQ(Count("", {1}).first, "damaged header");
}

}  // namespace
}  // namespace kebo::batch
