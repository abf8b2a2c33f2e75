// kebo-corpus as users run it: a small dated graph whose counts were worked out by hand, the
// window's bounds, slices and graph files, bad inputs, and the same counts as kebo-prep and
// kebo give on the examples.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "corpus/csv_file.h"
#include "testutil.h"

namespace kebo::corpus {
namespace {

using kebo::testing::FileExists;
using kebo::testing::ReadFile;
using kebo::testing::ScratchDir;
using kebo::testing::WriteFile;

struct Ran {
  int code = -1;
  std::string err;
};

std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) {
    if (c == '\'')
      q += "'\\''";
    else
      q += c;
  }
  return q + "'";
}

// Runs `program` with `args` in `dir`, standard error kept.
Ran RunIn(const std::string& dir, const std::string& program, const std::vector<std::string>& args,
          const std::string& input = "") {
  std::string cmd = "cd " + Quote(dir) + " && " + Quote(program);
  for (const std::string& a : args) cmd += " " + Quote(a);
  cmd += (input.empty() ? " </dev/null" : " <" + Quote(input)) + " >" + Quote(dir + "/.stdout") +
         " 2>" + Quote(dir + "/.stderr");
  const int st = std::system(cmd.c_str());
  Ran r;
  r.code = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  r.err = ReadFile(dir + "/.stderr");
  return r;
}

Ran Corpus(const std::string& dir, const std::vector<std::string>& args) {
  return RunIn(dir, KEBO_CORPUS_BINARY, args);
}

// The hand-worked graph. F (2010) cites R1, R2, R3, R1 again and itself. P1 to P8 cite:
//   P1 2011: F R1        P2 2012: F            P3 2013: R2
//   P4 2015: F R1 R2 R3 R1 R2 (five of F's references, counting repeats as kebo does)
//   P5 2016: F F         P6 2010: F R3         P7 2009: R1        P8 (no row, no time): F
// R1 to R3 cite nothing.
void WriteHandGraph(const ScratchDir& d) {
  WriteFile(d / "papers.csv",
            "id,year\nF,2010\nR1,2000\nR2,2001\nR3,2002\nP1,2011\nP2,2012\nP3,2013\nP4,2015\n"
            "P5,2016\nP6,2010\nP7,2009\n");
  WriteFile(d / "links.csv",
            "citing,cited\nF,R1\nF,R2\nF,R3\nF,R1\nF,F\nP1,F\nP1,R1\nP2,F\nP3,R2\nP4,F\nP4,R1\n"
            "P4,R2\nP4,R3\nP4,R1\nP4,R2\nP5,F\nP5,F\nP6,F\nP6,R3\nP7,R1\nP8,F\n");
}

std::string Row(const std::string& csv, const std::string& id) {
  std::istringstream in(csv);
  std::string line;
  while (std::getline(in, line))
    if (line.compare(0, id.size() + 1, id + ",") == 0) return line;
  return "";
}

