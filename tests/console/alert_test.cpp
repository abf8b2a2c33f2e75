/*
 * Drives Alert through a Console whose MemoryBackend supplies queued keys and clicks and keeps a
 * copy of the screens presented. MakeRig fills the screen with dots, so that the pictures show
 * exactly which cells the box covers. Alert blocks until an input decides, so a test must queue a
 * deciding input before the call; afterwards it can examine the returned number, the frames, the
 * unread inputs and the restored screen. AlertLines, which splits the message, is also tested by
 * itself.
 */
#include "console/alert.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "console/keys.h"
#include "console/memory_backend.h"
#include "picture.h"

namespace kebo::console {
namespace {

using testing::ColorPicture;
using testing::Picture;

constexpr std::string_view kOpenError = "Error DBFNTX/1001  Open error: fp_core.dbf;(DOS Error 2)";
const std::vector<std::string> kQuitRetryDefault = {"Quit", "Retry", "Default"};

// The console owns the backend; the raw pointer is only for looking at it and is valid no longer
// than console is.
struct Rig {
  MemoryBackend* backend = nullptr;
  std::unique_ptr<Console> console;
};

// A console of the given size whose screen is all dots, with the given inputs queued.
Rig MakeRig(int rows, int cols, std::vector<MemoryInput> inputs) {
  auto backend = std::make_unique<MemoryBackend>(std::move(inputs));
  Rig rig;
  // Taken before the move below, which leaves the local pointer null.
  rig.backend = backend.get();
  rig.console = std::make_unique<Console>(std::move(backend), rows, cols);
  Screen& screen = rig.console->screen();
  for (int row = 0; row < rows; ++row) {
    screen.Put(row, 0, std::string(static_cast<size_t>(cols), '.'), Color::kStandard);
  }
  return rig;
}

std::vector<MemoryInput> Keys(std::initializer_list<int> codes) {
  std::vector<MemoryInput> out;
  for (int code : codes) out.push_back(MemoryInput{code});
  return out;
}

TEST(AlertTest, OpenErrorBoxIsCentredWithQuitSelected) {
  Rig rig = MakeRig(10, 50, Keys({key::kEnter}));
  // Choices are numbered from 1, which leaves 0 for giving up with Esc.
  EXPECT_EQ(Alert(*rig.console, kOpenError, kQuitRetryDefault), 1);

  ASSERT_FALSE(rig.backend->presented().empty());
  // The first frame is the open box. The last one would be the screen restored after the alert,
  // with the box gone. The longest line has 42 characters; a blank and a frame column on both
  // sides make 46, so the box starts at column (50 - 46) / 2 = 2.
  const Screen& shown = rig.backend->presented().front();
  EXPECT_EQ(Picture(shown),
            "..................................................\n"
            "..................................................\n"
            "..┌────────────────────────────────────────────┐..\n"
            "..│ Error DBFNTX/1001  Open error: fp_core.dbf │..\n"
            "..│               (DOS Error 2)                │..\n"
            "..│                                            │..\n"
            "..│           Quit   Retry   Default           │..\n"
            "..└────────────────────────────────────────────┘..\n"
            "..................................................\n"
            "..................................................\n");
  EXPECT_EQ(ColorPicture(shown),
            "..................................................\n"
            "..................................................\n"
            "..rrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrr..\n"
            "..rrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrr..\n"
            "..rrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrr..\n"
            "..rrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrr..\n"
            "..rrrrrrrrrrrbbbbbbrrrrrrrrrrrrrrrrrrrrrrrrrrrrr..\n"
            "..rrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrr..\n"
            "..................................................\n"
            "..................................................\n");
  EXPECT_EQ(shown.cursor_shape(), CursorShape::kNone);
}

// The colour letters of the choices row (row 6 of the 10 x 50 rig), from " Quit " on.
std::string ChoiceColors(const Screen& screen) {
  std::string out;
  // The three choices take 6, 7 and 9 columns with their padding, plus a gap of one between
  // neighbours: 24 columns, from 13 to 36. The gaps have the box colour, never the selection
  // colour.
  for (int col = 13; col <= 36; ++col) out += testing::ColorLetter(screen.at(6, col).color);
  return out;
}

// The selection goes 1, 2, 3, 1 with the three Rights and back to 3 with Left, and Enter returns
// it. Frame 0 is the box as opened and the next four follow one key each; the check allows more
// frames because closing the alert presents the screen again.
TEST(AlertTest, SelectionMovesAndWraps) {
  Rig rig = MakeRig(10, 50, Keys({key::kRight, key::kRight, key::kRight, key::kLeft, key::kEnter}));
  EXPECT_EQ(Alert(*rig.console, kOpenError, kQuitRetryDefault), 3);

  const std::vector<Screen>& frames = rig.backend->presented();
  ASSERT_GE(frames.size(), 5u);
  //                         " Quit " " Retry " " Default "
  EXPECT_EQ(ChoiceColors(frames[0]), "bbbbbbrrrrrrrrrrrrrrrrrr");
  EXPECT_EQ(ChoiceColors(frames[1]), "rrrrrrrbbbbbbbrrrrrrrrrr");
  EXPECT_EQ(ChoiceColors(frames[2]), "rrrrrrrrrrrrrrrbbbbbbbbb");
  EXPECT_EQ(ChoiceColors(frames[3]), "bbbbbbrrrrrrrrrrrrrrrrrr");  // Right from the last
  EXPECT_EQ(ChoiceColors(frames[4]), "rrrrrrrrrrrrrrrbbbbbbbbb");  // Left from the first
}

TEST(AlertTest, KeysAndClicksChoose) {
  struct Case {
    const char* name;
    std::vector<MemoryInput> inputs;
    int result;
    size_t left_over;  // inputs the alert must not have read
  };
  // Inputs queued behind the deciding one show that the alert stops reading at once: after Right
  // and space, the 'x' must still be in the queue. Such keys belong to whatever reads the console
  // next.
  const Case cases[] = {
      {"enter takes the first", Keys({key::kEnter}), 1, 0},
      {"space takes the selected", Keys({key::kRight, ' ', 'x'}), 2, 1},
      {"tab is next", Keys({key::kTab, key::kTab, key::kEnter}), 3, 0},
      {"shift tab wraps to the last", Keys({key::kShiftTab, key::kEnter}), 3, 0},
      {"esc gives up", Keys({key::kRight, key::kEsc, key::kEnter}), 0, 1},
      {"first letter, lower case", Keys({'r', key::kEnter}), 2, 1},
      {"first letter, upper case", Keys({'D'}), 3, 0},
      {"first letter beats the selection", Keys({key::kRight, 'q'}), 1, 0},
      {"unmatched letters are ignored", Keys({'x', 'Z', '1', 'd'}), 3, 0},
      {"other keys are ignored",
       Keys({key::kF1, key::kF12, key::kUp, key::kDown, key::kHome, key::kIgnored, key::kEnter}), 1,
       0},
      // " Quit " 13-18, " Retry " 20-26, " Default " 28-36 on row 6.
      {"click on a choice's text", {Click(6, 21)}, 2, 0},
      {"click on the last letter", {Click(6, 35)}, 3, 0},
      {"click on the padding blank is ignored", {Click(6, 20), MemoryInput{key::kEnter}}, 1, 0},
      {"click between choices is ignored",
       {Click(6, 19), Click(5, 21), Click(0, 0), MemoryInput{key::kLeft}, MemoryInput{key::kEnter}},
       3,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig = MakeRig(10, 50, c.inputs);
    EXPECT_EQ(Alert(*rig.console, kOpenError, kQuitRetryDefault), c.result);
    EXPECT_EQ(rig.backend->remaining(), c.left_over);
    // A read past the end would mean that the alert wanted another input after the one that should
    // have decided it.
    EXPECT_EQ(rig.backend->reads_past_end(), 0);
  }
}

// An empty list and a list of empty strings must behave alike: both get a single Ok, which is
// returned as 1 and also answers to its first letter. The five rows are just enough for the frame,
// one message line, the blank row and the choices.
TEST(AlertTest, NoUsableChoiceGivesOk) {
  for (const std::vector<std::string>& choices :
       {std::vector<std::string>{}, std::vector<std::string>{"", ""}}) {
    Rig rig = MakeRig(5, 12, Keys({'o'}));
    EXPECT_EQ(Alert(*rig.console, "Hi", choices), 1);
    const Screen& shown = rig.backend->presented().front();
    EXPECT_EQ(Picture(shown),
              "..┌──────┐..\n"
              "..│  Hi  │..\n"
              "..│      │..\n"
              "..│  Ok  │..\n"
              "..└──────┘..\n");
  }
}

TEST(AlertTest, EmptyChoicesAreDroppedBeforeNumbering) {
  Rig rig = MakeRig(10, 50, Keys({key::kRight, key::kEnter}));
  // Right moves from Quit to Default, which is returned as 2 although it is the fourth string
  // passed. A caller that passes empty strings cannot use the result as a position in its own
  // list.
  EXPECT_EQ(Alert(*rig.console, "x", {"", "Quit", "", "Default"}), 2);
}

TEST(AlertTest, ScreenAndCursorAreRestored) {
  Rig rig = MakeRig(10, 50, Keys({key::kEsc}));
  Screen& screen = rig.console->screen();
  // A different letter in each row and alternating colours make a cell that is put back in the
  // wrong row, or with the wrong colour, show up in the comparison.
  for (int row = 0; row < 10; ++row) {
    screen.Put(row, 0, std::string(50, static_cast<char>('A' + row)),
               row % 2 ? Color::kEnhanced : Color::kStandard);
  }
  screen.SetPos(7, 3);
  // The alert hides the cursor while it is open, so a visible shape set here proves that the old
  // one comes back.
  screen.SetCursorShape(CursorShape::kNormal);
  const std::string before = Picture(screen);
  const std::string before_colors = ColorPicture(screen);

  EXPECT_EQ(Alert(*rig.console, kOpenError, kQuitRetryDefault), 0);
  EXPECT_EQ(Picture(screen), before);
  EXPECT_EQ(ColorPicture(screen), before_colors);
  EXPECT_EQ(screen.Row(), 7);
  EXPECT_EQ(screen.Col(), 3);
  EXPECT_EQ(screen.cursor_shape(), CursorShape::kNormal);
  // The restored screen has been shown, not only put back in the model.
  EXPECT_EQ(Picture(rig.backend->presented().back()), before);
}

// A semicolon ends a line, even an empty one, and longer lines then wrap at blanks. With width 10,
// "alpha beta" fits exactly because the blank after it does not count. Leading blanks are no place
// to break: "   abcdefgh" with width 4 is cut hard into "   a", "bcde" and "fgh".
TEST(AlertTest, MessageLinesSplitAndWrap) {
  struct Case {
    const char* message;
    int width;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"one line", 20, {"one line"}},
      {"a;b", 20, {"a", "b"}},
      {";x;", 20, {"", "x", ""}},
      {"alpha beta gamma", 10, {"alpha beta", "gamma"}},
      {"alpha  beta", 7, {"alpha", "beta"}},          // the blanks at the break go
      {"abcdefghijkl", 5, {"abcde", "fghij", "kl"}},  // no blank: cut hard
      {"ab cdefghij", 5, {"ab", "cdefg", "hij"}},
      {"word   ", 4, {"word"}},  // nothing left after the break: no empty line
      {"   abcdefgh", 4, {"   a", "bcde", "fgh"}},
      {"x", 0, {"x"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(AlertLines(c.message, c.width), c.lines);
  }
}

TEST(AlertTest, SmallScreenShowsWhatFits) {
  // 16 columns of text: the message wraps into five lines, of which two fit; the choices are
  // clipped at the frame.
  Rig rig = MakeRig(5, 20, Keys({key::kEnter}));
  // Of the five rows the frame takes two and the choices one, so the blank row is given up to
  // leave two for the message. The choices need 24 columns but have 18, so they start at the left
  // edge and Default is cut to "De".
  EXPECT_EQ(Alert(*rig.console, kOpenError, kQuitRetryDefault), 1);
  EXPECT_EQ(Picture(rig.backend->presented().front()),
            "┌──────────────────┐\n"
            "│      Error       │\n"
            "│   DBFNTX/1001    │\n"
            "│ Quit   Retry   De│\n"
            "└──────────────────┘\n");
}

TEST(AlertTest, TinyScreensNeverFail) {
  struct Case {
    int rows, cols;
  };
  const Case cases[] = {{1, 1}, {1, 30}, {2, 6}, {3, 3}, {3, 80}, {25, 2}, {25, 80}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.rows) + " x " + std::to_string(c.cols));
    // The letter must choose Retry even where the screen has no room to show it, since the answer
    // does not depend on what could be drawn.
    Rig rig = MakeRig(c.rows, c.cols, Keys({'r'}));
    const std::string before = Picture(rig.console->screen());
    EXPECT_EQ(Alert(*rig.console, kOpenError, kQuitRetryDefault), 2);
    // Restoring must also work when the box was clipped or had no room for its frame.
    EXPECT_EQ(Picture(rig.console->screen()), before);
  }
}

TEST(AlertTest, TwoRowScreenKeepsTheChoicesRow) {
  Rig rig = MakeRig(2, 30, Keys({key::kEnter}));
  EXPECT_EQ(Alert(*rig.console, "Note;second", {"Ok"}), 1);
  // Two rows leave no room for the frame's top and bottom or for the second message line. The box
  // is still 10 columns wide, as "second" would need: six letters plus a blank and a frame column
  // on both sides, with the frame columns left blank.
  EXPECT_EQ(Picture(rig.backend->presented().front()),
            "..........   Note   ..........\n"
            "..........    Ok    ..........\n");
}

}  // namespace
}  // namespace kebo::console
