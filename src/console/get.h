// The entry form: edit fields bound to variables and the modal read that lets the user edit
// them one key at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "console/console.h"

namespace kebo::console {

// How the editing of a field ended.
enum class GetExit : uint8_t { kNone, kUp, kDown, kTop, kEnter, kWrite, kEscape };

// Settings of the form that outlive it.
struct FormSettings {
  bool insert = false;  // typing inserts instead of overwriting
};

// One entry field: a fixed-width edit buffer over a variable reached through two callbacks.
// Cursor positions count from 1 to width(); position p is shown at column col() + p - 1.
class GetField {
 public:
  using Getter = std::function<std::string()>;
  using Setter = std::function<void(const std::string&)>;

  // The field's width is the length of the variable's value now; it must not be empty
  // (std::invalid_argument).
  GetField(int row, int col, Getter get, Setter set);

  int row() const { return row_; }
  int col() const { return col_; }
  int width() const { return width_; }

  // Draws the field: with focus the edit buffer, without focus the variable's value (cut or
  // blank-filled to the width); both in the field colour "N/W".
  void Display(Screen& screen) const;

  // Focus: buffer and value at focus from the variable, changed flag and exit state cleared,
  // cursor at position 1.
  void SetFocus();
  void KillFocus() { has_focus_ = false; }
  // Stores the buffer into the variable when it was changed and the exit was not Esc.
  void Assign();

  bool has_focus() const { return has_focus_; }
  const std::string& buffer() const { return buffer_; }
  const std::string& original() const { return original_; }
  int pos() const { return pos_; }
  bool changed() const { return changed_; }
  GetExit exit_state() const { return exit_; }
  void set_exit_state(GetExit exit) { exit_ = exit; }

  // Editing. Each acts on the buffer and cursor as its key does in the form.
  void Type(unsigned char ch, bool insert);  // may set exit enter (typed into the last place)
  void Right();
  void Left();
  void Home();
  void End();
  void WordRight();
  void WordLeft();
  void BackSpace();
  void Delete();
  void DeleteWordRight();  // Ctrl+T
  void DeleteToEnd();      // Ctrl+Y
  void DeleteWordLeft();   // Ctrl+Backspace
  void Undo();             // variable and buffer back to the value at focus

 private:
  char& at(int p) { return buffer_[static_cast<size_t>(p - 1)]; }
  bool blank(int p) const { return buffer_[static_cast<size_t>(p - 1)] == ' '; }
  void DeleteAt(int p);
  std::string Fit(std::string value) const;

  int row_;
  int col_;
  Getter get_;
  Setter set_;
  int width_;
  bool has_focus_ = false;
  std::string buffer_;
  std::string original_;
  int pos_ = 1;
  bool changed_ = false;
  GetExit exit_ = GetExit::kNone;
};

// Applies one key to a focused field as the form does. Ins toggles settings.insert and writes
// "Ins" or three blanks at row 0, column 60 in the standard colour.
void ApplyKey(GetField& field, int code, FormSettings& settings, Screen& screen);

// Runs the form over the fields until Enter past the last field, a write key (PgUp, PgDn,
// Ctrl+End) or Esc. Up, Down and Ctrl+Home move to the previous, next or first field and stay
// put at the ends, so on a single field they only re-focus it. Does nothing for an empty list.
void ReadModal(Console& console, std::vector<GetField>& getlist, FormSettings& settings);

}  // namespace kebo::console
