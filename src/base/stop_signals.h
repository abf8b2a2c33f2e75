#pragma once

#include <atomic>

namespace kebo {

// The stop signals of a program that writes all or nothing (kebo-prep, kebo-corpus): SIGINT,
// SIGTERM and SIGHUP only set a flag that the work polls, so the run can remove what it began;
// afterwards the program ends by the signal that stopped it.
class StopSignals {
 public:
  // Installs the handlers. A file size limit then makes a write fail (and the run clean up)
  // instead of killing the process, and a closed standard error makes a report line fail, not
  // the run.
  static void Install();

  // Set once a stop signal has come.
  static const std::atomic<bool>* Flag();

  // After a run that ended with exit code `rc`: when it stopped for a signal, ends the process
  // by that signal; otherwise returns `rc`.
  static int EndBySignal(int rc);
};

}  // namespace kebo
