/*
 * Turns a wait status and the report text into a one-line verdict. When a run fails, the report's
 * own words take precedence over the signal or exit code.
 */
#include "batch/outcome.h"

#include <sys/wait.h>

#include <cstring>

namespace kebo::batch {

std::string FirstReportLine(std::string_view report) {
  size_t pos = 0;
  while (pos < report.size()) {
    const size_t end = report.find_first_of("\r\n", pos);
    std::string_view line = report.substr(pos, end == std::string_view::npos ? end : end - pos);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    size_t lead = 0;
    while (lead < line.size() && (line[lead] == ' ' || line[lead] == '\t')) ++lead;
    if (lead < line.size()) return std::string(line);
    if (end == std::string_view::npos) break;
    // A CR LF pair is met as two line ends; the empty line between them is skipped like a blank
    // one.
    pos = end + 1;
  }
  return "";
}

std::string SignalName(int signal_number) {
  if (const char* abbrev = sigabbrev_np(signal_number); abbrev != nullptr) {
    return std::string("SIG") + abbrev;
  }
  return "signal " + std::to_string(signal_number);
}

Outcome JudgeRun(int wait_status, std::string_view report) {
  Outcome o;
  // A report of nothing but blanks or line ends is not empty, so it fails the run, and with exit
  // code 0 the status reads "exit code 0".
  if (WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0 && report.empty()) {
    o.good = true;
    o.status = kGoodStatus;
    return o;
  }
  o.status = FirstReportLine(report);
  if (!o.status.empty()) return o;
  if (WIFSIGNALED(wait_status)) {
    o.status = SignalName(WTERMSIG(wait_status));
  } else {
    o.status = "exit code " + std::to_string(WEXITSTATUS(wait_status));
  }
  return o;
}

}  // namespace kebo::batch
