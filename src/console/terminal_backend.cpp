#include "console/terminal_backend.h"

#define NCURSES_WIDECHAR 1
#include <curses.h>
#include <term.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <string_view>

#include "base/cp437.h"
#include "console/keys.h"

// ncurses defines these as macros; they clash with ordinary names below.
#undef lines
#undef columns

namespace kebo::console {
namespace {

// How long a read waits before it returns to let the caller look at the signal flags.
constexpr int kWakeMs = 250;
// How long after an ESC a letter still makes Alt+letter; also the ncurses escape delay.
constexpr int kAltDelayMs = 25;

enum Pair : short { kPairStandard = 1, kPairEnhanced, kPairAlert, kPairAlertSelected };

// Line-drawing and a few symbols for terminals whose character set cannot show the glyph:
// the terminal's own line-drawing set, then "?".
const cchar_t* Fallback(unsigned char byte) {
  switch (byte) {
    case 0xDA:
    case 0xC9:
    case 0xD5:
    case 0xD6:
      return WACS_ULCORNER;
    case 0xBF:
    case 0xBB:
    case 0xB8:
    case 0xB7:
      return WACS_URCORNER;
    case 0xC0:
    case 0xC8:
    case 0xD4:
    case 0xD3:
      return WACS_LLCORNER;
    case 0xD9:
    case 0xBC:
    case 0xBE:
    case 0xBD:
      return WACS_LRCORNER;
    case 0xC4:
    case 0xCD:
      return WACS_HLINE;
    case 0xB3:
    case 0xBA:
      return WACS_VLINE;
    case 0xC3:
    case 0xCC:
    case 0xC6:
    case 0xC7:
      return WACS_LTEE;
    case 0xB4:
    case 0xB9:
    case 0xB5:
    case 0xB6:
      return WACS_RTEE;
    case 0xC2:
    case 0xCB:
    case 0xD1:
    case 0xD2:
      return WACS_TTEE;
    case 0xC1:
    case 0xCA:
    case 0xCF:
    case 0xD0:
      return WACS_BTEE;
    case 0xC5:
    case 0xCE:
    case 0xD8:
    case 0xD7:
      return WACS_PLUS;
    case 0xB0:
    case 0xB1:
    case 0xB2:
      return WACS_CKBOARD;
    case 0xDB:
    case 0xDC:
    case 0xDD:
    case 0xDE:
    case 0xDF:
    case 0xFE:
      return WACS_BLOCK;
    case 0xF8:
      return WACS_DEGREE;
    case 0xF1:
      return WACS_PLMINUS;
    case 0xF3:
      return WACS_LEQUAL;
    case 0xF2:
      return WACS_GEQUAL;
    case 0xE3:
      return WACS_PI;
    case 0x9C:
      return WACS_STERLING;
    case 0xF9:
    case 0xFA:
    case 0x07:
      return WACS_BULLET;
    case 0x18:
      return WACS_UARROW;
    case 0x19:
      return WACS_DARROW;
    case 0x1A:
    case 0x10:
      return WACS_RARROW;
    case 0x1B:
    case 0x11:
      return WACS_LARROW;
    default:
      return nullptr;
  }
}

short PairOf(Color color) {
  switch (color) {
    case Color::kStandard:
      return kPairStandard;
    case Color::kEnhanced:
      return kPairEnhanced;
    case Color::kAlert:
      return kPairAlert;
    case Color::kAlertSelected:
      return kPairAlertSelected;
  }
  return kPairStandard;
}

// Where Emit writes: the terminal's output stream while one is open.
FILE* g_emit_to = nullptr;

extern "C" int EmitChar(int ch) { return std::fputc(ch, g_emit_to); }

// Writes a capability string (with its padding) to the terminal, bypassing ncurses' screen.
void Emit(FILE* out, const char* capability) {
  g_emit_to = out;
  tputs(capability, 1, EmitChar);
  std::fflush(out);
}

// A terminal capability string, or null when the terminal lacks it.
char* Capability(const char* name) {
  char* value = tigetstr(name);
  if (value == nullptr || value == reinterpret_cast<char*>(-1)) return nullptr;
  return value;
}

}  // namespace

struct TerminalBackend::Impl {
  SCREEN* screen = nullptr;
  FILE* out = nullptr;      // where the terminal output goes
  FILE* tty_out = nullptr;  // opened when standard output is not the terminal
  bool colors = false;
  // Key codes ncurses gives Ctrl+Home, Ctrl+End, Ctrl+Right and Ctrl+Left (0: none).
  int ctrl_home = 0, ctrl_end = 0, ctrl_right = 0, ctrl_left = 0;
  // What each code page 437 byte is drawn as: its glyph when the terminal's character set
  // shows it in one cell, else a line-drawing fallback or "?".
  std::array<wchar_t, 256> glyph{};
  std::array<const cchar_t*, 256> fallback{};

