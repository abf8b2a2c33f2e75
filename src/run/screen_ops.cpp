/*
 * Forwards the procedure's screen commands to the console given to SetConsole, which must be
 * called first. Output commands change the screen and then refresh it, while SETPOS and DEVPOS
 * just move the position. GET_ collects entry fields in a list that READMODAL runs and READKILL
 * empties.
 */
#include "run/screen_ops.h"

#include <vector>

#include "console/console.h"
#include "console/get.h"
#include "console/wait.h"
#include "base/error.h"
#include "run/runtime.h"

namespace kebo {

namespace {

console::Console* g_console = nullptr;

// The entry fields pending in GETLIST, and the entry settings that outlive one entry.
std::vector<console::GetField>& GetList() {
  static std::vector<console::GetField> list;
  return list;
}
console::FormSettings& FormSettings() {
  static console::FormSettings settings;
  return settings;
}

// The public variable mirrors just the number of pending fields: two fields give a list of two
// true values. It must be called after each change to the list.
void SyncGetListVariable() {
  std::vector<Value> items(GetList().size(), Value::Logical(true));
  RT().vars().DeclarePublic("GETLIST", Value::List(std::move(items)));
}

// Text values are written as they are; other values as their display text.
std::string_view TextOf(const Value& v) { return v.is_text() ? std::string_view(v.text()) : ""; }

}  // namespace

void SetConsole(console::Console* console) { g_console = console; }
console::Console& CON() { return *g_console; }

void SCROLL() {
  CON().screen().Clear();
  CON().Refresh();
}

void SCROLL(int top, int left, int bottom) {
  console::Screen& s = CON().screen();
  s.ClearRegion(top, left, bottom, s.MaxCol());
  CON().Refresh();
}

void SETPOS(int row, int col) { CON().screen().SetPos(row, col); }
void DEVPOS(int row, int col) { CON().screen().SetPos(row, col); }

void DEVOUT(const Value& text) {
  CON().screen().DevOut(TextOf(text));
  CON().Refresh();
}

int ROW() { return CON().screen().Row(); }
int COL() { return CON().screen().Col(); }
int MAXROW() { return CON().screen().MaxRow(); }
int MAXCOL() { return CON().screen().MaxCol(); }

void QOUT(const Value& text) {
  CON().screen().QOut(TextOf(text));
  CON().Refresh();
}

void QOUT() {
  CON().screen().QOut();
  CON().Refresh();
}

void GET_(std::string_view variable) {
  std::string name(variable);
  console::Screen& s = CON().screen();
  // The variable is looked up by name on each call rather than held by pointer, so it may be
  // released or replaced meanwhile; a missing or non-text one reads as empty.
  auto get = [name]() -> std::string {
    Value* v = RT().vars().Find(name);
    return v != nullptr && v->is_text() ? v->text() : std::string();
  };
  auto set = [name](const std::string& text) { RT().vars().Set(name, Value::Text(text)); };
  // The field takes the cursor position at this moment, so the position must be set before GET_.
  GetList().emplace_back(s.Row(), s.Col(), get, set);
  GetList().back().Display(s);
  SyncGetListVariable();
  CON().Refresh();
}

void READMODAL() {
  RoutineFrame frame("READMODAL");
  console::ReadModal(CON(), GetList(), FormSettings());
}

void READKILL() {
  // Without this, fields of a finished entry would still be in the list when the next GET_ adds to
  // it.
  GetList().clear();
  SyncGetListVariable();
}

void WAIT_() {
  RoutineFrame frame("__WAIT");
  console::Wait(CON());
}

}  // namespace kebo
