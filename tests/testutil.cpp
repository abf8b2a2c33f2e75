/*
 * Gives tests scratch directories, whole-file reads and writes, and ways to run the kebo binary as
 * a child process on pipes. StartKebo forks, wires the child's standard streams and hands the
 * caller the parent's ends. RunKebo builds on it: it feeds the input, collects both output streams
 * to their end and only then reaps the child. The path of the binary is one value shared by the
 * whole process, so a change through UseKeboBinary holds for later starts only. WaitForKeyRead
 * tells from /proc when a running child has come to rest in a read of its standard input.
 */
#include "testutil.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace kebo::testing {

ScratchDir::ScratchDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "kebo-test.XXXXXX").string();
  // mkdtemp replaces the X's in place, so it needs a writable buffer, and path_ can be taken from
  // it only afterwards.
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  // The error_code overload reports failure without throwing, which a destructor must not do.
  std::filesystem::remove_all(path_, ec);
}

ChangeDir::ChangeDir(const std::string& dir) : old_(std::filesystem::current_path().string()) {
  std::filesystem::current_path(dir);
}

ChangeDir::~ChangeDir() {
  std::error_code ec;
  std::filesystem::current_path(old_, ec);
}

// A file that cannot be opened reads as an empty string, so callers cannot tell it from an empty
// file.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool FileExists(const std::string& path) { return std::filesystem::exists(path); }

}  // namespace kebo::testing

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <thread>

namespace kebo::testing {

namespace {
std::string& BinaryPath() {
  static std::string path = KEBO_BINARY;
  return path;
}
}  // namespace

const std::string& KeboBinary() { return BinaryPath(); }
void UseKeboBinary(const std::string& path) { BinaryPath() = path; }

bool WaitForKeyRead(int pid, int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  const std::string proc = "/proc/" + std::to_string(pid);
  while (std::chrono::steady_clock::now() < deadline) {
    // The system call it waits in: number 0 (read) on descriptor 0.
    std::ifstream sc(proc + "/syscall");
    std::string line;
    if (sc && std::getline(sc, line)) {
      if (line.rfind("0 0x0 ", 0) == 0) return true;
    } else {
      // Without access to the system call: sleeping in a pipe read.
      std::ifstream wchan(proc + "/wchan");
      std::string w;
      // With neither file readable there is nothing left to watch, so this gives up at once
      // instead of waiting for the deadline.
      if (!wchan) return false;
      std::getline(wchan, w);
      if (w.find("pipe_read") != std::string::npos) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

pid_t StartKebo(const std::string& dir, const std::vector<std::string>& args, void (*before_exec)(),
                int* in, int* out, int* err) {
  int i[2], o[2], e[2];
  if (pipe(i) != 0 || pipe(o) != 0 || pipe(e) != 0) throw std::runtime_error("pipe");
  // Everything the child needs is made before the fork: it only moves descriptors and execs.
  std::string bin = KeboBinary();
  // execv takes pointers to non-const char, so argv points into this copy and into bin; neither
  // may change once the pointers are taken.
  std::vector<std::string> copy = args;
  std::vector<char*> argv;
  argv.push_back(bin.data());
  for (std::string& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    dup2(i[0], 0);
    dup2(o[1], 1);
    dup2(e[1], 2);
    // The child must not keep i[1]: while it held a write end of its own input, it would never see
    // end of file there.
    for (int fd : {i[0], i[1], o[0], o[1], e[0], e[1]}) close(fd);
    if (chdir(dir.c_str()) != 0) _exit(127);
    if (before_exec != nullptr) before_exec();
    execv(bin.c_str(), argv.data());
    // Reached only when execv fails. _exit leaves out the exit handlers and stream buffers
    // inherited from the test process.
    _exit(127);
  }
  // If the parent kept the write ends o[1] and e[1], its reads would never reach end of file, even
  // after the child ended.
  close(i[0]);
  close(o[1]);
  close(e[1]);
  *in = i[1];
  *out = o[0];
  *err = e[0];
  return pid;
}

RunResult RunKebo(const std::string& dir, const std::string& input,
                  const std::vector<std::string>& args, void (*before_exec)()) {
  int in_fd, out_fd, err_fd;
  pid_t pid = StartKebo(dir, args, before_exec, &in_fd, &out_fd, &err_fd);
  int in[2] = {-1, in_fd}, out[2] = {out_fd, -1}, err[2] = {err_fd, -1};
  // A child may end before it has read all its input. With SIGPIPE ignored, for the whole process,
  // the write then fails with -1 and the loop below closes the pipe.
  std::signal(SIGPIPE, SIG_IGN);
  RunResult r;
  size_t written = 0;
  bool in_open = true;
  if (input.empty()) {
    close(in[1]);
    in_open = false;
  }
  bool out_open = true, err_open = true;
  // Both outputs are polled together, so a child that fills one pipe is not left waiting while the
  // other is read.
  while (out_open || err_open) {
    std::vector<pollfd> fds;
    if (in_open) fds.push_back({in[1], POLLOUT, 0});
    if (out_open) fds.push_back({out[0], POLLIN, 0});
    if (err_open) fds.push_back({err[0], POLLIN, 0});
    if (poll(fds.data(), fds.size(), -1) < 0) continue;
    for (pollfd& p : fds) {
      if (p.revents == 0) continue;
      if (p.fd == in[1]) {
        ssize_t n = write(in[1], input.data() + written, input.size() - written);
        if (n > 0) written += static_cast<size_t>(n);
        if (n < 0 || written == input.size()) {
          close(in[1]);
          in_open = false;
        }
        continue;
      }
      char buf[65536];
      ssize_t n = read(p.fd, buf, sizeof buf);
      if (n <= 0) {
        close(p.fd);
        (p.fd == out[0] ? out_open : err_open) = false;
      } else {
        (p.fd == out[0] ? r.out : r.err).append(buf, static_cast<size_t>(n));
      }
    }
  }
  // The child can close both outputs with input still unwritten. Closing the pipe before waitpid
  // gives it end of file if it is still reading.
  if (in_open) close(in[1]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) {
    r.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    r.term_signal = WTERMSIG(status);
  }
  return r;
}

}  // namespace kebo::testing