  ~Impl() {
    if (screen != nullptr) delscreen(screen);
    if (tty_out != nullptr) std::fclose(tty_out);
  }
};

std::unique_ptr<TerminalBackend> TerminalBackend::Open() {
  // Only the character type follows the environment: number formatting must stay the
  // program's own.
  std::setlocale(LC_CTYPE, "");

  auto impl = std::make_unique<Impl>();
  FILE* out = stdout;
  if (!isatty(STDOUT_FILENO)) {
    impl->tty_out = std::fopen("/dev/tty", "w");
    if (impl->tty_out == nullptr) return nullptr;
    out = impl->tty_out;
  }
  std::fflush(stdout);
  impl->out = out;
  impl->screen = newterm(nullptr, out, stdin);
  if (impl->screen == nullptr) return nullptr;
  set_term(impl->screen);

  // Stay on the normal screen. ncurses switches to the alternate screen while it starts; flush
  // that, switch straight back, and blank both switch strings so that nothing switches again
  // (in particular not at exit, which would take the last screen away). Switching back puts
  // the cursor where it was before, so clear the normal screen and home the cursor: ncurses
  // then believes exactly what the terminal shows.
  refresh();
  if (char* leave = Capability("rmcup"); leave != nullptr) {
    Emit(out, leave);
    if (char* clear = Capability("clear"); clear != nullptr) Emit(out, clear);
  }
  for (const char* name : {"smcup", "rmcup"}) {
    if (char* value = Capability(name); value != nullptr) value[0] = '\0';
  }

  raw();
  noecho();
  nonl();
  intrflush(stdscr, FALSE);
  keypad(stdscr, TRUE);
  set_escdelay(kAltDelayMs);
  mouseinterval(0);
  mousemask(0, nullptr);

  if (has_colors() && start_color() == OK) {
    impl->colors = true;
    // The program's pairs are all explicit; letting the terminal's default colours stand for
    // pair 0 also stops the exit from erasing the bottom row, which may hold the final screen.
    use_default_colors();
    init_pair(kPairStandard, COLOR_WHITE, COLOR_BLACK);
    init_pair(kPairEnhanced, COLOR_BLACK, COLOR_WHITE);
    init_pair(kPairAlert, COLOR_WHITE, COLOR_RED);
    init_pair(kPairAlertSelected, COLOR_WHITE, COLOR_BLUE);
  }

  // The xterm forms of the control-modified keys, used when the terminal description does not
  // name them; a code that ncurses has not bound yet is taken for each.
  struct Extended {
    const char* capability;
    const char* xterm;
    int Impl::*code;
  };
  static constexpr Extended kExtended[] = {
      {"kHOM5", "\033[1;5H", &Impl::ctrl_home},
      {"kEND5", "\033[1;5F", &Impl::ctrl_end},
      {"kRIT5", "\033[1;5C", &Impl::ctrl_right},
      {"kLFT5", "\033[1;5D", &Impl::ctrl_left},
  };
  const auto unbound = [](int code) {
    char* bound = keybound(code, 0);
    if (bound == nullptr) return true;
    std::free(bound);
    return false;
  };
  int spare = KEY_MAX + 1;
  for (const Extended& e : kExtended) {
    int code = 0;
    if (const char* seq = Capability(e.capability); seq != nullptr) code = key_defined(seq);
    if (code <= 0) code = key_defined(e.xterm);
    if (code <= 0) {
      while (spare < KEY_MAX + 4096 && !unbound(spare)) ++spare;
      if (define_key(e.xterm, spare) == OK) code = spare++;
    }
    (*impl).*(e.code) = code > 0 ? code : 0;
  }

  for (int b = 0; b < 256; ++b) {
    const char32_t cp = Cp437ToUnicode(static_cast<unsigned char>(b));
    const wchar_t wc = static_cast<wchar_t>(cp);
    if (wcwidth(wc) == 1) {
      impl->glyph[b] = wc;
    } else {
      impl->fallback[b] = Fallback(static_cast<unsigned char>(b));
      impl->glyph[b] = L'?';
    }
  }

  auto backend = std::unique_ptr<TerminalBackend>(new TerminalBackend(std::move(impl)));
  backend->rows_ = std::max(LINES, 1);
  backend->cols_ = std::max(COLS, 1);
  return backend;
}

TerminalBackend::TerminalBackend(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

TerminalBackend::~TerminalBackend() {
  if (!closed_ && impl_->screen != nullptr) {
    endwin();
    closed_ = true;
  }
}

void TerminalBackend::Draw() {
  if (!shown_) return;
  const Screen& s = *shown_;
  const int rows = std::min(s.rows(), LINES);
  const int cols = std::min(s.cols(), COLS);
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) {
      const Cell& cell = s.at(r, c);
      attr_t attrs = A_NORMAL;
      short pair = 0;
      if (impl_->colors) {
        pair = PairOf(cell.color);
        if (cell.color == Color::kAlert || cell.color == Color::kAlertSelected) attrs |= A_BOLD;
      } else {
        switch (cell.color) {
          case Color::kStandard:
            break;
          case Color::kEnhanced:
            attrs = A_REVERSE;
            break;
          case Color::kAlert:
            attrs = A_REVERSE | A_BOLD;
            break;
          case Color::kAlertSelected:
            attrs = A_BOLD | A_UNDERLINE;
            break;
        }
      }
      cchar_t cc;
      if (const cchar_t* fallback = impl_->fallback[cell.ch]; fallback != nullptr) {
        wchar_t wch[CCHARW_MAX];
        attr_t unused_attrs;
        short unused_pair;
        getcchar(fallback, wch, &unused_attrs, &unused_pair, nullptr);
        setcchar(&cc, wch, attrs | (fallback->attr & A_ALTCHARSET), pair, nullptr);
      } else {
        const wchar_t wch[2] = {impl_->glyph[cell.ch], L'\0'};
        setcchar(&cc, wch, attrs, pair, nullptr);
      }
      mvwadd_wch(stdscr, r, c, &cc);
    }
  }
  if (s.cursor_shape() == CursorShape::kNone) {
    curs_set(0);
  } else {
    curs_set(1);
  }
  const int row = std::clamp(s.Row(), 0, std::max(rows - 1, 0));
  const int col = std::clamp(s.Col(), 0, std::max(cols - 1, 0));
  wmove(stdscr, row, col);
  wrefresh(stdscr);
}

