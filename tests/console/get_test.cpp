/*
 * Exercises the entry form: ReadModal takes keys from a console, edits the fields of a list and
 * stores their text through setters. FormRig puts up one field over a back end with queued keys,
 * and RunEntryCases runs tables of start value, keys and expected label through it. A spare key
 * after each case shows where the form stopped reading, so the tables check how an entry ends as
 * well as what it stores. The later tests look at the frames presented, the number of stores, and
 * lists with several fields or none.
 */
#include "console/get.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "console/keys.h"
#include "console/memory_backend.h"
#include "picture.h"

namespace kebo::console {
namespace {

using testing::ColorPicture;
using testing::Picture;
using testing::RowText;

const std::string kBlank10(10, ' ');

// The label form as the run shows it: "name" at row 5, column 1, and a field at row 5,
// column 6 bound to `label`, on a screen just wide enough for the insert indicator.
class FormRig {
 public:
  FormRig(std::vector<int> keys, std::string initial = kBlank10) : label(std::move(initial)) {
    auto backend = std::make_unique<MemoryBackend>(std::move(keys));
    backend_ = backend.get();
    console = std::make_unique<Console>(std::move(backend), 8, 64);
    Screen& screen = console->screen();
    screen.Clear();
    screen.SetPos(5, 1);
    screen.DevOut("name");
    screen.SetPos(screen.Row(), screen.Col() + 1);
    // Both lambdas hold this, so a rig must stay where it was built; moving it would leave them
    // with a dangling pointer.
    getlist.emplace_back(
        screen.Row(), screen.Col(), [this] { return label; },
        [this](const std::string& text) {
          label = text;
          ++stores;
        });
    getlist.back().Display(screen);
  }

  void Run() { ReadModal(*console, getlist, settings); }
  MemoryBackend& backend() { return *backend_; }
  // A wait presents the screen before it takes its key, so in the tests below frame i shows the
  // form just before key i acts, and the effect of that key appears in frame i + 1.
  const std::vector<Screen>& frames() { return backend_->presented(); }

  std::string label;
  int stores = 0;
  std::unique_ptr<Console> console;
  std::vector<GetField> getlist;
  FormSettings settings;

