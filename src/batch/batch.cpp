#include "batch/batch.h"

#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/eventfd.h>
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
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "batch/csv.h"
#include "batch/label.h"
#include "batch/launch.h"
#include "batch/outcome.h"
#include "batch/processors.h"
#include "batch/progress.h"
#include "batch/provenance.h"
#include "batch/summary.h"
#include "batch/thresholds.h"
#include "batch/variants.h"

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
  std::vector<std::string> variants;  // a good run's, else empty
  Provenance provenance;
};

// The batch: `jobs` worker threads, each taking the next directory and running kebo there
// until none is left (so starting a run, which waits until kebo is under way, never holds up
// the others), and the calling thread, which alone writes: the rows in order, the notes, the
// progress line; it also takes the stop signals.
class Batch {
 public:
  explicit Batch(const BatchOptions& options)
      : o_(options),
        rows_(options.dirs.size()),
        aliases_(options.dirs.size()),
        start_(Clock::now()) {
    result_.total = o_.dirs.size();
  }

  BatchResult Run();

 private:
  void Work(const cpu_set_t* share);
  void RunOne(size_t i);
  // A good run's variant columns, or what kept them from being read.
  std::string Variants(int dirfd, const Summary& s, std::vector<std::string>* out) const;
  void Settle(size_t i, Row row);
  void Stop(int signal_number);
  void Wake();
  void EmitRows(bool skip_unfinished);
  void FlushNotes();
  bool Write(int fd, std::string_view bytes);
  void Note(const std::string& line);
  void ClearProgress();
  void DrawProgress(bool force);

  const BatchOptions& o_;
  const size_t variant_columns_ = VariantNames(o_.thresholds).size();
  SpawnSignals spawn_signals_{};
  int wake_fd_ = -1;  // an eventfd the workers bump when there is news

  std::mutex mu_;
  // Guarded by mu_.
  std::vector<Row> rows_;
  std::vector<std::vector<size_t>> aliases_;  // directories given again, by first index
  std::map<std::pair<dev_t, ino_t>, size_t> seen_;
  std::map<pid_t, bool> running_;   // runs in progress; true once stopped by the batch
  std::vector<std::string> notes_;  // for the calling thread to write
  size_t next_ = 0;                 // next directory to take
  size_t workers_left_ = 0;
  bool stopping_ = false;
  BatchResult result_;

  // The calling thread's own.
  size_t emit_ = 0;  // next row to write
  Clock::time_point start_;
  Clock::time_point last_draw_{};
  bool progress_shown_ = false;
  bool progress_closed_ = false;  // the last progress line stands; no more are drawn
};

