// kebo-batch as a program, on directories prepared from the bundled sample, with the real kebo
// or with a stand-in `kebo` (a shell script installed beside a copy of kebo-batch) that runs the
// real one but, where a directory asks for it, takes its keys from a FIFO the test holds (so a
// run waits at a key read until the test acts) or does something else first.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "batch_process.h"
#include "testutil.h"

namespace kebo::testing {
namespace {

namespace fs = std::filesystem;

const std::string kHeader =
    "directory,label,NB,NF,NR0,NB5,DI,DI_,DI5,status,N,DI1NOK,DI5NOK,MCD,focal,window\n";
// The sample's indices as kebo.dbf stores them.
const std::string kSampleFields = "63,48,73,19,-0.081522,0.260870,0.207143";
const std::string kNoFields = ",,,,,,";
// After the status: the sample's variants (N = 184, DI1NOK = -15/111, DI5NOK = 29/67, MCD =
// -15/184 * 111), no prep.json; and a row without a good run.
const std::string kSampleTail = ",184,-0.135135,0.432836,-9.048913,,";
const std::string kNoTail = ",,,,,,";
const std::string kFpCrMissing =
    "\r\nError DBFNTX/1001  Open error: fp_cr.dbf (DOS Error 2)\r\n"
    "Called from DBUSEAREA(0)  \r\nCalled from KEBO(22)  ";

class KeboBatch : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directory(root_ / "papers"); }

  // A focal-paper directory papers/NAME holding copies of the sample's tables.
  std::string Focal(const std::string& name) {
    const fs::path dir = fs::path(root_.path()) / "papers" / name;
    fs::create_directories(dir);
    const fs::path sample = fs::path(KEBO_SOURCE_DIR) / "examples" / "sample";
    for (const char* t : {"cr.dbf", "fp_core.dbf", "fp_cr.dbf"}) fs::copy_file(sample / t, dir / t);
    return dir.string();
  }

  // Installs a copy of kebo-batch with the stand-in kebo beside it in `bin`; returns the copy.
  std::string InstallWithStandIn(const std::string& bin = "bin") {
    const fs::path dir = fs::path(root_.path()) / bin;
    fs::create_directories(dir);
    fs::copy_file(KEBO_BATCH_BINARY, dir / "kebo-batch");
    WriteStandIn((dir / "kebo").string());
    return (dir / "kebo-batch").string();
  }

  void WriteStandIn(const std::string& path) {
    const std::string real = fs::absolute(KEBO_BINARY).string();
    WriteFile(path,
              "#!/bin/sh\n"
              "if [ -p keys ]; then exec '" +
                  real +
                  "' < keys; fi\n"
                  "if [ -f act.sh ]; then . ./act.sh; fi\n"
                  "exec '" +
                  real + "'\n");
    chmod(path.c_str(), 0755);
  }

  BatchRun Run(const std::vector<std::string>& args,
               const std::string& binary = KEBO_BATCH_BINARY) {
    return RunBatchProgram(binary, args, root_.path());
  }

  std::string Csv() { return ReadFile(root_ / "out.csv"); }

  ScratchDir root_;
};

// Opens the write end of the FIFO `path` once its reader is there.
int OpenFifoWriter(const std::string& path) {
  int fd = -1;
  WaitUntil([&] {
    fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    return fd >= 0;
  });
  if (fd >= 0) fcntl(fd, F_SETFL, 0);
  return fd;
}

// The kebo that `batch` runs in `dir`, once it is there.
pid_t RunIn(pid_t batch, const std::string& dir) {
  const std::string want = fs::canonical(dir).string();
  pid_t found = -1;
  WaitUntil([&] {
    for (pid_t child : ChildrenOf(batch)) {
      if (CwdOf(child) == want) found = child;
    }
    return found > 0;
  });
  return found;
}

