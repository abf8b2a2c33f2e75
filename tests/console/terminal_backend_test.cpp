// Drives the terminal back end through a pseudo-terminal: a child process opens the console on
// the pty's slave side and reports every key code it reads; the test types into the master side
// the byte strings the terminal description gives for each key.
#include "console/terminal_backend.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#define NCURSES_WIDECHAR 1
#include <curses.h>
#include <term.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "console/console.h"
#include "console/keys.h"

namespace kebo::console {
namespace {

constexpr int kCancelReport = 99999;
constexpr const char* kMarker = "ready-marker";

// Writes one int to the report pipe.
void Report(int fd, int value) {
  if (write(fd, &value, sizeof value) != sizeof value) _exit(3);
}

// The child: the console on the pty, every key reported until Enter ... q, then Shutdown.
[[noreturn]] void Child(int report_fd) {
  setenv("TERM", "xterm", 1);
  auto backend = TerminalBackend::Open();
  if (backend == nullptr) _exit(2);
  const int rows = backend->rows();
  const int cols = backend->cols();
  Console console(std::move(backend), rows, cols);
  struct Cancelled {};
  console.SetCancelHook([] { throw Cancelled{}; });
  console.screen().Put(2, 3, kMarker, Color::kAlert);
  console.Refresh();
  Report(report_fd, rows);
  Report(report_fd, cols);
  for (;;) {
    int code;
    try {
      code = console.WaitKey();
    } catch (const Cancelled&) {
      code = kCancelReport;
    }
    Report(report_fd, code);
    if (code == 'q') break;
  }
  console.Shutdown();
  _exit(0);
}

class PtyChild {
 public:
  PtyChild() {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    struct winsize size = {};
    size.ws_row = 20;
    size.ws_col = 70;
    pid_ = forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ == 0) {
      close(fds[0]);
      Child(fds[1]);
    }
    close(fds[1]);
    report_ = fds[0];
    // Keep the pty's output drained so the child never blocks on a full buffer.
    drain_ = std::thread([this] {
      char buffer[4096];
      for (;;) {
        struct pollfd p = {master_, POLLIN, 0};
        if (poll(&p, 1, 50) > 0) {
          const ssize_t n = read(master_, buffer, sizeof buffer);
          if (n <= 0) break;
          std::lock_guard<std::mutex> lock(mutex_);
          output_.append(buffer, static_cast<size_t>(n));
        } else if (stop_) {
          break;
        }
      }
    });
  }
  ~PtyChild() {
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    stop_ = true;
    drain_.join();
    close(master_);
    close(report_);
  }

  // The next reported value, or -1 after a time-out.
  int Next() {
    struct pollfd p = {report_, POLLIN, 0};
    if (poll(&p, 1, 5000) <= 0) return -1;
    int value;
    if (read(report_, &value, sizeof value) != sizeof value) return -1;
    return value;
  }
  void Type(const std::string& bytes) {
    ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  int Wait() {
    int status = 0;
    waitpid(pid_, &status, 0);
    reaped_ = true;
    return status;
  }
  std::string Output() {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::lock_guard<std::mutex> lock(mutex_);
    return output_;
  }

 private:
  pid_t pid_ = -1;
  int master_ = -1;
  int report_ = -1;
  bool reaped_ = false;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::string output_;
  std::thread drain_;
};

// A key string from the xterm description, read in this (parent) process.
std::string XtermKey(const char* name) {
  static const bool loaded = [] {
    int error = 0;
    const int fd = open("/dev/null", O_WRONLY);
    const bool ok = setupterm("xterm", fd, &error) == OK;
    close(fd);
    return ok;
  }();
  if (!loaded) return "";
  const char* value = tigetstr(name);
  if (value == nullptr || value == reinterpret_cast<char*>(-1)) return "";
  return value;
}

TEST(TerminalBackendTest, TranslatesTheKeysOfAnXterm) {
  if (XtermKey("kcuu1").empty()) GTEST_SKIP() << "no xterm terminal description";
  PtyChild child;
  EXPECT_EQ(child.Next(), 20);
  EXPECT_EQ(child.Next(), 70);

  struct Case {
    std::string bytes;
    int code;
  };
  const Case cases[] = {
      {XtermKey("kcuu1"), key::kUp},
      {XtermKey("kcud1"), key::kDown},
      {XtermKey("kcub1"), key::kLeft},
      {XtermKey("kcuf1"), key::kRight},
      {XtermKey("khome"), key::kHome},
      {XtermKey("kend"), key::kEnd},
      {XtermKey("kpp"), key::kPgUp},
      {XtermKey("knp"), key::kPgDn},
      {XtermKey("kich1"), key::kIns},
      {XtermKey("kdch1"), key::kDel},
      {XtermKey("kbs"), key::kBackspace},
      {XtermKey("kcbt"), key::kShiftTab},
      {"\x1b[1;5H", key::kCtrlHome},
      {"\x1b[1;5F", key::kCtrlEnd},
      {"\x1b[1;5C", key::kCtrlRight},
      {"\x1b[1;5D", key::kCtrlLeft},
      {XtermKey("kf1"), key::kF1},
      {XtermKey("kf2"), key::kF2},
      {XtermKey("kf10"), key::kF10},
      {XtermKey("kf11"), key::kF11},
      {XtermKey("kf12"), key::kF12},
      {"\r", key::kEnter},
      {"\t", key::kTab},
      {"\x01", key::kHome},      // Ctrl+A
      {"\x03", key::kPgDn},      // Ctrl+C is a key, not a break
      {"\x1a", key::kCtrlLeft},  // Ctrl+Z is a key, not a suspend
      {"\x14", key::kCtrlT},
      {"\x1c", key::kIgnored},  // Ctrl+backslash
      {"a", 'a'},
      {"\xc3\xbc", 129},  // ü
      {"\xe2\x82\xac"
       "b",
       'b'},  // € has no code page 437 form: dropped
      {"\x1bx", key::AltKey('x')},
      {"\x1b"
       "c",
       kCancelReport},  // Alt+C goes to the cancel hook
      {"\x1b", key::kEsc},
  };
  for (const Case& c : cases) {
    ASSERT_FALSE(c.bytes.empty());
    child.Type(c.bytes);
    EXPECT_EQ(child.Next(), c.code) << "bytes " << ::testing::PrintToString(c.bytes);
  }
  child.Type("q");
  EXPECT_EQ(child.Next(), 'q');
  const int status = child.Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  // The program draws on the normal screen: no switch to the alternate screen after its text
  // first appears, and none at exit.
  const std::string out = child.Output();
  const size_t marker = out.find(kMarker);
  ASSERT_NE(marker, std::string::npos);
  EXPECT_EQ(out.find("\x1b[?1049h", marker), std::string::npos);
  EXPECT_EQ(out.find("\x1b[?1049l", marker), std::string::npos);
}

}  // namespace
}  // namespace kebo::console
