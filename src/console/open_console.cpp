#include <unistd.h>

#include "console/console.h"
#include "console/scripted_backend.h"
#include "console/terminal_backend.h"

namespace kebo::console {

std::unique_ptr<Console> OpenConsole() {
  if (isatty(STDIN_FILENO)) {
    if (auto terminal = TerminalBackend::Open(); terminal != nullptr) {
      const int rows = terminal->rows();
      const int cols = terminal->cols();
      return std::make_unique<Console>(std::move(terminal), rows, cols);
    }
    // A terminal ncurses cannot drive: read its keys as a script instead.
  }
  return std::make_unique<Console>(std::make_unique<ScriptedBackend>(), ScriptedBackend::kRows,
                                   ScriptedBackend::kCols);
}

}  // namespace kebo::console
