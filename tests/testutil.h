// Shared helpers for the tests: scratch directories and whole-file reads and writes.
#pragma once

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
  int exit_code = -1;    // -1 when ended by a signal
  int term_signal = 0;   // the signal that ended it, else 0
  std::string out;       // standard output
  std::string err;       // standard error
};

// Runs the kebo binary in `dir` with `input` on standard input (a pipe, so scripted mode).
// `before_exec`, when given, runs in the child just before exec (e.g. to set a resource limit).
// The kebo binary RunKebo starts: the build's own unless a test put a copy elsewhere (for
// example where an unprivileged user can reach it).
const std::string& KeboBinary();
void UseKeboBinary(const std::string& path);

// True once process `pid` sits in a read of its standard input (a key read that waits), false
// when it ended or `timeout_ms` passed first.
bool WaitForKeyRead(int pid, int timeout_ms);

RunResult RunKebo(const std::string& dir, const std::string& input,
                  const std::vector<std::string>& args = {},
                  void (*before_exec)() = nullptr);

}  // namespace kebo::testing
