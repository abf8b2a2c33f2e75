// The terminal back end: shows the screen model through ncursesw and turns key presses into the
// console's key codes. It stays on the terminal's normal screen (no alternate screen), so the
// last screen remains visible after exit.
#pragma once

#include <deque>
#include <memory>
#include <optional>
#include <utility>

#include "console/console.h"

namespace kebo::console {

class TerminalBackend : public Backend {
 public:
  // Takes over the terminal on standard input (output to standard output, or to the
  // controlling terminal when standard output is redirected). Returns null when the terminal
  // cannot be driven (an unknown terminal type).
  static std::unique_ptr<TerminalBackend> Open();
  ~TerminalBackend() override;

  // The terminal's size when it was opened; the model keeps it for the whole run.
  int rows() const { return rows_; }
  int cols() const { return cols_; }

  void Present(const Screen& screen) override;
  // Waits at most a fraction of a second, so a signal is noticed even where the read would
  // not be interrupted; returns kNone then.
  int ReadKey() override;
  int PollKey() override;
  void LastMouse(int* row, int* col) const override;
  void SetMouse(bool on) override;
  void Shutdown(const Screen& screen) override;

  // One key event as ncurses reports it (the result of get_wch and its character or key code),
  // translated to a key code; kNone for events that are no key (a resize, an unused mouse
  // event, a character code page 437 lacks). An ESC looks ahead briefly for Alt+letter.
  int Translate(int status, unsigned int ch);

 private:
  struct Impl;
  explicit TerminalBackend(std::unique_ptr<Impl> impl);
  int Next(int timeout_ms);
  void Draw();

  std::unique_ptr<Impl> impl_;
  int rows_ = 0;
  int cols_ = 0;
  std::optional<Screen> shown_;
  std::deque<std::pair<int, unsigned int>> pending_;  // events read ahead by the ESC look-ahead
  int mouse_row_ = -1;
  int mouse_col_ = -1;
  bool closed_ = false;
};

}  // namespace kebo::console
