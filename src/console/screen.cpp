// The screen model. Cursor rules worth knowing:
// - The row always lies on the screen (0 .. MaxRow); SetPos clamps it.
// - The column may lie past the right edge: DevOut moves it right by the full length of its
//   text even where the text was clipped, so Col() tells where the next character would go.
//   It is capped at kColumnLimit so that it can never overflow.
// - Line output wraps lazily: after a character lands in the last column the cursor stands
//   at column cols(), and only a further character goes to column 0 of the next row.
#include "console/screen.h"

#include <algorithm>

namespace kebo::console {
namespace {

constexpr int kColumnLimit = 1 << 24;

constexpr Cell kBlank{};

}  // namespace

Screen::Screen(int rows, int cols)
    : rows_(std::max(rows, 1)),
      cols_(std::max(cols, 1)),
      cells_(static_cast<size_t>(rows_) * static_cast<size_t>(cols_)) {}

const Cell& Screen::at(int row, int col) const {
  if (row < 0 || row >= rows_ || col < 0 || col >= cols_) return kBlank;
  return cells_[static_cast<size_t>(row) * cols_ + col];
}

void Screen::Clear() {
  std::fill(cells_.begin(), cells_.end(), kBlank);
  ++generation_;
}

void Screen::ClearRegion(int top, int left, int bottom, int right) {
  top = std::max(top, 0);
  left = std::max(left, 0);
  bottom = std::min(bottom, MaxRow());
  right = std::min(right, MaxCol());
  for (int r = top; r <= bottom; ++r) {
    for (int c = left; c <= right; ++c) cells_[static_cast<size_t>(r) * cols_ + c] = kBlank;
  }
  ++generation_;
}

void Screen::SetPos(int row, int col) {
  row_ = std::clamp(row, 0, MaxRow());
  col_ = std::clamp(col, 0, kColumnLimit);
  ++generation_;
}

void Screen::Put(int row, int col, std::string_view text, Color color) {
  ++generation_;
  if (row < 0 || row > MaxRow()) return;
  for (size_t i = 0; i < text.size(); ++i) {
    const long long c = static_cast<long long>(col) + static_cast<long long>(i);
    if (c < 0) continue;
    if (c > MaxCol()) break;
    cells_[static_cast<size_t>(row) * cols_ + static_cast<size_t>(c)] =
        Cell{static_cast<unsigned char>(text[i]), color};
  }
}

void Screen::DevOut(std::string_view text) {
  Put(row_, col_, text, Color::kStandard);
  const size_t moved = std::min<size_t>(text.size(), kColumnLimit);
  col_ = static_cast<int>(std::min<long long>(static_cast<long long>(col_) + moved, kColumnLimit));
}

void Screen::LineFeed() {
  col_ = 0;
  if (row_ < MaxRow()) {
    ++row_;
    return;
  }
  // Past the last row: everything moves up one row and a blank row enters at the bottom.
  std::copy(cells_.begin() + cols_, cells_.end(), cells_.begin());
  std::fill(cells_.end() - cols_, cells_.end(), kBlank);
}

void Screen::PutChar(unsigned char ch) {
  if (col_ > MaxCol()) LineFeed();
  cells_[static_cast<size_t>(row_) * cols_ + col_] = Cell{ch, Color::kStandard};
  ++col_;
}

void Screen::QOut(std::string_view text) {
  QOut();
  for (char ch : text) PutChar(static_cast<unsigned char>(ch));
}

void Screen::QOut() {
  col_ = 0;  // carriage return
  LineFeed();
  ++generation_;
}

Screen::Saved Screen::Save(int top, int left, int bottom, int right) const {
  Saved saved;
  saved.top = std::max(top, 0);
  saved.left = std::max(left, 0);
  saved.bottom = std::min(bottom, MaxRow());
  saved.right = std::min(right, MaxCol());
  for (int r = saved.top; r <= saved.bottom; ++r) {
    for (int c = saved.left; c <= saved.right; ++c) saved.cells.push_back(at(r, c));
  }
  saved.row = row_;
  saved.col = col_;
  saved.shape = cursor_shape_;
  return saved;
}

void Screen::Restore(const Saved& saved) {
  const int width = saved.right - saved.left + 1;
  if (saved.bottom >= saved.top && width > 0 && saved.top >= 0 && saved.left >= 0 &&
      saved.bottom <= MaxRow() && saved.right <= MaxCol() &&
      saved.cells.size() == static_cast<size_t>(saved.bottom - saved.top + 1) * width) {
    size_t i = 0;
    for (int r = saved.top; r <= saved.bottom; ++r) {
      for (int c = saved.left; c <= saved.right; ++c) {
        cells_[static_cast<size_t>(r) * cols_ + c] = saved.cells[i++];
      }
    }
  }
  row_ = std::clamp(saved.row, 0, MaxRow());
  col_ = std::clamp(saved.col, 0, kColumnLimit);
  cursor_shape_ = saved.shape;
  ++generation_;
}

std::string Screen::RowBytes(int row) const {
  std::string bytes(static_cast<size_t>(cols_), ' ');
  if (row < 0 || row > MaxRow()) return bytes;
  for (int c = 0; c < cols_; ++c) bytes[c] = static_cast<char>(at(row, c).ch);
  return bytes;
}

namespace {

// Bytes that show as a blank: the space and the NUL byte.
bool ShowsBlank(char ch) { return ch == ' ' || ch == '\0'; }

}  // namespace

std::string Screen::Dump() const {
  std::vector<std::string> lines;
  int last = -1;
  for (int r = 0; r < rows_; ++r) {
    std::string bytes = RowBytes(r);
    size_t end = bytes.size();
    while (end > 0 && ShowsBlank(bytes[end - 1])) --end;
    bytes.resize(end);
    if (!bytes.empty()) last = r;
    lines.push_back(std::move(bytes));
  }
  std::string out;
  for (int r = 0; r <= last; ++r) {
    out += Cp437ToUtf8(lines[r]);
    out += '\n';
  }
  return out;
}

}  // namespace kebo::console
