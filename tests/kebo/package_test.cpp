// The Debian package as a user gets it: a release build packaged by cpack, unpacked into a
// scratch root, its control fields read back, and the unpacked binary run in scripted mode on
// the bundled sample, where it must behave exactly like the binary the other tests run; the
// unpacked kebo-batch runs the unpacked kebo on it too.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "testutil.h"

namespace kebo::testing {
namespace {

namespace fs = std::filesystem;

std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

struct ShellResult {
  int status = -1;  // exit status, or -1 when the shell did not exit normally
  std::string out;  // standard output (and standard error when the command redirects it)
};

ShellResult Shell(const std::string& command) {
  ShellResult r;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return r;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  int st = pclose(p);
  if (st != -1 && WIFEXITED(st)) r.status = WEXITSTATUS(st);
  return r;
}

bool Have(const std::string& tool) {
  return Shell("command -v " + tool + " >/dev/null 2>&1").status == 0;
}

// A table's bytes with the header date blanked, so runs on either side of midnight compare.
std::string WithoutDate(std::string table) {
  for (size_t i = 1; i < 4 && i < table.size(); ++i) table[i] = 0;
  return table;
}

// Copies the bundled sample's tables into `dir`.
void CopySample(const std::string& dir) {
  const fs::path sample = fs::path(KEBO_SOURCE_DIR) / "examples" / "sample";
  for (const char* name : {"cr.dbf", "fp_core.dbf", "fp_cr.dbf"}) {
    fs::copy_file(sample / name, fs::path(dir) / name);
  }
}

TEST(Package, InstallsTheBinariesAndManPagesAndRunsOnTheSample) {
  for (const char* tool : {"cmake", "cpack", "dpkg-deb"}) {
    if (!Have(tool)) GTEST_SKIP() << tool << " is not installed";
  }
  ScratchDir work;
  const std::string build = work / "build";
  const std::string out = work / "out";
  const std::string root = work / "root";

  // A release build of this source tree, without tests or sanitizers, packaged as users get it.
  ShellResult made = Shell("cmake -S " + Quote(KEBO_SOURCE_DIR) + " -B " + Quote(build) +
                           " -G Ninja -DCMAKE_BUILD_TYPE=Release -DKEBO_TESTS=OFF"
                           " -DKEBO_SANITIZE=OFF -DKEBO_BENCH=OFF 2>&1 && cmake --build " +
                           Quote(build) + " 2>&1 && cd " + Quote(build) + " && cpack -G DEB -B " +
                           Quote(out) + " 2>&1");
  ASSERT_EQ(made.status, 0) << made.out;
  std::vector<std::string> debs;
  for (const auto& entry : fs::directory_iterator(out)) {
    if (entry.path().extension() == ".deb") debs.push_back(entry.path().string());
  }
  ASSERT_EQ(debs.size(), 1u) << made.out;
  const std::string deb = debs[0];

  // Control fields: name, section, the terminal library among the dependencies, and a version
  // that is the one the binary reports.
  ShellResult fields = Shell("dpkg-deb -f " + Quote(deb) + " Package Section Version Depends");
  ASSERT_EQ(fields.status, 0) << fields.out;
  EXPECT_NE(fields.out.find("Package: kebo\n"), std::string::npos) << fields.out;
  EXPECT_NE(fields.out.find("Section: science\n"), std::string::npos) << fields.out;
  EXPECT_NE(fields.out.find("libncursesw6"), std::string::npos) << fields.out;
  EXPECT_NE(fields.out.find("libc6"), std::string::npos) << fields.out;
  EXPECT_NE(fields.out.find("Version: " KEBO_VERSION "\n"), std::string::npos) << fields.out;

  ShellResult unpacked = Shell("dpkg-deb -x " + Quote(deb) + " " + Quote(root) + " 2>&1");
  ASSERT_EQ(unpacked.status, 0) << unpacked.out;
  const std::string kebo = root + "/usr/bin/kebo";
  struct stat st {};
  ASSERT_EQ(stat(kebo.c_str(), &st), 0) << "no " << kebo;
  EXPECT_TRUE(st.st_mode & S_IXUSR);
  const std::string man = ReadFile(root + "/usr/share/man/man1/kebo.1");
  EXPECT_EQ(man, ReadFile(std::string(KEBO_SOURCE_DIR) + "/doc/kebo.1"));
  EXPECT_NE(man.find(".TH KEBO 1 \""), std::string::npos);
  EXPECT_NE(man.find("\"kebo " KEBO_VERSION "\""), std::string::npos)
      << "the man page's title line names another version";

  ShellResult version = Shell(Quote(kebo) + " --version");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "kebo " KEBO_VERSION "\n");

  // The installed binary on a copy of the sample, keys from a pipe: exit 0 and the result
  // screen, identical to what the binary under test prints and writes on another copy.
  ScratchDir installed_run;
  ScratchDir tested_run;
  CopySample(installed_run.path());
  CopySample(tested_run.path());
  ShellResult run =
      Shell("cd " + Quote(installed_run.path()) + " && printf 'test\\r' | " + Quote(kebo));
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(run.out.substr(0, 11), std::string(11, '\n')) << run.out;
  EXPECT_NE(run.out.find("\ndi  = "), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("\ndi* = "), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("\ndi5 = "), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("\n\nPress any key to continue...\n"), std::string::npos) << run.out;

