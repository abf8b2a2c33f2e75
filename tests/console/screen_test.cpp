#include "console/screen.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/cp437.h"

namespace kebo::console {
namespace {

// The rows of a screen with trailing blanks removed (easier to write than full-width rows).
std::vector<std::string> Rows(const Screen& s) {
  std::vector<std::string> rows;
  for (int r = 0; r < s.rows(); ++r) {
    std::string row = Cp437ToUtf8(s.RowBytes(r));
    row.erase(row.find_last_not_of(' ') + 1);
    rows.push_back(row);
  }
  return rows;
}

// The progress lines and the result screen, as the run writes them.
void ResultScreen(Screen& s) {
  s.Clear();
  s.SetPos(0, 0);
  s.ClearRegion(10, 10, 10, 1 << 20);
  s.SetPos(10, 10);
  s.QOut("di  =  0.333333");
  s.QOut("di* =  0.333333");
  s.QOut("di5 =  0.333333");
  s.QOut();
  s.QOut("Press any key to continue...");
}

TEST(ScreenTest, StartsBlankInStandardColourWithCursorAtOrigin) {
  Screen s(3, 4);
  EXPECT_EQ(s.MaxRow(), 2);
  EXPECT_EQ(s.MaxCol(), 3);
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 4; ++c) EXPECT_EQ(s.at(r, c), Cell{});
  }
  EXPECT_EQ(s.Row(), 0);
  EXPECT_EQ(s.Col(), 0);
  // Cells off the screen read as blanks instead of faulting.
  EXPECT_EQ(s.at(-1, 0), Cell{});
  EXPECT_EQ(s.at(3, 0), Cell{});
  EXPECT_EQ(s.at(0, 4), Cell{});
}

TEST(ScreenTest, ProgressLinesOn16By63) {
  Screen s(16, 63);
  s.Put(5, 1, "name", Color::kStandard);
  s.Clear();
  s.SetPos(0, 0);
  s.ClearRegion(10, 10, 10, 62);
  s.SetPos(10, 10);
  s.QOut("     Please, wait >> ");
  EXPECT_EQ(s.Row(), 11);
  EXPECT_EQ(s.Col(), 21);
  s.QOut("line 73");
  EXPECT_EQ(s.Row(), 12);
  EXPECT_EQ(s.Col(), 7);
  std::vector<std::string> expected(16);
  expected[11] = "     Please, wait >>";
  expected[12] = "line 73";
  EXPECT_EQ(Rows(s), expected);
}

TEST(ScreenTest, ResultScreenOn16By63FitsWithoutScrolling) {
  Screen s(16, 63);
  ResultScreen(s);
  std::vector<std::string> expected(16);
  expected[11] = "di  =  0.333333";
  expected[12] = "di* =  0.333333";
  expected[13] = "di5 =  0.333333";
  expected[15] = "Press any key to continue...";
  EXPECT_EQ(Rows(s), expected);
  EXPECT_EQ(s.Row(), 15);
  EXPECT_EQ(s.Col(), 28);
}

TEST(ScreenTest, ResultScreenOnSmallScreenScrollsAndWraps) {
  // 12 rows x 20 columns: the lines from row 11 on scroll the screen, and the prompt (28
  // characters) wraps after 20.
  Screen s(12, 20);
  ResultScreen(s);
  std::vector<std::string> expected(12);
  expected[6] = "di  =  0.333333";
  expected[7] = "di* =  0.333333";
  expected[8] = "di5 =  0.333333";
  expected[10] = "Press any key to con";
  expected[11] = "tinue...";
  EXPECT_EQ(Rows(s), expected);
  EXPECT_EQ(s.Row(), 11);
  EXPECT_EQ(s.Col(), 8);
}

