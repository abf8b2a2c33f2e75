/*
 * Checks how a finished child's wait status and report text become a verdict and a status line.
 * Exited and Killed build wait statuses without starting a process, and the JudgeRun cases show
 * the first report line taking precedence over a signal name or an exit code.
 */
#include "batch/outcome.h"

#include <gtest/gtest.h>
#include <signal.h>

namespace kebo::batch {
namespace {

// The exit code sits in bits 8 to 15 of the wait status, so Exited(3) is 0x300; the low seven bits
// stay zero, which marks a normal exit.
int Exited(int code) { return (code & 0xFF) << 8; }
int Killed(int sig) { return sig & 0x7F; }

TEST(FirstReportLine, SkipsBlankLinesAndCutsTrailingBlanks) {
  const struct {
    std::string report;
    std::string line;
  } cases[] = {
      {"\r\nError BASE/2012  Open error: cr.dbf (DOS Error 2)\r\nCalled from __COPYFILE(0)  ",
       "Error BASE/2012  Open error: cr.dbf (DOS Error 2)"},
      {"\r\nCancelled at: __WAIT (0)\r\nKEBO (176)", "Cancelled at: __WAIT (0)"},
      {"plain\n", "plain"},
      {"\n\n  \r\n\t\n  indented  \n", "  indented"},
      {"lone\rcarriage", "lone"},
      {"no line end", "no line end"},
      {"", ""},
      {"\r\n \r\n", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(FirstReportLine(c.report), c.line) << c.report;
}

// A report of just "\r\n" is not empty, so exit 0 is not good there; it has no line to quote
// either, so the status falls back to the exit code.
TEST(JudgeRun, GoodOnlyWithExitZeroAndAnEmptyReport) {
  const struct {
    int wait_status;
    std::string report;
    bool good;
    std::string status;
  } cases[] = {
      {Exited(0), "", true, "ok"},
      // A cancelled run exits 0 too, but leaves its report.
      {Exited(0), "\r\nCancelled at: __WAIT (0)\r\nKEBO (176)", false, "Cancelled at: __WAIT (0)"},
      {Exited(1), "\r\nError DBFNTX/1001  Open error: fp_cr.dbf (DOS Error 2)\r\nCalled from",
       false, "Error DBFNTX/1001  Open error: fp_cr.dbf (DOS Error 2)"},
      {Killed(SIGTERM), "", false, "SIGTERM"},
      {Killed(SIGSEGV), "", false, "SIGSEGV"},
      // What the run wrote before it died says more than the signal.
      {Killed(SIGABRT), "assertion failed\n", false, "assertion failed"},
      {Exited(3), "", false, "exit code 3"},
      {Exited(0), "\r\n", false, "exit code 0"},
  };
  for (const auto& c : cases) {
    const Outcome o = JudgeRun(c.wait_status, c.report);
    EXPECT_EQ(o.good, c.good) << c.status;
    EXPECT_EQ(o.status, c.status);
  }
}

TEST(SignalName, NamesTheSignalOrGivesItsNumber) {
  EXPECT_EQ(SignalName(SIGINT), "SIGINT");
  EXPECT_EQ(SignalName(SIGKILL), "SIGKILL");
  // SIGRTMIN can be a run-time value, so the expected text is built from it and not written out.
  EXPECT_EQ(SignalName(SIGRTMIN + 3), "signal " + std::to_string(SIGRTMIN + 3));
}

}  // namespace
}  // namespace kebo::batch
