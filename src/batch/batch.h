// Many focal-paper directories, one kebo run each, a number of them at a time, and one CSV row
// per directory in the order given.
#pragma once

#include <signal.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kebo::batch {

// The CSV's first row: directory, label, the summary's fields, status, the variants of the
// indices (N, DI1NOK, DI5NOK, MCD, then NB_L and DI_L for each threshold L in order), and the
// focal paper and window from prep.json.
std::string CsvHeader(const std::vector<uint64_t>& thresholds);

struct BatchOptions {
  std::string kebo;                  // absolute path of the kebo to start
  std::vector<std::string> dirs;     // the focal-paper directories, as given
  std::vector<uint64_t> thresholds;  // the L of the NB_L and DI_L columns, in order, each >= 1
  size_t jobs = 1;                   // runs at a time, at least 1
  int csv_fd = 1;                    // where the rows go
  bool csv_on_terminal = false;      // the rows go to the terminal that shows the progress line
  int message_fd = 2;                // one line per run that is not good, and the stop notice
  bool progress = false;             // keep a progress line on message_fd (a terminal)
  // The signals that stop the batch: those of SIGINT, SIGTERM and SIGHUP that kebo-batch was
  // not started with ignored (a batch under nohup goes on when the terminal closes).
  std::vector<int> stop_signals;
};

// What a batch came to.
struct BatchResult {
  size_t total = 0;           // directories given
  size_t finished = 0;        // rows written
  size_t failed = 0;          // rows whose run was not good
  size_t stopped = 0;         // runs in progress when the batch was stopped
  int stop_signal = 0;        // the signal that stopped it, else 0
  bool write_failed = false;  // the CSV could not be written
  bool setup_failed = false;  // the batch could not be set up to wait for runs
  int ExitCode() const {
    return finished == total && failed == 0 && stop_signal == 0 && !write_failed && !setup_failed
               ? 0
               : 1;
  }
};

// Runs the batch: `jobs` worker threads each start a run, wait for it and judge it, while the
// calling thread writes the rows, the notes and the progress line. The stop signals are blocked
// for its duration and taken from a signalfd; SIGPIPE is ignored (a failed write ends the
// batch); both are restored before it returns. A stop signal sends SIGTERM to the process
// group of every run in progress, starts no further run, waits for the runs to end and still
// writes the rows of the runs that had ended; a second stop signal sends SIGKILL.
BatchResult RunBatch(const BatchOptions& options);

}  // namespace kebo::batch
