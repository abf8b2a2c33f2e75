// The default failure handler: silent answers for the failures the run expects, otherwise an
// alert with Quit / Retry / Default; Quit ends the run with the report for standard error.
#pragma once

#include <string>

#include "base/error.h"

namespace kebo {
namespace console {
class Console;
}

// ERRORMESSAGE: "Error BASE/1003  Variable does not exist: CR".
std::string ErrorMessage(const ErrorRecord& e);

// The report written after Quit: a line end, the message (with the system text), then one
// "Called from NAME(LINE)  " line per active routine, innermost first; no final line end.
std::string QuitReport(const ErrorRecord& e);

// The report written after a cancel key: a line end, "Cancelled at: ", then the active
// routines, innermost first, one a line.
std::string CancelReport();

// DEFERROR, showing its alerts on `console`.
Response DefError(console::Console& console, ErrorRecord& e);

// ERRORSYS: installs DefError (on `console`) as the handler of every later failure.
void ErrorSys(console::Console& console);

}  // namespace kebo
