/*
 * Shows a modal message box with a row of choices and returns the one picked. Alert computes the
 * whole layout once, saves the screen cells the box will cover, draws the box, and then loops:
 * redraw the choices, wait for a key or click, act on it. Drawing and mouse hit-testing both work
 * from that one Layout, so what is clicked matches what is shown. When a choice is made or Esc is
 * pressed, the saved cells go back and the console is refreshed.
 */
#include "console/alert.h"

#include <algorithm>

#include "console/keys.h"

namespace kebo::console {
namespace {

// Single-line frame, code page 437.
constexpr char kTopLeft = '\xDA';
constexpr char kHorizontal = '\xC4';
constexpr char kTopRight = '\xBF';
constexpr char kVertical = '\xB3';
constexpr char kBottomLeft = '\xC0';
constexpr char kBottomRight = '\xD9';

constexpr int kChoiceGap = 1;

// Where everything of one alert goes; all cells lie inside the box, and the box inside the
// screen.
struct Layout {
  // The bounds are inclusive, so a bottom or right of -1 with a top or left of 0 describes an
  // empty box.
  int top = 0, left = 0, bottom = -1, right = -1;  // the box, inclusive
  bool frame = false;
  int inner_top = 0, inner_left = 0, inner_bottom = -1, inner_right = -1;
  std::vector<std::string> lines;  // the message lines that are shown
  int choices_row = 0;
  std::vector<int> choice_col;  // column of each choice's leading blank
};

// Signed on purpose: differences such as inner_width - Len(line) may go negative and are then
// clamped to 0.
int Len(const std::string& text) { return static_cast<int>(text.size()); }

// "Quit?" with Yes and No on 80 by 25 cells: the choices need 5 + 4 + 1 = 10 columns, so the box
// is 14 wide and 5 high, covering rows 10 to 14 and columns 33 to 46. The choices sit on row 13,
// starting at columns 35 and 41.
Layout MakeLayout(const Screen& screen, std::string_view message,
                  const std::vector<std::string>& choices) {
  Layout lay;
  const int rows = screen.rows();
  const int cols = screen.cols();
  // The 4 columns taken off here are the ones added to the content width below: a frame cell and a
  // blank on each side.
  std::vector<std::string> lines = AlertLines(message, cols - 4);

  int choices_width = 0;
  for (const std::string& choice : choices) choices_width += Len(choice) + 2;
  choices_width += kChoiceGap * (static_cast<int>(choices.size()) - 1);
  int content = choices_width;
  for (const std::string& line : lines) content = std::max(content, Len(line));

  const int width = std::min(cols, content + 4);
  // The 4 extra rows are the two frame rows, the choices row and a blank row above it.
  const int height = std::min(rows, static_cast<int>(lines.size()) + 4);
  lay.top = (rows - height) / 2;
  lay.left = (cols - width) / 2;
  lay.bottom = lay.top + height - 1;
  lay.right = lay.left + width - 1;
  lay.frame = width >= 3 && height >= 3;
  const int inset = lay.frame ? 1 : 0;
  lay.inner_top = lay.top + inset;
  lay.inner_left = lay.left + inset;
  lay.inner_bottom = lay.bottom - inset;
  lay.inner_right = lay.right - inset;

  lay.choices_row = lay.inner_bottom;
  // On a screen too low for the whole message, the last lines are dropped so that the choices keep
  // their row.
  const int message_rows = std::max(0, lay.inner_bottom - lay.inner_top);
  lines.resize(std::min(lines.size(), static_cast<size_t>(message_rows)));
  lay.lines = std::move(lines);

  const int inner_width = lay.inner_right - lay.inner_left + 1;
  // Choices wider than the box start at its left inner edge, and PutClipped cuts off what passes
  // the right one.
  int col = lay.inner_left + std::max(0, (inner_width - choices_width) / 2);
  for (const std::string& choice : choices) {
    lay.choice_col.push_back(col);
    col += Len(choice) + 2 + kChoiceGap;
  }
  return lay;
}

// Writes text at (row, col), keeping only the cells between min_col and max_col.
void PutClipped(Screen& screen, int row, int col, std::string_view text, Color color, int min_col,
                int max_col) {
  if (row < 0 || row >= screen.rows()) return;
  min_col = std::max(min_col, 0);
  max_col = std::min(max_col, screen.MaxCol());
  // Text starting left of the range loses its leading cells, and text that ends before the range
  // is not drawn at all.
  if (col < min_col) {
    const size_t skip = static_cast<size_t>(min_col - col);
    if (skip >= text.size()) return;
    text.remove_prefix(skip);
    col = min_col;
  }
  if (col > max_col) return;
  text = text.substr(0, std::min(text.size(), static_cast<size_t>(max_col - col + 1)));
  screen.Put(row, col, text, color);
}

void DrawBox(Screen& screen, const Layout& lay) {
  const int width = lay.right - lay.left + 1;
  const int inner_width = lay.inner_right - lay.inner_left + 1;
  for (int row = lay.top; row <= lay.bottom; ++row) {
    std::string cells(static_cast<size_t>(width), ' ');
    // A box under 3 cells wide or high has no frame and is drawn as plain blanks.
    if (lay.frame) {
      const bool edge = row == lay.top || row == lay.bottom;
      if (edge) std::fill(cells.begin(), cells.end(), kHorizontal);
      cells.front() = row == lay.top ? kTopLeft : row == lay.bottom ? kBottomLeft : kVertical;
      cells.back() = row == lay.top ? kTopRight : row == lay.bottom ? kBottomRight : kVertical;
    }
    PutClipped(screen, row, lay.left, cells, Color::kAlert, lay.left, lay.right);
  }
  for (size_t i = 0; i < lay.lines.size(); ++i) {
    const std::string& line = lay.lines[i];
    const int col = lay.inner_left + std::max(0, (inner_width - Len(line)) / 2);
    PutClipped(screen, lay.inner_top + static_cast<int>(i), col, line, Color::kAlert,
               lay.inner_left, lay.inner_right);
  }
}

// Repeated before each wait, so a moved selection repaints both the old and the new choice; the
// rest of the box stays as DrawBox left it.
void DrawChoices(Screen& screen, const Layout& lay, const std::vector<std::string>& choices,
                 size_t selected) {
  for (size_t i = 0; i < choices.size(); ++i) {
    const Color color = i == selected ? Color::kAlertSelected : Color::kAlert;
    PutClipped(screen, lay.choices_row, lay.choice_col[i], " " + choices[i] + " ", color,
               lay.inner_left, lay.inner_right);
  }
}

// Folds ASCII letters only; any other code page 437 character has to match exactly.
unsigned char Fold(unsigned char ch) {
  return ch >= 'a' && ch <= 'z' ? static_cast<unsigned char>(ch - 'a' + 'A') : ch;
}

// The choice whose text holds the clicked cell, or -1.
int ChoiceAt(const Layout& lay, const std::vector<std::string>& choices, int row, int col) {
  if (row != lay.choices_row || col < lay.inner_left || col > lay.inner_right) return -1;
  for (size_t i = 0; i < choices.size(); ++i) {
    // Skips the leading blank: the blanks around a choice are highlighted with it but do not react
    // to a click.
    const int first = lay.choice_col[i] + 1;
    if (col >= first && col < first + Len(choices[i])) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace

std::vector<std::string> AlertLines(std::string_view message, int width) {
  // At least 1, so that each pass of the wrapping loop removes something and the loop ends.
  const size_t limit = static_cast<size_t>(std::max(width, 1));
  std::vector<std::string> out;
  for (;;) {
    const size_t semi = message.find(';');
    std::string_view line = message.substr(0, semi);
    bool wrapped = false;
    // With a width of 5, "hello big world" becomes "hello", "big", "world". The search includes
    // the cell just past the limit, so a word that fills the width exactly is kept whole.
    while (line.size() > limit) {
      // The last blank at or before the limit ends the piece; the blanks around it go.
      const size_t blank = line.find_last_of(' ', limit);
      size_t cut = limit;
      size_t next = limit;
      if (blank != std::string_view::npos) {
        size_t end = blank;
        while (end > 0 && line[end - 1] == ' ') --end;
        // With only blanks before the break there is no word to keep, so the piece is cut at the
        // full width, as it is for a word longer than the line.
        if (end > 0) {
          cut = end;
          next = blank + 1;
          while (next < line.size() && line[next] == ' ') ++next;
        }
      }
      out.emplace_back(line.substr(0, cut));
      line.remove_prefix(next);
      wrapped = true;
    }
    // A wrapped line whose rest was only blanks adds no empty line, whereas an empty part between
    // two semicolons does: "A;;B" gives three lines.
    if (!(wrapped && line.empty())) out.emplace_back(line);
    if (semi == std::string_view::npos) break;
    message.remove_prefix(semi + 1);
  }
  return out;
}

int Alert(Console& console, std::string_view message, const std::vector<std::string>& choices) {
  std::vector<std::string> shown;
  for (const std::string& choice : choices) {
    // Empty choices are dropped before numbering, so the result counts the choices shown: for an
    // empty string followed by "Yes", picking Yes returns 1. This also lets the letter search
    // below call front() on each one.
    if (!choice.empty()) shown.push_back(choice);
  }
  if (shown.empty()) shown.emplace_back("Ok");

  Screen& screen = console.screen();
  const Layout lay = MakeLayout(screen, message, shown);
  // The saved rectangle carries the cursor's position and shape as well.
  const Screen::Saved under = screen.Save(lay.top, lay.left, lay.bottom, lay.right);

  screen.SetCursorShape(CursorShape::kNone);
  DrawBox(screen, lay);

  const size_t count = shown.size();
  size_t selected = 0;
  // -1 means still open; Esc gives 0 and the choices count from 1.
  int result = -1;
  while (result < 0) {
    DrawChoices(screen, lay, shown, selected);
    const int code = console.WaitKey(Accept::kKeysAndMouse);
    switch (code) {
      case key::kLeft:
      case key::kShiftTab:
        selected = selected == 0 ? count - 1 : selected - 1;
        break;
      case key::kRight:
      case key::kTab:
        selected = selected + 1 == count ? 0 : selected + 1;
        break;
      case key::kEnter:
      case ' ':
        result = static_cast<int>(selected) + 1;
        break;
      case key::kEsc:
        result = 0;
        break;
      case key::kMouseLeft: {
        int row = -1;
        int col = -1;
        console.LastMouse(&row, &col);
        const int hit = ChoiceAt(lay, shown, row, col);
        if (hit >= 0) result = hit + 1;
        break;
      }
      default:
        // A letter picks at once, without Enter. Of several choices with the same initial the
        // first wins, so S takes Save before Skip. A space never gets here, as it acts like Enter
        // above.
        if (key::IsCharacter(code)) {
          const unsigned char want = Fold(static_cast<unsigned char>(code));
          for (size_t i = 0; i < count; ++i) {
            if (Fold(static_cast<unsigned char>(shown[i].front())) == want) {
              result = static_cast<int>(i) + 1;
              break;
            }
          }
        }
        break;
    }
  }

  // Also undoes the hidden cursor, since the shape was saved before it was changed.
  screen.Restore(under);
  console.Refresh();
  return result;
}

}  // namespace kebo::console