TEST(CorpusProgram, HandWorkedGraphEveryPaper) {
  ScratchDir d;
  WriteHandGraph(d);
  const Ran r =
      Corpus(d.path(), {"--links", "links.csv", "--papers", "papers.csv", "--out", "out.csv"});
  ASSERT_EQ(r.code, 0) << r.err;
  // F: NB P1 P4 P6 (P4 also NB5), NF P2 P5 P8, NR0 P3 P7. A paper without references is
  // cited alone by every citer (DI 1); the others are cited by nobody, so only NR0 counts.
  EXPECT_EQ(ReadFile(d / "out.csv"),
            "id,time,NB,NF,NR0,NB5,DI,DI_,DI5,N,REFS,DI1NOK,DI5NOK,MCD\n"
            "F,2010,3,3,2,1,0.000000,0.375000,0.333333,8,3,0.000000,0.500000,0.000000\n"
            "R1,2000,0,4,0,0,1.000000,1.000000,1.000000,4,0,1.000000,1.000000,4.000000\n"
            "R2,2001,0,3,0,0,1.000000,1.000000,1.000000,3,0,1.000000,1.000000,3.000000\n"
            "R3,2002,0,3,0,0,1.000000,1.000000,1.000000,3,0,1.000000,1.000000,3.000000\n"
            "P1,2011,0,0,7,0,0.000000,0.000000,0.000000,7,2,0.000000,0.000000,0.000000\n"
            "P2,2012,0,0,5,0,0.000000,0.000000,0.000000,5,1,0.000000,0.000000,0.000000\n"
            "P3,2013,0,0,2,0,0.000000,0.000000,0.000000,2,1,0.000000,0.000000,0.000000\n"
            "P4,2015,0,0,8,0,0.000000,0.000000,0.000000,8,4,0.000000,0.000000,0.000000\n"
            "P5,2016,0,0,5,0,0.000000,0.000000,0.000000,5,1,0.000000,0.000000,0.000000\n"
            "P6,2010,0,0,6,0,0.000000,0.000000,0.000000,6,2,0.000000,0.000000,0.000000\n"
            "P7,2009,0,0,3,0,0.000000,0.000000,0.000000,3,1,0.000000,0.000000,0.000000\n"
            "P8,,0,0,5,0,0.000000,0.000000,0.000000,5,1,0.000000,0.000000,0.000000\n");
  EXPECT_NE(r.err.find("1 citation of a paper to itself ignored"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("1 met only in the link list"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("papers without references: 3 (3 of them cited"), std::string::npos)
      << r.err;
}

TEST(CorpusProgram, WindowBoundsInYears) {
  ScratchDir d;
  WriteHandGraph(d);
  struct Case {
    std::vector<std::string> window;
    std::string row;
  } cases[] = {
      // 2010 < t <= 2015: P1 P4 NB (P4 NB5), P2 NF, P3 NR0; P5 (2016), P6 (2010), P7, P8 out.
      {{"--window", "5"},
       "F,2010,2,1,1,1,-0.250000,0.250000,0.000000,4,3,-0.333333,0.000000,-0.750000"},
      // 2010 < t <= 2014: P4 (2015) goes.
      {{"--window", "4"},
       "F,2010,1,1,1,0,0.000000,0.333333,0.500000,3,3,0.000000,1.000000,0.000000"},
      // 2010 <= t <= 2015: P6 comes.
      {{"--window", "5", "--same-year"},
       "F,2010,3,1,1,1,-0.400000,0.200000,0.000000,5,3,-0.500000,0.000000,-1.600000"},
      // 2010 < t <= 2016: P5 NF comes.
      {{"--window", "6"},
       "F,2010,2,2,1,1,0.000000,0.400000,0.250000,5,3,0.000000,0.333333,0.000000"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--links", "links.csv", "--papers",    "papers.csv", "--out",
                                     "out.csv", "--force",   "--threshold", "2"};
    args.insert(args.end(), c.window.begin(), c.window.end());
    const Ran r = Corpus(d.path(), args);
    ASSERT_EQ(r.code, 0) << r.err;
    const std::string csv = ReadFile(d / "out.csv");
    const std::string row = Row(csv, "F");
    // NB_2 equals NB here (P1 cites one of F's references: not NB_2).
    ASSERT_EQ(row.substr(0, c.row.size()), c.row) << c.window[1];
    // The paper without a time has no row under a window.
    EXPECT_EQ(Row(csv, "P8"), "");
    EXPECT_NE(r.err.find("1 papers without a year left out"), std::string::npos) << r.err;
  }
  // NB_L and DI_L: with the 5-year window P4 alone cites 2 or more of F's references.
  const Ran r =
      Corpus(d.path(), {"--links", "links.csv", "--papers", "papers.csv", "--out", "out.csv",
                        "--force", "--window", "5", "--threshold", "2", "--threshold", "1"});
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string csv = ReadFile(d / "out.csv");
  EXPECT_EQ(csv.substr(0, csv.find('\n')),
            "id,time,NB,NF,NR0,NB5,DI,DI_,DI5,N,REFS,DI1NOK,DI5NOK,MCD,NB_2,DI_2,NB_1,DI_1");
  EXPECT_EQ(Row(csv, "F"),
            "F,2010,2,1,1,1,-0.250000,0.250000,0.000000,4,3,-0.333333,0.000000,-0.750000,1,0."
            "000000,2,-0.250000");
}

TEST(CorpusProgram, WindowBoundsInDays) {
  ScratchDir d;
  // F on 2020-01-31; 30 days later is 2020-03-01 (a leap year).
  WriteFile(d / "papers.csv",
            "id,date\nF,2020-01-31\nR,2019-05-05\nSame,2020-01-31\nNext,2020-02-01\n"
            "Last,2020-03-01\nAfter,2020-03-02\nYearOnly,2020\nBad,2020-02-30\n");
  WriteFile(d / "links.csv",
            "citing,cited\nF,R\nSame,F\nNext,F\nNext,R\nLast,F\nAfter,F\nYearOnly,F\nBad,R\n");
  const Ran r = Corpus(d.path(), {"--links", "links.csv", "--papers", "papers.csv", "--out",
                                  "out.csv", "--window", "30d"});
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string csv = ReadFile(d / "out.csv");
  // In: Next (NB), Last (NF). Out: the focal day, the day after the last, no date, a bad date.
  EXPECT_EQ(Row(csv, "F"),
            "F,2020-01-31,1,1,0,0,0.000000,0.500000,1.000000,2,1,0.000000,1.000000,0.000000");
  EXPECT_EQ(Row(csv, "YearOnly"), "");
  EXPECT_EQ(Row(csv, "Bad"), "");
  EXPECT_NE(r.err.find("2 papers without a date left out"), std::string::npos) << r.err;
  // A window in days needs dates: a papers file with years only has no date column.
  WriteFile(d / "years.csv", "id,year\nF,2020\n");
  const Ran bad = Corpus(d.path(), {"--links", "links.csv", "--papers", "years.csv", "--out",
                                    "o2.csv", "--window", "30d"});
  EXPECT_EQ(bad.code, 2) << bad.err;
  EXPECT_NE(bad.err.find("has no column date"), std::string::npos) << bad.err;
  EXPECT_FALSE(FileExists(d / "o2.csv"));
}

// OpenAlex works whose publication_date lies in another year than their publication_year: a
// window in days goes by the dates, one in years by the years.
TEST(CorpusProgram, WorksWithDatesOutOfStepWithYears) {
  ScratchDir d;
  auto work = [](const char* id, int year, const char* date, std::vector<const char*> refs) {
    std::string w = std::string("{\"id\":\"https://openalex.org/") + id +
                    "\",\"publication_year\":" + std::to_string(year);
    if (date) w += std::string(",\"publication_date\":\"") + date + "\"";
    w += ",\"referenced_works\":[";
    for (size_t i = 0; i < refs.size(); ++i)
      w += std::string(i ? "," : "") + "\"https://openalex.org/" + refs[i] + "\"";
    return w + "]}\n";
  };
  WriteFile(d / "works.jsonl",
            work("W1", 2010, "2010-12-30", {"W9"}) + work("W2", 2010, "2011-01-02", {"W1", "W9"}) +
                work("W3", 2011, "2010-12-31", {"W1"}) + work("W4", 2012, "2011-01-05", {"W9"}) +
                work("W5", 2011, nullptr, {"W1"}) + work("W6", 2011, "2011-01-01", {"W1"}));
  // Days, 2010-12-30 < date <= 2011-01-04: W2 (NB), W3 (NF), W6 (NF); W4 (NR0) comes a day
  // late and W5 has no date.
  ASSERT_EQ(Corpus(d.path(), {"--out", "days.csv", "--window", "5d", "works.jsonl"}).code, 0);
  EXPECT_EQ(Row(ReadFile(d / "days.csv"), "W1"),
            "W1,2010-12-30,1,2,0,0,0.333333,0.666667,1.000000,3,1,0.333333,1.000000,1.000000");
  // Years, 2010 < year <= 2011: W3, W5, W6 (NF); W2 is of 2010, W4 of 2012.
  ASSERT_EQ(Corpus(d.path(), {"--out", "years.csv", "--window", "1", "works.jsonl"}).code, 0);
  EXPECT_EQ(Row(ReadFile(d / "years.csv"), "W1"),
            "W1,2010-12-30,0,3,0,0,1.000000,1.000000,1.000000,3,1,1.000000,1.000000,3.000000");
}

TEST(CorpusProgram, PartsConcatenateToTheWholeAndGraphFiles) {
  ScratchDir d;
  WriteHandGraph(d);
  const std::vector<std::string> in = {"--links", "links.csv", "--papers", "papers.csv"};
  auto with = [&](std::vector<std::string> a, std::vector<std::string> b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  ASSERT_EQ(Corpus(d.path(), with(in, {"--out", "whole.csv", "--window", "5"})).code, 0);
  std::string joined;
  for (int k = 1; k <= 5; ++k) {
    const std::string name = "part" + std::to_string(k) + ".csv";
    const Ran r = Corpus(
        d.path(), with(in, {"--out", name, "--window", "5", "--part", std::to_string(k) + "/5"}));
    ASSERT_EQ(r.code, 0) << r.err;
    joined += ReadFile(d / name);
  }
  EXPECT_EQ(joined, ReadFile(d / "whole.csv"));
  // The graph written once and read back gives the same rows, whole and in parts.
  ASSERT_EQ(Corpus(d.path(), with(in, {"--save-graph", "g.bin"})).code, 0);
  ASSERT_EQ(Corpus(d.path(), {"--graph", "g.bin", "--out", "fromgraph.csv", "--window", "5"}).code,
            0);
  EXPECT_EQ(ReadFile(d / "fromgraph.csv"), ReadFile(d / "whole.csv"));
  ASSERT_EQ(
      Corpus(d.path(), {"--graph", "g.bin", "--out", "p2.csv", "--window", "5", "--part", "2/5"})
          .code,
      0);
  EXPECT_EQ(ReadFile(d / "p2.csv"), ReadFile(d / "part2.csv"));
  // A damaged or foreign file is an error that names it, and nothing is written.
  const std::string good = ReadFile(d / "g.bin");
  struct Damage {
    const char* what;
    std::string bytes;
  } damages[] = {
      {"cut short", good.substr(0, good.size() / 2)},
      {"header only", good.substr(0, 200)},
      {"foreign", "id,year\nF,2010\n"},
      {"a byte flipped",
       [&] {
         std::string b = good;
         b[b.size() - 9] ^= 0x40;
         return b;
       }()},
      {"a count changed",
       [&] {
         std::string b = good;
         b[16] ^= 0x01;
         return b;
       }()},
  };
  for (const Damage& x : damages) {
    WriteFile(d / "bad.bin", x.bytes);
    const Ran r = Corpus(d.path(), {"--graph", "bad.bin", "--out", "bad.csv"});
    EXPECT_EQ(r.code, 1) << x.what << ": " << r.err;
    EXPECT_NE(r.err.find("bad.bin"), std::string::npos) << x.what << ": " << r.err;
    EXPECT_FALSE(FileExists(d / "bad.csv")) << x.what;
  }
}

TEST(CorpusProgram, BadInputsAreNamedAndNothingIsWritten) {
  ScratchDir d;
  WriteFile(d / "papers.csv", "id,year\nA,2000\nB,20x0\nA,2001\nC,\n");
  WriteFile(d / "links.csv",
            "citing,cited,note\nB,A,x\n\"B\",\"C\",\"two\nlines\"\nC,A\nC,\"A\"x,y\n,A,z\nC,A,\"ok,"
            " quoted\"\n");
  const Ran r =
      Corpus(d.path(), {"--links", "links.csv", "--papers", "papers.csv", "--out", "o.csv"});
  ASSERT_EQ(r.code, 0) << r.err;
  // The row of two fields on line 5, the stray text after a quote on line 6, the empty ID on 7.
  EXPECT_NE(r.err.find("links.csv:5: row skipped: 2 fields where the header has 3"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("links.csv:6: row skipped: text after a closing quote"), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("links.csv:7: row skipped: the citing paper's ID is empty"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("papers.csv:4: A"), std::string::npos) << r.err;  // the duplicate
  EXPECT_NE(r.err.find("1 of them with a time that is no year"), std::string::npos) << r.err;
  const std::string csv = ReadFile(d / "o.csv");
  // A is cited by B and twice by C (two rows): NF 2, the time of its first row.
  EXPECT_EQ(Row(csv, "A"),
            "A,2000,0,2,0,0,1.000000,1.000000,1.000000,2,0,1.000000,1.000000,2.000000");
  EXPECT_EQ(Row(csv, "B"), "B,,0,0,1,0,0.000000,0.000000,0.000000,1,2,0.000000,0.000000,0.000000");

  struct Usage {
    std::vector<std::string> args;
    const char* says;
  } usages[] = {
      {{"--links", "links.csv", "--citing-column", "from", "--out", "u.csv"}, "has no column from"},
      {{"--links", "links.csv", "--papers", "papers.csv", "--id-column", "key", "--out", "u.csv"},
       "has no column key"},
      {{"--links", "links.csv", "--papers", "papers.csv", "--time-column", "when", "--out",
        "u.csv"},
       "has no column when"},
      {{"--links", "links.csv", "--out", "u.csv", "--window", "5"}, "give --papers"},
      {{"--links", "links.csv", "--out", "u.csv", "--part", "3/2"}, "--part"},
      {{"--links", "links.csv", "--papers", "papers.csv", "--out", "u.csv", "--window", "5d",
        "--same-year"},
       "--same-year"},
  };
  for (const Usage& u : usages) {
    const Ran x = Corpus(d.path(), u.args);
    EXPECT_EQ(x.code, 2) << u.says << ": " << x.err;
    EXPECT_NE(x.err.find(u.says), std::string::npos) << x.err;
    EXPECT_FALSE(FileExists(d / "u.csv"));
  }
  // An existing output is kept unless --force; a file that cannot be read is an error.
  const Ran again = Corpus(d.path(), {"--links", "links.csv", "--out", "o.csv"});
  EXPECT_EQ(again.code, 1);
  EXPECT_NE(again.err.find("give --force"), std::string::npos) << again.err;
  EXPECT_EQ(ReadFile(d / "o.csv"), csv);
  EXPECT_EQ(Corpus(d.path(), {"--links", "missing.csv", "--out", "m.csv"}).code, 1);
  EXPECT_FALSE(FileExists(d / "m.csv"));
}

TEST(CorpusProgram, FocalListInItsOrder) {
  ScratchDir d;
  WriteHandGraph(d);
  WriteFile(d / "focal.txt", "# two papers\nP3\n\nF\nP3\nNOPE\n");
  const Ran r = Corpus(d.path(), {"--links", "links.csv", "--papers", "papers.csv", "--out",
                                  "o.csv", "--focal-list", "focal.txt"});
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_NE(r.err.find("focal.txt:6: NOPE is not among the papers"), std::string::npos) << r.err;
  const std::string csv = ReadFile(d / "o.csv");
  EXPECT_EQ(csv.substr(csv.find('\n') + 1),
            "P3,2013,0,0,2,0,0.000000,0.000000,0.000000,2,1,0.000000,0.000000,0.000000\n"
            "F,2010,3,3,2,1,0.000000,0.375000,0.333333,8,3,0.000000,0.500000,0.000000\n");
}

// A signal in the middle of the work leaves no file behind, and the program ends by it.
TEST(CorpusProgram, SignalsLeaveNothing) {
  ScratchDir d;
  std::string papers = "id,year\n", links = "citing,cited\n";
  uint64_t x = 12345;
  for (int i = 0; i < 200000; ++i) {
    papers += "p" + std::to_string(i) + "," + std::to_string(1950 + i / 3000) + "\n";
    for (int k = 0; k < 12 && i > 0; ++k) {
      x = x * 6364136223846793005ull + 1442695040888963407ull;
      links += "p" + std::to_string(i) + ",p" + std::to_string((x >> 33) % i) + "\n";
    }
  }
  WriteFile(d / "papers.csv", papers);
  WriteFile(d / "links.csv", links);
  for (int sig : {SIGTERM, SIGINT}) {
    const pid_t pid = fork();
    if (pid == 0) {
      if (chdir(d.path().c_str()) != 0) _exit(125);
      const int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
      signal(SIGINT, SIG_DFL);
      execl(KEBO_CORPUS_BINARY, KEBO_CORPUS_BINARY, "--links", "links.csv", "--papers",
            "papers.csv", "--out", "out.csv", "-j", "2", static_cast<char*>(nullptr));
      _exit(127);
    }
    usleep(300 * 1000);
    kill(pid, sig);
    int st = 0;
    waitpid(pid, &st, 0);
    ASSERT_TRUE(WIFSIGNALED(st)) << "ended before the signal came: make the graph larger";
    EXPECT_EQ(WTERMSIG(st), sig);
    EXPECT_FALSE(FileExists(d / "out.csv"));
    for (const auto& e : std::filesystem::directory_iterator(d.path()))
      EXPECT_TRUE(e.path().filename() == "papers.csv" || e.path().filename() == "links.csv")
          << e.path();
  }
}

// The CSV reader finds the same rows wherever the blocks are cut.
TEST(CsvFile, BlocksAreTheSameRowsWhereverCut) {
  ScratchDir d;
  std::string text =
      "\xEF\xBB\xBF"
      "a,b\r\n";
  for (int i = 0; i < 200; ++i) {
    text += "x" + std::to_string(i) + ",\"q" + std::to_string(i);
    text += (i % 7 == 0) ? "\nnext \"\"line\"\"\"\r\n" : "\"\n";
    if (i % 13 == 0) text += "\n";
    if (i % 29 == 0) text += "bad\"quote,y\n";
  }
  WriteFile(d / "t.csv", text);
  CsvFile f;
  ASSERT_TRUE(CsvFile::Open(d / "t.csv", &f).ok());
  ASSERT_EQ(f.columns(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(f.Column("B"), 1);
  auto rows = [&](size_t block) {
    std::vector<CsvBlock> blocks;
    EXPECT_TRUE(f.Split(block, 3, &blocks).ok());
    std::string all;
    for (const CsvBlock& b : blocks) {
      std::string bytes;
      EXPECT_TRUE(f.Read(b, &bytes).ok());
      CsvRows r(bytes, b.line);
      std::vector<std::string_view> fields;
      uint64_t line = 0;
      const char* error = nullptr;
      while (r.Next(&fields, &line, &error)) {
        all += std::to_string(line) + (error ? std::string(" !") + error : "") + ":";
        for (std::string_view x : fields) all += std::string(x) + "|";
        all += "\n";
      }
    }
    return all;
  };
  const std::string whole = rows(1 << 20);
  EXPECT_NE(whole.find("2:x0|q0\nnext \"line\"|"), std::string::npos) << whole;
  for (size_t block : {1, 2, 3, 5, 17, 64, 333}) EXPECT_EQ(rows(block), whole) << block;
}

// The chain: for each focal paper, kebo-prep's tables and kebo's indices.
struct Chain {
  std::string nb, nf, nr0, nb5, di, di_, di5;
};

Chain RunChain(const ScratchDir& d, const std::vector<std::string>& prep_args) {
  const std::string dir = d / "chain";
  std::system(("rm -rf " + Quote(dir) + " && mkdir -p " + Quote(dir)).c_str());
  std::vector<std::string> args = prep_args;
  args.insert(args.end(), {"--out", dir});
  const Ran prep = RunIn(d.path(), KEBO_PREP_BINARY, args);
  Chain c;
  if (prep.code != 0) {
    ADD_FAILURE() << prep.err;
    return c;
  }
  WriteFile(d / "keys", "chain\r");
  RunIn(dir, KEBO_BINARY, {}, d / "keys");
  const std::string screen = ReadFile(dir + "/.stdout");
  auto after = [&](const std::string& text, const std::string& key) {
    const size_t at = text.find(key);
    if (at == std::string::npos) return std::string("?");
    size_t b = at + key.size();
    while (b < text.size() && text[b] == ' ') ++b;
    size_t e = b;
    while (e < text.size() && text[e] != ' ' && text[e] != ',' && text[e] != '\n' && text[e] != ':')
      ++e;
    return text.substr(b, e - b);
  };
  c.nb = after(prep.err, "kebo will count NB ");
  c.nf = after(prep.err, ", NF ");
  c.nr0 = after(prep.err, ", NR0 ");
  c.nb5 = after(prep.err, ", NB5 ");
  c.di = after(screen, "di  =");
  c.di_ = after(screen, "di* =");
  c.di5 = after(screen, "di5 =");
  return c;
}

std::vector<std::string> Fields(const std::string& row) {
  std::vector<std::string> f;
  std::string cur;
  bool q = false;
  for (char ch : row) {
    if (ch == '"')
      q = !q;
    else if (ch == ',' && !q) {
      f.push_back(cur);
      cur.clear();
    } else {
      cur += ch;
    }
  }
  f.push_back(cur);
  return f;
}

void ExpectSame(const Chain& c, const std::vector<std::string>& f, const std::string& id) {
  // kebo prints the indices without trailing zeros' padding differences: compare as numbers.
  EXPECT_EQ(c.nb, f[2]) << id;
  EXPECT_EQ(c.nf, f[3]) << id;
  EXPECT_EQ(c.nr0, f[4]) << id;
  EXPECT_EQ(c.nb5, f[5]) << id;
  EXPECT_DOUBLE_EQ(std::stod(c.di), std::stod(f[6])) << id;
  EXPECT_DOUBLE_EQ(std::stod(c.di_), std::stod(f[7])) << id;
  EXPECT_DOUBLE_EQ(std::stod(c.di5), std::stod(f[8])) << id;
}

TEST(CorpusChain, OpenAlexWorksAsKeboPrepAndKebo) {
  ScratchDir d;
  const std::string works = std::string(KEBO_SOURCE_DIR) + "/examples/openalex/works";
  const Ran r = Corpus(d.path(), {"--out", "o.csv", works});
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string csv = ReadFile(d / "o.csv");
  // The example's focal paper, a work of each kind, and the duplicated works.
  for (const std::string id :
       {"W2622679549", "W5000000000", "W4000000013", "W4000000000", "W4000000110", "W5000000100"}) {
    const std::string row = Row(csv, id);
    ASSERT_FALSE(row.empty()) << id;
    ExpectSame(RunChain(d, {"--focal", id, works}), Fields(row), id);
  }
  // Within windows in years and in days.
  for (const std::string window : {"5", "1825d"}) {
    const Ran w = Corpus(d.path(), {"--out", "w.csv", "--force", "--window", window, works});
    ASSERT_EQ(w.code, 0) << w.err;
    const std::string wcsv = ReadFile(d / "w.csv");
    for (const std::string id : {"W2622679549", "W5000000000", "W4000000013"}) {
      const std::string row = Row(wcsv, id);
      ASSERT_FALSE(row.empty()) << id;
      ExpectSame(RunChain(d, {"--focal", id, "--window", window, works}), Fields(row),
                 id + " " + window);
    }
  }
}

TEST(CorpusChain, LinkListAsKeboPrepExactAndKebo) {
  ScratchDir d;
  // The example link list as a citation graph: each record cites its references. kebo finds a
  // reference in a list when an entry begins with it, so for the chain the references' texts
  // become IDs of one width (R and six digits), none the beginning of another, as a graph's IDs
  // are matched: whole and exact. Repeats stay repeats.
  const std::string source = std::string(KEBO_SOURCE_DIR) + "/examples/links/links.csv";
  struct Link {
    std::string citing, year, cited;
  };
  std::vector<Link> links;
  std::vector<std::string> order;
  std::map<std::string, std::string> id_of, year_of;
  {
    std::ifstream in(source);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
      const std::vector<std::string> f = Fields(line);
      ASSERT_EQ(f.size(), 3u) << line;
      auto [it, added] = id_of.emplace(f[2], "");
      if (added) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "R%06zu", id_of.size());
        it->second = buf;
      }
      if (!year_of.count(f[0])) {
        order.push_back(f[0]);
        year_of[f[0]] = f[1];
      }
      links.push_back({f[0], year_of[f[0]], it->second});
    }
  }
  std::map<std::string, std::vector<std::string>> first_refs;
  for (const Link& l : links) first_refs[l.citing].push_back(l.cited);
  // A record that cites one reference twice, and one that cites the first record and its
  // references twice over.
  const std::string twice = first_refs[order[1]][0];
  links.push_back({order[0], year_of[order[0]], twice});
  links.push_back({order[0], year_of[order[0]], twice});
  year_of["WOS:X"] = "2021";
  for (const std::string& x : first_refs[order[0]]) {
    links.push_back({"WOS:X", "2021", x});
    links.push_back({"WOS:X", "2021", x});
  }
  links.push_back({"WOS:X", "2021", order[0]});
  links.push_back({"WOS:X", "2021", order[0]});
  order.push_back("WOS:X");
  std::map<std::string, std::vector<std::string>> refs;
  std::string graph = "NR,PY,CR\n", papers = "id,year\n";
  for (const Link& l : links) {
    refs[l.citing].push_back(l.cited);
    graph += l.citing + "," + l.year + "," + l.cited + "\n";
  }
  for (const std::string& id : order) papers += id + "," + year_of[id] + "\n";
  WriteFile(d / "links.csv", graph);
  WriteFile(d / "papers.csv", papers);
  const std::vector<std::string> in = {"--links",  "links.csv",      "--citing-column",
                                       "NR",       "--cited-column", "CR",
                                       "--papers", "papers.csv"};
  auto with = [&](std::vector<std::string> more) {
    std::vector<std::string> a = in;
    a.insert(a.end(), more.begin(), more.end());
    return a;
  };
  const Ran all = Corpus(d.path(), with({"--out", "o.csv"}));
  ASSERT_EQ(all.code, 0) << all.err;
  const Ran windowed = Corpus(d.path(), with({"--out", "w.csv", "--window", "3"}));
  ASSERT_EQ(windowed.code, 0) << windowed.err;
  const std::string csv = ReadFile(d / "o.csv"), wcsv = ReadFile(d / "w.csv");
  std::vector<std::string> focal = {order[0], order[1], "WOS:X", refs[order[0]][0]};
  for (size_t k = 2; k < order.size(); k += order.size() / 6) focal.push_back(order[k]);
  for (const std::string& id : focal) {
    WriteFile(d / "core.txt", id + "\n");
    std::string list;
    for (const std::string& x : refs[id]) list += x + "\n";
    WriteFile(d / "refs.txt", list.empty() ? "R999999\n" : list);
    // kebo-prep knows the focal paper of a link list only by its lists, so its own rows, which
    // would make it a citing paper of its own, are left out of the chain's link list.
    std::string without = "NR,PY,CR\n";
    for (const Link& l : links)
      if (l.citing != id) without += l.citing + "," + l.year + "," + l.cited + "\n";
    WriteFile(d / "chain.csv", without);
    const std::vector<std::string> chain = {"--links", "chain.csv", "--core", "core.txt",
                                            "--refs",  "refs.txt",  "--exact"};
    const std::string row = Row(csv, id);
    ASSERT_FALSE(row.empty()) << id;
    ExpectSame(RunChain(d, chain), Fields(row), id);
    // Within a window of three years, from the focal paper's year.
    if (!year_of.count(id)) continue;
    std::vector<std::string> timed = chain;
    timed.insert(timed.end(),
                 {"--time-column", "PY", "--window", "3", "--focal-time", year_of[id]});
    const std::string wrow = Row(wcsv, id);
    ASSERT_FALSE(wrow.empty()) << id;
    ExpectSame(RunChain(d, timed), Fields(wrow), id + " window 3");
  }
}

}  // namespace
}  // namespace kebo::corpus