 private:
  MemoryBackend* backend_ = nullptr;
};

// The cast keeps bytes above 127 positive; a signed char would turn them into negative codes, the
// range where function keys such as F3 lie.
std::vector<int> T(std::string_view typed) {
  std::vector<int> out;
  for (char ch : typed) out.push_back(static_cast<unsigned char>(ch));
  return out;
}

std::vector<int> operator+(std::vector<int> a, const std::vector<int>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The parentheses matter: with braces, Repeat(kRight, 3) would give the two elements 3 and kRight
// instead of three times kRight.
std::vector<int> Repeat(int code, int times) { return std::vector<int>(times, code); }

constexpr int kSentinel = 'Z';

struct EntryCase {
  const char* name;
  std::string initial;
  std::vector<int> keys;
  std::string label;  // what the variable holds when the form has ended
};

// Runs each case with a sentinel key queued after its keys: the form must end exactly at its
// last key, so the sentinel is the next key read.
void RunEntryCases(const std::vector<EntryCase>& cases) {
  for (const EntryCase& c : cases) {
    SCOPED_TRACE(c.name);
    FormRig rig(c.keys + std::vector<int>{kSentinel}, c.initial);
    rig.Run();
    EXPECT_EQ(rig.label, c.label);
    // Only the sentinel may be left: zero means the form ran on and took it as input, two or more
    // that it ended early.
    EXPECT_EQ(rig.backend().remaining(), 1u);
    EXPECT_EQ(rig.console->WaitKey(), kSentinel);
    // Past its queue the back end answers Enter, which would quietly end a form that had run on
    // too long.
    EXPECT_EQ(rig.backend().reads_past_end(), 0);
  }
}

TEST(EntryFormTest, HowTheEntryEnds) {
  using namespace key;
  // With a single field, Down stores the text and focuses the same field again. That resets what
  // Esc and Ctrl+U go back to: after "abc", Down, "x", Esc the label is "abc" and not blank. The
  // tenth character ends the entry by itself, so that case has no Enter.
  RunEntryCases({
      {"enter at once", kBlank10, {kEnter}, kBlank10},
      {"typed text and enter", kBlank10, T("abc") + std::vector<int>{kEnter}, "abc       "},
      {"the tenth character ends it", kBlank10, T("abcdefghij"), "abcdefghij"},
      {"pgup writes", kBlank10, T("ab") + std::vector<int>{kPgUp}, "ab        "},
      {"pgdn writes", kBlank10, T("ab") + std::vector<int>{kPgDn}, "ab        "},
      {"ctrl+end writes", kBlank10, T("ab") + std::vector<int>{kCtrlEnd}, "ab        "},
      {"esc alone", kBlank10, {kEsc}, kBlank10},
      {"esc after typing", kBlank10, T("abc") + std::vector<int>{kEsc}, kBlank10},
      {"esc restores the value at focus", "old value ", T("new") + std::vector<int>{kEsc},
       "old value "},
      {"down stores, esc undoes only what came after", kBlank10,
       T("abc") + std::vector<int>{kDown} + T("x") + std::vector<int>{kEsc}, "abc       "},
      {"ctrl+u and go on", kBlank10,
       T("abc") + std::vector<int>{kCtrlU} + T("x") + std::vector<int>{kEnter}, "x         "},
      {"ctrl+u goes back to the value stored by down", kBlank10,
       T("abc") + std::vector<int>{kDown} + T("de") + std::vector<int>{kCtrlU, kEnter},
       "abc       "},
      {"ignored keys", kBlank10,
       T("ab") + std::vector<int>{kF1, kF2, kF10, kF11, kF12, kIgnored, kMouseLeft, 256 + 16} +
           T("c") + std::vector<int>{kEnter},
       "abc       "},
  });
}

TEST(EntryFormTest, RefocusKeysDoNotEndTheEntry) {
  using namespace key;
  for (int code : {kUp, kDown, kTab, kShiftTab, kCtrlHome}) {
    SCOPED_TRACE(code);
    // The key stores "abc" and puts the cursor back at position 1, where "X" lands.
    RunEntryCases(
        {{"refocus", kBlank10,
          T("abc") + std::vector<int>{code} + T("X") + std::vector<int>{kEnter}, "Xbc       "}});
  }
}

TEST(EntryFormTest, CursorMoves) {
  using namespace key;
  const std::vector<int> enter = {kEnter};
  // The letter typed after the moves marks where the cursor ended up. Positions count from 1, and
  // a character typed at 10 ends the form, so those cases have no Enter; one more key would stay
  // queued and fail the count. End in "ab cd ef  " stops at 9, and Ctrl+Left from there goes to 4,
  // the start of "cd", not to the nearer "ef".
  RunEntryCases({
      {"typing overwrites", "abcdefghij", std::vector<int>{kRight} + T("X") + enter, "aXcdefghij"},
      {"left stops at 1", kBlank10, std::vector<int>{kLeft} + T("x") + enter, "x         "},
      {"right stops at 10", kBlank10, T("abcdefghi") + std::vector<int>{kRight, kRight} + T("z"),
       "abcdefghiz"},
      {"home", kBlank10, T("abc") + std::vector<int>{kHome} + T("X") + enter, "Xbc       "},
      {"end goes after the text", kBlank10,
       T("ab") + std::vector<int>{kHome, kEnd} + T("x") + enter, "abx       "},
      {"end when already there goes to 10", kBlank10, T("ab") + std::vector<int>{kEnd} + T("x"),
       "ab       x"},
      {"end on a blank buffer goes to 10", kBlank10, std::vector<int>{kEnd} + T("x"), "         x"},
      {"end on a full buffer goes to 10", "abcdefghij", std::vector<int>{kEnd} + T("X"),
       "abcdefghiX"},
      {"ctrl+right to the next word", "ab cd     ", std::vector<int>{kCtrlRight} + T("X") + enter,
       "ab Xd     "},
      {"ctrl+right from a blank", "ab  cd    ",
       std::vector<int>{kRight, kRight, kCtrlRight} + T("X") + enter, "ab  Xd    "},
      {"ctrl+right past the last word goes to 10", "abcd      ",
       std::vector<int>{kCtrlRight} + T("X"), "abcd     X"},
      {"ctrl+right at 10 stays", "ab cd     ",
       std::vector<int>{kEnd, kEnd, kCtrlRight, kLeft} + T("X") + enter, "ab cd   X "},
      {"ctrl+left from after the text", "ab cd     ",
       std::vector<int>{kEnd, kCtrlLeft} + T("X") + enter, "Xb cd     "},
      {"ctrl+left without a blank goes to 1", "abcd      ",
       std::vector<int>{kEnd, kCtrlLeft} + T("X") + enter, "Xbcd      "},
      {"ctrl+left skips the blanks and the word before them", "ab cd ef  ",
       std::vector<int>{kEnd, kCtrlLeft} + T("X") + enter, "ab Xd ef  "},
      {"ctrl+left from the start of a word", "ab cd     ",
       Repeat(kRight, 3) + std::vector<int>{kCtrlLeft} + T("X") + enter, "Xb cd     "},
      {"ctrl+left at 1 stays", "ab cd     ", std::vector<int>{kCtrlLeft} + T("X") + enter,
       "Xb cd     "},
  });
}

TEST(EntryFormTest, Deleting) {
  using namespace key;
  const std::vector<int> enter = {kEnter};
  // Text to the right closes the gap and blanks fill the end, so the buffer keeps its ten
  // characters. Ctrl+T in "abc def" at position 2 removes "bc " and leaves "adef". Ctrl+Backspace
  // can take the whole word around the cursor: in "abc def gh" five Rights reach the "e" at 6,
  // "def " goes, the cursor drops back to 5, and "X" replaces the "g".
  RunEntryCases({
      {"backspace", kBlank10, T("abc") + std::vector<int>{kBackspace} + enter, "ab        "},
      {"backspace at 1 does nothing", "abc       ", std::vector<int>{kBackspace} + enter,
       "abc       "},
      {"backspace pulls the rest left", "abcdef    ",
       std::vector<int>{kRight, kRight, kBackspace} + T("X") + enter, "aXdef     "},
      {"del", "abcdef    ", std::vector<int>{kRight, kDel} + enter, "acdef     "},
      {"del at 10", "abcdefghij", std::vector<int>{kEnd, kDel} + enter, "abcdefghi "},
      {"ctrl+t deletes the word and its blank", "ab cd     ", std::vector<int>{kCtrlT} + enter,
       "cd        "},
      {"ctrl+t deletes one blank only", "ab  cd    ", std::vector<int>{kCtrlT} + enter,
       " cd       "},
      {"ctrl+t from inside a word", "abc def   ", std::vector<int>{kRight, kCtrlT} + enter,
       "adef      "},
      {"ctrl+t on a blank", "ab cd     ", std::vector<int>{kRight, kRight, kCtrlT} + enter,
       "abcd      "},
      {"ctrl+t at 10 does nothing", "abcdefghij", std::vector<int>{kEnd, kCtrlT} + enter,
       "abcdefghij"},
      {"ctrl+y", "abcdef    ", std::vector<int>{kRight, kRight, kCtrlY} + T("X") + enter,
       "abX       "},
      {"ctrl+backspace at the start of a word takes the word before", "ab cd     ",
       Repeat(kRight, 3) + std::vector<int>{kCtrlBackspace} + T("X") + enter, "Xd        "},
      {"ctrl+backspace inside the first word", "ab cd     ",
       std::vector<int>{kRight, kCtrlBackspace} + T("X") + enter, "Xd        "},
      {"ctrl+backspace on a blank", "ab cd     ",
       std::vector<int>{kRight, kRight, kCtrlBackspace} + T("X") + enter, "Xd        "},
      {"ctrl+backspace inside a middle word", "abc def gh",
       Repeat(kRight, 5) + std::vector<int>{kCtrlBackspace} + T("X") + enter, "abc Xh    "},
      {"ctrl+backspace inside the last word takes nothing", "ab cd     ",
       Repeat(kRight, 4) + std::vector<int>{kCtrlBackspace} + enter, "ab cd     "},
  });
}

TEST(EntryFormTest, InsertMode) {
  using namespace key;
  // Each rig starts with fresh settings, so a case begins in overwrite mode and needs its own Ins.
  // Inserting "X" at 1 of a full buffer shifts the rest right and pushes "j" out. Nine Rights
  // reach position 10, where an inserted "q" ends the entry just as an overwriting one would.
  RunEntryCases({
      {"insert, then home", kBlank10,
       std::vector<int>{kIns} + T("abc") + std::vector<int>{kHome} + T("x") +
           std::vector<int>{kEnter},
       "xabc      "},
      {"insert drops the last character", "abcdefghij",
       std::vector<int>{kIns} + T("X") + std::vector<int>{kEnter}, "Xabcdefghi"},
      {"insert into the last place ends the entry", kBlank10,
       std::vector<int>{kIns} + Repeat(kRight, 9) + T("q"), "         q"},
      {"ins twice is overwrite again", "abc       ",
       std::vector<int>{kIns, kIns} + T("X") + std::vector<int>{kEnter}, "Xbc       "},
  });
}

TEST(EntryFormTest, InsIndicatorAndInsertModeOutliveTheForm) {
  using namespace key;
  FormRig rig({kIns, 'a', kIns, kEnter});
  rig.Run();
  EXPECT_FALSE(rig.settings.insert);
  const std::vector<Screen>& frames = rig.frames();
  // Four keys give four frames. The first Ins shows in frame 1, and the second, the key read at
  // frame 2, has cleared the indicator by frame 3.
  ASSERT_EQ(frames.size(), 4u);
  EXPECT_EQ(RowText(frames[0], 0), std::string(64, ' '));
  EXPECT_EQ(RowText(frames[1], 0), std::string(60, ' ') + "Ins ");
  EXPECT_EQ(RowText(frames[3], 0), std::string(64, ' '));
  for (int col = 60; col < 63; ++col) {
    EXPECT_EQ(frames[1].at(0, col).color, Color::kStandard);
    EXPECT_EQ(frames[3].at(0, col).color, Color::kStandard);
  }

  // A second form starts in the mode the first one left, and shows no indicator for it.
  FormRig second({kIns, 'x', kEnter}, "abc       ");
  // The first rig turned insert on and off again, so one Ins in the second turns it on: "x" pushes
  // "abc" right, and the mode is still on after the form.
  second.settings = rig.settings;
  second.Run();
  EXPECT_TRUE(second.settings.insert);
  EXPECT_EQ(second.label, "xabc      ");
}

TEST(EntryFormTest, GoldenScreenWhileEditing) {
  using namespace key;
  FormRig rig({'a', 'b', kDown, kEnter});
  rig.Run();
  const std::vector<Screen>& frames = rig.frames();
  ASSERT_EQ(frames.size(), 4u);
  const std::string blank_row(64, ' ');
  EXPECT_EQ(Picture(frames[2]),  // after "ab", before Down
            blank_row + "\n" + blank_row + "\n" + blank_row + "\n" + blank_row + "\n" + blank_row +
                "\n"
                " name ab                                                        \n" +
                blank_row + "\n" + blank_row + "\n");
  EXPECT_EQ(ColorPicture(frames[2]).substr(5 * 65, 65),
            "......ffffffffff................................................\n");
  // The cursor stands at column 5 + position, in the normal shape, at every read.
  const int expected_col[] = {6, 7, 8, 6};
  for (size_t i = 0; i < frames.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(frames[i].Row(), 5);
    EXPECT_EQ(frames[i].Col(), expected_col[i]);
    EXPECT_EQ(frames[i].cursor_shape(), CursorShape::kNormal);
  }
  // Afterwards the field is drawn without focus, the cursor is hidden.
  const Screen& end = rig.console->screen();
  EXPECT_EQ(RowText(end, 5).substr(0, 16), " name ab        ");
  EXPECT_EQ(end.at(5, 6).color, Color::kEnhanced);
  EXPECT_EQ(end.cursor_shape(), CursorShape::kNone);
}

TEST(EntryFormTest, UnchangedFieldIsNotStored) {
  using namespace key;
  struct Case {
    std::vector<int> keys;
    int stores;
  };
  // Cursor moves alone do not call the setter; an edit does, whatever key ends the entry. Esc
  // after an edit counts as a store because the old value is written back. Enter after Down adds
  // none, since the field was focused again and nothing more was typed.
  const Case cases[] = {
      {{kEnter}, 0},
      {{kRight, kEnd, kCtrlLeft, kHome, kPgDn}, 0},
      {{'a', kCtrlU, kEnter}, 1},  // the undo writes the value at focus back
      {{'a', kEnter}, 1},
      {{'a', kDown, kEnter}, 1},
      {{'a', kEsc}, 1},
  };
  for (const Case& c : cases) {
    FormRig rig(c.keys);
    rig.Run();
    EXPECT_EQ(rig.stores, c.stores);
  }
}

TEST(EntryFormTest, SeveralFields) {
  using namespace key;
  // Each arrival puts the cursor at position 1, so a new letter overwrites the last one. The first
  // field goes a, d, f and the second b, c, e: the first Up and the second Down stay in place,
  // Enter after 'd' moves on, and Ctrl+Home leads back to the first. The last Enter ends the form
  // with only the sentinel unread.
  auto backend = std::make_unique<MemoryBackend>(
      std::vector<int>{kUp, 'a', kDown, 'b', kDown, 'c', kUp, 'd', kEnter, 'e', kTab, kCtrlHome,
                       'f', kEnter, kEnter, kSentinel});
  MemoryBackend* keys = backend.get();
  Console console(std::move(backend), 8, 64);
  std::string one(3, ' ');
  std::string two(3, ' ');
  std::vector<GetField> getlist;
  getlist.emplace_back(
      1, 1, [&] { return one; }, [&](const std::string& t) { one = t; });
  getlist.emplace_back(
      2, 1, [&] { return two; }, [&](const std::string& t) { two = t; });
  FormSettings settings;
  ReadModal(console, getlist, settings);
  // Up at the first field and Down at the last stay; Enter moves on and ends after the last.
  EXPECT_EQ(one, "f  ");
  EXPECT_EQ(two, "e  ");
  EXPECT_EQ(keys->remaining(), 1u);
}

TEST(EntryFormTest, EmptyListReadsNothing) {
  auto backend = std::make_unique<MemoryBackend>(std::vector<int>{'x'});
  MemoryBackend* keys = backend.get();
  Console console(std::move(backend), 8, 64);
  std::vector<GetField> getlist;
  FormSettings settings;
  ReadModal(console, getlist, settings);
  EXPECT_EQ(keys->remaining(), 1u);
}

TEST(EntryFormTest, FieldNeedsAValue) {
  // The constructor already asks the getter for the value; an empty one leaves no position for the
  // cursor.
  EXPECT_THROW(GetField(
                   0, 0, [] { return std::string(); }, [](const std::string&) {}),
               std::invalid_argument);
}

}  // namespace
}  // namespace kebo::console
