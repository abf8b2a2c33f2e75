/*
 * Sends messages and a progress line that rewrites itself to one sink. Emit erases a progress line
 * on show before each message, so the two never share a line. StartRead sets the label and clock
 * that Progress measures by, and EndRead erases the line. Quiet holds back Info and Progress;
 * warnings, errors and outcomes still go out.
 */
#include "prep/write/report.h"

#include <unistd.h>

#include <cstdio>

namespace kebo::prep {
namespace {

// Inputs smaller than this are read too fast for a progress line to help.
constexpr uint64_t kProgressMinBytes = uint64_t{8} << 20;
constexpr auto kProgressEvery = std::chrono::milliseconds(200);

std::string Duration(double seconds) {
  // Rounding comes before the unit is chosen, so 59.6 gives "1 min 00 s" and not "60 s". From an
  // hour on the seconds are dropped: 3725 is "1 h 02 min".
  const auto s = static_cast<long>(seconds + 0.5);
  char buf[32];
  if (s >= 3600) {
    std::snprintf(buf, sizeof buf, "%ld h %02ld min", s / 3600, s / 60 % 60);
  } else if (s >= 60) {
    std::snprintf(buf, sizeof buf, "%ld min %02ld s", s / 60, s % 60);
  } else {
    std::snprintf(buf, sizeof buf, "%ld s", s);
  }
  return buf;
}

}  // namespace

// Units are decimal, so 1500000 is "1.5 MB".
std::string HumanBytes(uint64_t bytes) {
  char buf[32];
  const double b = static_cast<double>(bytes);
  if (bytes >= 1000000000ULL) {
    std::snprintf(buf, sizeof buf, "%.2f GB", b / 1e9);
  } else if (bytes >= 1000000ULL) {
    std::snprintf(buf, sizeof buf, "%.1f MB", b / 1e6);
  } else if (bytes >= 1000ULL) {
    std::snprintf(buf, sizeof buf, "%.1f KB", b / 1e3);
  } else {
    std::snprintf(buf, sizeof buf, "%llu bytes", static_cast<unsigned long long>(bytes));
  }
  return buf;
}

Reporter::Reporter(std::function<void(std::string_view)> sink, bool quiet, bool terminal)
    : sink_(std::move(sink)), quiet_(quiet), terminal_(terminal) {}

Reporter Reporter::ToStderr(bool quiet) {
  return Reporter(
      [](std::string_view text) {
        size_t done = 0;
        while (done < text.size()) {
          // A short write continues where it stopped; an error drops the rest of the text without
          // a word.
          const ssize_t n = ::write(STDERR_FILENO, text.data() + done, text.size() - done);
          if (n <= 0) return;
          done += static_cast<size_t>(n);
        }
      },
      quiet, ::isatty(STDERR_FILENO) == 1);
}

void Reporter::Emit(std::string_view text) {
  ClearProgress();
  sink_(text);
}

void Reporter::Info(std::string_view line) {
  if (quiet_) return;
  Emit(std::string(line) + "\n");
}

void Reporter::Warning(std::string_view line) {
  Emit("kebo-prep: warning: " + std::string(line) + "\n");
}

void Reporter::Error(std::string_view line) { Emit("kebo-prep: " + std::string(line) + "\n"); }

void Reporter::Outcome(std::string_view line) { Emit(std::string(line) + "\n"); }

void Reporter::StartRead(std::string what, int later) {
  what_ = std::move(what);
  later_ = later;
  // Setting last_ as well holds back the first progress line until kProgressEvery has passed.
  start_ = last_ = std::chrono::steady_clock::now();
}

void Reporter::Progress(uint64_t done, uint64_t total) {
  if (quiet_ || !terminal_ || total < kProgressMinBytes) return;
  const auto now = std::chrono::steady_clock::now();
  if (now - last_ < kProgressEvery) return;
  last_ = now;
  const double elapsed = std::chrono::duration<double>(now - start_).count();
  const double rate = elapsed > 0 ? static_cast<double>(done) / elapsed : 0;
  std::string line = "\r" + what_ + ": " + HumanBytes(done) + " of " + HumanBytes(total);
  if (rate > 0) {
    // Counts the rest of this read and `later_` more reads of the same total at the rate so far:
    // 25 of 100 MB after one second with one read to come is (75 + 100) / 25, 7 s. Capping `done`
    // at `total` keeps the unsigned subtraction from wrapping.
    const double left = (static_cast<double>(total - (done < total ? done : total)) +
                         static_cast<double>(later_) * static_cast<double>(total)) /
                        rate;
    line +=
        ", " + HumanBytes(static_cast<uint64_t>(rate)) + "/s, about " + Duration(left) + " left";
  }
  // Erases to the end of the line, so a shorter text leaves nothing of a longer one behind it.
  line += "\x1b[K";
  sink_(line);
  progress_shown_ = true;
}

void Reporter::EndRead() { ClearProgress(); }

void Reporter::ClearProgress() {
  // Without a line on show nothing is sent, which keeps escape codes out of output that is not a
  // terminal.
  if (!progress_shown_) return;
  sink_("\r\x1b[K");
  progress_shown_ = false;
}

}  // namespace kebo::prep
