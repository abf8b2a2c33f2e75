#include "batch/batch.h"

#include <poll.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "batch/csv.h"
#include "batch/label.h"
#include "batch/launch.h"
#include "batch/outcome.h"
#include "batch/progress.h"
#include "batch/summary.h"

namespace kebo::batch {
namespace {

using Clock = std::chrono::steady_clock;

// The beginning of a report that is read back: its first line is all that counts.
constexpr size_t kReportPeek = 64 * 1024;
// How often the progress line is redrawn at most, and at least while runs go on.
constexpr auto kProgressMinGap = std::chrono::milliseconds(100);
constexpr int kProgressTickMs = 500;

// The name a directory is known by: its last component as given, or, for ".", ".." and "/",
// the last component of the directory they stand for.
std::string DirectoryName(const std::string& path) {
  std::string name = LastComponent(path);
  if (name.empty() || name == "." || name == "..") {
    if (char* real = realpath(path.c_str(), nullptr); real != nullptr) {
      name = LastComponent(real);
      std::free(real);
    }
  }
  return name;
}

// A line for the terminal or a log: control bytes, which could move the cursor or start an
// escape sequence, shown as '?'.
std::string Printable(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  return out;
}

std::string ReadReport(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0 || st.st_size <= 0) return "";
  std::string report(std::min<size_t>(static_cast<size_t>(st.st_size), kReportPeek), '\0');
  ssize_t n;
  do {
    n = pread(fd, report.data(), report.size(), 0);
  } while (n < 0 && errno == EINTR);
  // A report that cannot be read back still is not empty.
  if (n <= 0) return "report.txt: " + std::string(n < 0 ? std::strerror(errno) : "unreadable");
  report.resize(static_cast<size_t>(n));
  return report;
}

struct Row {
  bool ready = false;
  bool good = false;
  std::string label;  // the label typed for the run that gave the row
  std::string status;
  Summary summary;
};

class Batch {
 public:
  explicit Batch(const BatchOptions& options)
      : o_(options), rows_(options.dirs.size()), start_(Clock::now()) {
    result_.total = o_.dirs.size();
  }

  BatchResult Run();

 private:
  struct Running {
    size_t index;
    int dirfd;
    int report_fd;
    bool stopped;  // in progress when the batch was stopped
  };

  void Fill();
  void Begin(size_t i);
  void Settle(size_t i, bool good, const std::string& status, const Summary& summary);
  void ReapExited();
  void Finish(pid_t pid, int wait_status);
  void Stop(int signal_number);
  void DrainSignals();
  void EmitRows(bool skip_unfinished);
  bool Write(int fd, std::string_view bytes);
  void Note(const std::string& line);
  void ClearProgress();
  void DrawProgress(bool force);

