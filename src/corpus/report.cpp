/*
 * Writes messages and a progress line that redraws itself to one stream, and formats sizes and
 * durations as text. Messages go through Emit, which first wipes a progress line still on show, so
 * that the text starts on a clean row. shown_ carries that state between calls.
 */
#include "corpus/report.h"

namespace kebo::corpus {

void Report::Emit(std::string_view text) {
  EndProgress();
  std::fwrite(text.data(), 1, text.size(), out_);
  std::fflush(out_);
}

void Report::Info(std::string_view line) {
  if (quiet_) return;
  Emit(std::string(line) + "\n");
}

void Report::Warning(std::string_view line) {
  Emit("kebo-corpus: warning: " + std::string(line) + "\n");
}

void Report::Error(std::string_view line) { Emit("kebo-corpus: " + std::string(line) + "\n"); }

void Report::Progress(std::string_view what, uint64_t done, uint64_t total) {
  if (quiet_ || !terminal_) return;
  const auto now = std::chrono::steady_clock::now();
  // While a line is on show, redraws wait for 200 ms since the last one; after a wipe shown_ is
  // false, so the next call draws at once.
  if (shown_ && now - last_ < std::chrono::milliseconds(200)) return;
  last_ = now;
  // A total of 0 shows 0 % instead of dividing by zero; 1 of 3 truncates to 33.
  const int pct = total ? static_cast<int>(done * 100 / total) : 0;
  std::fprintf(out_, "\r%.*s: %3d %%\x1b[K", static_cast<int>(what.size()), what.data(), pct);
  std::fflush(out_);
  shown_ = true;
}

void Report::EndProgress() {
  if (!shown_) return;
  std::fputs("\r\x1b[K", out_);
  shown_ = false;
}

std::string Bytes(uint64_t bytes) {
  char buf[32];
  if (bytes < 1000)
    std::snprintf(buf, sizeof buf, "%llu bytes", static_cast<unsigned long long>(bytes));
  else if (bytes < 1000000)
    std::snprintf(buf, sizeof buf, "%.1f KB", static_cast<double>(bytes) / 1e3);
  else if (bytes < 1000000000)
    std::snprintf(buf, sizeof buf, "%.1f MB", static_cast<double>(bytes) / 1e6);
  else
    std::snprintf(buf, sizeof buf, "%.2f GB", static_cast<double>(bytes) / 1e9);
  return buf;
}

std::string Seconds(double s) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f s", s);
  return buf;
}

}  // namespace kebo::corpus