void TerminalBackend::Present(const Screen& screen) {
  if (closed_) return;
  shown_ = screen;
  Draw();
}

int TerminalBackend::Next(int timeout_ms) {
  if (closed_) return key::kEnter;
  for (;;) {
    int status;
    unsigned int ch;
    if (!pending_.empty()) {
      status = pending_.front().first;
      ch = pending_.front().second;
      pending_.pop_front();
    } else {
      wtimeout(stdscr, timeout_ms);
      wint_t wide = 0;
      status = wget_wch(stdscr, &wide);
      if (status == ERR) return key::kNone;
      ch = static_cast<unsigned int>(wide);
    }
    const int code = Translate(status, ch);
    if (code != key::kNone) return code;
    // Not a key (a resize, a dropped character): a poll is done; a read goes on waiting only
    // when more is already pending.
    if (pending_.empty()) return key::kNone;
  }
}

int TerminalBackend::ReadKey() { return Next(kWakeMs); }

int TerminalBackend::PollKey() { return Next(0); }

int TerminalBackend::Translate(int status, unsigned int ch) {
  if (status == KEY_CODE_YES) {
    const int k = static_cast<int>(ch);
    switch (k) {
      case KEY_UP:
        return key::kUp;
      case KEY_DOWN:
        return key::kDown;
      case KEY_LEFT:
        return key::kLeft;
      case KEY_RIGHT:
        return key::kRight;
      case KEY_HOME:
      case KEY_A1:
        return key::kHome;
      case KEY_END:
      case KEY_C1:
        return key::kEnd;
      case KEY_PPAGE:
      case KEY_A3:
        return key::kPgUp;
      case KEY_NPAGE:
      case KEY_C3:
        return key::kPgDn;
      case KEY_IC:
        return key::kIns;
      case KEY_DC:
        return key::kDel;
      case KEY_BACKSPACE:
        return key::kBackspace;
      case KEY_BTAB:
        return key::kShiftTab;
      case KEY_ENTER:
        return key::kEnter;
      case KEY_RESIZE:
        // Keep the model's size; show as much of it as the new window holds.
        werase(stdscr);
        clearok(curscr, TRUE);
        Draw();
        return key::kNone;
      case KEY_MOUSE: {
        MEVENT event;
        if (getmouse(&event) != OK) return key::kNone;
        if ((event.bstate & (BUTTON1_PRESSED | BUTTON1_CLICKED)) == 0) return key::kNone;
        mouse_row_ = event.y;
        mouse_col_ = event.x;
        return key::kMouseLeft;
      }
      default:
        break;
    }
    if (k >= KEY_F(1) && k <= KEY_F(12)) return key::FunctionKey(k - KEY_F0);
    if (k == impl_->ctrl_home && k != 0) return key::kCtrlHome;
    if (k == impl_->ctrl_end && k != 0) return key::kCtrlEnd;
    if (k == impl_->ctrl_right && k != 0) return key::kCtrlRight;
    if (k == impl_->ctrl_left && k != 0) return key::kCtrlLeft;
    return key::kIgnored;
  }

  if (status != OK) return key::kNone;
  if (ch == 0x1B) {
    // Alt+letter arrives as ESC and the letter; a lone ESC is the Esc key.
    wtimeout(stdscr, kAltDelayMs);
    wint_t next = 0;
    const int next_status = wget_wch(stdscr, &next);
    if (next_status == ERR) return key::kEsc;
    if (next_status == OK && next < 0x80) {
      if (const int alt = key::AltKey(static_cast<char>(next)); alt != key::kNone) return alt;
    }
    pending_.emplace_back(next_status, static_cast<unsigned int>(next));
    return key::kEsc;
  }
  switch (ch) {
    case '\r':
      return key::kEnter;
    case '\t':
      return key::kTab;
    case 0x08:
    case 0x7F:
      return key::kBackspace;
    default:
      break;
  }
  if (ch < 0x20) return ch >= 1 && ch <= 26 ? static_cast<int>(ch) : key::kIgnored;
  if (ch < 0x7F) return static_cast<int>(ch);
  const int byte = UnicodeToCp437(static_cast<char32_t>(ch));
  return byte >= 0 ? byte : key::kNone;
}