  RunResult tested = RunKebo(tested_run.path(), "test\r");
  ASSERT_EQ(tested.exit_code, 0) << tested.err;
  EXPECT_EQ(run.out, tested.out);
  for (const char* name : {"kebo.dbf", "results13.dbf", "fp_core.dbf", "fp_cr.dbf"}) {
    EXPECT_EQ(WithoutDate(ReadFile(installed_run / name)), WithoutDate(ReadFile(tested_run / name)))
        << name;
  }

  // kebo-prep and its manual page come with it, and the installed program writes the same
  // tables from an export as the program under test.
  const std::string prep = root + "/usr/bin/kebo-prep";
  ASSERT_EQ(stat(prep.c_str(), &st), 0) << "no " << prep;
  EXPECT_TRUE(st.st_mode & S_IXUSR);
  const std::string prep_man = ReadFile(root + "/usr/share/man/man1/kebo-prep.1");
  EXPECT_EQ(prep_man, ReadFile(std::string(KEBO_SOURCE_DIR) + "/doc/kebo-prep.1"));
  EXPECT_NE(prep_man.find("\"kebo " KEBO_VERSION "\""), std::string::npos);
  EXPECT_NE(fields.out.find("libicu"), std::string::npos) << fields.out;
  ShellResult prep_version = Shell(Quote(prep) + " --version");
  EXPECT_EQ(prep_version.status, 0);
  EXPECT_EQ(prep_version.out, "kebo-prep " KEBO_VERSION "\n");
  ScratchDir export_dir;
  WriteFile(export_dir / "export.txt",
            "FN Export\nVR 1.0\n"
            "PT J\nAU Nasalski, W\nPY 1996\nJ9 OPT COMMUN\nVL 123\nBP 100\nDI 10.1/f\n"
            "CR Han F. X., 1999, J AM CHEM SOC, V121, P3563\nUT WOS:F\nER\n"
            "PT J\nCR NASALSKI W, 1996, OPT COMMUN, V123, P100\n   HAN FX, 1999, J AM CHEM SOC, "
            "V121, P3563\n"
            "UT WOS:1\nER\nEF\n");
  for (const std::string& bin : {prep, std::string(KEBO_PREP_BINARY)}) {
    const std::string out = export_dir / (bin == prep ? "installed" : "tested");
    ShellResult made_tables =
        Shell("mkdir " + Quote(out) + " && " + Quote(bin) + " -q --focal WOS:F --out " +
              Quote(out) + " " + Quote(export_dir / "export.txt") + " 2>&1");
    ASSERT_EQ(made_tables.status, 0) << made_tables.out;
  }
  for (const char* name : {"cr.dbf", "fp_core.dbf", "fp_cr.dbf", "papers.csv"}) {
    EXPECT_EQ(WithoutDate(ReadFile(export_dir / ("installed/" + std::string(name)))),
              WithoutDate(ReadFile(export_dir / ("tested/" + std::string(name)))))
        << name;
  }

  // kebo-batch and its page come in the package too, and the unpacked kebo-batch runs the
  // unpacked kebo beside it, with no kebo on PATH.
  const std::string batch = root + "/usr/bin/kebo-batch";
  ASSERT_EQ(stat(batch.c_str(), &st), 0) << "no " << batch;
  EXPECT_TRUE(st.st_mode & S_IXUSR);
  const std::string batch_man = ReadFile(root + "/usr/share/man/man1/kebo-batch.1");
  EXPECT_EQ(batch_man, ReadFile(std::string(KEBO_SOURCE_DIR) + "/doc/kebo-batch.1"));
  EXPECT_NE(batch_man.find("\"kebo " KEBO_VERSION "\""), std::string::npos)
      << "the kebo-batch page's title line names another version";
  ShellResult batch_version = Shell(Quote(batch) + " --version");
  EXPECT_EQ(batch_version.status, 0);
  EXPECT_EQ(batch_version.out, "kebo-batch " KEBO_VERSION "\n");

  ScratchDir batch_run;
  const std::string paper = batch_run / "paper";
  fs::create_directory(paper);
  CopySample(paper);
  ShellResult rows = Shell("cd " + Quote(batch_run.path()) + " && PATH=/nonexistent " +
                           Quote(batch) + " paper 2>&1");
  ASSERT_EQ(rows.status, 0) << rows.out;
  EXPECT_EQ(rows.out,
            "directory,label,NB,NF,NR0,NB5,DI,DI_,DI5,status,N,DI1NOK,DI5NOK,MCD,focal,window\n"
            "paper,paper,63,48,73,19,-0.081522,0.260870,0.207143,ok,184,-0.135135,0.432836,"
            "-9.048913,,\n");

  // kebo-corpus and its page too; the unpacked program reads a link list.
  const std::string corpus = root + "/usr/bin/kebo-corpus";
  ASSERT_EQ(stat(corpus.c_str(), &st), 0) << "no " << corpus;
  EXPECT_EQ(ReadFile(root + "/usr/share/man/man1/kebo-corpus.1"),
            ReadFile(std::string(KEBO_SOURCE_DIR) + "/doc/kebo-corpus.1"));
  ScratchDir corpus_run;
  WriteFile(corpus_run / "links.csv", "citing,cited\nB,A\n");
  ShellResult corpus_rows = Shell("cd " + Quote(corpus_run.path()) + " && " + Quote(corpus) +
                                  " -q --links links.csv --out out.csv 2>&1 && cat out.csv");
  ASSERT_EQ(corpus_rows.status, 0) << corpus_rows.out;
  EXPECT_NE(corpus_rows.out.find("\nB,,0,0,0,0,0.000000"), std::string::npos) << corpus_rows.out;
}

}  // namespace
}  // namespace kebo::testing
