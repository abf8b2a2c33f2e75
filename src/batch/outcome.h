// The verdict on one finished kebo run, as the loop over focal papers in doc/kebo-batch.md
// judges it: good only with exit code 0 and nothing on standard error (a cancelled run also
// exits 0, but leaves its "Cancelled at:" report), otherwise a one-line status naming what
// went wrong.
#pragma once

#include <string>
#include <string_view>

namespace kebo::batch {

// The status of a good run.
inline constexpr char kGoodStatus[] = "ok";

struct Outcome {
  bool good = false;
  std::string status;
};

// The first line of `report` that holds anything but blanks, without its line end and its
// trailing blanks; "" when there is none. Lines end with LF, CR LF or a lone CR.
std::string FirstReportLine(std::string_view report);

// "SIGTERM", "SIGSEGV", ...; "signal N" for a number without a name.
std::string SignalName(int signal_number);

// Judges a run from its wait status and the whole of what it wrote to standard error (or its
// beginning: only the first line counts). Good: exit code 0 and an empty report. Otherwise the
// status is the report's first line; for a report without one, the signal that ended the run,
// or "exit code N".
Outcome JudgeRun(int wait_status, std::string_view report);

}  // namespace kebo::batch