TEST(ScreenTest, LineOutputWrapsLazilyAtTheRightEdge) {
  Screen s(4, 5);
  s.QOut("abcde");  // exactly fills row 1: the cursor waits past the edge
  EXPECT_EQ(s.Row(), 1);
  EXPECT_EQ(s.Col(), 5);
  EXPECT_EQ(Rows(s), (std::vector<std::string>{"", "abcde", "", ""}));
  s.QOut("fghijklmnopq");  // 12 characters: rows 2, 3 and a scroll for the last two
  EXPECT_EQ(Rows(s), (std::vector<std::string>{"abcde", "fghij", "klmno", "pq"}));
  EXPECT_EQ(s.Row(), 3);
  EXPECT_EQ(s.Col(), 2);
}

TEST(ScreenTest, ScrollingBlanksTheNewBottomRowInStandardColour) {
  Screen s(3, 4);
  s.Put(2, 0, "zzzz", Color::kAlert);
  s.SetPos(2, 3);
  s.QOut("x");
  EXPECT_EQ(Rows(s), (std::vector<std::string>{"", "zzzz", "x"}));
  EXPECT_EQ(s.at(1, 0).color, Color::kAlert);  // moved up with its colour
  EXPECT_EQ(s.at(2, 1), Cell{});
  EXPECT_EQ(s.at(2, 0).color, Color::kStandard);
  s.QOut();  // a bare line break on the last row scrolls too
  EXPECT_EQ(Rows(s), (std::vector<std::string>{"zzzz", "x", ""}));
  EXPECT_EQ(s.Row(), 2);
  EXPECT_EQ(s.Col(), 0);
}

TEST(ScreenTest, OneRowScreenScrollsEveryLine) {
  Screen s(1, 3);
  s.QOut("abcdefg");
  EXPECT_EQ(Rows(s), (std::vector<std::string>{"g"}));
  EXPECT_EQ(s.Row(), 0);
  EXPECT_EQ(s.Col(), 1);
}

TEST(ScreenTest, DevOutClipsAndMovesTheCursorByTheFullLength) {
  Screen s(3, 10);
  s.SetPos(1, 7);
  s.DevOut("abcdef");
  EXPECT_EQ(Rows(s), (std::vector<std::string>{"", "       abc", ""}));
  EXPECT_EQ(s.Row(), 1);
  EXPECT_EQ(s.Col(), 13);
  s.DevOut("x");  // entirely past the edge: nothing shown, the cursor still moves
  EXPECT_EQ(Rows(s)[1], "       abc");
  EXPECT_EQ(s.Col(), 14);
  s.QOut("y");  // line output starts afresh at column 0 of the next row
  EXPECT_EQ(Rows(s)[2], "y");
  EXPECT_EQ(s.Col(), 1);
}

TEST(ScreenTest, PutClipsOnEverySideAndLeavesTheCursor) {
  struct Case {
    int row, col;
    const char* text;
    std::vector<std::string> rows;
  };
  const Case cases[] = {
      {0, 2, "abcdef", {"  abc", "", ""}},
      {1, -2, "abcd", {"", "cd", ""}},
      {2, 0, "", {"", "", ""}},
      {3, 0, "abc", {"", "", ""}},
      {-1, 0, "abc", {"", "", ""}},
      {1, 5, "abc", {"", "", ""}},
  };
  for (const Case& c : cases) {
    Screen s(3, 5);
    s.SetPos(1, 1);
    s.Put(c.row, c.col, c.text, Color::kEnhanced);
    EXPECT_EQ(Rows(s), c.rows) << c.row << "," << c.col << " " << c.text;
    EXPECT_EQ(s.Row(), 1);
    EXPECT_EQ(s.Col(), 1);
  }
  Screen s(1, 3);
  s.Put(0, 1, "ab", Color::kEnhanced);
  EXPECT_EQ(s.at(0, 0).color, Color::kStandard);
  EXPECT_EQ(s.at(0, 1), (Cell{'a', Color::kEnhanced}));
}

