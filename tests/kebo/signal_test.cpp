// Terminating signals mid-run: the tables still open are closed (nothing appended is lost),
// the final screen is still written, and the process then ends by that signal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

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
// next key read), sends `sig` once `ready` holds and the run waits for a key, and collects the
// result.
Ended SignalWhileWaiting(const ScratchDir& dir, const std::string& keys, int sig,
                         const std::function<bool()>& ready) {
  Background run(dir.path(), keys, false);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!ready() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(run.WaitForKeyRead(std::chrono::seconds(30)));
  run.Signal(sig);
  RunResult r = run.Finish();
  return Ended{r.term_signal, r.exit_code, r.out};
}

class Signals : public ::testing::TestWithParam<int> {};

TEST_P(Signals, AtTheFinalWaitTheSummaryRowReachesTheDisk) {
  ScratchDir dir;
  MakeLinks(dir / "cr.dbf", {{"1", "a"}});
  MakeList(dir / "fp_core.dbf", {"a"});
  MakeList(dir / "fp_cr.dbf", {});
  Ended e =
      SignalWhileWaiting(dir, "lbl\r", GetParam(), [&] { return FileExists(dir / "kebo.dbf"); });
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
