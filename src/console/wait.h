// The final wait for a key.
#pragma once

#include "console/console.h"

namespace kebo::console {

// Writes the line "Press any key to continue..." (line output), waits for one key and echoes
// it at the cursor when it is a character (32 to 255). Returns the key's code.
int Wait(Console& console);

}  // namespace kebo::console