void TerminalBackend::LastMouse(int* row, int* col) const {
  *row = mouse_row_;
  *col = mouse_col_;
}

void TerminalBackend::SetMouse(bool on) {
  if (closed_) return;
  mousemask(on ? (BUTTON1_PRESSED | BUTTON1_CLICKED) : 0, nullptr);
}

void TerminalBackend::Shutdown(const Screen& screen) {
  if (closed_) return;
  Present(screen);
  mousemask(0, nullptr);
  endwin();
  closed_ = true;
  // ncurses leaves the cursor on the bottom row; put it on the row below the last one that
  // shows anything (scrolling one row when that is the bottom row), so what the shell writes
  // next does not land on the final screen.
  const int shown_rows = std::min(screen.rows(), LINES);
  int last = -1;
  for (int r = 0; r < shown_rows; ++r) {
    const std::string bytes = screen.RowBytes(r).substr(0, static_cast<size_t>(COLS));
    if (bytes.find_first_not_of(std::string_view(" \0", 2)) != std::string::npos) last = r;
  }
  if (char* address = Capability("cup"); address != nullptr && LINES > 0) {
    const int row = std::min(last + 1, LINES - 1);
    if (const char* move = tiparm(address, row, 0); move != nullptr) Emit(impl_->out, move);
    if (last + 1 > LINES - 1) Emit(impl_->out, "\r\n");
  }
}

}  // namespace kebo::console
