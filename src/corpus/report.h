// What kebo-corpus tells its user on the standard error stream, and the progress line on a
// terminal.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace kebo::corpus {

class Report {
 public:
  // `quiet` keeps only warnings and errors; `terminal` allows the progress line.
  Report(std::FILE* out, bool quiet, bool terminal)
      : out_(out), quiet_(quiet), terminal_(terminal) {}
  void Info(std::string_view line);
  void Warning(std::string_view line);
  void Error(std::string_view line);
  // A progress line for `what` (overwritten in place), at most a few times a second.
  void Progress(std::string_view what, uint64_t done, uint64_t total);
  void EndProgress();

 private:
  void Emit(std::string_view text);
  std::FILE* out_;
  bool quiet_, terminal_;
  bool shown_ = false;
  std::chrono::steady_clock::time_point last_{};
};

// "1.2 MB", "512 KB", "3.4 GB" (powers of 1000).
std::string Bytes(uint64_t bytes);
// "1.23 s"
std::string Seconds(double s);

}  // namespace kebo::corpus
