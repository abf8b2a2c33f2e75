// The screen model: a grid of cells (code page 437 byte + colour pair), a cursor, and the
// clearing, scrolling and line-output rules. Every back end shows exactly this model, so tests
// that draw into it see what a terminal shows.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/cp437.h"

namespace kebo::console {

// The colour pairs the program uses.
enum class Color : uint8_t {
  kStandard,       // "W/N": light grey on black
  kEnhanced,       // "N/W": black on light grey (entry field, focused or not)
  kAlert,          // "W+/R": bright white on red
  kAlertSelected,  // "W+/B": bright white on blue
};

struct Cell {
  unsigned char ch = ' ';
  Color color = Color::kStandard;
  bool operator==(const Cell&) const = default;
};

enum class CursorShape : uint8_t { kNone, kNormal };

class Screen {
 public:
  Screen(int rows, int cols);

  int rows() const { return rows_; }
  int cols() const { return cols_; }
  int MaxRow() const { return rows_ - 1; }
  int MaxCol() const { return cols_ - 1; }

  const Cell& at(int row, int col) const;

  // SCROLL(): every cell a blank in the standard colour (the cursor does not move).
  void Clear();
  // SCROLL(top, left, bottom, right) without a scroll amount: clears that region (clipped to
  // the screen; a right or bottom past the edge means the edge).
  void ClearRegion(int top, int left, int bottom, int right);

  // SETPOS / DEVPOS.
  void SetPos(int row, int col);
  int Row() const { return row_; }
  int Col() const { return col_; }

  // Writes text (code page 437 bytes) at a fixed position in a colour, clipped at the right
  // edge; does not move the cursor.
  void Put(int row, int col, std::string_view text, Color color);
  // DEVOUT: writes at the cursor in the standard colour, clipped at the right edge; the cursor
  // moves right by the text's length.
  void DevOut(std::string_view text);
  // QOUT: a line break (carriage return, line feed), then the text, wrapping past the right
  // edge and scrolling the whole screen up past the last row.
  void QOut(std::string_view text);
  void QOut();

  CursorShape cursor_shape() const { return cursor_shape_; }
  void SetCursorShape(CursorShape shape) {
    cursor_shape_ = shape;
    ++generation_;
  }

  // A saved rectangle of cells plus the cursor, for boxes drawn over the screen.
  struct Saved {
    int top = 0, left = 0, bottom = -1, right = -1;
    std::vector<Cell> cells;
    int row = 0, col = 0;
    CursorShape shape = CursorShape::kNormal;
  };
  Saved Save(int top, int left, int bottom, int right) const;
  void Restore(const Saved& saved);

  // Row text as code page 437 bytes (all columns).
  std::string RowBytes(int row) const;
  // The scripted-mode dump: rows 0 .. last row with a non-blank character, trailing blanks
  // removed, converted to UTF-8, each ended by "\n".
  std::string Dump() const;

  // Bumped on every change, so a back end can tell whether to redraw.
  uint64_t generation() const { return generation_; }

 private:
  void LineFeed();
  void PutChar(unsigned char ch);

  int rows_;
  int cols_;
  std::vector<Cell> cells_;
  int row_ = 0;
  int col_ = 0;
  CursorShape cursor_shape_ = CursorShape::kNormal;
  uint64_t generation_ = 0;
};

}  // namespace kebo::console
