// The alert box: a framed message with a row of choices, drawn over whatever the screen shows
// and removed again when the user has chosen.
//
// Geometry (rows and columns of the screen the console has):
//   - the message is split into lines at ";"; a line longer than (columns - 4) is wrapped at
//     its last blank that fits (the blanks at the break are dropped), or cut hard at that width
//     when it has no blank there;
//   - empty choices are dropped; with none left the single choice "Ok" is used;
//   - the choices row is the choices side by side, each " text ", one blank apart;
//   - the box is (widest of the message lines and the choices row) + 4 columns wide (frame and
//     one blank margin on each side) and (message lines + 4) rows high: top edge, the message
//     lines, one blank row, the choices row, bottom edge; both sizes are cut to the screen;
//   - the box is centred on the screen (rounding up and left), each message line and the
//     choices row are centred inside it;
//   - when the screen is too low for every line, the first lines that fit are shown and the
//     blank row goes first; a box lower or narrower than 3 cells has no frame; text that does not
//     fit is clipped at the box's inner edge, so nothing is ever drawn outside the screen.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "console/console.h"

namespace kebo::console {

// Shows the alert and waits for a choice. Left / Shift+Tab and Right / Tab move the selection
// (wrapping), Enter or Space chooses the selected choice, a character key chooses the first
// choice that starts with it (letters in either case), a left mouse click on a choice's text
// chooses it, Esc gives up; other keys are ignored. The screen under the box and the cursor's
// position and shape are restored. Returns the chosen choice's number (from 1), or 0 for Esc.
int Alert(Console& console, std::string_view message, const std::vector<std::string>& choices);

// The message lines as the alert shows them: split at ";" and wrapped to `width` columns.
std::vector<std::string> AlertLines(std::string_view message, int width);

}  // namespace kebo::console