TEST_F(KeboBatch, GoodFailingMissingAndCancelledDirectoriesGiveTheExactCsv) {
  const std::string batch = InstallWithStandIn();
  Focal("smith2017");
  fs::remove(Focal("wang2021") + "/fp_cr.dbf");
  const std::string held = Focal("held");
  ASSERT_EQ(mkfifo((held + "/keys").c_str(), 0600), 0);
  fs::create_directories(root_ / "papers/empty");
  Focal("we,ird \"x\"\nname");

  BatchProcess p(
      batch,
      {"--jobs", "3", "--csv", "out.csv", "papers/smith2017", "papers/wang2021", "papers/held",
       "papers/nothere", "papers/empty", "papers/we,ird \"x\"\nname", "papers/smith2017/"},
      root_.path());
  // The held run reads the label from the FIFO, runs to the final wait and waits there for a
  // key; SIGINT then cancels it.
  const int keys = OpenFifoWriter(held + "/keys");
  ASSERT_GE(keys, 0);
  ASSERT_EQ(write(keys, "held\r", 5), 5);
  const pid_t kebo = RunIn(p.pid(), held);
  ASSERT_GT(kebo, 0);
  ASSERT_TRUE(WaitForKeyRead(kebo, 60000));
  kill(kebo, SIGINT);
  const BatchRun r = p.Finish();
  close(keys);

  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(Csv(), kHeader + "papers/smith2017,smith2017," + kSampleFields + ",ok" + kSampleTail +
                       "\n"
                       "papers/wang2021,wang2021," +
                       kNoFields + ",Error DBFNTX/1001  Open error: fp_cr.dbf (DOS Error 2)" +
                       kNoTail +
                       "\n"
                       "papers/held,held," +
                       kNoFields + ",Cancelled at: __WAIT (0)" + kNoTail +
                       "\n"
                       "papers/nothere,nothere," +
                       kNoFields + ",no such directory" + kNoTail +
                       "\n"
                       "papers/empty,empty," +
                       kNoFields + ",no cr.dbf" + kNoTail +
                       "\n"
                       "\"papers/we,ird \"\"x\"\"\nname\",\"we,ird \"\"x\"\"\"," +
                       kSampleFields + ",ok" + kSampleTail +
                       "\n"
                       // Given twice: run once, the row repeated under the name as given.
                       "papers/smith2017/,smith2017," +
                       kSampleFields + ",ok" + kSampleTail + "\n");
  // One line for each run that was not good, in the order they ended.
  for (const char* line :
       {"kebo-batch: papers/wang2021: Error DBFNTX/1001  Open error: fp_cr.dbf (DOS Error 2)\n",
        "kebo-batch: papers/held: Cancelled at: __WAIT (0)\n",
        "kebo-batch: papers/nothere: no such directory\n",
        "kebo-batch: papers/empty: no cr.dbf\n"}) {
    EXPECT_NE(r.err.find(line), std::string::npos) << line << r.err;
  }

  // Every run's screen and report stay in its directory.
  EXPECT_EQ(ReadFile(root_ / "papers/wang2021/report.txt"), kFpCrMissing);
  EXPECT_EQ(ReadFile(root_ / "papers/smith2017/report.txt"), "");
  EXPECT_NE(ReadFile(root_ / "papers/smith2017/screen.txt").find("\ndi  = -0.081522\n"),
            std::string::npos);
  EXPECT_EQ(ReadFile(held + "/report.txt"), "\r\nCancelled at: __WAIT (0)\r\nKEBO (176)");
  EXPECT_FALSE(FileExists(root_ / "papers/empty/screen.txt"));
  // The label typed is the label kebo stored: a newline in the name would have been Enter.
  const std::string weird = ReadFile(root_ / "papers/we,ird \"x\"\nname/kebo.dbf");
  EXPECT_EQ(weird.substr(290 + 41, 12), "we,ird \"x\"  ");
}

TEST_F(KeboBatch, AllGoodRowsComeInTheOrderGivenWhateverTheNumberOfJobs) {
  std::vector<std::string> dirs = {"--"};
  std::string expected = kHeader;
  for (const char* name : {"b1", "a2", "-dash", "c3",
                           "\xc3\xbc"
                           "ber",
                           "z5"}) {
    Focal(name);
    dirs.push_back(std::string("papers/") + name);
    expected += "papers/" + std::string(name) + "," + name + "," + kSampleFields + ",ok" +
                kSampleTail + "\n";
  }
  for (const char* jobs : {"1", "6"}) {
    std::vector<std::string> args = {"--jobs", jobs};
    args.insert(args.end(), dirs.begin(), dirs.end());
    const BatchRun r = Run(args);
    EXPECT_EQ(r.exit_code, 0) << jobs << r.err;
    EXPECT_EQ(r.err, "") << jobs;
    EXPECT_EQ(r.out, expected) << jobs;
  }
  // A second batch over the same directories writes the same rows: the kept files of the first
  // (screen.txt, report.txt) are replaced.
  const BatchRun again = Run({"papers/b1", "papers/a2"});
  EXPECT_EQ(again.exit_code, 0);
  EXPECT_EQ(again.out, kHeader + "papers/b1,b1," + kSampleFields + ",ok" + kSampleTail +
                           "\npapers/a2,a2," + kSampleFields + ",ok" + kSampleTail + "\n");
}

