/*
 * Edits text in fixed-width fields and steps through a list of them until the user leaves.
 * ReadModal focuses a field, then waits for a key, hands it to ApplyKey and redraws until an exit
 * state is set. Edits stay in the field's buffer until Assign stores them in the variable.
 * SetFocus has to come first, since it fills the buffer that the editing methods index without a
 * check.
 */
#include "console/get.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "console/keys.h"

namespace kebo::console {
namespace {

// Unfocused ("N/W", the fifth colour pair) and focused ("N/W", the second) look the same.
constexpr Color kFieldColor = Color::kEnhanced;

constexpr int kInsRow = 0;
constexpr int kInsCol = 60;

}  // namespace

GetField::GetField(int row, int col, Getter get, Setter set)
    : row_(row), col_(col), get_(std::move(get)), set_(std::move(set)) {
  width_ = static_cast<int>(get_().size());
  if (width_ == 0)
    throw std::invalid_argument("an entry field needs a value of at least one character");
}

// At width 5, "ab" gains three blanks and "abcdefg" becomes "abcde", so positions 1 to width_ all
// exist.
std::string GetField::Fit(std::string value) const {
  value.resize(static_cast<size_t>(width_), ' ');
  return value;
}

void GetField::Display(Screen& screen) const {
  screen.Put(row_, col_, has_focus_ ? buffer_ : Fit(get_()), kFieldColor);
}

void GetField::SetFocus() {
  // Kept at its full length, not fitted, so Undo can give the variable back exactly what it held.
  original_ = get_();
  buffer_ = Fit(original_);
  changed_ = false;
  exit_ = GetExit::kNone;
  pos_ = 1;
  has_focus_ = true;
}

void GetField::Assign() {
  // An untouched field is not written back, since fitting may have cut or padded the variable's
  // value.
  if (exit_ != GetExit::kEscape && changed_) set_(buffer_);
}

void GetField::Type(unsigned char ch, bool insert) {
  if (insert) {
    // Runs from the end so each character is copied before it is overwritten; x inserted at 2
    // turns "abcde" into "axbcd".
    for (int p = width_; p > pos_; --p) at(p) = at(p - 1);
  }
  at(pos_) = static_cast<char>(ch);
  changed_ = true;
  // Confirm is off: filling the last place ends the field.
  if (pos_ == width_) {
    exit_ = GetExit::kEnter;
  } else {
    ++pos_;
  }
}

void GetField::Right() {
  if (pos_ < width_) ++pos_;
}

void GetField::Left() {
  if (pos_ > 1) --pos_;
}

void GetField::Home() { pos_ = 1; }

void GetField::End() {
  // With "abc" in a width of 10 the target is 4; End pressed there goes to 10, and once more
  // returns to 4. An all-blank field gives 1.
  int last = width_;
  while (last >= 1 && blank(last)) --last;
  const int target = std::min(last + 1, width_);
  pos_ = pos_ == target ? width_ : target;
}

void GetField::WordRight() {
  if (pos_ == width_) return;
  // Starts one place on, so from the blank just before a word that word is skipped: in "ab cd ef",
  // 1 goes to 4 and 3 goes to 7.
  int p = pos_ + 1;
  while (p <= width_ && !blank(p)) ++p;
  while (p <= width_ && blank(p)) ++p;
  pos_ = p <= width_ ? p : width_;
}

void GetField::WordLeft() {
  if (pos_ == 1) return;
  // From inside a word this reaches the start of the word before it: in "ab cd ef", 5 goes to 1.
  int p = pos_ - 1;
  while (p >= 1 && !blank(p)) --p;
  if (p < 1) {
    pos_ = 1;
    return;
  }
  while (p >= 1 && blank(p)) --p;
  while (p >= 1 && !blank(p)) --p;
  pos_ = p + 1;
}

void GetField::DeleteAt(int p) {
  buffer_.erase(static_cast<size_t>(p - 1), 1);
  buffer_.push_back(' ');
  changed_ = true;
}

void GetField::BackSpace() {
  if (pos_ == 1) return;
  --pos_;
  DeleteAt(pos_);
}

void GetField::Delete() { DeleteAt(pos_); }

void GetField::DeleteWordRight() {
  if (pos_ == width_) return;
  // Every deletion pulls a blank in at the end, so a blank reaches the cursor.
  while (!blank(pos_)) DeleteAt(pos_);
  DeleteAt(pos_);
}

void GetField::DeleteToEnd() {
  for (int p = pos_; p <= width_; ++p) at(p) = ' ';
  changed_ = true;
}

void GetField::DeleteWordLeft() {
  // Inside a word the cursor first moves to the blank after it, so the part to its right goes too:
  // "ab cd ef" at 5 becomes "ab ef". At a word's start, the previous word goes: from 4, "cd ef" is
  // left.
  if (!blank(pos_)) {
    if (pos_ > 1 && blank(pos_ - 1)) {
      BackSpace();
    } else {
      WordRight();
      Left();
    }
  }
  if (blank(pos_)) Delete();
  while (pos_ > 1 && !blank(pos_ - 1)) BackSpace();
  changed_ = true;
}

void GetField::Undo() {
  set_(original_);
  buffer_ = Fit(original_);
  pos_ = 1;
  changed_ = false;
}

void ApplyKey(GetField& field, int code, FormSettings& settings, Screen& screen) {
  switch (code) {
    // Ctrl+Backspace (127) lies in the character range; it is the key, not a character.
    case key::kCtrlBackspace:
      field.DeleteWordLeft();
      break;
    case key::kRight:
      field.Right();
      break;
    case key::kLeft:
      field.Left();
      break;
    case key::kHome:
      field.Home();
      break;
    case key::kEnd:
      field.End();
      break;
    case key::kCtrlRight:
      field.WordRight();
      break;
    case key::kCtrlLeft:
      field.WordLeft();
      break;
    case key::kBackspace:
      field.BackSpace();
      break;
    case key::kDel:
      field.Delete();
      break;
    case key::kCtrlT:
      field.DeleteWordRight();
      break;
    case key::kCtrlY:
      field.DeleteToEnd();
      break;
    case key::kCtrlU:
      field.Undo();
      break;
    case key::kIns:
      settings.insert = !settings.insert;
      screen.Put(kInsRow, kInsCol, settings.insert ? "Ins" : "   ", Color::kStandard);
      break;
    case key::kEnter:
      field.set_exit_state(GetExit::kEnter);
      break;
    case key::kPgUp:
    case key::kPgDn:
    case key::kCtrlEnd:
      field.set_exit_state(GetExit::kWrite);
      break;
    case key::kEsc:
      field.Undo();
      field.set_exit_state(GetExit::kEscape);
      break;
    case key::kUp:
    case key::kShiftTab:
      field.set_exit_state(GetExit::kUp);
      break;
    case key::kDown:
    case key::kTab:
      field.set_exit_state(GetExit::kDown);
      break;
    case key::kCtrlHome:
      field.set_exit_state(GetExit::kTop);
      break;
    default:
      if (key::IsCharacter(code)) field.Type(static_cast<unsigned char>(code), settings.insert);
      break;
  }
}

void ReadModal(Console& console, std::vector<GetField>& getlist, FormSettings& settings) {
  Screen& screen = console.screen();
  const size_t count = getlist.size();
  size_t current = 0;
  while (current < count) {
    GetField& field = getlist[current];
    field.SetFocus();
    field.Display(screen);
    while (field.exit_state() == GetExit::kNone) {
      // A field may reach past the screen's edge, so the cursor is held inside. WaitKey shows the
      // screen before it reads.
      screen.SetPos(std::clamp(field.row(), 0, screen.MaxRow()),
                    std::clamp(field.col() + field.pos() - 1, 0, screen.MaxCol()));
      screen.SetCursorShape(CursorShape::kNormal);
      const int code = console.WaitKey();
      screen.SetCursorShape(CursorShape::kNone);
      ApplyKey(field, code, settings, screen);
      field.Display(screen);
    }
    const GetExit exit = field.exit_state();
    // Assign still needs the exit state and changed_ as the last key left them. Focus is dropped
    // before the redraw so Display shows the variable, not the buffer.
    field.Assign();
    field.KillFocus();
    field.Display(screen);
    switch (exit) {
      case GetExit::kUp:
        if (current > 0) --current;
        break;
      case GetExit::kDown:
        if (current + 1 < count) ++current;
        break;
      case GetExit::kTop:
        current = 0;
        break;
      case GetExit::kEnter:
        ++current;
        break;
      case GetExit::kWrite:
      case GetExit::kEscape:
      case GetExit::kNone:
        return;
    }
  }
}

}  // namespace kebo::console
