/*
 * Turns an error record into text and into an answer. DefError settles a few kinds of failure
 * without asking. For the rest it shows an alert built from ErrorMessage and SystemText, and maps
 * the chosen label to a response. Quit does not return: it throws QuitRun, whose report is put
 * together before the throw, while ActiveRoutines still lists the routines that were running.
 */
#include "run/deferror.h"

#include <vector>

#include "console/alert.h"
#include "console/console.h"

namespace kebo {

namespace {

std::string SystemText(const ErrorRecord& e) {
  if (e.oscode == 0) return "";
  return "(DOS Error " + std::to_string(e.oscode) + ")";
}

}  // namespace

std::string ErrorMessage(const ErrorRecord& e) {
  std::string msg = e.severity > 1 ? "Error " : "Warning ";
  if (e.subsystem.empty()) {
    msg += "???";
  } else {
    msg += e.subsystem;
  }
  msg += '/';
  msg += std::to_string(e.subcode);
  if (!e.description.empty()) {
    msg += "  ";
    msg += e.description;
  }
  if (!e.filename.empty()) {
    msg += ": ";
    msg += e.filename;
  } else if (!e.operation.empty()) {
    msg += ": ";
    msg += e.operation;
  }
  return msg;
}

std::string QuitReport(const ErrorRecord& e) {
  std::string message = ErrorMessage(e);
  std::string sys = SystemText(e);
  if (!sys.empty()) message += " " + sys;
  std::string report = "\r\n" + message;
  for (const RoutineEntry& r : ActiveRoutines()) {
    report += "\r\nCalled from " + r.name + "(" + std::to_string(r.line) + ")  ";
  }
  return report;
}

std::string CancelReport() {
  std::string report = "\r\nCancelled at: ";
  bool first = true;
  for (const RoutineEntry& r : ActiveRoutines()) {
    if (!first) report += "\r\n";
    first = false;
    report += r.name + " (" + std::to_string(r.line) + ")";
  }
  return report;
}

Response DefError(console::Console& console, ErrorRecord& e) {
  // With this handler a zero divisor does not stop the run: Divide(5, 0) gets the whole number 0
  // as its substitute.
  if (e.gencode == kGenZeroDiv && e.can_substitute) return {Answer::kSubstitute, Value::Integer(0)};
  if (e.gencode == kGenLock && e.can_retry) return {Answer::kRetry, {}};
  // Only system code 32 is passed over here; an open failure with another code goes on to the
  // alert.
  if (e.gencode == kGenOpen && e.oscode == 32 && e.can_default) return {Answer::kDefault, {}};
  if (e.gencode == kGenAppendLock && e.can_default) return {Answer::kDefault, {}};

  std::string message = ErrorMessage(e);
  std::string sys = SystemText(e);
  if (!sys.empty()) message += ";" + sys;
  std::vector<std::string> choices = {"Quit"};
  if (e.can_retry) choices.push_back("Retry");
  if (e.can_default) choices.push_back("Default");

  // A result of 0 picks no button, so the alert is shown again; this also keeps the index chosen -
  // 1 from going below zero.
  int chosen = 0;
  while (chosen == 0) chosen = console::Alert(console, message, choices);
  // Labels are compared, not positions, because positions shift: Default is choice 3 when Retry is
  // offered and choice 2 when it is not.
  const std::string& choice = choices[static_cast<size_t>(chosen - 1)];
  if (choice == "Retry") return {Answer::kRetry, {}};
  if (choice == "Default") return {Answer::kDefault, {}};
  throw QuitRun{QuitReport(e)};
}

void ErrorSys(console::Console& console) {
  SetErrorHandler([&console](ErrorRecord& e) { return DefError(console, e); });
}

}  // namespace kebo
