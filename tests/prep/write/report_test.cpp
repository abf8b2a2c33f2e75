// What the report shows: lines unless quiet, and on a terminal a progress line that each later
// line clears first.
#include "prep/write/report.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace kebo::prep {
namespace {

TEST(ReportTest, QuietKeepsWarningsAndErrors) {
  std::string text;
  Reporter r([&](std::string_view s) { text.append(s); }, true, true);
  r.Info("read 2 files");
  r.Warning("3 problems");
  r.Error("cannot write");
  r.StartRead("reading", 1);
  r.Progress(uint64_t{50} << 20, uint64_t{100} << 20);
  EXPECT_EQ(text, "kebo-prep: warning: 3 problems\nkebo-prep: cannot write\n");
}

TEST(ReportTest, ProgressOnATerminalForLargeInputs) {
  std::string text;
  Reporter r([&](std::string_view s) { text.append(s); }, false, true);
  r.StartRead("reading the inputs", 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  r.Progress(uint64_t{1} << 20, uint64_t{2} << 20);  // a small input: nothing shown
  EXPECT_EQ(text, "");
  r.Progress(uint64_t{250} << 20, uint64_t{1000} << 20);
  EXPECT_EQ(text.rfind("\rreading the inputs: 262.1 MB of 1.05 GB, ", 0), 0u) << text;
  EXPECT_NE(text.find(" left\x1b[K"), std::string::npos) << text;
  r.Progress(uint64_t{260} << 20, uint64_t{1000} << 20);  // too soon after the last: not shown
  const size_t shown = text.size();
  r.Info("done");
  EXPECT_EQ(text.substr(shown), "\r\x1b[Kdone\n");
  // Not on a terminal: no progress at all.
  std::string plain;
  Reporter p([&](std::string_view s) { plain.append(s); }, false, false);
  p.StartRead("reading", 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  p.Progress(uint64_t{250} << 20, uint64_t{1000} << 20);
  p.EndRead();
  EXPECT_EQ(plain, "");
}

}  // namespace
}  // namespace kebo::prep
