// kebo in a real terminal (tmux): the label entry, the result screen, the failure alert and
// the cancel key, with the terminal settings checked to be restored afterwards.
#include <gtest/gtest.h>

#include <string>

#include "fixtures.h"
#include "testutil.h"
#include "tmux.h"

namespace kebo::testing {
namespace {

// A shell line that records the terminal settings, runs kebo with its standard error in a
// file, then records the exit code and the settings again.
std::string Wrapped(const ScratchDir& dir) {
  // The cd and the first stty must succeed for kebo to start, but after the first semicolon each
  // step runs whatever the exit code was. DONE is printed last, so a test that sees it can read
  // complete files.
  return "cd " + Tmux::Quote(dir.path()) +
         " && stty -g > stty.before && " KEBO_BINARY
         " 2> err.txt; echo $? > rc.txt; stty -g > stty.after; echo DONE";
}

// echo ends its line, so rc.txt holds "0\n", which equals "0" only once the line end is gone.
std::string Trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

class Terminal : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running.
    if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  }
};

TEST_F(Terminal, SampleRunShowsTheIndicesAndStoresTheLabel) {
  ScratchDir dir;
  Shell("cp " KEBO_SOURCE_DIR "/examples/sample/*.dbf " + dir.path());
  Tmux tmux(Wrapped(dir));
  ASSERT_TRUE(tmux.WaitFor("name")) << tmux.Screen();
  tmux.Literal("demo");
  tmux.Keys("Enter");
  ASSERT_TRUE(tmux.WaitFor("Press any key to continue...")) << tmux.Screen();
  std::string screen = tmux.Screen();
  EXPECT_NE(screen.find("di  = "), std::string::npos) << screen;
  EXPECT_NE(screen.find("di* = "), std::string::npos) << screen;
  EXPECT_NE(screen.find("di5 = "), std::string::npos) << screen;
  tmux.Literal("y");
  ASSERT_TRUE(tmux.WaitFor("DONE")) << tmux.Screen();
  EXPECT_EQ(Trimmed(ReadFile(dir / "rc.txt")), "0");
  EXPECT_EQ(ReadFile(dir / "err.txt"), "");
  EXPECT_EQ(ReadFile(dir / "stty.before"), ReadFile(dir / "stty.after"));
  std::string summary = ReadFile(dir / "kebo.dbf");
  // A 290-byte header, one row of 171 bytes and the end byte make 462. The assertion stops a
  // shorter file before substr, which throws when it starts past the end. In the row, the label
  // follows the deletion mark and four counts of 10 characters, hence offset 41.
  ASSERT_EQ(summary.size(), 462u);
  EXPECT_EQ(summary.substr(290 + 41, 10), "demo      ");
}

TEST_F(Terminal, MissingListShowsTheAlertAndQuitWritesTheReport) {
  ScratchDir dir;
  MakeLinks(dir / "cr.dbf", {{"1", "a"}});
  // fp_core.dbf is the one table left out, so the open that fails is the one for it.
  MakeList(dir / "fp_cr.dbf", {"a"});
  Tmux tmux(Wrapped(dir));
  ASSERT_TRUE(tmux.WaitFor("name")) << tmux.Screen();
  tmux.Keys("Enter");
  ASSERT_TRUE(tmux.WaitFor("Error DBFNTX/1001  Open error: fp_core.dbf")) << tmux.Screen();
  std::string screen = tmux.Screen();
  EXPECT_NE(screen.find("(DOS Error 2)"), std::string::npos) << screen;
  EXPECT_NE(screen.find("Quit"), std::string::npos);
  EXPECT_NE(screen.find("Retry"), std::string::npos);
  EXPECT_NE(screen.find("Default"), std::string::npos);
  tmux.Keys("Enter");  // Quit is selected
  ASSERT_TRUE(tmux.WaitFor("DONE")) << tmux.Screen();
  EXPECT_EQ(Trimmed(ReadFile(dir / "rc.txt")), "1");
  // Standard error bypasses the terminal, so each \r here was written by kebo and not added by the
  // terminal's output settings.
  EXPECT_EQ(ReadFile(dir / "err.txt"),
            "\r\nError DBFNTX/1001  Open error: fp_core.dbf (DOS Error 2)"
            "\r\nCalled from DBUSEAREA(0)  "
            "\r\nCalled from KEBO(17)  ");
  EXPECT_EQ(ReadFile(dir / "stty.before"), ReadFile(dir / "stty.after"));
}

TEST_F(Terminal, AltCAtTheLabelCancelsTheRun) {
  ScratchDir dir;
  MakeLinks(dir / "cr.dbf", {{"1", "a"}});
  MakeList(dir / "fp_core.dbf", {"a"});
  MakeList(dir / "fp_cr.dbf", {"a"});
  Tmux tmux(Wrapped(dir));
  ASSERT_TRUE(tmux.WaitFor("name")) << tmux.Screen();
  tmux.Keys("M-c");
  ASSERT_TRUE(tmux.WaitFor("DONE")) << tmux.Screen();
  // A cancel exits with 0 just as a finished run does; the text in err.txt tells them apart.
  EXPECT_EQ(Trimmed(ReadFile(dir / "rc.txt")), "0");
  EXPECT_EQ(ReadFile(dir / "err.txt"), "\r\nCancelled at: READMODAL (0)\r\nKEBO (4)");
  // All three input tables exist, so a failed open cannot be why cr_ting.dbf is missing.
  EXPECT_FALSE(FileExists(dir / "cr_ting.dbf"));
  EXPECT_EQ(ReadFile(dir / "stty.before"), ReadFile(dir / "stty.after"));
}

}  // namespace
}  // namespace kebo::testing
