// kebo-prep as users run it: the command line and its exit codes, real export files through
// the readers to kebo's counts, bad inputs and outputs that must write nothing, signals, and a
// disk that fills up.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <simdjson.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "prep/run/prep_fixtures.h"
#include "testutil.h"

namespace kebo::prep {
namespace {

using kebo::testing::FileExists;
using kebo::testing::ReadFile;
using kebo::testing::RunKebo;
using kebo::testing::ScratchDir;
using kebo::testing::WriteFile;
using testing::CrRows;
using testing::ListValues;
using testing::TableRows;

// Runs the kebo-prep program as a child process and checks its exit code, both output streams and
// the files it leaves behind. Start forks the child onto two pipes, Finish drains them and reaps
// it, and RunPrepBinary joins the two steps for tests that need not act in between. Inputs come
// from TRec values that Tagged turns into export text, mostly through an Exports fixture with its
// own scratch directory. A before_exec hook takes no arguments, so its settings travel in globals
// that must be set before the fork. This path is a variable because one test swaps in a copy of
// the binary for a while.
std::string g_binary = KEBO_PREP_BINARY;

struct Ran {
  int code = -1;   // exit code, -1 when ended by a signal
  int signal = 0;  // the signal that ended it
  std::string out, err;
};

// Starts kebo-prep in `cwd` with `args`; `before_exec` runs in the child just before exec.
pid_t Start(const std::vector<std::string>& args, const std::string& cwd, void (*before_exec)(),
            int* out, int* err) {
  int o[2], e[2];
  if (pipe(o) != 0 || pipe(e) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    // The child leaves by _exit, so it neither flushes stdio buffers inherited from the test nor
    // runs its exit handlers. The codes tell the failures apart: 125 for the directory, 126 for a
    // hook, 127 for exec.
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(125);
    const int null = open("/dev/null", O_RDONLY);
    dup2(null, 0);
    dup2(o[1], 1);
    dup2(e[1], 2);
    close(o[0]);
    close(e[0]);
    // The hook comes after the redirections, so the pipes are already in place when it lowers a
    // limit or gives up privileges.
    if (before_exec != nullptr) before_exec();
    std::vector<char*> argv;
    // argv borrows the characters of g_binary and args, which stay alive in the child until exec
    // replaces its memory.
    argv.push_back(const_cast<char*>(g_binary.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(g_binary.c_str(), argv.data());
    _exit(127);
  }
  // The parent must drop its copies of the write ends: while one is open the pipes never report
  // end of file, and Finish would wait forever.
  close(o[1]);
  close(e[1]);
  *out = o[0];
  *err = e[0];
  return pid;
}

// Reads both pipes until each is at its end, and reaps the child only then. Waiting first could
// deadlock, with the child blocked on a full pipe that nobody reads; so could reading one stream
// to its end before the other.
Ran Finish(pid_t pid, int out, int err) {
  Ran r;
  bool out_open = true, err_open = true;
  while (out_open || err_open) {
    pollfd fds[2];
    int n = 0;
    // The array is rebuilt each round from the pipes still open, so a closed descriptor is never
    // polled again and n is 1 or 2.
    if (out_open) fds[n++] = {out, POLLIN, 0};
    if (err_open) fds[n++] = {err, POLLIN, 0};
    // A poll cut short, for example by a signal, is simply tried again.
    if (poll(fds, static_cast<nfds_t>(n), -1) < 0) continue;
    for (int i = 0; i < n; ++i) {
      // Not a test for POLLIN alone: a hang-up without data must reach read too, which then
      // returns 0 and closes that pipe.
      if (fds[i].revents == 0) continue;
      char buf[65536];
      const ssize_t got = read(fds[i].fd, buf, sizeof buf);
      if (got <= 0) {
        close(fds[i].fd);
        (fds[i].fd == out ? out_open : err_open) = false;
      } else {
        (fds[i].fd == out ? r.out : r.err).append(buf, static_cast<size_t>(got));
      }
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A normal exit fills code and leaves signal at 0; death by a signal leaves code at -1. Tests
  // can therefore tell the two apart from either field.
  if (WIFEXITED(status)) r.code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
  return r;
}

Ran RunPrepBinary(const std::vector<std::string>& args, const std::string& cwd = "",
                  void (*before_exec)() = nullptr) {
  int out, err;
  const pid_t pid = Start(args, cwd, before_exec, &out, &err);
  return Finish(pid, out, err);
}

// ---- Exports written as the database writes them ---------------------------------------------

struct TRec {
  // Focal, Cite and BadInputs fill these by position, and as all are strings, a changed order
  // would still compile while putting values under the wrong tags.
  std::string ut, di, py, au, j9, vl, bp, ti;
  std::vector<std::string> cr;
};

// A tagged export: a line per tag, further AU and CR entries on continuation lines.
std::string Tagged(const std::vector<TRec>& recs, const std::string& eol = "\n", bool bom = false) {
  std::string t = bom ? "\xEF\xBB\xBF" : "";
  t += "FN Export" + eol + "VR 1.0" + eol;
  // An empty value gives no line at all, so a record can lack a tag.
  const auto tag = [&](const char* name, const std::string& v) {
    if (!v.empty()) t += std::string(name) + " " + v + eol;
  };
  for (const TRec& r : recs) {
    t += "PT J" + eol;
    tag("AU", r.au);
    tag("TI", r.ti);
    tag("J9", r.j9);
    tag("PY", r.py);
    tag("VL", r.vl);
    tag("BP", r.bp);
    tag("DI", r.di);
    // With references x and y this writes "CR x" and then "   y": three spaces stand in for the
    // tag and its blank.
    for (size_t i = 0; i < r.cr.size(); ++i) t += (i == 0 ? "CR " : "   ") + r.cr[i] + eol;
    tag("UT", r.ut);
    t += "ER" + eol + eol;
  }
  return t + "EF" + eol;
}

// The paper the runs are about, with eight references. Odd ones carry a DOI: i = 3 gives "Ref3 A,
// 1993, J3, V4, P31, DOI 10.7/r3", while i = 2 ends at "P21".
TRec Focal() {
  TRec f{"WOS:F", "10.5/focal",      "2001", "M\xC3\xBCller, K", "PHYS REV B", "63",
         "12",    "The focal paper", {}};
  for (int i = 0; i < 8; ++i) {
    f.cr.push_back("Ref" + std::to_string(i) + " A, 199" + std::to_string(i) + ", J" +
                   std::to_string(i) + ", V" + std::to_string(i + 1) + ", P" +
                   std::to_string(10 * i + 1) + (i % 2 ? ", DOI 10.7/r" + std::to_string(i) : ""));
  }
  return f;
}

// The author holds a comma and the title a comma and quotes, so that papers.csv has to quote and
// double them.
TRec Cite(const std::string& ut, std::vector<std::string> cr) {
  return TRec{ut,           "10.9/" + ut, "2020", "Author, " + ut,
              "J",          "1",          "1",    "Paper, \"" + ut + "\"",
              std::move(cr)};
}

// The first five references of Focal as another source might spell them: "REF0 A., 1990, J, V1,
// P1" against "Ref0 A, 1990, J0, V1, P1". Year, volume and page agree; capitals, the full stop and
// the journal differ.
std::vector<std::string> Five() {
  std::vector<std::string> five;
  for (int i = 0; i < 5; ++i) {
    five.push_back("REF" + std::to_string(i) + " A., 199" + std::to_string(i) + ", J, V" +
                   std::to_string(i + 1) + ", P" + std::to_string(10 * i + 1));
  }
  return five;
}

// The citing records of the chain test, split over two files in two encodings.
struct Exports {
  ScratchDir dir;
  std::string a = dir / "a.txt", b = dir / "b.txt", out = dir / "out";
  Exports() {
    const std::vector<std::string> five = Five();
    std::vector<std::string> c04 = five;
    c04.push_back("M\xC3\xBCller K, 2001, PHYS REV B, V63, P12");
    // This file has CRLF line ends and a byte-order mark, the other has neither. C04 cites the
    // focal paper and five of its references, C10 cites it by DOI along with one of them, and C05
    // cites two references without it.
    WriteFile(a, Tagged({Cite("C01", {"MULLER K, 2001, PHYS REV B, V63, P12", "x"}),
                         Cite("C02", {"M\xC3\x9CLLER K, 2001, PHYS REV B, V63, P12"}),
                         Cite("C03", {"Other, 2001, X, V1, P1, DOI 10.5/FOCAL"}), Focal(),
                         Cite("C04", c04), Cite("C05", {five[0], five[1]})},
                        "\r\n", true));
    // C03 comes a second time with other references, so this file has six records, one of them a
    // duplicate.
    WriteFile(b, Tagged({Cite("C06", {"Ref7 A, 1997, J7, V8, P71"}),
                         Cite("C07", {"Ref1 A, 1991, J1, V2, P11, DOI 10.7/OTHER"}),
                         Cite("C08", {"Ref3 A, 1993"}), Cite("C09", {"Nobody, 1900"}),
                         Cite("C10", {"Other, 2001, X, V1, P1, DOI 10.5/focal", five[2]}),
                         Cite("C03", {"a duplicate"})}));
    mkdir(out.c_str(), 0777);
  }
  std::string Out(const char* name) const { return out + "/" + name; }
  bool OutEmpty() const { return std::filesystem::is_empty(out); }
};

TEST(ProgramTest, FromExportsToKebosCounts) {
  Exports ex;
  // The DOI is given as a link and in capitals, though the record has "10.5/focal", so finding it
  // takes both stripping the prefix and ignoring case.
  const Ran r =
      RunPrepBinary({"--focal", "https://doi.org/10.5/FOCAL", "--out", ex.out, ex.a, ex.b});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "");
  // NB 2 is C04 and C10, and NB5 1 is C04 with its five references. NF 1 is C03, which cites by
  // DOI; C01 and C02, with U and capital Ü in the author's name, are not counted.
  EXPECT_NE(r.err.find("kebo will count NB 2, NF 1, NR0 3, NB5 1"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("focal paper: WOS:F (" + ex.a + ":"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("1 duplicate left out"), std::string::npos) << r.err;
  // The two UTF-8 bytes of ü come out as the single byte 0x81.
  EXPECT_EQ(ListValues(ex.Out("fp_core.dbf")).front(),
            "M\x81ller K, 2001, PHYS REV B, V63, P12, DOI 10.5/focal");
  const std::string csv = ReadFile(ex.Out("papers.csv"));
  // The inner find ends the heading line and the outer one the first row; the + 2 steps past each
  // CRLF, so exactly two lines are compared. Row 1 is C03 although C01 and C02 stand before it in
  // the input.
  EXPECT_EQ(csv.substr(0, csv.find("\r\n", csv.find("\r\n") + 2) + 2),
            "NR,key,DOI,year,first_author,title\r\n"
            "0000000001,C03,10.9/C03,2020,\"Author, C03\",\"Paper, \"\"C03\"\"\"\r\n");

  // kebo on the tables gives those counts and the indices they make.
  const kebo::testing::RunResult k = RunKebo(ex.out, "chain\r");
  ASSERT_EQ(k.exit_code, 0) << k.err;
  const auto rows = TableRows(ex.Out("kebo.dbf"));
  ASSERT_EQ(rows.size(), 1u);
  // The cells are compared as raw text, ten characters wide and aligned right, so the padding
  // counts.
  EXPECT_EQ(rows[0][0], "         2");  // NB
  EXPECT_EQ(rows[0][1], "         1");  // NF
  EXPECT_EQ(rows[0][2], "         3");  // NR0
  EXPECT_EQ(rows[0][3], "         1");  // NB5
  EXPECT_EQ(rows[0][5], " -0.166667");  // DI = (1 - 2) / 6
}

// A list of focal papers from real files: a directory each for those found, the same tables as
// a run of its own, and with -q nothing but the errors and one line per focal paper.
TEST(ProgramTest, AFocalList) {
  Exports ex;
  const std::string list = ex.dir / "focal.txt";
  WriteFile(list, "https://doi.org/10.5/FOCAL\nWOS:NONE\nC04\n");
  // This directory is not created beforehand: a list run makes it, with one directory inside for
  // each paper found.
  const std::string study = ex.dir / "study";
  const Ran r = RunPrepBinary({"-q", "--focal-list", list, "--out", study, ex.a, ex.b});
  // One missing paper makes the exit code 1, yet the other two still get their tables.
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_EQ(r.out, "");
  // In a directory name whatever is not a letter, digit, dot or hyphen becomes an underscore, so
  // "://" turns into three of them.
  const std::string focal = study + "/https___doi.org_10.5_FOCAL";
  // The whole text is compared, so the order counts too: errors and warnings first, then a
  // tab-separated line per paper in the order of the list. The 12 records include the duplicate
  // C03.
  EXPECT_EQ(r.err,
            "kebo-prep: the focal paper WOS:NONE (" + list +
                ":2) was not found: no record of the inputs has that record key (12 records "
                "read)\n"
                "kebo-prep: warning: C04: NB and NF are 0: no kept record cites the focal paper "
                "(none is found in fp_core.dbf). The inputs probably lack the papers that cite "
                "the focal paper: export them too (or check that fp_core.dbf spells it as they "
                "do)\n"
                "https://doi.org/10.5/FOCAL\t" +
                focal +
                "\tkept 6\trows 13\twidth 52\tNB 2\tNF 1\tNR0 3\tNB5 1\n"
                "WOS:NONE\tnot found\n"
                "C04\t" +
                study + "/C04\tkept 5\trows 14\twidth 41\tNB 0\tNF 0\tNR0 5\tNB5 0\n");
  const Ran one = RunPrepBinary({"-q", "--focal", "10.5/focal", "--out", ex.out, ex.a, ex.b});
  ASSERT_EQ(one.code, 0) << one.err;
  for (const char* f : {"cr.dbf", "fp_core.dbf", "fp_cr.dbf", "papers.csv"}) {
    // The first four bytes are left out because a dBASE header starts with a version byte and the
    // three-byte date of the last update, which would differ between runs on either side of
    // midnight. In papers.csv the cut costs just the start of the heading.
    EXPECT_EQ(ReadFile(focal + "/" + f).substr(4), ReadFile(ex.Out(f)).substr(4)) << f;
  }
  EXPECT_FALSE(std::filesystem::exists(study + "/WOS_NONE"));
}

// On the bundled examples (tagged text, OpenAlex works gzip-compressed and as an API page, whose
// single runs take the one read of OpenAlex works): a list of the focal paper by its key and
// its DOI and of other records gives, for each, the tables of its single run.
TEST(ProgramTest, AFocalListOnTheExamples) {
  struct Case {
    std::string example;
    std::vector<std::string> inputs;  // in the example's directory
    bool focal_file;
    std::vector<std::string> ids;
  };
  const std::vector<Case> cases = {
      {"tagged",
       {"export-001.txt", "export-002.txt"},
       false,
       {"WOS:000408000000002", "10.40089/j.jid.2017.04.0011", "WOS:000405000000003",
        "WOS:000405000001650"}},
      {"openalex",
       {"works"},
       true,
       {"W2622679549", "https://doi.org/10.40089/J.JID.2017.04.0011", "W5000000003",
        "https://openalex.org/W5000000026"}},
      {"openalex-api", {"page-1.json"}, true, {"W2622679549", "10.40089/j.jid.2017.04.0011"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.example);
    ScratchDir dir;
    const std::string ex = std::string(KEBO_SOURCE_DIR) + "/examples/" + c.example + "/";
    std::vector<std::string> common;
    if (c.focal_file) common = {"--focal-file", ex + "focal.jsonl"};
    std::string list;
    for (const std::string& id : c.ids) list += id + "\n";
    WriteFile(dir / "list.txt", list);
    std::vector<std::string> args = {"-q", "--focal-list", dir / "list.txt", "--out", dir / "s"};
    args.insert(args.end(), common.begin(), common.end());
    for (const std::string& in : c.inputs) args.push_back(ex + in);
    const Ran many = RunPrepBinary(args);
    ASSERT_EQ(many.code, 0) << many.err;
    for (const std::string& id : c.ids) {
      SCOPED_TRACE(id);
      // The position in the list, found from the address of the element, numbers the directory.
      // This works because the loop takes id by reference; a copy would have an unrelated address.
      const std::string alone = dir / ("one-" + std::to_string(&id - c.ids.data()));
      // Unlike the directory of a list run, the one for a single paper has to exist before the
      // run.
      std::filesystem::create_directory(alone);
      std::vector<std::string> one = {"-q", "--focal", id, "--out", alone};
      one.insert(one.end(), common.begin(), common.end());
      for (const std::string& in : c.inputs) one.push_back(ex + in);
      const Ran r = RunPrepBinary(one);
      ASSERT_EQ(r.code, 0) << r.err;
      std::string name = id;
      // Repeats the naming rule of the list run. The key and the DOI of one paper thus lead to two
      // directories, each compared with its own single run.
      for (char& ch : name) {
        if (!std::isalnum(static_cast<unsigned char>(ch)) && ch != '.' && ch != '-') ch = '_';
      }
      for (const char* f : {"cr.dbf", "fp_core.dbf", "fp_cr.dbf", "papers.csv"}) {
        EXPECT_EQ(ReadFile(dir / ("s/" + name + "/" + f)).substr(4),
                  ReadFile(alone + "/" + f).substr(4))
            << f;
      }
    }
  }
}

// A Scopus CSV export beside a tagged one: the focal paper named by its EID, its own form
// made from its record, citing records of both reference styles, and a DOI that links the
// kinds while keys of the two forms never do.
TEST(ProgramTest, AScopusExportMixedWithATaggedOne) {
  ScratchDir dir;
  const std::string scopus = dir / "scopus.csv", tagged = dir / "tagged.txt", out = dir / "out";
  mkdir(out.c_str(), 0777);
  const auto row = [](const std::string& eid, const std::string& refs, const char* year = "2020") {
    return "\"Author " + eid + "\",\"Paper " + eid + "\",\"" + year +
           "\",\"J\",\"1\",\"\",\"1\",\"2\",\"\",\"" + refs + "\",\"" + eid + "\"\r\n";
  };
  WriteFile(
      scopus,
      "\xEF\xBB\xBF\"Authors\",\"Title\",\"Year\",\"Source title\",\"Volume\",\"Issue\","
      "\"Page start\",\"Page end\",\"DOI\",\"References\",\"EID\"\r\n" +
          row("S1",
              "Okonkwo A.E., Han F.X., Disruption, Res Policy, 46, 5, pp. 1187-1199, (2017); "
              "Cohen W.M., Absorptive, Adm Sci Q, 35, pp. 128, (1990)") +
          "\"Okonkwo A.E.; Han F.X.\",\"Disruption\",\"2017\",\"Research Policy\",\"46\","
          "\"5\",\"1187\",\"1199\",\"10.1016/focal\",\"Cohen, W.M., Absorptive capacity (1990) "
          "Administrative Science Quarterly, 35 (1), pp. 128-152; Kuhn T.S., The Structure "
          "of Scientific Revolutions, (1962)\",\"2-s2.0-100\"\r\n" +
          row("S2",
              "Okonkwo, A.E., Han, F.X., Disruption (2017) Research Policy, 46 (5), pp. "
              "1187-1199. Cited 3 times.") +
          row("S3", "Cohen, W., Absorptive capacity (1990) ASQ, 35, p. 128", "2018") +
          row("S4", "Kuhn, T.S., (1962) The Structure of Scientific Revolutions"));
  WriteFile(tagged, Tagged({Cite("T1", {"OKONKWO AE, 2017, RES POLICY, V46, P1187, DOI "
                                        "10.1016/FOCAL"}),
                            Cite("T2", {"Okonkwo AE, 2017, RESEARCH POLICY, V46, P1187",
                                        "Cohen WM, 1990, ADMIN SCI QUART, V35, P128"})}));
  const Ran r = RunPrepBinary({"--focal", "2-s2.0-100", "--out", out, scopus, tagged});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find(scopus + " (Scopus CSV): 5 records"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("focal paper: 2-s2.0-100 (" + scopus + ":3)"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("kebo will count NB 1, NF 2, NR0 1, NB5 0"), std::string::npos) << r.err;
  EXPECT_EQ(ListValues(out + "/fp_core.dbf"),
            (std::vector<std::string>{
                "Okonkwo A.E., Han F.X., Disruption, Research Policy, 46, 5, pp. 1187-1199, "
                "(2017), DOI 10.1016/focal",
                "Okonkwo A.E., Han F.X., Disruption, Res Policy, 46, 5, pp. 1187-1199, (2017)",
                "Okonkwo, A.E., Han, F.X., Disruption (2017) Research Policy, 46 (5), pp. "
                "1187-1199. Cited 3 times.",
                "OKONKWO AE, 2017, RES POLICY, V46, P1187, DOI 10.1016/FOCAL"}));
  const std::string csv = ReadFile(out + "/papers.csv");
  EXPECT_NE(csv.find("0000000001,S1,,2020,Author S1,Paper S1\r\n"), std::string::npos) << csv;
  EXPECT_EQ(csv.find("S4"), std::string::npos) << csv;  // its book has no page: not found
  EXPECT_EQ(csv.find("T2"), std::string::npos) << csv;  // keys of the two forms never match

  // A focal list naming it by its EID makes the tables of its single run.
  const std::string list = dir / "focal.txt", study = dir / "study";
  WriteFile(list, "2-s2.0-100\n");
  const Ran many = RunPrepBinary({"-q", "--focal-list", list, "--out", study, scopus, tagged});
  ASSERT_EQ(many.code, 0) << many.err;
  EXPECT_NE(many.err.find("2-s2.0-100\t" + study + "/2-s2.0-100\tkept 4\t"), std::string::npos)
      << many.err;
  for (const char* f : {"cr.dbf", "fp_core.dbf", "fp_cr.dbf", "papers.csv"}) {
    EXPECT_EQ(ReadFile(study + "/2-s2.0-100/" + f).substr(4), ReadFile(out + "/" + f).substr(4))
        << f;
  }

  // A window counts by Scopus's Year: within a year of the focal paper's 2017 only S3 stays.
  const std::string window = dir / "window";
  mkdir(window.c_str(), 0777);
  const Ran w = RunPrepBinary({"--focal", "2-s2.0-100", "--window", "1", "--out", window, scopus});
  ASSERT_EQ(w.code, 0) << w.err;
  EXPECT_NE(w.err.find("kebo will count NB 0, NF 0, NR0 1, NB5 0"), std::string::npos) << w.err;
  // A link list may name its columns as a Scopus export does: with --links it is one.
  WriteFile(dir / "core.txt",
            "Okonkwo A.E., Han F.X., Disruption, Res Policy, 46, 5, pp. 1187-1199, (2017)\n");
  WriteFile(dir / "refs.txt", "Cohen W.M., Absorptive, Adm Sci Q, 35, pp. 128, (1990)\n");
  const std::string links = dir / "links";
  mkdir(links.c_str(), 0777);
  const Ran l =
      RunPrepBinary({"--links", scopus, "--key-column", "EID", "--ref-column", "References",
                     "--core", dir / "core.txt", "--refs", dir / "refs.txt", "--out", links});
  ASSERT_EQ(l.code, 0) << l.err;
  EXPECT_NE(l.err.find("(a CSV link list)"), std::string::npos) << l.err;

  // Scopus records have years, not dates.
  const Ran days =
      RunPrepBinary({"--focal", "2-s2.0-100", "--window", "365d", "--out", window, scopus});
  EXPECT_EQ(days.code, 2) << days.err;
}

TEST(ProgramTest, CommandLine) {
  struct Case {
    std::vector<std::string> args;
    int code;
    const char* text;  // in standard output (code 0) or error
  };
  const Case cases[] = {
      {{}, 2, "--focal, --focal-list or --links is required"},
      {{"--focal-list", "l.txt"}, 2, "FILE"},
      {{"--focal-list", "l.txt", "--focal", "x", "a.txt"}, 2, "excludes"},
      {{"--focal", "10.1/x"}, 2, "FILE"},
      {{"--links", "l.csv"}, 2, "--core"},
      {{"--focal", "x", "--links", "l.csv", "--core", "c", "--refs", "r"}, 2, "excludes"},
      {{"--focal-file", "f", "a.txt"}, 2, "--focal"},
      {{"--focal", "x", "--threads", "0", "a.txt"}, 2, "threads"},
      {{"--focal", "x", "--bogus", "a.txt"}, 2, "--bogus"},
      {{"--help"}, 0, "--all-records"},
      {{"--version"}, 0, "kebo-prep " KEBO_VERSION "\n"},
      {{"--focal", " ", "a.txt"}, 1, "--focal needs a record key, a DOI or an OpenAlex work ID"},
      // Citation windows.
      {{"--focal", "x", "--window", "0", "a.txt"}, 2, "--window must be at least 1"},
      {{"--focal", "x", "--window", "-5", "a.txt"}, 2, "a whole number of years (5) or of days"},
      {{"--focal", "x", "--window", "5y", "a.txt"}, 2, "not '5y'"},
      {{"--focal", "x", "--window", "99999999999", "a.txt"}, 2, "too long a window"},
      {{"--focal", "x", "--same-year", "a.txt"}, 2, "--window"},
      {{"--focal", "x", "--window", "5d", "--same-year", "a.txt"}, 2, "in years, not days"},
      {{"--focal", "x", "--time-column", "t", "a.txt"}, 2, "--links"},
      {{"--links", "l.csv", "--core", "c", "--refs", "r", "--window", "5"}, 2, "--time-column"},
      {{"--links", "l.csv", "--core", "c", "--refs", "r", "--window", "5", "--time-column", "t",
        "--focal-time", "20x0"},
       2,
       "--focal-time takes a year YYYY or a date YYYY-MM-DD, not '20x0'"},
      {{"--links", "l.csv", "--core", "c", "--refs", "r", "--window", "30d", "--time-column", "t",
        "--focal-time", "2020"},
       2,
       "a date YYYY-MM-DD for a window in days"},
      {{"--links", "l.csv", "--core", "c", "--refs", "r", "--window", "30d", "--time-column", "t",
        "--focal-time", "2021-02-29"},
       2,
       "--focal-time"},
  };
  for (const Case& c : cases) {
    const Ran r = RunPrepBinary(c.args);
    EXPECT_EQ(r.code, c.code) << c.args.size() << " " << r.err;
    EXPECT_NE((c.code == 0 ? r.out : r.err).find(c.text), std::string::npos) << r.out << r.err;
  }
}

// A window in days over OpenAlex works, dated by publication_date, and the description written
// beside the tables: valid JSON whatever bytes the paths hold.
TEST(ProgramTest, AWindowInDaysOverOpenAlexWorks) {
  ScratchDir dir;
  const std::string works = dir / "we\"ird\\\x01\xff.jsonl";
  const auto dated = [](const char* date) {
    return std::string(R"(, "publication_year": 2020, "publication_date": )") + date;
  };
  // W20 first cites nothing of W1's world (passed over), then stands again citing W1: a
  // duplicate found at the end of the one read, which then reads once more.
  WriteFile(works, testing::WorkLine(20, {99}, dated(R"("2020-01-05")")) +
                       testing::WorkLine(1, {2}, dated(R"("2020-01-01")")) +
                       testing::WorkLine(10, {1}, dated(R"("2020-01-02")")) +  // the day after
                       testing::WorkLine(11, {1}, dated(R"("2020-01-31")")) +  // the last day
                       testing::WorkLine(12, {1}, dated(R"("2020-02-01")")) +  // the day after it
                       testing::WorkLine(13, {1}, dated("5")) +                // no date
                       testing::WorkLine(14, {2}, dated(R"("2020-01-15")")) +
                       testing::WorkLine(20, {1}, dated(R"("2020-01-05")")));
  const std::string out = dir / "out";
  ::mkdir(out.c_str(), 0777);
  const Ran r = RunPrepBinary({"--focal", "W1", "--window", "30d", "--out", out, works});
  ASSERT_EQ(r.code, 0) << r.err;
  // The passed W20 counts in the window, unread.
  EXPECT_NE(r.err.find("window: 2020-01-01 < date <= 2020-01-31: 4 citing records in it, 1 "
                       "outside, 1 without a date (the works passed over count as in it"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("1 duplicate left out"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("kebo will count NB 0, NF 2, NR0 1, NB5 0"), std::string::npos) << r.err;

  simdjson::dom::parser parser;
  simdjson::dom::element doc;
  const std::string json = ReadFile(out + "/prep.json");
  ASSERT_EQ(parser.parse(json).get(doc), simdjson::SUCCESS) << json;
  std::string_view text;
  ASSERT_EQ(doc["inputs"].at(0)["path"].get(text), simdjson::SUCCESS);
  EXPECT_EQ(text, dir / "we\"ird\\\x01\xEF\xBF\xBD.jsonl");  // the byte not UTF-8 as U+FFFD
  ASSERT_EQ(doc["focal"]["named"].get(text), simdjson::SUCCESS);
  EXPECT_EQ(text, "W1");
  ASSERT_EQ(doc["focal"]["date"].get(text), simdjson::SUCCESS);
  EXPECT_EQ(text, "2020-01-01");
  ASSERT_EQ(doc["window"]["value"].get(text), simdjson::SUCCESS);
  EXPECT_EQ(text, "30d");
  int64_t size = 0;
  ASSERT_EQ(doc["inputs"].at(0)["size"].get(size), simdjson::SUCCESS);
  EXPECT_EQ(static_cast<uint64_t>(size), std::filesystem::file_size(works));

  // A tagged export has no dates: days there are a misuse, and nothing is written.
  const std::string tagged = dir / "t.txt";
  WriteFile(tagged, Tagged({TRec{"WOS:F", "10.5/f", "2001", "X", "Y", "1", "1", "f", {"a"}}}));
  const std::string out2 = dir / "out2";
  ::mkdir(out2.c_str(), 0777);
  const Ran t = RunPrepBinary({"--focal", "WOS:F", "--window", "30d", "--out", out2, tagged});
  EXPECT_EQ(t.code, 2) << t.err;
  EXPECT_NE(t.err.find("is tagged text, whose records give a year and no date"), std::string::npos)
      << t.err;
  EXPECT_EQ(std::system(("test -z \"$(ls -A " + out2 + ")\"").c_str()), 0);
  // Nor has a Scopus export: its records give their Year.
  const std::string scopus = std::string(KEBO_SOURCE_DIR) + "/examples/scopus/export-001.csv";
  const Ran sc =
      RunPrepBinary({"--focal", "2-s2.0-88000000002", "--window", "30d", "--out", out2, scopus});
  EXPECT_EQ(sc.code, 2) << sc.err;
  EXPECT_NE(sc.err.find("whose records give a year and no date"), std::string::npos) << sc.err;
  EXPECT_EQ(std::system(("test -z \"$(ls -A " + out2 + ")\"").c_str()), 0);
}

// Untidy inputs are read with warnings; broken ones stop the run with a message and exit code
// 1, and nothing is written.
TEST(ProgramTest, BadInputs) {
  const std::string kScopusHeader = "EID,Authors,Title,Year,References\n";
  struct Case {
    const char* name;
    std::string bytes;  // a third input
    int code;
    const char* text;
  };
  const std::string focal_twice =
      Tagged({TRec{"WOS:G", "10.5/focal", "2001", "X", "Y", "1", "1", "twin", {"a"}}});
  std::string binary;
  for (int i = 0; i < 4096; ++i) binary.push_back(static_cast<char>((i * 7919) % 256));
  const Case cases[] = {
      {"empty file", "", 1, "c.txt"},
      {"binary file", binary, 1, "c.txt"},
      {"no known kind", "Dear colleague,\nhere are the papers.\n", 1, "c.txt"},
      {"the focal paper twice", focal_twice, 1, "matches 2 different records"},
      {"a record cut off", "FN Export\nVR 1.0\nPT J\nUT WOS:CUT\nCR Ref3 A, 1993\n", 0, "c.txt:"},
      {"bad UTF-8", Tagged({Cite("BAD", {"Ref3 A, 1993 \xFF\xFE"})}), 0, "kebo will count"},
      {"a line of 10 MB", Tagged({Cite("LONG", {std::string(10 << 20, 'L')})}), 0,
       "kebo will count"},
      {"tab-delimited row too long", "PT\tUT\tCR\nJ\tT1\tRef3 A, 1993\nJ\tT2\tx\textra\n", 0,
       "c.txt:3"},
      {"UTF-16 cut in a character", std::string("\xFF\xFEP\0T\0\t\0U\0T\0\n\0J\0\t\0X", 20), 0,
       "c.txt"},
      {"Scopus: a quote never closed",
       kScopusHeader + "A,a,t,2000,r\nB,\"a,t,2000,r\nC,a,t,2000,r\n", 1,
       "c.txt: line 3: a quote opening a field here is never closed"},
      {"Scopus: a row with more fields", kScopusHeader + "A,a,t,2000,r\nB,a,t,2000,r,r\n", 0,
       "c.txt:3: row skipped: it has a non-empty field past the header's 5 columns"},
      {"Scopus: a row without EID", kScopusHeader + ",a,t,2000,r\n", 0,
       "c.txt:2: row skipped: it has no EID"},
      {"Scopus: a header lacking columns", "Authors,Title,Year,Source title\nx,y,2000,z\n", 1,
       "c.txt: not an export kebo-prep can read: its header names columns of a Scopus CSV "
       "export but lacks EID, References"},
  };
  for (const Case& c : cases) {
    Exports ex;
    const std::string third = ex.dir / "c.txt";
    WriteFile(third, c.bytes);
    const Ran r = RunPrepBinary({"--focal", "10.5/focal", "--out", ex.out, ex.a, ex.b, third});
    EXPECT_EQ(r.code, c.code) << c.name << ": " << r.err;
    EXPECT_NE(r.err.find(c.text), std::string::npos) << c.name << ": " << r.err;
    EXPECT_EQ(ex.OutEmpty(), c.code != 0) << c.name;
    if (c.code != 0) {
      EXPECT_NE(r.err.find("nothing was written"), std::string::npos) << c.name << ": " << r.err;
    }
  }
  {
    Exports ex;
    const Ran r = RunPrepBinary({"--focal", "WOS:NONE", "--out", ex.out, ex.a, ex.b});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("WOS:NONE was not found"), std::string::npos) << r.err;
    EXPECT_TRUE(ex.OutEmpty());
  }
  {
    Exports ex;
    const Ran r =
        RunPrepBinary({"--focal", "WOS:F", "--out", ex.out, ex.a, ex.dir / "missing.txt"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("missing.txt"), std::string::npos) << r.err;
    EXPECT_TRUE(ex.OutEmpty());
  }
}

TEST(ProgramTest, OutputDirectories) {
  {
    Exports ex;
    const Ran r = RunPrepBinary({"--focal", "WOS:F", "--out", ex.dir / "nowhere", ex.a});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("does not exist"), std::string::npos) << r.err;
  }
  {
    // Tables already there stay as they are without --force, and are replaced with it.
    Exports ex;
    // One planted table is enough to stop the run, and the tables not yet there must not appear
    // either.
    WriteFile(ex.Out("cr.dbf"), "mine");
    Ran r = RunPrepBinary({"--focal", "WOS:F", "--out", ex.out, ex.a, ex.b});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("already holds cr.dbf: give --force"), std::string::npos) << r.err;
    EXPECT_EQ(ReadFile(ex.Out("cr.dbf")), "mine");
    EXPECT_FALSE(FileExists(ex.Out("fp_core.dbf")));
    r = RunPrepBinary({"--focal", "WOS:F", "--out", ex.out, "--force", ex.a, ex.b});
    EXPECT_EQ(r.code, 0) << r.err;
    // The references of the six kept papers: 6 from C04, 2 each from C05 and C10, 1 from C03 and 1
    // from each of two more make 13.
    EXPECT_EQ(CrRows(ex.Out("cr.dbf")).size(), 13u);
  }
  {
    // The current directory by default; -q keeps the report to warnings.
    Exports ex;
    // The child changes directory before it opens its inputs, so their paths have to be absolute
    // here.
    const Ran r = RunPrepBinary({"-q", "--focal", "WOS:F", ex.a, ex.b}, ex.out);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(FileExists(ex.Out("fp_cr.dbf")));
  }
}

// ---- A disk that fills up, and a directory the user may not write ----------------------------

rlim_t g_size_limit = 0;
// kebo-prep ignores SIGXFSZ itself, so that a write past the limit fails instead of killing it.
// Under ThreadSanitizer, whose runtime stands between the program and its signals, the test
// ignores it before exec, as a shell may.
void LimitFileSize() {
#ifdef __SANITIZE_THREAD__
  // An ignored signal stays ignored across exec, whereas a handler would be reset to the default.
  std::signal(SIGXFSZ, SIG_IGN);
#endif
  // The limit holds for each regular file, not for their sum, and does not touch pipes, so the
  // error message still gets through.
  rlimit rl{g_size_limit, g_size_limit};
  if (setrlimit(RLIMIT_FSIZE, &rl) != 0) _exit(126);
}

TEST(ProgramTest, AFullDiskWritesNothing) {
  // At 0 the first byte already fails; at 100 and 850 a file can be partly written before the
  // failure, and that part has to go as well.
  for (rlim_t limit : {rlim_t{0}, rlim_t{100}, rlim_t{850}}) {
    Exports ex;
    g_size_limit = limit;
    const Ran r =
        RunPrepBinary({"--focal", "WOS:F", "--out", ex.out, ex.a, ex.b}, "", LimitFileSize);
    EXPECT_EQ(r.code, 1) << limit << ": " << r.err;
    EXPECT_EQ(r.signal, 0) << limit;
    EXPECT_NE(r.err.find("nothing was written"), std::string::npos) << limit << ": " << r.err;
    EXPECT_TRUE(ex.OutEmpty()) << limit;
  }
}

uid_t g_uid = 0;
gid_t g_gid = 0;
void DropPrivileges() {
  // Groups go first and the user last: once setuid has given up root, the process may no longer
  // change its groups. Without root nothing needs dropping, as the mode of the directory already
  // binds the user.
  if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(g_gid) != 0 || setuid(g_uid) != 0))
    _exit(126);
}

TEST(ProgramTest, AReadOnlyDirectoryWritesNothing) {
  ScratchDir shared;
  // Root may write in a directory whatever its mode, so under root the child has to run as another
  // user for the refusal to happen at all.
  if (geteuid() == 0) {
    const passwd* pw = getpwnam("nobody");
    if (pw == nullptr) GTEST_SKIP() << "no user nobody";
    g_uid = pw->pw_uid;
    const group* gr = getgrnam("nogroup");
    g_gid = gr != nullptr ? gr->gr_gid : pw->pw_gid;
    // The binary where that user can reach it.
    const std::string copy = shared / "kebo-prep";
    std::filesystem::copy_file(KEBO_PREP_BINARY, copy);
    // Others need search permission on the directory as well as read and execute permission on the
    // copy.
    chmod(shared.path().c_str(), 0755);
    chmod(copy.c_str(), 0755);
    g_binary = copy;
  }
  Exports ex;
  chmod(ex.dir.path().c_str(), 0755);
  chmod(ex.a.c_str(), 0644);
  chmod(ex.b.c_str(), 0644);
  chmod(ex.out.c_str(), 0555);
  const Ran r =
      RunPrepBinary({"--focal", "WOS:F", "--out", ex.out, ex.a, ex.b}, "", DropPrivileges);
  // Put back before the checks, because the copy lies in a scratch directory of this test and
  // later tests must not start it.
  g_binary = KEBO_PREP_BINARY;
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_NE(r.err.find("cannot write in " + ex.out + ": permission denied"), std::string::npos)
      << r.err;
  EXPECT_TRUE(ex.OutEmpty());
  chmod(ex.out.c_str(), 0755);
}

// ---- Signals ------------------------------------------------------------------------------

// A signal in the middle of a run ends it by that signal and leaves the directory as it was.
TEST(ProgramTest, ASignalWritesNothing) {
  ScratchDir dir;
  const std::string in = dir / "big.txt", out = dir / "out";
  mkdir(out.c_str(), 0777);
  {
    // Enough records that the reads take a while.
    std::vector<TRec> recs = {Focal()};
    const std::vector<std::string> five = Five();
    // Each record has 5 + 20 references, which makes 300,000 lines to read.
    for (int i = 0; i < 12000; ++i) {
      TRec r = Cite("R" + std::to_string(i), five);
      for (int k = 0; k < 20; ++k)
        r.cr.push_back("Filler " + std::to_string(k) + ", 2000, SOME JOURNAL, V1, P" +
                       std::to_string(i));
      recs.push_back(std::move(r));
    }
    WriteFile(in, Tagged(recs));
  }
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    int o, e;
    const pid_t pid = Start({"--focal", "WOS:F", "--out", out, in}, "", nullptr, &o, &e);
    // Once the run has claimed its temporary files it is under way.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The first file in the directory shows that the run is under way. The 20 seconds bound the
    // wait if none appears; the signal is then sent regardless.
    while (std::filesystem::is_empty(out) && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    // Even if the child has already ended, its pid cannot pass to another process before Finish
    // reaps it.
    kill(pid, sig);
    const Ran r = Finish(pid, o, e);
    // Code 0 means the signal came too late to prove anything, so this counts as a failure instead
    // of a silent pass.
    if (r.code == 0) {
      ADD_FAILURE() << "the run ended before signal " << sig << " came";
      continue;
    }
    // The process must die of the signal itself, not exit with a code of its own, so that its
    // parent can see why it ended.
    EXPECT_EQ(r.signal, sig) << r.err;
    EXPECT_NE(r.err.find("interrupted; nothing was written"), std::string::npos) << r.err;
    // The next signal uses the same directory, and its wait relies on finding it empty.
    EXPECT_TRUE(std::filesystem::is_empty(out)) << sig;
  }
}

}  // namespace
}  // namespace kebo::prep
