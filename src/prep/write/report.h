// What kebo-prep tells its user on the standard error stream: what was read and written, the
// warnings, the errors, and on a terminal the progress of each read of the inputs.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace kebo::prep {

class Reporter {
 public:
  // `sink` receives the text (whole lines, or progress updates on a terminal); `quiet` keeps
  // only warnings and errors; `terminal` allows the progress line.
  Reporter(std::function<void(std::string_view)> sink, bool quiet, bool terminal);
  // Writes to the standard error stream; progress when it is a terminal.
  static Reporter ToStderr(bool quiet);

  void Info(std::string_view line);
  void Warning(std::string_view line);
  void Error(std::string_view line);
  // A line of the run's outcome, kept even when quiet (one line per focal paper of a list).
  void Outcome(std::string_view line);

  // A read of the inputs begins: `what` names it, `later` is how many more full reads follow.
  void StartRead(std::string what, int later);
  void Progress(uint64_t done, uint64_t total);
  void EndRead();

 private:
  void Emit(std::string_view text);
  void ClearProgress();

  std::function<void(std::string_view)> sink_;
  bool quiet_ = false;
  bool terminal_ = false;
  bool progress_shown_ = false;
  std::string what_;
  int later_ = 0;
  std::chrono::steady_clock::time_point start_, last_;
};

// "1.2 MB", "512 KB", "3.4 GB" (powers of 1000).
std::string HumanBytes(uint64_t bytes);

}  // namespace kebo::prep
