// Shared helpers for the tests: scratch directories and whole-file reads and writes.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <stdexcept>
#include <string>
#include <vector>

namespace kebo::testing {

// A fresh directory under the system temp dir, removed with everything in it at destruction.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Changes the working directory for the lifetime of the object.
class ChangeDir {
 public:
  explicit ChangeDir(const std::string& dir);
  ~ChangeDir();

 private:
  std::string old_;
};

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes);
bool FileExists(const std::string& path);

}  // namespace kebo::testing

namespace kebo::testing {

struct RunResult {
  int exit_code = -1;   // -1 when ended by a signal
  int term_signal = 0;  // the signal that ended it, else 0
  std::string out;      // standard output
  std::string err;      // standard error
};

// The kebo binary RunKebo starts: the build's own unless a test put a copy elsewhere (for
// example where an unprivileged user can reach it).
const std::string& KeboBinary();
void UseKeboBinary(const std::string& path);

// True once process `pid` sits in a read of its standard input (a key read that waits), false
// when it ended or `timeout_ms` passed first.
bool WaitForKeyRead(int pid, int timeout_ms);

// Starts the kebo binary in `dir` with `args`, its standard streams on pipes whose other ends
// come back in *in, *out and *err; `before_exec`, when given, runs in the child just before
// exec. Returns the child's pid.
pid_t StartKebo(const std::string& dir, const std::vector<std::string>& args, void (*before_exec)(),
                int* in, int* out, int* err);

// kebo started in `dir` in the background, for tests that act on it while it runs.
// Started with `keys` already waiting in its standard input, which stays open
// (so the run blocks at its next key read) unless `close_input` says otherwise.
class Background {
 public:
  Background(const std::string& dir, const std::string& keys, bool close_input,
             void (*before_exec)() = nullptr) {
    pid_ = StartKebo(dir, {}, before_exec, &in_, &out_, &err_);
    if (!keys.empty() &&
        write(in_, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) {
      throw std::runtime_error("keys");
    }
    if (close_input) CloseInput();
  }
  ~Background() {
    if (!reaped_) {
      kill(pid_, SIGKILL);
      Finish();
    }
  }
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;

  void Signal(int sig) { kill(pid_, sig); }

  // True once the process sits in a read of its standard input (a key read that waits),
  // false when it ended or `timeout` passed first.
  bool WaitForKeyRead(std::chrono::milliseconds timeout) {
    return testing::WaitForKeyRead(pid_, static_cast<int>(timeout.count()));
  }

  // Closes standard input, reads both output streams to their end and reaps the process.
  RunResult Finish() {
    CloseInput();
    RunResult r;
    bool out_open = true, err_open = true;
    while (out_open || err_open) {
      std::vector<pollfd> fds;
      if (out_open) fds.push_back({out_, POLLIN, 0});
      if (err_open) fds.push_back({err_, POLLIN, 0});
      if (poll(fds.data(), fds.size(), -1) < 0) continue;
      for (pollfd& p : fds) {
        if (p.revents == 0) continue;
        char buf[65536];
        ssize_t n = read(p.fd, buf, sizeof buf);
        if (n <= 0) {
          close(p.fd);
          (p.fd == out_ ? out_open : err_open) = false;
        } else {
          (p.fd == out_ ? r.out : r.err).append(buf, static_cast<size_t>(n));
        }
      }
    }
    int status = 0;
    waitpid(pid_, &status, 0);
    reaped_ = true;
    if (WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) r.term_signal = WTERMSIG(status);
    return r;
  }

 private:
  void CloseInput() {
    if (in_ >= 0) close(in_);
    in_ = -1;
  }

  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  bool reaped_ = false;
};

// Runs the kebo binary in `dir` with `input` on standard input (a pipe, so scripted mode).
// `before_exec`, when given, runs in the child just before exec (e.g. to set a resource limit).
RunResult RunKebo(const std::string& dir, const std::string& input,
                  const std::vector<std::string>& args = {}, void (*before_exec)() = nullptr);

}  // namespace kebo::testing