BatchResult Batch::Run() {
  sigset_t stops, old_mask;
  sigemptyset(&stops);
  for (int s : o_.stop_signals) sigaddset(&stops, s);
  // Blocked before the workers start, so they inherit the mask and only the signalfd sees them.
  pthread_sigmask(SIG_BLOCK, &stops, &old_mask);
  const int signal_fd = signalfd(-1, &stops, SFD_CLOEXEC | SFD_NONBLOCK);
  wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  // The runs must stay waitable, and a CSV reader that goes away must show as a write error
  // rather than end kebo-batch with its runs left alone.
  struct sigaction dfl = {}, ign = {}, old_chld, old_pipe;
  dfl.sa_handler = SIG_DFL;
  ign.sa_handler = SIG_IGN;
  sigaction(SIGCHLD, &dfl, &old_chld);
  sigaction(SIGPIPE, &ign, &old_pipe);
  spawn_signals_.mask = old_mask;
  sigemptyset(&spawn_signals_.defaulted);
  if (old_pipe.sa_handler != SIG_IGN) sigaddset(&spawn_signals_.defaulted, SIGPIPE);

  if (signal_fd < 0 || wake_fd_ < 0) {
    Note(std::string("cannot wait for the runs: ") + std::strerror(errno));
    result_.setup_failed = true;
  } else if (!Write(o_.csv_fd, CsvHeader(o_.thresholds))) {
    Note(std::string("cannot write the CSV: ") + std::strerror(errno));
    result_.write_failed = true;
  } else {
    DrawProgress(true);
    const size_t jobs = std::max<size_t>(std::min(o_.jobs, o_.dirs.size()), 1);
    std::vector<std::thread> workers;
    cpu_set_t all;
    CPU_ZERO(&all);
    const std::vector<cpu_set_t> shares = sched_getaffinity(0, sizeof all, &all) == 0
                                              ? ShareProcessors(all, jobs)
                                              : std::vector<cpu_set_t>();
    for (size_t k = 0; k < jobs; ++k) {
      const cpu_set_t* share = shares.empty() ? nullptr : &shares[k];
      {
        std::lock_guard<std::mutex> lock(mu_);
        ++workers_left_;
      }
      try {
        workers.emplace_back([this, share] { Work(share); });
      } catch (const std::system_error& e) {
        // The system's limit on threads: the workers already there do the rest.
        {
          std::lock_guard<std::mutex> lock(mu_);
          --workers_left_;
        }
        Note("only " + std::to_string(k) + " runs at a time: " + e.what());
        break;
      }
    }
    if (workers.empty()) result_.setup_failed = true;
    while (!workers.empty()) {
      pollfd p[2] = {{signal_fd, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
      if (poll(p, 2, o_.progress ? kProgressTickMs : -1) > 0) {
        if (p[1].revents != 0) {
          uint64_t count;
          while (read(wake_fd_, &count, sizeof count) > 0) {
          }
        }
        signalfd_siginfo info;
        while (p[0].revents != 0 && read(signal_fd, &info, sizeof info) == sizeof info) {
          Stop(static_cast<int>(info.ssi_signo));
        }
      }
      FlushNotes();
      EmitRows(false);
      DrawProgress(false);
      std::lock_guard<std::mutex> lock(mu_);
      if (workers_left_ == 0) break;
    }
    for (std::thread& w : workers) w.join();
    FlushNotes();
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

  if (wake_fd_ >= 0) close(wake_fd_);
  if (signal_fd >= 0) close(signal_fd);
  sigaction(SIGPIPE, &old_pipe, nullptr);
  sigaction(SIGCHLD, &old_chld, nullptr);
  // Stop signals that came after the last look have nothing left to stop: they are consumed
  // before the mask is lifted.
  for (const timespec zero = {0, 0}; sigtimedwait(&stops, nullptr, &zero) > 0;) {
  }
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  return result_;
}

void Batch::Work(const cpu_set_t* share) {
  // The runs this worker starts inherit its processors.
  if (share != nullptr) pthread_setaffinity_np(pthread_self(), sizeof *share, share);
  for (;;) {
    size_t i;
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (stopping_ || next_ >= o_.dirs.size()) break;
      i = next_++;
    }
    RunOne(i);
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    --workers_left_;
  }
  Wake();
}

void Batch::RunOne(size_t i) {
  const std::string& dir = o_.dirs[i];
  Row row;
  row.label = LabelFor(DirectoryName(dir));
  FocalDirectory d = OpenFocalDirectory(dir);
  if (d.fd < 0) {
    row.status = d.status;
    Settle(i, std::move(row));
    return;
  }
  {
    // The same directory given twice is run once: two runs in one directory would fight over
    // its files. Every mention gets the row of that one run.
    std::lock_guard<std::mutex> lock(mu_);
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
  }
  // What prep.json says of the directory goes into its row whatever the run gives; a
  // description that cannot be read makes a good run's row a failure.
  const std::string provenance_fault = ReadProvenance(d.fd, &row.provenance);
  Launch run = StartRun(o_.kebo, d.fd, row.label + "\r", spawn_signals_);
  if (run.pid < 0) {
    close(d.fd);
    row.status = run.status;
    Settle(i, std::move(row));
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    running_.emplace(run.pid, stopping_);
    if (stopping_) kill(-run.pid, SIGTERM);
  }
  // Waited for without reaping first, so the id (and the process group the stop signals go
  // to) cannot be another process's until the run has left running_.
  siginfo_t info;
  while (waitid(P_PID, static_cast<id_t>(run.pid), &info, WEXITED | WNOWAIT) != 0 &&
         errno == EINTR) {
  }
  bool stopped;
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopped = running_[run.pid];
    running_.erase(run.pid);
  }
  int wait_status = 0;
  while (waitpid(run.pid, &wait_status, 0) < 0 && errno == EINTR) {
  }
  if (stopped) {
    std::lock_guard<std::mutex> lock(mu_);
    ++result_.stopped;
  } else {
    Outcome outcome = JudgeRun(wait_status, ReadReport(run.report_fd));
    if (outcome.good) {
      // A good run has just written its summary and its per-group table; any fault in reading
      // them makes the row a failure rather than a row of guessed numbers.
      if (std::string why = ReadSummary(d.fd, &row.summary); !why.empty()) {
        outcome.good = false;
        outcome.status = std::string(kSummaryFile) + ": " + why;
      } else if (std::string fault = Variants(d.fd, row.summary, &row.variants); !fault.empty()) {
        row.summary = Summary();
        outcome.good = false;
        outcome.status = std::move(fault);
      } else if (!provenance_fault.empty()) {
        outcome.good = false;
        outcome.status = std::string(kProvenanceFile) + ": " + provenance_fault;
      }
    }
    row.good = outcome.good;
    row.status = std::move(outcome.status);
    Settle(i, std::move(row));
  }
  close(run.report_fd);
  close(d.fd);
}

std::string Batch::Variants(int dirfd, const Summary& s, std::vector<std::string>* out) const {
  Counts counts;
  if (!ParseCounts(s.nb, s.nf, s.nr0, s.nb5, &counts)) {
    return std::string(kSummaryFile) + ": counts that are not whole numbers";
  }
  std::vector<uint64_t> nb_at;
  if (!o_.thresholds.empty()) {
    if (std::string why = CountAtThresholds(dirfd, o_.thresholds, &nb_at); !why.empty()) {
      return std::string(kResultsFile) + ": " + why;
    }
  }
  *out = VariantFields(counts, nb_at);
  return "";
}

void Batch::Settle(size_t i, Row row) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    row.ready = true;
    if (!row.good) notes_.push_back(o_.dirs[i] + ": " + row.status);
    rows_[i] = std::move(row);
    const Row& settled = rows_[i];
    for (size_t j : aliases_[i]) rows_[j] = settled;
    const size_t count = 1 + aliases_[i].size();
    result_.finished += count;
    if (!settled.good) result_.failed += count;
    aliases_[i].clear();
  }
  Wake();
}