  const BatchOptions& o_;
  std::vector<Row> rows_;
  std::vector<std::vector<size_t>> aliases_;  // directories given again, by first index
  std::map<std::pair<dev_t, ino_t>, size_t> seen_;
  std::unordered_map<pid_t, Running> running_;
  size_t next_ = 0;  // next directory to start
  size_t emit_ = 0;  // next row to write
  bool stopping_ = false;
  int signal_fd_ = -1;
  SpawnSignals spawn_signals_{};
  Clock::time_point start_;
  Clock::time_point last_draw_{};
  bool progress_shown_ = false;
  bool progress_closed_ = false;  // the last progress line stands; no more are drawn
  BatchResult result_;
};

BatchResult Batch::Run() {
  aliases_.resize(o_.dirs.size());
  sigset_t handled, old_mask;
  sigemptyset(&handled);
  sigaddset(&handled, SIGCHLD);
  for (int s : o_.stop_signals) sigaddset(&handled, s);
  sigprocmask(SIG_BLOCK, &handled, &old_mask);
  signal_fd_ = signalfd(-1, &handled, SFD_CLOEXEC | SFD_NONBLOCK);
  // The children must stay waitable, and a CSV reader that goes away must show as a write
  // error rather than end kebo-batch with its runs left alone.
  struct sigaction dfl = {}, ign = {}, old_chld, old_pipe;
  dfl.sa_handler = SIG_DFL;
  ign.sa_handler = SIG_IGN;
  sigaction(SIGCHLD, &dfl, &old_chld);
  sigaction(SIGPIPE, &ign, &old_pipe);
  spawn_signals_.mask = old_mask;
  sigemptyset(&spawn_signals_.defaulted);
  if (old_pipe.sa_handler != SIG_IGN) sigaddset(&spawn_signals_.defaulted, SIGPIPE);

  if (signal_fd_ < 0) {
    Note(std::string("cannot wait for the runs: ") + std::strerror(errno));
    result_.write_failed = true;
  } else if (Write(o_.csv_fd, kCsvHeader)) {
    DrawProgress(true);
    for (;;) {
      if (!stopping_) Fill();
      EmitRows(false);
      if (running_.empty() && (stopping_ || next_ == o_.dirs.size())) break;
      pollfd p = {signal_fd_, POLLIN, 0};
      const int rc = poll(&p, 1, o_.progress ? kProgressTickMs : -1);
      if (rc > 0) DrainSignals();
      DrawProgress(false);
    }
    EmitRows(true);
  }
  if (o_.progress && progress_shown_) {
    DrawProgress(true);
    Write(o_.message_fd, "\n");
    progress_shown_ = false;
  }
  progress_closed_ = true;
  if (result_.stop_signal != 0) {
    Note("stopped by " + SignalName(result_.stop_signal) + ": " + std::to_string(result_.finished) +
         " of " + std::to_string(result_.total) + " rows written, " +
         std::to_string(result_.stopped) + (result_.stopped == 1 ? " run" : " runs") + " stopped");
  }

  if (signal_fd_ >= 0) close(signal_fd_);
  sigaction(SIGPIPE, &old_pipe, nullptr);
  sigaction(SIGCHLD, &old_chld, nullptr);
  // Signals that came meanwhile are consumed before the mask is lifted: each has been acted on.
  if (sigset_t pending; sigpending(&pending) == 0) {
    for (int s : o_.stop_signals) {
      const timespec zero = {0, 0};
      sigset_t one;
      sigemptyset(&one);
      sigaddset(&one, s);
      if (sigismember(&pending, s)) sigtimedwait(&one, nullptr, &zero);
    }
  }
  sigprocmask(SIG_SETMASK, &old_mask, nullptr);
  return result_;
}

void Batch::Fill() {
  while (!stopping_ && running_.size() < std::max<size_t>(o_.jobs, 1) && next_ < o_.dirs.size()) {
    Begin(next_++);
  }
}

void Batch::Begin(size_t i) {
  const std::string& dir = o_.dirs[i];
  const std::string label = LabelFor(DirectoryName(dir));
  rows_[i].label = label;
  FocalDirectory d = OpenFocalDirectory(dir);
  if (d.fd < 0) {
    Settle(i, false, d.status, Summary());
    return;
  }
  // The same directory given twice is run once: two runs in one directory would fight over
  // its files. Every mention gets the row of that one run.
  const auto key = std::make_pair(d.device, d.inode);
  if (auto it = seen_.find(key); it != seen_.end()) {
    close(d.fd);
    const Row& first = rows_[it->second];
    if (first.ready) {
      rows_[i] = first;
      ++result_.finished;
      if (!first.good) ++result_.failed;
    } else {
      aliases_[it->second].push_back(i);
    }
    return;
  }
  seen_.emplace(key, i);
  Launch run = StartRun(o_.kebo, d.fd, label + "\r", spawn_signals_);
  if (run.pid < 0) {
    close(d.fd);
    Settle(i, false, run.status, Summary());
    return;
  }
  running_.emplace(run.pid, Running{i, d.fd, run.report_fd, false});
}

void Batch::Settle(size_t i, bool good, const std::string& status, const Summary& summary) {
  Row& row = rows_[i];
  row.ready = true;
  row.good = good;
  row.status = status;
  row.summary = summary;
  ++result_.finished;
  if (!good) {
    ++result_.failed;
    Note(o_.dirs[i] + ": " + status);
  }
  for (size_t j : aliases_[i]) {
    rows_[j] = row;
    ++result_.finished;
    if (!good) ++result_.failed;
  }
  aliases_[i].clear();
  DrawProgress(false);
}

void Batch::ReapExited() {
  for (;;) {
    int wait_status = 0;
    const pid_t pid = waitpid(-1, &wait_status, WNOHANG);
    if (pid < 0 && errno == EINTR) continue;
    if (pid <= 0) return;
    Finish(pid, wait_status);
  }
}

void Batch::Finish(pid_t pid, int wait_status) {
  auto it = running_.find(pid);
  if (it == running_.end()) return;
  const Running run = it->second;
  running_.erase(it);
  if (run.stopped) {
    ++result_.stopped;
  } else {
    Outcome outcome = JudgeRun(wait_status, ReadReport(run.report_fd));
    Summary summary;
    if (outcome.good) {
      // A good run has just written its summary; any fault in reading it makes the row a
      // failure rather than a row of guessed numbers.
      if (std::string why = ReadSummary(run.dirfd, &summary); !why.empty()) {
        outcome.good = false;
        outcome.status = std::string(kSummaryFile) + ": " + why;
      }
    }
    Settle(run.index, outcome.good, outcome.status, summary);
  }
  close(run.report_fd);
  close(run.dirfd);
}

void Batch::Stop(int signal_number) {
  if (!stopping_) {
    stopping_ = true;
    if (result_.stop_signal == 0) result_.stop_signal = signal_number;
    // Runs that ended before the stop keep their rows.
    ReapExited();
    for (auto& [pid, run] : running_) {
      run.stopped = true;
      kill(-pid, SIGTERM);
    }
  } else if (signal_number != 0) {
    for (const auto& [pid, run] : running_) kill(-pid, SIGKILL);
  }
}

void Batch::DrainSignals() {
  signalfd_siginfo info;
  bool child = false;
  for (;;) {
    const ssize_t n = read(signal_fd_, &info, sizeof info);
    if (n != static_cast<ssize_t>(sizeof info)) break;
    if (static_cast<int>(info.ssi_signo) == SIGCHLD) {
      child = true;
    } else {
      Stop(static_cast<int>(info.ssi_signo));
    }
  }
  // SIGCHLD is not queued per child: one may stand for several.
  if (child) ReapExited();
}

void Batch::EmitRows(bool skip_unfinished) {
  std::string out;
  for (; emit_ < rows_.size(); ++emit_) {
    const Row& row = rows_[emit_];
    if (!row.ready) {
      if (!skip_unfinished) break;
      continue;
    }
    const Summary& s = row.summary;
    out += CsvRow(
        {o_.dirs[emit_], row.label, s.nb, s.nf, s.nr0, s.nb5, s.di, s.di_, s.di5, row.status});
  }
  if (out.empty() || result_.write_failed) return;
  if (o_.csv_on_terminal) ClearProgress();
  if (!Write(o_.csv_fd, out)) {
    const int err = errno;
    result_.write_failed = true;
    Note(std::string("cannot write the CSV: ") + std::strerror(err));
    Stop(0);
  }
  if (o_.csv_on_terminal) DrawProgress(true);
}

bool Batch::Write(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

void Batch::Note(const std::string& line) {
  ClearProgress();
  Write(o_.message_fd, "kebo-batch: " + Printable(line) + "\n");
  DrawProgress(true);
}

void Batch::ClearProgress() {
  if (o_.progress && progress_shown_) Write(o_.message_fd, "\r\033[K");
  progress_shown_ = false;
}

void Batch::DrawProgress(bool force) {
  if (!o_.progress || progress_closed_) return;
  const Clock::time_point now = Clock::now();
  if (!force && progress_shown_ && now - last_draw_ < kProgressMinGap) return;
  last_draw_ = now;
  const double elapsed = std::chrono::duration<double>(now - start_).count();
  Write(o_.message_fd,
        "\r" + ProgressText(result_.finished, result_.total, result_.failed, elapsed) + "\033[K");
  progress_shown_ = true;
}

}  // namespace

BatchResult RunBatch(const BatchOptions& options) { return Batch(options).Run(); }

}  // namespace kebo::batch