TEST(ScreenTest, ClearRegionIsClippedToTheScreen) {
  Screen s(3, 5);
  for (int r = 0; r < 3; ++r) s.Put(r, 0, "xxxxx", Color::kEnhanced);
  s.ClearRegion(1, 2, 1, 1000);  // one row from column 2 to the edge
  EXPECT_EQ(Rows(s), (std::vector<std::string>{"xxxxx", "xx", "xxxxx"}));
  EXPECT_EQ(s.at(1, 2), Cell{});
  s.ClearRegion(10, 10, 10, 1000);  // a row below the screen: nothing
  s.ClearRegion(2, 3, 1, 4);        // bottom above top: nothing
  EXPECT_EQ(Rows(s), (std::vector<std::string>{"xxxxx", "xx", "xxxxx"}));
  s.ClearRegion(-5, -5, 100, 0);
  EXPECT_EQ(Rows(s), (std::vector<std::string>{" xxxx", " x", " xxxx"}));
  s.SetPos(2, 2);
  s.Clear();
  EXPECT_EQ(Rows(s), (std::vector<std::string>{"", "", ""}));
  EXPECT_EQ(s.Row(), 2);  // clearing does not move the cursor
  EXPECT_EQ(s.Col(), 2);
}

TEST(ScreenTest, SetPosKeepsTheRowOnTheScreen) {
  Screen s(1, 10);
  s.SetPos(s.MaxRow() - 1, 0);  // row -1 on a one-row screen
  EXPECT_EQ(s.Row(), 0);
  s.SetPos(50, 30);
  EXPECT_EQ(s.Row(), 0);
  EXPECT_EQ(s.Col(), 30);
  s.SetPos(0, -4);
  EXPECT_EQ(s.Col(), 0);
}

TEST(ScreenTest, SaveAndRestoreBringBackCellsCursorAndShape) {
  Screen s(5, 8);
  s.Put(1, 0, "abcdefgh", Color::kStandard);
  s.Put(2, 0, "ijklmnop", Color::kEnhanced);
  s.SetPos(4, 6);
  const Screen before = s;
  const Screen::Saved saved = s.Save(1, 2, 3, 20);  // right past the edge: clipped
  s.ClearRegion(0, 0, 4, 7);
  s.Put(2, 3, "##", Color::kAlert);
  s.SetPos(0, 0);
  s.SetCursorShape(CursorShape::kNone);
  s.Restore(saved);
  for (int r = 1; r <= 3; ++r) {
    for (int c = 2; c < 8; ++c) EXPECT_EQ(s.at(r, c), before.at(r, c)) << r << "," << c;
  }
  EXPECT_EQ(s.at(1, 0), Cell{});  // outside the saved rectangle: as it was left
  EXPECT_EQ(s.Row(), 4);
  EXPECT_EQ(s.Col(), 6);
  EXPECT_EQ(s.cursor_shape(), CursorShape::kNormal);
}

TEST(ScreenTest, RestoringAnEmptySaveOnlyRestoresTheCursor) {
  Screen s(2, 2);
  s.SetPos(1, 1);
  const Screen::Saved saved = s.Save(5, 5, 9, 9);
  EXPECT_TRUE(saved.cells.empty());
  s.Put(0, 0, "ab", Color::kStandard);
  s.SetPos(0, 0);
  s.Restore(saved);
  EXPECT_EQ(Rows(s)[0], "ab");
  EXPECT_EQ(s.Row(), 1);
  EXPECT_EQ(s.Col(), 1);
}

TEST(ScreenTest, DumpTrimsBlanksAndStopsAtTheLastFilledRow) {
  Screen s(6, 12);
  EXPECT_EQ(s.Dump(), "");
  s.Put(1, 2, "ab  ", Color::kStandard);
  s.Put(3, 0, std::string("\x81 \xDA\xC4\xBF", 5), Color::kEnhanced);
  s.Put(3, 8, std::string(2, '\0'), Color::kAlert);  // NUL shows as a blank
  EXPECT_EQ(s.Dump(), "\n  ab\n\nü ┌─┐\n");
  // A row of blanks in another colour is still blank.
  s.Put(5, 0, "      ", Color::kAlert);
  EXPECT_EQ(s.Dump(), "\n  ab\n\nü ┌─┐\n");
  s.Put(5, 11, "\xFF", Color::kStandard);  // a non-breaking space is a character
  EXPECT_EQ(s.Dump(), "\n  ab\n\nü ┌─┐\n\n           \u00A0\n");
}

