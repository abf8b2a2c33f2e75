/*
 * Checks that a one-row summary table is parsed into strings and that a table without exactly one
 * live row, or with a broken structure, is reported by a fault text. Right, Record and Table build
 * the table bytes in memory from kLayout, so that the tests can blank, reorder or cut them at
 * known offsets. An empty fault text means success.
 */
#include "batch/summary.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "tables/dbf_format.h"
#include "testutil.h"

namespace kebo::batch {
namespace {

using tables::FieldDef;

const std::vector<FieldDef> kLayout = {
    {"NB", 'N', 10, 0},     {"NF", 'N', 10, 0}, {"NR0", 'N', 10, 0}, {"NB5", 'N', 10, 0},
    {"LABEL", 'C', 100, 0}, {"DI", 'N', 10, 6}, {"DI_", 'N', 10, 6}, {"DI5", 'N', 10, 6}};

// Pads to the ten columns of a numeric field. The subtraction is unsigned, so s must have at most
// ten characters.
std::string Right(const std::string& s) { return std::string(10 - s.size(), ' ') + s; }

// Lays out 171 bytes in kLayout order: the flag, four numbers of 10, the label of 100 and three
// numbers of 10. A '*' flag marks the record as deleted.
std::string Record(const std::string& label, char flag = ' ') {
  std::string r(1, flag);
  for (const char* n : {"63", "48", "73", "19"}) r += Right(n);
  std::string l = label;
  l.resize(100, ' ');
  r += l;
  for (const char* n : {"-0.081522", "0.260870", "0.207143"}) r += Right(n);
  return r;
}

std::string Table(const std::vector<std::string>& records,
                  const std::vector<FieldDef>& fields = kLayout) {
  std::string t =
      tables::EncodeTableHead(fields, static_cast<uint32_t>(records.size()), 2024, 5, 17);
  for (const std::string& r : records) t += r;
  return t + '\x1A';
}

TEST(Summary, ReadsTheOneRowAsStored) {
  const std::string table = Table({Record("sm\x81th")});
  // One record takes 171 bytes and the end-of-file byte 1, which leaves 290 for the head.
  ASSERT_EQ(table.size(), 462u);
  Summary s;
  ASSERT_EQ(ParseSummary(table, &s), "");
  EXPECT_EQ(s.nb, "63");
  EXPECT_EQ(s.nf, "48");
  EXPECT_EQ(s.nr0, "73");
  EXPECT_EQ(s.nb5, "19");
  EXPECT_EQ(s.label, "sm\u00fcth");  // code page 437 0x81 is ü
  EXPECT_EQ(s.di, "-0.081522");
  EXPECT_EQ(s.di_, "0.260870");
  EXPECT_EQ(s.di5, "0.207143");

  // Without the end-of-file byte, and with a blank numeric field.
  std::string blank = Record("x");
  // Bytes 1 to 10 hold NB, right after the deletion flag.
  std::fill(blank.begin() + 1, blank.begin() + 11, ' ');
  std::string cut = Table({blank});
  cut.pop_back();
  ASSERT_EQ(ParseSummary(cut, &s), "");
  EXPECT_EQ(s.nb, "");
  EXPECT_EQ(s.nf, "48");
}

TEST(Summary, FieldsAreFoundByName) {
  std::vector<FieldDef> reordered = {kLayout[7], kLayout[0], kLayout[1], kLayout[2],
                                     kLayout[3], kLayout[4], kLayout[5], kLayout[6]};
  std::string r = Record("lbl");
  // Moves the last field to the front to match reordered: the flag, then DI5 from offset 161, then
  // the 160 bytes of the other seven fields.
  r = r.substr(0, 1) + r.substr(171 - 10) + r.substr(1, 170 - 10);
  Summary s;
  ASSERT_EQ(ParseSummary(Table({r}, reordered), &s), "");
  EXPECT_EQ(s.di5, "0.207143");
  EXPECT_EQ(s.nb, "63");
  EXPECT_EQ(s.label, "lbl");
}

TEST(Summary, AnythingButOneLiveRowInAnIntactTableIsAFault) {
  std::string damaged = Table({Record("x")});
  damaged[0] = 0x7B;  // a version byte no table carries
  std::vector<FieldDef> no_di5(kLayout.begin(), kLayout.end() - 1);
  // Cuts the 10 bytes of DI5, so that the record length agrees with no_di5 and the absent field is
  // the fault found.
  std::string short_record = Record("x").substr(0, 161);
  const struct {
    std::string table;
    std::string fault;
  } cases[] = {
      {Table({}), "no summary row"},
      {Table({Record("x", '*')}), "no summary row"},
      {Table({Record("a"), Record("b")}), "more than one summary row"},
      {Table({Record("a", '*'), Record("b")}), ""},
      {Table({short_record}, no_di5), "no field DI5"},
      {damaged, "damaged header"},
      {Table({Record("x")}).substr(0, 100), "damaged header"},
      {"", "damaged header"},
  };
  for (const auto& c : cases) {
    Summary s;
    EXPECT_EQ(ParseSummary(c.table, &s), c.fault) << c.fault;
    // s is new in each round, so an empty NB shows that a failed parse has not left a value from
    // the row behind.
    if (!c.fault.empty()) {
      EXPECT_EQ(s.nb, "");
    }
  }
}

TEST(Summary, ReadsTheFileInADirectory) {
  testing::ScratchDir dir;
  const int fd = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  Summary s;
  EXPECT_EQ(ReadSummary(fd, &s), "not written");
  // Written after the directory was opened: the same descriptor must find the file now.
  testing::WriteFile(dir / "kebo.dbf", Table({Record("abc")}));
  EXPECT_EQ(ReadSummary(fd, &s), "");
  EXPECT_EQ(s.label, "abc");
  close(fd);
}

}  // namespace
}  // namespace kebo::batch
