/*
 * Prompts, blocks for a single key, then echoes only character keys but returns every code.
 */
#include "console/wait.h"

#include <string_view>

#include "console/keys.h"

namespace kebo::console {

int Wait(Console& console) {
  Screen& screen = console.screen();
  screen.QOut("Press any key to continue...");
  const int code = console.WaitKey();
  if (key::IsCharacter(code)) {
    // The check above limits codes to 32 to 255, so the cast drops no bits.
    const char ch = static_cast<char>(code);
    screen.DevOut(std::string_view(&ch, 1));
    console.Refresh();
  }
  return code;
}

}  // namespace kebo::console