TEST(ScreenTest, EveryChangeBumpsTheGeneration) {
  Screen s(2, 2);
  uint64_t last = s.generation();
  const auto changed = [&] {
    const bool bumped = s.generation() != last;
    last = s.generation();
    return bumped;
  };
  s.Put(0, 0, "a", Color::kStandard);
  EXPECT_TRUE(changed());
  s.DevOut("b");
  EXPECT_TRUE(changed());
  s.QOut("c");
  EXPECT_TRUE(changed());
  s.SetPos(0, 0);
  EXPECT_TRUE(changed());
  s.SetCursorShape(CursorShape::kNone);
  EXPECT_TRUE(changed());
  s.ClearRegion(0, 0, 0, 0);
  EXPECT_TRUE(changed());
  s.Restore(s.Save(0, 0, 1, 1));
  EXPECT_TRUE(changed());
  s.Clear();
  EXPECT_TRUE(changed());
  (void)s.Dump();
  (void)s.RowBytes(0);
  EXPECT_FALSE(changed());
}

TEST(Cp437Test, PrintableBytesRoundTripThroughUnicode) {
  for (int b = 0x20; b <= 0xFF; ++b) {
    const char32_t cp = Cp437ToUnicode(static_cast<unsigned char>(b));
    EXPECT_EQ(UnicodeToCp437(cp), b) << b;
    std::string utf8;
    AppendUtf8(cp, &utf8);
    size_t pos = 0;
    EXPECT_EQ(Utf8ToCp437(utf8, &pos), b) << b;
    EXPECT_EQ(pos, utf8.size());
  }
}

TEST(Cp437Test, GlyphsOfTheWholeCodePage) {
  EXPECT_EQ(Cp437ToUtf8(std::string("\x00\x01\x03\x14\x15\x1F", 6)), " ☺♥¶§▼");
  EXPECT_EQ(Cp437ToUtf8("\x7F\x80\x81\x9E\xB0\xC4\xDB\xE1\xE6\xF8\xFE\xFF"), "⌂Çü₧░─█ßµ°■\u00A0");
  EXPECT_EQ(Cp437ToUtf8("abc ~"), "abc ~");
}

TEST(Cp437Test, DecodingRejectsWhatIsNoPrintableCharacter) {
  struct Case {
    std::string text;
    int byte;
    size_t end;  // where decoding resumes
  };
  const Case cases[] = {
      {"a", 'a', 1},
      {"ü!", 0x81, 2},
      {"⌂", 0x7F, 3},
      {"\u00A0", 0xFF, 2},
      {"☺", -1, 3},                 // the symbol of byte 1 is never text
      {"§", -1, 2},                 // shown for byte 0x15 only
      {"€", -1, 3},                 // not in the code page
      {"😀", -1, 4},                 // four bytes, not in the code page
      {"\x01", -1, 1},              // a control character
      {"\xC0\xBC", -1, 2},          // overlong "<"
      {"\xE0\x80\xAF", -1, 3},      // overlong "/"
      {"\xED\xA0\x80", -1, 3},      // a surrogate
      {"\xF4\x90\x80\x80", -1, 4},  // past U+10FFFF
      {"\x80\x80x", -1, 2},         // stray continuation bytes
      {"\xC3", -1, 1},              // cut short at the end
      {"\xC3x", -1, 1},             // cut short by an ASCII byte, which is read next
      {"\xFF", -1, 1},
  };
  for (const Case& c : cases) {
    size_t pos = 0;
    EXPECT_EQ(Utf8ToCp437(c.text, &pos), c.byte) << c.text;
    EXPECT_EQ(pos, c.end) << c.text;
  }
}

}  // namespace
}  // namespace kebo::console
