// The console operations the main procedure calls by name, on the run's console.
#pragma once

#include <string_view>

#include "base/value.h"

namespace kebo {
namespace console {
class Console;
}

// The console the operations below draw on; set once at start-up.
void SetConsole(console::Console* console);
console::Console& CON();

// SCROLL(): clears the whole screen.
void SCROLL();
// SCROLL(top, left, bottom): clears those rows from `left` to the right edge.
void SCROLL(int top, int left, int bottom);
void SETPOS(int row, int col);
void DEVPOS(int row, int col);
void DEVOUT(const Value& text);
int ROW();
int COL();
int MAXROW();
int MAXCOL();
// Line output: a line break, then the text (none: only the line break).
void QOUT(const Value& text);
void QOUT();

// The label entry: GET_ creates an entry field at the cursor for the named memory variable,
// adds it to GETLIST and shows it; READMODAL runs the entry over GETLIST; READKILL empties it.
void GET_(std::string_view variable);
void READMODAL();
void READKILL();
// The final wait: "Press any key to continue..." and one key.
void WAIT_();

}  // namespace kebo
