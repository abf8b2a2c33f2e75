// The conversion to code page 437 that every rule and every table works on.
#include "prep/rules/text.h"

#include <gtest/gtest.h>

#include <string>

#include "prep/run/converted.h"

namespace kebo::prep {
namespace {

// Text goes in as UTF-8 literals or generated ASCII, and the results must match byte for byte. The
// two tables, one for ToCp437 and one for AppendCsvField, share this row type: a loop converts
// `in`, compares the result with `out` and prints `name` on a mismatch. The tests between them
// cover random ASCII, appending to a string that already holds text, and lower-casing with its
// hash.
struct Case {
  const char* name;
  std::string in;
  std::string out;
};

TEST(TextTest, ConvertsToCodePage437) {
  const Case cases[] = {
      {"ascii", "Han F. X., 1999", "Han F. X., 1999"},
      {"trimmed", "  abc \t ", "abc"},
      {"controls become blanks",
       "a\tb\x01"
       "c\x7f"
       "d",
       "a b c d"},
      {"C1 control",
       "a\xC2\x85"
       "b",
       "a b"},
      {"kept: letters", "M\xC3\xBCller \xC3\xA9t\xC3\xA9 \xC3\x9F", "M\x81ller \x82t\x82 \xE1"},
      {"kept: symbols", "\xC2\xBD \xC2\xB2 \xCE\xB1 \xC2\xA0x", "\xAB \xFD \xE0 \xFFx"},
      {"decomposed: ligature",
       "\xEF\xAC\x81"
       "eld",
       "field"},
      {"decomposed: trade mark", "X\xE2\x84\xA2", "XTM"},
      {"decomposed: mark dropped", "Pozna\xC5\x84 \xC4\x85", "Poznan a"},
      {"decomposed: Dz with caron",
       "\xC7\x85"
       "ar",
       "Dzar"},
      {"no form",
       "\xC5\x81"
       "od\xC5\xBA",
       "?odz"},
      {"other scripts", "[\xE5\xBC\xA0\xE4\xB8\x89], 2019", "[??], 2019"},
      {"greek outside 437", "\xCE\xB2-carotene", "?-carotene"},
      {"lone combining mark", "e\xCC\x81", "e"},
      {"screen symbols are not text", "\xE2\x98\xBA \xE2\x8C\x82", "? ?"},
      {"bad byte",
       "a\xFF"
       "b",
       "a?b"},
      {"cut sequence: each byte",
       "\xE2\x82"
       "A",
       "??A"},
      {"overlong", "\xC0\xAF", "??"},
      {"surrogate", "\xED\xA0\x80", "???"},
      {"cut at the end", "ab\xF0\x9F\x98", "ab???"},
      {"stray continuation", "\x80x", "?x"},
      {"long plain runs",
       "Smith J, 2000, NATURE, V405, P1\x7f"
       "abcdefgh\x1f"
       "ijklmnopq\xc3\xa9rstuvwxyz0123",
       "Smith J, 2000, NATURE, V405, P1 abcdefgh ijklmnopq\x82rstuvwxyz0123"},
      {"blank only", " \t ", ""},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ToCp437(c.in), c.out) << c.name;
    // Twice, so the second answer comes from what the first worked out.
    EXPECT_EQ(ToCp437(c.in), c.out) << c.name;
  }
}

// Text of ASCII bytes and controls, at every length and alignment the word-at-a-time path
// meets: controls become blanks, the ends are trimmed, nothing else changes.
TEST(TextTest, AsciiRunsAtEveryAlignment) {
  // The fixed seed gives the same strings on each run, so a failure can be repeated.
  uint32_t seed = 12345;
  const auto next = [&] { return seed = seed * 1103515245u + 12345u; };
  for (int round = 0; round < 3000; ++round) {
    std::string in;
    const size_t n = next() % 40;
    for (size_t i = 0; i < n; ++i) {
      const uint32_t r = next() >> 8;
      // Multiples of 9 give a control, other multiples of 11 give DEL, the rest printable ASCII:
      // 18 becomes 0x12, 22 becomes 0x7F, 100 becomes 0x25.
      in.push_back(static_cast<char>(r % 9 == 0 ? r % 0x20 : r % 11 == 0 ? 0x7F : 0x20 + r % 0x5F));
    }
    std::string expected;
    for (char c : in) expected.push_back(c < 0x20 || c == 0x7F ? ' ' : c);
    expected = std::string(TrimBlanks(expected));
    EXPECT_EQ(ToCp437(in), expected);
  }
}

TEST(TextTest, AppendsAndReturnsTheLength) {
  std::string out = "x|";
  // The result counts only the trimmed bytes added, 2 here, not the 4 that `out` then holds.
  EXPECT_EQ(AppendCp437("  ab ", &out), 2u);
  EXPECT_EQ(out, "x|ab");
  EXPECT_EQ(AppendCp437("\t", &out), 0u);
  EXPECT_EQ(out, "x|ab");
}

TEST(TextTest, LowerCasingTouchesOnlyAToZ) {
  std::string out;
  AppendLower("AbZ\x80\x90\xC9", &out);
  EXPECT_EQ(out, "abz\x80\x90\xC9");
  EXPECT_TRUE(EqualLower("SMITH J", "smith j"));
  EXPECT_FALSE(EqualLower("\x90", "\x82"));  // É and é stay different
  EXPECT_TRUE(StartsWithLower("DOI:10.1", "doi:"));
  // Values that differ only in case must hash alike, or a look-up by hash would miss them.
  EXPECT_EQ(HashLower("Smith J, NATURE"), HashLower("SMITH J, nature"));
  EXPECT_NE(HashLower("Smith J"), HashLower("Smith K"));
}

TEST(TextTest, CsvFieldsAreCleanUtf8QuotedWhenNeeded) {
  const Case cases[] = {
      {"plain", "Nasalski, W", "\"Nasalski, W\""},
      {"quotes doubled", "say \"hi\"", "\"say \"\"hi\"\"\""},
      {"kept as UTF-8", "M\xC3\xBCller \xE5\xBC\xA0", "M\xC3\xBCller \xE5\xBC\xA0"},
      {"bad byte",
       "a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"controls", " a\tb\x01 ", "a b"},
  };
  for (const Case& c : cases) {
    std::string out;
    AppendCsvField(c.in, &out);
    EXPECT_EQ(out, c.out) << c.name;
  }
}

}  // namespace
}  // namespace kebo::prep
