/*
 * Checks CSV output byte for byte against literals, first single fields and then whole rows.
 */
#include "batch/csv.h"

#include <gtest/gtest.h>

namespace kebo::batch {
namespace {

TEST(Csv, QuotesOnlyTheFieldsThatNeedIt) {
  // The NUL case passes its length, 3 + 1 + 4 = 8, because a bare literal would end at the NUL.
  const struct {
    std::string field;
    std::string written;
  } cases[] = {
      {"papers/smith2017", "papers/smith2017"},
      {"", ""},
      {" padded ", " padded "},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"\"", "\"\"\"\""},
      {"two\nlines", "\"two\nlines\""},
      {"cr\rhere", "\"cr\rhere\""},
      {"-0.081522", "-0.081522"},
      {std::string("nul\0byte", 8), std::string("nul\0byte", 8)},
  };
  for (const auto& c : cases) {
    std::string out;
    AppendCsvField(c.field, &out);
    EXPECT_EQ(out, c.written) << c.field;
  }
}

TEST(Csv, RowJoinsFieldsAndEndsWithLineFeed) {
  EXPECT_EQ(CsvRow({"a", "b,c", "", "d"}), "a,\"b,c\",,d\n");
  // A lone empty field gets no quotes, leaving only the line feed.
  EXPECT_EQ(CsvRow({""}), "\n");
}

}  // namespace
}  // namespace kebo::batch