TEST_F(KeboBatch, StatusOfRunsThatDieExitOddlyOrTalk) {
  const std::string batch = InstallWithStandIn();
  const struct {
    const char* name;
    const char* act;
    const char* status;
  } cases[] = {
      {"segv", "kill -SEGV $$\n", "SIGSEGV"},
      {"three", "exit 3\n", "exit code 3"},
      {"talks", "echo 'a note on stderr' >&2\n", "a note on stderr"},
      {"silent", "exit 0\n", "kebo.dbf: not written"},
  };
  std::vector<std::string> args = {"--csv", "out.csv"};
  std::string expected = kHeader;
  for (const auto& c : cases) {
    WriteFile(Focal(c.name) + "/act.sh", c.act);
    args.push_back(std::string("papers/") + c.name);
    expected += "papers/" + std::string(c.name) + "," + c.name + "," + kNoFields + "," + c.status +
                kNoTail + "\n";
  }
  const BatchRun r = RunBatchProgram(batch, args, root_.path());
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_EQ(Csv(), expected);
  EXPECT_EQ(ReadFile(root_ / "papers/talks/report.txt"), "a note on stderr\n");
}

TEST_F(KeboBatch, StopSignalEndsTheRunsInProgressAndKeepsTheFinishedRows) {
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    fs::remove_all(root_ / "papers");
    fs::remove_all(root_ / "bin");
    const std::string batch = InstallWithStandIn();
    for (const char* name : {"a", "b", "c", "d"}) Focal(name);
    const std::string held = Focal("held");
    ASSERT_EQ(mkfifo((held + "/keys").c_str(), 0600), 0);

    BatchProcess p(batch,
                   {"--jobs", "1", "--csv", "out.csv", "papers/a", "papers/b", "papers/held",
                    "papers/c", "papers/d"},
                   root_.path());
    const int keys = OpenFifoWriter(held + "/keys");
    ASSERT_GE(keys, 0);
    ASSERT_EQ(write(keys, "held\r", 5), 5);
    const pid_t kebo = RunIn(p.pid(), held);
    ASSERT_GT(kebo, 0);
    ASSERT_TRUE(WaitForKeyRead(kebo, 60000));
    kill(p.pid(), sig);
    const BatchRun r = p.Finish();
    close(keys);

    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_EQ(Csv(), kHeader + "papers/a,a," + kSampleFields + ",ok" + kSampleTail +
                         "\npapers/b,b," + kSampleFields + ",ok" + kSampleTail + "\n");
    EXPECT_NE(
        r.err.find("kebo-batch: stopped by " + std::string(sig == SIGINT ? "SIGINT" : "SIGTERM") +
                   ": 2 of 5 rows written, 1 run stopped\n"),
        std::string::npos)
        << r.err;
    // The run in progress got SIGTERM and is gone; it had closed its tables, so the summary it
    // wrote before the final wait is whole. The runs after it never started.
    EXPECT_EQ(kill(kebo, 0), -1);
    EXPECT_EQ(ReadFile(held + "/kebo.dbf").size(), 462u);
    EXPECT_TRUE(FileExists(held + "/screen.txt"));
    EXPECT_FALSE(FileExists(root_ / "papers/c/screen.txt"));
    EXPECT_FALSE(FileExists(root_ / "papers/d/screen.txt"));
  }
}

