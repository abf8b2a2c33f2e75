// kebo-batch started as users start it, for the tests that run the program: arguments, working
// directory and environment of the test's choosing, standard output and error read whole.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace kebo::testing {

struct BatchRun {
  int exit_code = -1;   // -1 when ended by a signal
  int term_signal = 0;  // the signal that ended it, else 0
  std::string out;
  std::string err;
};

// The pids of the direct children of `pid`, whichever of its threads started them.
inline std::vector<pid_t> ChildrenOf(pid_t pid) {
  std::vector<pid_t> out;
  std::error_code ec;
  const std::string task = "/proc/" + std::to_string(pid) + "/task";
  for (const auto& t : std::filesystem::directory_iterator(task, ec)) {
    std::ifstream f(t.path() / "children");
    pid_t p;
    while (f >> p) out.push_back(p);
  }
  return out;
}

inline std::string CwdOf(pid_t pid) {
  char buf[4096];
  const ssize_t n = readlink(("/proc/" + std::to_string(pid) + "/cwd").c_str(), buf, sizeof buf);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
}

class BatchProcess {
 public:
  // Starts `binary` with `args` in `cwd`; `env` replaces the environment when not empty;
  // `stderr_fd`, when given, is the program's standard error instead of a pipe.
  BatchProcess(const std::string& binary, const std::vector<std::string>& args,
               const std::string& cwd, const std::vector<std::string>& env = {},
               int stderr_fd = -1) {
    int o[2], e[2] = {-1, -1};
    if (pipe2(o, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    if (stderr_fd < 0 && pipe2(e, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    std::vector<std::string> argv_s = {binary};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char*> argv, envp;
    for (auto& s : argv_s) argv.push_back(s.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_s = env;
    for (auto& s : env_s) envp.push_back(s.data());
    envp.push_back(nullptr);
    const int err_target = stderr_fd >= 0 ? stderr_fd : e[1];
    pid_ = fork();
    if (pid_ == 0) {
      const int devnull = open("/dev/null", O_RDONLY);
      dup2(devnull, 0);
      dup2(o[1], 1);
      dup2(err_target, 2);
      if (chdir(cwd.c_str()) != 0) _exit(126);
      // A job that a shell without job control started in the background ignores SIGINT and
      // SIGQUIT, and its children inherit that; the program under test starts as from a
      // terminal instead, so that the signals the tests send mean the same everywhere.
      signal(SIGINT, SIG_DFL);
      signal(SIGQUIT, SIG_DFL);
      if (env.empty()) {
        execv(argv[0], argv.data());
      } else {
        execve(argv[0], argv.data(), envp.data());
      }
      _exit(127);
    }
    close(o[1]);
    if (e[1] >= 0) close(e[1]);
    out_ = o[0];
    err_ = e[0];
  }
  ~BatchProcess() {
    if (!reaped_) {
      KillTree(pid_);
      Finish();
    }
  }
  BatchProcess(const BatchProcess&) = delete;
  BatchProcess& operator=(const BatchProcess&) = delete;

  pid_t pid() const { return pid_; }

  BatchRun Finish() {
    BatchRun r;
    bool out_open = out_ >= 0, err_open = err_ >= 0;
    while (out_open || err_open) {
      std::vector<pollfd> fds;
      if (out_open) fds.push_back({out_, POLLIN, 0});
      if (err_open) fds.push_back({err_, POLLIN, 0});
      if (poll(fds.data(), fds.size(), -1) < 0) continue;
      for (pollfd& p : fds) {
        if (p.revents == 0) continue;
        char buf[65536];
        const ssize_t n = read(p.fd, buf, sizeof buf);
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
  static void KillTree(pid_t pid) {
    for (pid_t child : ChildrenOf(pid)) KillTree(child);
    kill(pid, SIGKILL);
  }

  pid_t pid_ = -1;
  int out_ = -1, err_ = -1;
  bool reaped_ = false;
};

inline BatchRun RunBatchProgram(const std::string& binary, const std::vector<std::string>& args,
                                const std::string& cwd, const std::vector<std::string>& env = {}) {
  BatchProcess p(binary, args, cwd, env);
  return p.Finish();
}

// Waits until `pred` holds, checking every few milliseconds; false after `timeout`.
template <typename Pred>
bool WaitUntil(Pred pred, std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace kebo::testing
