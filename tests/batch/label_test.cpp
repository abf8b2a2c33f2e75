#include "batch/label.h"

#include <gtest/gtest.h>

namespace kebo::batch {
namespace {

TEST(LastComponent, IsTheNameAsWritten) {
  const struct {
    const char* path;
    const char* name;
  } cases[] = {
      {"papers/smith2017", "smith2017"},
      {"papers/smith2017/", "smith2017"},
      {"papers/smith2017//", "smith2017"},
      {"smith2017", "smith2017"},
      {"/abs/x", "x"},
      {".", "."},
      {"a/..", ".."},
      {"/", ""},
      {"//", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(LastComponent(c.path), c.name) << c.path;
}

TEST(LabelFor, TakesTheFirstTenCharactersThatTypeAsThemselves) {
  const struct {
    std::string name;
    std::string label;
  } cases[] = {
      {"smith2017", "smith2017"},
      {"okonkwo2019", "okonkwo201"},
      {"0123456789", "0123456789"},
      {"paper one", "paper one"},
      // Characters of code page 437 count as one each, however many bytes UTF-8 gives them.
      {"müllerärzte2020", "müllerärzt"},
      // Keys other than characters are left out before the name is cut: TAB, CR, LF, ESC
      // (which would start an escape sequence), DEL and BS, and the house glyph whose code
      // page 437 byte is the Backspace key code.
      {"a\tb\rc\nd\x1b[De\x7f"
       "f\bg\u2302h",
       "ab"
       "c"
       "d[Defgh"},
      {"\x1b\x1b\x1b", ""},
      // Characters code page 437 lacks, and bytes that are not UTF-8, are dropped too.
      {"日本paper2020x", "paper2020x"},
      {"bad\xff\xfe"
       "bytes",
       "badbytes"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(LabelFor(c.name), c.label) << c.name;
}

}  // namespace
}  // namespace kebo::batch
