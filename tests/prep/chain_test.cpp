// The chain from records to indices: the tables kebo-prep writes, run through kebo, give the
// counts the rules give, and other readers of the tables decode their text.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "prep/run/prep.h"
#include "prep/run/prep_fixtures.h"

namespace kebo::prep {
namespace {

using kebo::testing::ReadFile;
using kebo::testing::RunKebo;
using kebo::testing::RunResult;
using kebo::testing::ScratchDir;
using kebo::testing::WriteFile;
using testing::FakeFile;
using testing::FakeInputs;
using testing::FakeRecord;
using testing::TableRows;

struct Counts {
  uint64_t nb = 0, nf = 0, nr0 = 0, nb5 = 0;
  bool operator==(const Counts&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Counts& c) {
  return os << "NB " << c.nb << " NF " << c.nf << " NR0 " << c.nr0 << " NB5 " << c.nb5;
}

// Runs kebo in `dir` and reads back the counts of its summary row.
Counts RunKeboIn(const std::string& dir) {
  const RunResult r = RunKebo(dir, "chain\r");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  const auto rows = TableRows(dir + "/kebo.dbf");
  Counts c;
  if (rows.size() != 1) {
    ADD_FAILURE() << "kebo.dbf has " << rows.size() << " rows";
    return c;
  }
  c.nb = std::stoull(rows[0][0]);
  c.nf = std::stoull(rows[0][1]);
  c.nr0 = std::stoull(rows[0][2]);
  c.nb5 = std::stoull(rows[0][3]);
  return c;
}

FakeRecord Rec(std::string key, std::vector<std::string> refs) {
  FakeRecord r;
  r.key = std::move(key);
  r.refs = std::move(refs);
  return r;
}

// A focal paper with many references and citing records of every kind kebo sorts: some cite
// the focal paper only, some it and more than four of its references, some only references,
// some nothing of it; spellings differ in case, in punctuation, by DOI and by a cut-off end.
TEST(ChainTest, KeboCountsWhatTheRulesGive) {
  ScratchDir dir;
  const std::string in = dir / "in.txt";
  WriteFile(in, "fake");
  FakeFile f;
  FakeRecord focal;
  focal.key = "WOS:F";
  focal.doi = "10.5/focal";
  focal.au = "M\xC3\xBCller, K";
  focal.year = "2001";
  focal.j9 = "PHYS REV B";
  focal.vl = "63";
  focal.bp = "12";
  for (int i = 0; i < 8; ++i) {
    focal.refs.push_back("Ref" + std::to_string(i) + " A, 199" + std::to_string(i) + ", J" +
                         std::to_string(i) + ", V" + std::to_string(i + 1) + ", P" +
                         std::to_string(10 * i + 1) +
                         (i % 2 ? ", DOI 10.7/r" + std::to_string(i) : ""));
  }
  // The own form is "M\x81ller K, 2001, PHYS REV B, V63, P12, DOI 10.5/focal".
  f.records.push_back(Rec("C01", {"MULLER K, 2001, PHYS REV B, V63, P12", "x"}));  // u is not \x81
  f.records.push_back(
      Rec("C02", {"M\xC3\x9CLLER K, 2001, PHYS REV B, V63, P12"}));  // \x9A is not lowered
  f.records.push_back(Rec("C03", {"Other, 2001, X, V1, P1, DOI 10.5/FOCAL"}));  // by DOI: NF
  f.records.push_back(focal);
  std::vector<std::string> five;
  for (int i = 0; i < 5; ++i)
    five.push_back("REF" + std::to_string(i) + " A., 199" + std::to_string(i) + ", J, V" +
                   std::to_string(i + 1) + ", P" + std::to_string(10 * i + 1));
  {
    std::vector<std::string> refs = five;
    refs.push_back("M\xC3\xBCller K, 2001, PHYS REV B, V63, P12");
    f.records.push_back(Rec("C04", refs));  // the focal paper and five references: NB and NB5
  }
  f.records.push_back(Rec("C05", {five[0], five[1]}));             // references only: NR0
  f.records.push_back(Rec("C06", {"Ref7 A, 1997, J7, V8, P71"}));  // the key, without DOI: NR0
  f.records.push_back(
      Rec("C07", {"Ref1 A, 1991, J1, V2, P11, DOI 10.7/OTHER"}));  // both DOIs, not shared
  f.records.push_back(Rec("C08", {"Ref3 A, 1993"}));               // begins a reference: found, NR0
  f.records.push_back(Rec("C09", {"Nobody, 1900"}));               // left out
  f.records.push_back(Rec("C10", {"Other, 2001, X, V1, P1, DOI 10.5/focal", five[2]}));  // NB
  f.records.push_back(Rec("C03", {"a duplicate"}));
  FakeInputs inputs;
  inputs.files = {{in, f}};
  PrepConfig c;
  c.focal = "WOS:F";
  c.inputs = {in};
  c.out_dir = dir.path();
  testing::Captured cap;
  PrepSummary s;
  PrepInputs pi = inputs.Make();
  ASSERT_EQ(RunPrep(c, pi, cap.reporter, &s), 0) << cap.text;
  // Another reader decodes the text by the code page the headers name (before kebo lowers the
  // lists in place).
  const std::string script = dir / "read.py";
  WriteFile(script,
            "import sys\n"
            "from dbfread import DBF\n"
            "sys.stdout.reconfigure(encoding='utf-8')\n"
            "for name in sys.argv[1:]:\n"
            "    for r in DBF(name):\n"
            "        print(r['CR'])\n");
  const std::string cmd = "/usr/bin/python3 " + script + " " + dir / "fp_core.dbf" + " 2>&1";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(cmd.c_str(), "r"), pclose);
  std::string out;
  char buf[4096];
  size_t n;
  while (pipe && (n = fread(buf, 1, sizeof buf, pipe.get())) > 0) out.append(buf, n);
  EXPECT_EQ(out,
            "M\xC3\xBCller K, 2001, PHYS REV B, V63, P12, DOI 10.5/focal\n"
            "Other, 2001, X, V1, P1, DOI 10.5/FOCAL\n"
            "M\xC3\xBCller K, 2001, PHYS REV B, V63, P12\n");

  const Counts expected{s.nb, s.nf, s.nr0, s.nb5};
  EXPECT_EQ(RunKeboIn(dir.path()), expected);
  // And the counts worked out by hand from the rules.
  EXPECT_EQ(expected, (Counts{2, 1, 3, 1})) << cap.text;
}

}  // namespace
}  // namespace kebo::prep