TEST_F(KeboBatch, ExitCodesAndUsage) {
  Focal("good");
  Focal("idle");
  const struct {
    std::vector<std::string> args;
    int exit_code;
    const char* out;  // start of standard output
    const char* err;  // part of standard error
  } cases[] = {
      {{}, 2, "", "DIR is required"},
      {{"--jobs", "0", "papers/idle"}, 2, "", "--jobs"},
      {{"--jobs", "x", "papers/idle"}, 2, "", "--jobs"},
      {{"--bogus", "papers/idle"}, 2, "", "--bogus"},
      {{"-dash"}, 2, "", "-dash"},
      {{"--threshold", "0", "papers/idle"}, 2, "", "--threshold"},
      {{"--threshold", "x", "papers/idle"}, 2, "", "--threshold"},
      {{"--threshold", "5", "--threshold", "2,5", "papers/idle"}, 2, "", "5 is given twice"},
      {{"--csv", "no/such/dir/out.csv", "papers/idle"}, 2, "", "cannot create no/such/dir/out.csv"},
      {{"--help"}, 0, "Runs kebo in each DIR", ""},
      {{"--version"}, 0, "kebo-batch " KEBO_VERSION "\n", ""},
      {{"papers/good"}, 0, "directory,label,", ""},
      {{"papers/good", "papers/none"}, 1, "directory,label,", "papers/none: no such directory"},
      // A CSV that cannot be written ends the batch.
      {{"--csv", "/dev/full", "papers/idle"},
       1,
       "",
       "cannot write the CSV: No space left on device"},
  };
  for (const auto& c : cases) {
    const BatchRun r = Run(c.args);
    const std::string what = c.args.empty() ? "(none)" : c.args[0];
    EXPECT_EQ(r.exit_code, c.exit_code) << what << r.err;
    EXPECT_EQ(r.out.rfind(c.out, 0), 0u) << what << r.out;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << what << r.err;
  }
  // Nothing ran where the command line was wrong or the CSV could not take the header.
  EXPECT_FALSE(FileExists(root_ / "papers/idle/screen.txt"));
}

TEST_F(KeboBatch, FindsKeboBesideItselfElseOnPath) {
  Focal("p");
  // Alone in a directory: kebo comes from PATH, here the stand-in.
  fs::create_directories(root_ / "solo");
  fs::copy_file(KEBO_BATCH_BINARY, root_ / "solo/kebo-batch");
  InstallWithStandIn("bin");
  WriteFile(root_ / "papers/p/act.sh", "echo stand-in >&2\n");
  BatchRun r = RunBatchProgram(root_ / "solo/kebo-batch", {"papers/p"}, root_.path(),
                               {"PATH=" + root_ / "bin" + ":/usr/bin:/bin"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.out.find(",stand-in" + kNoTail + "\n"), std::string::npos) << r.out;

  // Through a link, kebo-batch still finds the kebo beside the file it links to.
  fs::create_symlink(root_ / "bin/kebo-batch", root_ / "linked");
  r = RunBatchProgram(root_ / "linked", {"papers/p"}, root_.path(), {"PATH=/nonexistent"});
  EXPECT_NE(r.out.find(",stand-in" + kNoTail + "\n"), std::string::npos) << r.out;

  // Nowhere: nothing is run.
  r = RunBatchProgram(root_ / "solo/kebo-batch", {"papers/p"}, root_.path(),
                      {"PATH=" + root_ / "papers"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("no kebo beside kebo-batch"), std::string::npos) << r.err;
}

TEST_F(KeboBatch, ProgressLineOnATerminal) {
  Focal("good");
  fs::remove(Focal("bad") + "/fp_cr.dbf");
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  BatchProcess p(KEBO_BATCH_BINARY, {"--jobs", "1", "papers/good", "papers/bad"}, root_.path(), {},
                 slave);
  close(slave);
  std::string screen;
  char buf[4096];
  for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;) screen.append(buf, n);
  close(master);
  const BatchRun r = p.Finish();
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, kHeader + "papers/good,good," + kSampleFields + ",ok" + kSampleTail +
                       "\npapers/bad,bad," + kNoFields +
                       ",Error DBFNTX/1001  Open error: fp_cr.dbf (DOS Error 2)" + kNoTail + "\n");
  // The line is redrawn in place; a failure note is written above it; the last one stays.
  EXPECT_NE(screen.find("\r0 of 2 done, 0 failed, 0:00 elapsed, ? left\x1b[K"), std::string::npos)
      << screen;
  EXPECT_NE(screen.find("\r\x1b[Kkebo-batch: papers/bad: Error DBFNTX/1001"), std::string::npos)
      << screen;
  EXPECT_TRUE(std::regex_search(
      screen, std::regex("\r2 of 2 done, 1 failed, 0:0[0-9] elapsed, 0:00 left\x1b\\[K\r?\n$")))
      << screen;
}

