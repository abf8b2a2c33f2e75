// Terminating signals mid-run: the tables still open are closed (nothing appended is lost),
// the final screen is still written, and the process then ends by that signal.
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>

#include "fixtures.h"
#include "testutil.h"

namespace kebo::testing {
namespace {

struct Ended {
  int signal = 0;
  int exit_code = -1;
  std::string out;
};

// Starts kebo in `dir`, types `keys` and keeps standard input open (so the run waits at its
// next key read), sends `sig` once `ready` holds, and collects the result.
Ended SignalWhileWaiting(const ScratchDir& dir, const std::string& keys, int sig,
                         const std::function<bool()>& ready) {
  int in[2], out[2];
  EXPECT_EQ(pipe(in), 0);
  EXPECT_EQ(pipe(out), 0);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, 2);
    close(in[0]);
    close(in[1]);
    close(out[0]);
    close(out[1]);
    if (chdir(dir.path().c_str()) != 0) _exit(127);
    execl(KEBO_BINARY, KEBO_BINARY, static_cast<char*>(nullptr));
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  EXPECT_EQ(write(in[1], keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!ready() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The run has reached its key read when it waits in a read of standard input.
  EXPECT_TRUE(WaitForKeyRead(pid, 30000));
  kill(pid, sig);
  Ended e;
  char buf[4096];
  ssize_t n;
  while ((n = read(out[0], buf, sizeof buf)) > 0) e.out.append(buf, static_cast<size_t>(n));
  close(out[0]);
  close(in[1]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFSIGNALED(status)) e.signal = WTERMSIG(status);
  if (WIFEXITED(status)) e.exit_code = WEXITSTATUS(status);
  return e;
}

class Signals : public ::testing::TestWithParam<int> {};

TEST_P(Signals, AtTheFinalWaitTheSummaryRowReachesTheDisk) {
  ScratchDir dir;
  MakeLinks(dir / "cr.dbf", {{"1", "a"}});
  MakeList(dir / "fp_core.dbf", {"a"});
  MakeList(dir / "fp_cr.dbf", {});
  Ended e = SignalWhileWaiting(dir, "lbl\r", GetParam(),
                               [&] { return FileExists(dir / "kebo.dbf"); });
  EXPECT_EQ(e.signal, GetParam());
  EXPECT_NE(e.out.find("Press any key to continue..."), std::string::npos) << e.out;
  // The row appended at the end of the run is on disk, with a proper header and end byte.
  std::string summary = ReadFile(dir / "kebo.dbf");
  ASSERT_EQ(summary.size(), 462u);
  EXPECT_EQ(summary[4], 1);
  EXPECT_EQ(summary.substr(290 + 41, 10), "lbl       ");
  EXPECT_EQ(summary.back(), '\x1A');
}

TEST_P(Signals, AtTheLabelEntryNothingIsTouched) {
  ScratchDir dir;
  MakeLinks(dir / "cr.dbf", {{"1", "A"}});
  MakeList(dir / "fp_core.dbf", {"A"});
  MakeList(dir / "fp_cr.dbf", {});
  std::string core = ReadFile(dir / "fp_core.dbf");
  Ended e = SignalWhileWaiting(dir, "ab", GetParam(), [] { return true; });
  EXPECT_EQ(e.signal, GetParam());
  EXPECT_EQ(ReadFile(dir / "fp_core.dbf"), core);
  EXPECT_FALSE(FileExists(dir / "cr_ting.dbf"));
}

INSTANTIATE_TEST_SUITE_P(Run, Signals, ::testing::Values(SIGTERM, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return info.param == SIGTERM ? "Term" : "Hup";
                         });

TEST(Signals, BreakAtTheFinalWaitCancelsWithExitCodeZero) {
  ScratchDir dir;
  MakeLinks(dir / "cr.dbf", {{"1", "a"}});
  MakeList(dir / "fp_core.dbf", {"a"});
  MakeList(dir / "fp_cr.dbf", {});
  Ended e = SignalWhileWaiting(dir, "x\r", SIGINT, [&] { return FileExists(dir / "kebo.dbf"); });
  EXPECT_EQ(e.signal, 0);
  EXPECT_EQ(e.exit_code, 0);
  EXPECT_EQ(ReadFile(dir / "kebo.dbf").size(), 462u);
}

}  // namespace
}  // namespace kebo::testing