void Batch::Stop(int signal_number) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!stopping_) {
    stopping_ = true;
    if (result_.stop_signal == 0) result_.stop_signal = signal_number;
    for (auto& [pid, stopped] : running_) {
      // A run that has already ended keeps its row.
      siginfo_t info;
      info.si_pid = 0;
      if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
          info.si_pid != 0) {
        continue;
      }
      stopped = true;
      kill(-pid, SIGTERM);
    }
  } else if (signal_number != 0) {
    for (const auto& [pid, stopped] : running_) {
      if (stopped) kill(-pid, SIGKILL);
    }
  }
}

void Batch::Wake() {
  const uint64_t one = 1;
  while (write(wake_fd_, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

void Batch::FlushNotes() {
  std::vector<std::string> notes;
  {
    std::lock_guard<std::mutex> lock(mu_);
    notes.swap(notes_);
  }
  for (const std::string& n : notes) Note(n);
}

void Batch::EmitRows(bool skip_unfinished) {
  std::string out;
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (; emit_ < rows_.size(); ++emit_) {
      const Row& row = rows_[emit_];
      if (!row.ready) {
        if (!skip_unfinished) break;
        continue;
      }
      const Summary& s = row.summary;
      std::vector<std::string> fields = {o_.dirs[emit_], row.label, s.nb,  s.nf,  s.nr0,
                                         s.nb5,          s.di,      s.di_, s.di5, row.status};
      if (row.variants.empty()) {
        fields.resize(fields.size() + variant_columns_);
      } else {
        fields.insert(fields.end(), row.variants.begin(), row.variants.end());
      }
      fields.push_back(row.provenance.focal);
      fields.push_back(row.provenance.window);
      out += CsvRow(fields);
    }
    if (out.empty() || result_.write_failed) return;
  }
  if (o_.csv_on_terminal) ClearProgress();
  if (!Write(o_.csv_fd, out)) {
    const int err = errno;
    {
      std::lock_guard<std::mutex> lock(mu_);
      result_.write_failed = true;
    }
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
  size_t finished, failed;
  {
    std::lock_guard<std::mutex> lock(mu_);
    finished = result_.finished;
    failed = result_.failed;
  }
  const double elapsed = std::chrono::duration<double>(now - start_).count();
  std::string line = "\r";
  line += ProgressText(finished, result_.total, failed, elapsed);
  line += "\033[K";
  Write(o_.message_fd, line);
  progress_shown_ = true;
}

}  // namespace

std::string CsvHeader(const std::vector<uint64_t>& thresholds) {
  std::vector<std::string> names = {"directory", "label", "NB",  "NF",  "NR0",
                                    "NB5",       "DI",    "DI_", "DI5", "status"};
  for (std::string& name : VariantNames(thresholds)) names.push_back(std::move(name));
  names.push_back("focal");
  names.push_back("window");
  return CsvRow(names);
}

BatchResult RunBatch(const BatchOptions& options) { return Batch(options).Run(); }

}  // namespace kebo::batch