TEST_F(KeboBatch, VariantColumnsForThresholdsAndTheDescriptionOfEachDirectory) {
  Focal("sample");
  WriteFile(Focal("windowed") + "/prep.json",
            R"({"program":"kebo-prep","focal":{"named":"10.1/a,b","key":"WOS:1"},)"
            R"("window":{"value":"1825d","unit":"days","same_year":false}})");
  WriteFile(Focal("yearly") + "/prep.json",
            R"({"focal":{"named":"W7"},"window":{"value":"5","same_year":true}})");
  WriteFile(Focal("broken") + "/prep.json", R"({"focal":)");
  // No citing paper at all: cr.dbf without records, every divisor 0.
  const std::string empty = Focal("empty");
  const std::string cr = ReadFile(empty + "/cr.dbf");
  const size_t header = static_cast<unsigned char>(cr[8]) | static_cast<unsigned char>(cr[9]) << 8;
  WriteFile(empty + "/cr.dbf", cr.substr(0, header) + "\x1A");

  const BatchRun r = Run({"--threshold", "1", "--threshold", "5,3", "papers/sample",
                          "papers/windowed", "papers/yearly", "papers/broken", "papers/empty"});
  EXPECT_EQ(r.exit_code, 1) << r.err;
  // DI_1 and DI_5 are kebo's DI and DI5; NB_3 lies between NB and NB5.
  const std::regex row(
      "papers/sample,sample,63,48,73,19,-0.081522,0.260870,0.207143,ok,184,-0.135135,0.432836,"
      "-9.048913,63,-0.081522,19,0.207143,(\\d+),(-?\\d\\.\\d{6}),,\n");
  std::smatch m;
  const std::vector<std::string> lines = [&] {
    std::vector<std::string> v;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) v.push_back(line + "\n");
    return v;
  }();
  ASSERT_EQ(lines.size(), 6u) << r.out;
  EXPECT_EQ(lines[0],
            "directory,label,NB,NF,NR0,NB5,DI,DI_,DI5,status,N,DI1NOK,DI5NOK,MCD,NB_1,DI_1,NB_5,"
            "DI_5,NB_3,DI_3,focal,window\n");
  ASSERT_TRUE(std::regex_match(lines[1], m, row)) << lines[1];
  const int nb3 = std::stoi(m[1]);
  EXPECT_GT(nb3, 19);
  EXPECT_LT(nb3, 63);
  char di3[32];
  std::snprintf(di3, sizeof di3, "%.6f", (48.0 - nb3) / (nb3 + 48 + 73));
  EXPECT_EQ(m[2].str(), di3);
  const std::string tail = lines[1].substr(lines[1].find(",ok,"));
  const std::string numbers = tail.substr(0, tail.size() - 3);  // without ",,\n"
  EXPECT_EQ(lines[2],
            "papers/windowed,windowed," + kSampleFields + numbers + ",\"10.1/a,b\",1825d\n");
  EXPECT_EQ(lines[3], "papers/yearly,yearly," + kSampleFields + numbers + ",W7,5 same-year\n");
  // A description that cannot be read: the row keeps its numbers but is not good.
  EXPECT_EQ(
      lines[4].rfind("papers/broken,broken," + kSampleFields + ",\"prep.json: not valid JSON (", 0),
      0u)
      << lines[4];
  EXPECT_NE(lines[4].find(numbers.substr(numbers.find(",184,"))), std::string::npos);
  EXPECT_NE(r.err.find("kebo-batch: papers/broken: prep.json: not valid JSON"), std::string::npos)
      << r.err;
  EXPECT_EQ(lines[5],
            "papers/empty,empty,0,0,0,0,0.000000,0.000000,0.000000,ok,0,0.000000,0.000000,"
            "0.000000,0,0.000000,0,0.000000,0,0.000000,,\n");
}

}  // namespace
}  // namespace kebo::testing
