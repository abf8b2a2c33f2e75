// Whole runs under hostile conditions: malformed input tables, real write faults (a file size
// limit), files held by another process or not writable by the user, kill -9 at random
// moments and SIGTERM in the middle of the processing. Each ends in the error the user is
// meant to see, or in a sound result, and leaves every file as far as the run had written it.
//
// Scripted mode: once standard input has ended every key read is Enter, which picks the
// alert's selected choice (Quit first); "d" and "r" pick Default and Retry by first letter.
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fixtures.h"
#include "testutil.h"

namespace kebo::testing {
namespace {

using Clock = std::chrono::steady_clock;

// ---- Helpers ---------------------------------------------------------------------------------

void StandardInputs(const ScratchDir& dir) {
  MakeLinks(dir / "cr.dbf", {{"1", "Alpha"}, {"2", "beta"}});
  MakeList(dir / "fp_core.dbf", {"alpha"});
  MakeList(dir / "fp_cr.dbf", {"beta"});
}

std::vector<std::string> StandardResults() {
  return {ResultsRecord("1", 1, 0, "alpha"), ResultsRecord("2", 0, 1, "beta")};
}

void Edit(const std::string& path, const std::function<void(std::string&)>& change) {
  std::string bytes = ReadFile(path);
  change(bytes);
  WriteFile(path, bytes);
}

void Put16(std::string& s, size_t at, uint32_t v) {
  s[at] = static_cast<char>(v & 0xFF);
  s[at + 1] = static_cast<char>(v >> 8);
}

uint32_t Le32(const std::string& s, size_t at) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= uint32_t{static_cast<uint8_t>(s[at + i])} << (8 * i);
  return v;
}

// A table file written byte by byte, for layouts the table layer would not write itself.
void RawTable(const std::string& path, const std::vector<tables::FieldDef>& fields,
              const std::vector<std::string>& records) {
  std::string s =
      tables::EncodeTableHead(fields, static_cast<uint32_t>(records.size()), 2024, 3, 9);
  for (const std::string& r : records) s += r;
  WriteFile(path, s + '\x1A');
}

// Every file a run reads or writes.
const char* const kRunFiles[] = {"cr.dbf",        "fp_core.dbf", "fp_cr.dbf", "cr_ting.dbf",
                                 "inr2.ntx",      "idoi3.ntx",   "idoi4.ntx", "temp.dbf",
                                 "results13.dbf", "kebo.dbf"};

std::map<std::string, std::string> Snapshot(const ScratchDir& dir) {
  std::map<std::string, std::string> files;
  for (const char* f : kRunFiles) {
    if (FileExists(dir / f)) files[f] = ReadFile(dir / f);
  }
  return files;
}

// The choices on the alert's bottom row in a screen dump: the words of the row that holds
// "Quit", between the frame's sides.
std::vector<std::string> AlertChoices(const std::string& screen) {
  std::istringstream lines(screen);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.find(" Quit ") == std::string::npos) continue;
    std::vector<std::string> words;
    std::istringstream in(line);
    std::string w;
    while (in >> w) {
      if (w != "\xE2\x94\x82") words.push_back(w);  // the frame's vertical bar
    }
    return words;
  }
  return {};
}

// ---- Before exec: a file size limit, an unprivileged user ------------------------------------

uint64_t g_size_limit = 0;

// Files may not grow past g_size_limit bytes; with SIGXFSZ ignored a write across the limit
// stores what fits and the next one fails with EFBIG.
void LimitFileSize() {
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit rl{g_size_limit, g_size_limit};
  if (setrlimit(RLIMIT_FSIZE, &rl) != 0) _exit(126);
}

uid_t g_uid = 0;
gid_t g_gid = 0;

// Runs as g_uid / g_gid with no supplementary groups (only when started as root).
void DropPrivileges() {
  if (geteuid() != 0) return;
  if (setgroups(0, nullptr) != 0 || setgid(g_gid) != 0 || setuid(g_uid) != 0) _exit(126);
}

// Whether runs can be made as an unprivileged user: as root, the user "nobody" must exist and
// be able to execute the binary; any other user is unprivileged already.
bool CanRunUnprivileged(std::string* why) {
  if (geteuid() != 0) {
    g_uid = geteuid();
    g_gid = getegid();
    return true;
  }
  const passwd* pw = getpwnam("nobody");
  if (pw == nullptr) {
    *why = "no user nobody";
    return false;
  }
  g_uid = pw->pw_uid;
  const group* gr = getgrnam("nogroup");
  g_gid = gr != nullptr ? gr->gr_gid : pw->pw_gid;
  auto can_execute = [](const std::string& path) {
    pid_t pid = fork();
    if (pid == 0) {
      DropPrivileges();
      _exit(access(path.c_str(), X_OK) == 0 ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  };
  if (can_execute(KeboBinary())) return true;
  // The build lies where that user cannot reach (a private checkout): run a copy of the binary
  // from a directory anyone can enter, removed when the tests end.
  static ScratchDir shared;
  static const std::string copy = shared / "kebo";
  if (!FileExists(copy)) {
    std::filesystem::copy_file(KEBO_BINARY, copy);
    chmod(shared.path().c_str(), 0755);
    chmod(copy.c_str(), 0755);
  }
  if (!can_execute(copy)) {
    *why = "the unprivileged user cannot execute " + copy;
    return false;
  }
  UseKeboBinary(copy);
  return true;
}

// Hands the directory and everything in it to the unprivileged user (as root).
void GiveToUser(const ScratchDir& dir) {
  if (geteuid() != 0) return;
  if (chown(dir.path().c_str(), g_uid, g_gid) != 0) throw std::runtime_error("chown");
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    if (chown(entry.path().c_str(), g_uid, g_gid) != 0) throw std::runtime_error("chown");
  }
}

// ---- Malformed input tables -------------------------------------------------------------------

struct MalformedCase {
  const char* name;
  // Writes the three inputs, one of them damaged. The comment at each case says why its
  // outcome is the sound one.
  std::function<void(const ScratchDir&)> setup;
  std::string expected_err;          // the report after Quit; empty: the run ends normally
  std::vector<std::string> results;  // results13's records after a normal end
};

// Test names print as the case name (here and for the case tables below).
void PrintTo(const MalformedCase& c, std::ostream* os) { *os << c.name; }

class Malformed : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(Malformed, EndsInTheSpecifiedErrorOrASoundResult) {
  const MalformedCase& c = GetParam();
  ScratchDir dir;
  c.setup(dir);
  RunResult r = RunKebo(dir.path(), "\r");
  if (c.expected_err.empty()) {
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(ReadFile(dir / "results13.dbf"), ExpectedTable(ResultsLayout(), c.results));
    EXPECT_EQ(ReadFile(dir / "kebo.dbf").size(), 462u);
  } else {
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, c.expected_err);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Run, Malformed,
    ::testing::Values(
        // The file ends inside its 32-byte header: nothing can be read, "Read error". The copy
        // carries the cut file over, so the open of the copy reports it.
        MalformedCase{
            "TruncatedHeader",
            [](const ScratchDir& d) {
              StandardInputs(d);
              Edit(d / "cr.dbf", [](std::string& s) { s.resize(20); });
            },
            Report("Error DBFNTX/1010  Read error: cr_ting.dbf", {"DBUSEAREA(0)", "KEBO(12)"}),
            {}},
        // A header length below the 32 header bytes themselves.
        MalformedCase{"HeaderLengthBelow32",
                      [](const ScratchDir& d) {
                        StandardInputs(d);
                        Edit(d / "fp_core.dbf", [](std::string& s) { Put16(s, 8, 20); });
                      },
                      Report("Error DBFNTX/1012  Corruption detected: fp_core.dbf",
                             {"DBUSEAREA(0)", "KEBO(17)"}),
                      {}},
        // A header length with room for the first descriptor only: the records would start
        // inside the second descriptor and CR be read from the wrong bytes, so look-ups would
        // silently miss. Refused.
        MalformedCase{"HeaderLengthCutsTheDescriptors",
                      [](const ScratchDir& d) {
                        MakeLinks(d / "cr.dbf", {{"1", "Alpha"}, {"2", "beta"}});
                        MakeList(d / "fp_core.dbf", {"alpha"});
                        MakeTable(d / "fp_cr.dbf", {{"CR", 'C', 40, 0}, {"SRC", 'C', 5, 0}},
                                  {{{Value::Text("beta"), Value::Text("x")}}});
                        Edit(d / "fp_cr.dbf", [](std::string& s) { Put16(s, 8, 66); });
                      },
                      Report("Error DBFNTX/1012  Corruption detected: fp_cr.dbf",
                             {"DBUSEAREA(0)", "KEBO(22)"}),
                      {}},
        // The byte after the descriptors is not the terminator: the header does not end where
        // its length says (which cannot be told from the case above). Refused.
        MalformedCase{"NoTerminator",
                      [](const ScratchDir& d) {
                        StandardInputs(d);
                        Edit(d / "cr.dbf", [](std::string& s) { s[96] = '\0'; });
                      },
                      Report("Error DBFNTX/1012  Corruption detected: cr_ting.dbf",
                             {"DBUSEAREA(0)", "KEBO(12)"}),
                      {}},
        // The file ends inside the descriptors.
        MalformedCase{"FileShorterThanItsHeader",
                      [](const ScratchDir& d) {
                        StandardInputs(d);
                        Edit(d / "fp_core.dbf", [](std::string& s) { s.resize(40); });
                      },
                      Report("Error DBFNTX/1012  Corruption detected: fp_core.dbf",
                             {"DBUSEAREA(0)", "KEBO(17)"}),
                      {}},
        // Record length 0: records cannot be told apart (and would divide by zero).
        MalformedCase{"RecordLength0",
                      [](const ScratchDir& d) {
                        StandardInputs(d);
                        Edit(d / "fp_core.dbf", [](std::string& s) { Put16(s, 10, 0); });
                      },
                      Report("Error DBFNTX/1012  Corruption detected: fp_core.dbf",
                             {"DBUSEAREA(0)", "KEBO(17)"}),
                      {}},
        // Records shorter than their fields: every field would be read past its record.
        MalformedCase{"RecordShorterThanItsFields",
                      [](const ScratchDir& d) {
                        StandardInputs(d);
                        Edit(d / "fp_cr.dbf", [](std::string& s) { Put16(s, 10, 10); });
                      },
                      Report("Error DBFNTX/1012  Corruption detected: fp_cr.dbf",
                             {"DBUSEAREA(0)", "KEBO(22)"}),
                      {}},
        // Records longer than their fields: every field still sits at its offset and the
        // extra bytes are carried along unread. Read, and the results are exact.
        MalformedCase{"RecordLongerThanItsFields",
                      [](const ScratchDir& d) {
                        RawTable(d / "cr.dbf", {{"NR", 'C', 10, 0}, {"CR", 'C', 60, 0}},
                                 {" " + Pad("1", 10) + Pad("Alpha", 60) + "xyz",
                                  " " + Pad("2", 10) + Pad("beta", 60) + "xyz"});
                        Edit(d / "cr.dbf", [](std::string& s) { Put16(s, 10, 74); });
                        MakeList(d / "fp_core.dbf", {"alpha"});
                        MakeList(d / "fp_cr.dbf", {"beta"});
                      },
                      "", StandardResults()},
        // A CR of length 0 holds the empty text: no reference is found in that list, and the
        // index over it is built without a fault.
        MalformedCase{"DescriptorLength0",
                      [](const ScratchDir& d) {
                        MakeLinks(d / "cr.dbf", {{"1", "Alpha"}, {"2", "beta"}});
                        RawTable(d / "fp_core.dbf", {{"ID", 'C', 4, 0}, {"CR", 'C', 0, 0}},
                                 {" id 1", " id 2"});
                        MakeList(d / "fp_cr.dbf", {"beta"});
                      },
                      "",
                      {ResultsRecord("2", 0, 1, "beta")}},
        // 256 fields, more than one byte can count: NR first, CR last, the rest carried along.
        MalformedCase{"TwoHundredFiftySixFields",
                      [](const ScratchDir& d) {
                        std::vector<tables::FieldDef> fields = {{"NR", 'C', 10, 0}};
                        for (int i = 2; i < 256; ++i) {
                          fields.push_back({"F" + std::to_string(i), 'C', 1, 0});
                        }
                        fields.push_back({"CR", 'C', 60, 0});
                        auto rec = [](const std::string& nr, const std::string& cr) {
                          return " " + Pad(nr, 10) + std::string(254, 'x') + Pad(cr, 60);
                        };
                        RawTable(d / "cr.dbf", fields, {rec("1", "Alpha"), rec("2", "beta")});
                        MakeList(d / "fp_core.dbf", {"alpha"});
                        MakeList(d / "fp_cr.dbf", {"beta"});
                      },
                      "", StandardResults()},
        // Names that fill their 11 bytes with blanks instead of a zero byte: the name is bytes
        // 0 to 9 without trailing blanks, so NR and CR are found.
        MalformedCase{"FieldNamesWithoutZeroByte",
                      [](const ScratchDir& d) {
                        StandardInputs(d);
                        Edit(d / "cr.dbf", [](std::string& s) {
                          s.replace(32, 11, "NR         ");
                          s.replace(64, 11, "CR         ");
                        });
                        Edit(d / "fp_cr.dbf",
                             [](std::string& s) { s.replace(32, 11, "CR         "); });
                      },
                      "", StandardResults()},
        // A numeric CR in a list with records cannot be lower-cased.
        MalformedCase{"NumericCrInAList",
                      [](const ScratchDir& d) {
                        MakeLinks(d / "cr.dbf", {{"1", "Alpha"}});
                        MakeTable(d / "fp_core.dbf", {{"CR", 'N', 5, 0}}, {{{Value::Integer(7)}}});
                        MakeList(d / "fp_cr.dbf", {"beta"});
                      },
                      Report("Error BASE/1103  Argument error: LOWER",
                             {"LOWER(0)", "(b)KEBO(18)", "DBEVAL(0)", "KEBO(18)"}),
                      {}},
        // A memo file declared by the table flags of a 0x30 header, and not there.
        MalformedCase{"MemoDeclaredWithoutMemoFile",
                      [](const ScratchDir& d) {
                        StandardInputs(d);
                        Edit(d / "fp_cr.dbf", [](std::string& s) {
                          s[0] = 0x30;
                          s[28] = 0x02;
                        });
                      },
                      Report("Error DBFNTX/1002  Open error: fp_cr.dbt (DOS Error 2)",
                             {"DBUSEAREA(0)", "KEBO(22)"}),
                      {}},
        // A type letter the table layer does not know.
        MalformedCase{"UnknownTypeLetter",
                      [](const ScratchDir& d) {
                        StandardInputs(d);
                        Edit(d / "fp_core.dbf", [](std::string& s) { s[32 + 11] = 'X'; });
                      },
                      Report("Error DBFNTX/1012  Corruption detected: fp_core.dbf",
                             {"DBUSEAREA(0)", "KEBO(17)"}),
                      {}}),
    [](const ::testing::TestParamInfo<MalformedCase>& info) { return info.param.name; });

// ---- Real write faults ------------------------------------------------------------------------

// Link table of `groups` groups of one record each, NR "G00000".., every reference "Shared".
void ManyGroups(const ScratchDir& d, int groups) {
  std::vector<Link> links;
  for (int g = 0; g < groups; ++g) {
    char nr[16];
    std::snprintf(nr, sizeof nr, "G%05d", g);
    links.push_back({nr, "Shared"});
  }
  MakeLinks(d / "cr.dbf", links, 10, 20);
  MakeList(d / "fp_core.dbf", {"SHARED"});
  MakeList(d / "fp_cr.dbf", {"other"});
}

// A small link table and a large fp_core (wide CR, upper case) whose index is larger still.
void LargeList(const ScratchDir& d) {
  MakeLinks(d / "cr.dbf", {{"1", "Ref 00007"}, {"2", "Ref 00500"}});
  std::vector<std::string> refs;
  for (int i = 0; i < 1000; ++i) {
    char r[16];
    std::snprintf(r, sizeof r, "REF %05d", i);
    refs.push_back(r);
  }
  MakeList(d / "fp_core.dbf", refs, 250);
  MakeList(d / "fp_cr.dbf", {"ref 00500"});
}

using Files = std::map<std::string, std::string>;

struct FaultCase {
  const char* name;
  std::function<void(const ScratchDir&)> setup;
  // The size limit, from the files of an undisturbed run.
  std::function<uint64_t(const Files& reference)> limit;
  std::string message, system;  // the alert's two lines
  std::vector<std::string> choices;
  std::string report;
  // The files after Quit, given those before the run and those of an undisturbed run.
  std::function<void(const Files& after, const Files& before, const Files& reference,
                     uint64_t limit)>
      check;
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

// results13 after Quit at a failed append: the rows below the limit, whole, counted in the
// header and followed by the end byte; kebo.dbf created empty and closed; the lists lowered.
void RowsBelowTheLimitKept(const Files& after, const Files&, const Files& ref, uint64_t limit) {
  const std::string& got = after.at("results13.dbf");
  const std::string& full = ref.at("results13.dbf");
  const uint64_t kept = (limit - 418) / 211;
  ASSERT_GT(kept, 0u);
  ASSERT_LT(kept, (full.size() - 419) / 211);
  EXPECT_EQ(Le32(got, 4), kept);
  ASSERT_EQ(got.size(), 418 + kept * 211 + 1);
  EXPECT_EQ(got.back(), '\x1A');
  EXPECT_EQ(got.substr(0, 4), full.substr(0, 4));
  EXPECT_EQ(got.substr(8, 418 + kept * 211 - 8), full.substr(8, 418 + kept * 211 - 8));
  EXPECT_EQ(after.at("kebo.dbf"), ExpectedTable(SummaryLayout(), {}));
  EXPECT_EQ(after.at("fp_core.dbf"), ref.at("fp_core.dbf"));
  EXPECT_EQ(after.at("cr_ting.dbf"), ref.at("cr_ting.dbf"));
}

class WriteFaults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(WriteFaults, ReportChoicesAndWhatStaysOnDisk) {
  const FaultCase& c = GetParam();
  ScratchDir reference;
  c.setup(reference);
  ASSERT_EQ(RunKebo(reference.path(), "\r").exit_code, 0);
  const Files ref = Snapshot(reference);
  g_size_limit = c.limit(ref);

  // Quit: the report, and the files as far as the run had written them.
  ScratchDir quit;
  c.setup(quit);
  const Files before = Snapshot(quit);
  RunResult r = RunKebo(quit.path(), "lbl\r", {}, LimitFileSize);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, c.report);
  c.check(Snapshot(quit), before, ref, g_size_limit);

  // The alert itself, seen on the screen left by a SIGTERM while it waits for a key.
  ScratchDir shown;
  c.setup(shown);
  Background run(shown.path(), "lbl\r", false, LimitFileSize);
  ASSERT_TRUE(run.WaitForKeyRead(std::chrono::seconds(30)));
  run.Signal(SIGTERM);
  RunResult at_alert = run.Finish();
  EXPECT_EQ(at_alert.term_signal, SIGTERM);
  EXPECT_NE(at_alert.out.find(c.message), std::string::npos) << at_alert.out;
  EXPECT_NE(at_alert.out.find(c.system), std::string::npos) << at_alert.out;
  EXPECT_EQ(AlertChoices(at_alert.out), c.choices) << at_alert.out;
}

INSTANTIATE_TEST_SUITE_P(
    Run, WriteFaults,
    ::testing::Values(
        // The copy: the target holds a prefix of the source (nothing else was touched yet).
        FaultCase{"Copy",
                  [](const ScratchDir& d) { ManyGroups(d, 3000); },
                  [](const Files& ref) { return ref.at("cr.dbf").size() / 2; },
                  "Error BASE/2016  Write error: cr_ting.dbf",
                  "(DOS Error 223)",
                  {"Quit", "Retry", "Default"},
                  Report("Error BASE/2016  Write error: cr_ting.dbf (DOS Error 223)",
                         {"__COPYFILE(0)", "KEBO(11)"}),
                  [](const Files& after, const Files& before, const Files&, uint64_t) {
                    const std::string& copy = after.at("cr_ting.dbf");
                    EXPECT_EQ(before.at("cr.dbf").compare(0, copy.size(), copy), 0);
                    for (const char* f : {"cr.dbf", "fp_core.dbf", "fp_cr.dbf"}) {
                      EXPECT_EQ(after.at(f), before.at(f)) << f;
                    }
                  }},
        // The lower-casing of fp_core, a table larger than the limit: the records below the
        // limit are lowered, the rest are as they were, the header, size and end byte stay.
        FaultCase{"LowerCasing",
                  LargeList,
                  [](const Files& ref) { return ref.at("fp_core.dbf").size() / 2; },
                  "Error DBFNTX/1011  Write error: fp_core.dbf",
                  "(DOS Error 223)",
                  {"Quit"},
                  Report("Error DBFNTX/1011  Write error: fp_core.dbf (DOS Error 223)",
                         {"DBEVAL(0)", "KEBO(18)"}),
                  [](const Files& after, const Files& before, const Files& ref, uint64_t limit) {
                    EXPECT_EQ(after.at("fp_core.dbf"), ref.at("fp_core.dbf").substr(0, limit) +
                                                           before.at("fp_core.dbf").substr(limit));
                    EXPECT_EQ(after.at("cr_ting.dbf"), ref.at("cr_ting.dbf"));
                    EXPECT_EQ(after.at("inr2.ntx"), ref.at("inr2.ntx"));
                  }},
        // The index over fp_core, larger than the limit while fp_core is not: the tables are
        // closed with their changes, the index is cut at the limit.
        FaultCase{"IndexBuild",
                  LargeList,
                  [](const Files& ref) {
                    return (ref.at("fp_core.dbf").size() + ref.at("idoi3.ntx").size()) / 2;
                  },
                  "Error DBFNTX/1011  Write error: idoi3.ntx",
                  "(DOS Error 223)",
                  {"Quit"},
                  Report("Error DBFNTX/1011  Write error: idoi3.ntx (DOS Error 223)",
                         {"ORDCREATE(0)", "DBCREATEINDEX(0)", "KEBO(19)"}),
                  [](const Files& after, const Files& before, const Files& ref, uint64_t limit) {
                    EXPECT_EQ(after.at("fp_core.dbf"), ref.at("fp_core.dbf"));
                    EXPECT_EQ(after.at("fp_cr.dbf"), before.at("fp_cr.dbf"));
                    EXPECT_LE(after.at("idoi3.ntx").size(), limit);
                  }},
        // Appends to results13 past the record window: the write fails at an append.
        FaultCase{"AppendMidPass",
                  [](const ScratchDir& d) { ManyGroups(d, 6000); },
                  [](const Files& ref) {
                    uint64_t others = 0;
                    for (const auto& [name, bytes] : ref) {
                      if (name != "results13.dbf")
                        others = std::max<uint64_t>(others, bytes.size());
                    }
                    return others + 100000;
                  },
                  "Error DBFNTX/1011  Write error: results13.dbf",
                  "(DOS Error 223)",
                  {"Quit"},
                  Report("Error DBFNTX/1011  Write error: results13.dbf (DOS Error 223)",
                         {"DBAPPEND(0)", "KEBO(117)"}),
                  RowsBelowTheLimitKept},
        // Appends within the record window: the write fails when all tables are closed.
        FaultCase{"AppendsAtTheClose",
                  [](const ScratchDir& d) { ManyGroups(d, 2000); },
                  [](const Files& ref) { return ref.at("results13.dbf").size() / 2; },
                  "Error DBFNTX/1011  Write error: results13.dbf",
                  "(DOS Error 223)",
                  {"Quit"},
                  Report("Error DBFNTX/1011  Write error: results13.dbf (DOS Error 223)",
                         {"DBCLOSEALL(0)", "KEBO(123)"}),
                  RowsBelowTheLimitKept}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return info.param.name; });

// ---- Files held by another process ------------------------------------------------------------

struct HeldCase {
  const char* file;
  const char* name;
  std::string expected_err;
};

void PrintTo(const HeldCase& c, std::ostream* os) { *os << c.name; }

class HeldFiles : public ::testing::TestWithParam<HeldCase> {};

TEST_P(HeldFiles, QuitWritesTheReport) {
  const HeldCase& c = GetParam();
  ScratchDir dir;
  StandardInputs(dir);
  HeldFile hold(dir / c.file);
  RunResult r = RunKebo(dir.path(), "\r");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, c.expected_err);
}

INSTANTIATE_TEST_SUITE_P(
    Run, HeldFiles,
    ::testing::Values(
        // The second list: its open is given up silently, the lower-casing finds no table.
        HeldCase{
            "fp_cr.dbf", "SecondList",
            Report("Error DBCMD/2001  Workarea not in use: DBEVAL", {"DBEVAL(0)", "KEBO(23)"})},
        // The copy's target: a create, so the handler shows it.
        HeldCase{"cr_ting.dbf", "WorkingCopy",
                 Report("Error BASE/2012  Create error: cr_ting.dbf (DOS Error 32)",
                        {"__COPYFILE(0)", "KEBO(11)"})},
        HeldCase{"temp.dbf", "DefinitionTable",
                 Report("Error DBFNTX/1004  Create error: temp.dbf (DOS Error 32)",
                        {"DBCREATE(0)", "__DBCREATE(0)", "KEBO(29)"})},
        HeldCase{"results13.dbf", "ResultTable",
                 Report("Error DBFNTX/1004  Create error: results13.dbf (DOS Error 32)",
                        {"DBCREATE(0)", "__DBCREATE(0)", "KEBO(54)"})}),
    [](const ::testing::TestParamInfo<HeldCase>& info) { return info.param.name; });

// ---- Read-only files and an unwritable directory, as an unprivileged user --------------------

struct AccessCase {
  const char* name;
  // Makes files or the directory unwritable, after StandardInputs (and an earlier run when
  // `earlier_run`) have filled the directory.
  std::function<void(const ScratchDir&)> restrict;
  bool earlier_run;
  std::string expected_err;  // empty: the run ends normally with the standard results
};

void PrintTo(const AccessCase& c, std::ostream* os) { *os << c.name; }

class Unprivileged : public ::testing::TestWithParam<AccessCase> {
 protected:
  void SetUp() override {
    std::string why;
    if (!CanRunUnprivileged(&why)) GTEST_SKIP() << why;
  }
};

void ReadOnly(const std::string& path) {
  if (chmod(path.c_str(), 0444) != 0) throw std::runtime_error("chmod " + path);
}

TEST_P(Unprivileged, RunsAsTheFileModesAllow) {
  const AccessCase& c = GetParam();
  ScratchDir dir;
  StandardInputs(dir);
  GiveToUser(dir);
  if (c.earlier_run) {
    ASSERT_EQ(RunKebo(dir.path(), "\r", {}, DropPrivileges).exit_code, 0);
    WriteFile(dir / "di.dbf", "left over");
    GiveToUser(dir);
  }
  const Files before = Snapshot(dir);
  c.restrict(dir);
  RunResult r = RunKebo(dir.path(), "\r", {}, DropPrivileges);
  chmod(dir.path().c_str(), 0755);
  if (c.expected_err.empty()) {
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(ReadFile(dir / "results13.dbf"), ExpectedTable(ResultsLayout(), StandardResults()));
    EXPECT_EQ(ReadFile(dir / "kebo.dbf").size(), 462u);
  } else {
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, c.expected_err);
  }
  // A read-only input is never changed.
  EXPECT_EQ(ReadFile(dir / "cr.dbf"), before.at("cr.dbf"));
}

INSTANTIATE_TEST_SUITE_P(
    Run, Unprivileged,
    ::testing::Values(
        // cr.dbf is only read: a read-only one is enough.
        AccessCase{"ReadOnlyLinkTable", [](const ScratchDir& d) { ReadOnly(d / "cr.dbf"); }, false,
                   ""},
        // A list that may not be written is refused at its open like a held one (code 32,
        // given up silently); the lower-casing then finds no table.
        AccessCase{
            "ReadOnlyList", [](const ScratchDir& d) { ReadOnly(d / "fp_core.dbf"); }, false,
            Report("Error DBCMD/2001  Workarea not in use: DBEVAL", {"DBEVAL(0)", "KEBO(18)"})},
        AccessCase{"ReadOnlyWorkingCopy", [](const ScratchDir& d) { ReadOnly(d / "cr_ting.dbf"); },
                   true,
                   Report("Error BASE/2012  Create error: cr_ting.dbf (DOS Error 5)",
                          {"__COPYFILE(0)", "KEBO(11)"})},
        AccessCase{"ReadOnlyIndex", [](const ScratchDir& d) { ReadOnly(d / "idoi4.ntx"); }, true,
                   Report("Error DBFNTX/1006  Create error: idoi4.ntx (DOS Error 5)",
                          {"ORDCREATE(0)", "DBCREATEINDEX(0)", "KEBO(24)"})},
        AccessCase{"ReadOnlySummaryTable", [](const ScratchDir& d) { ReadOnly(d / "kebo.dbf"); },
                   true,
                   Report("Error DBFNTX/1004  Create error: kebo.dbf (DOS Error 5)",
                          {"DBCREATE(0)", "__DBCREATE(0)", "KEBO(78)"})},
        // No file can be created in the directory: the copy's target is the first.
        AccessCase{"UnwritableDirectory",
                   [](const ScratchDir& d) { chmod(d.path().c_str(), 0555); }, false,
                   Report("Error BASE/2012  Create error: cr_ting.dbf (DOS Error 5)",
                          {"__COPYFILE(0)", "KEBO(11)"})},
        // With every file of an earlier run there, nothing needs creating: the run rewrites
        // them in place and ends normally; di.dbf cannot be erased and is passed over.
        AccessCase{"UnwritableDirectoryWithEarlierFiles",
                   [](const ScratchDir& d) { chmod(d.path().c_str(), 0555); }, true, ""}),
    [](const ::testing::TestParamInfo<AccessCase>& info) { return info.param.name; });

// ---- kill -9 at random moments ----------------------------------------------------------------

// A medium data set, written once: 3000 links in 1500 groups out of NR order, references in
// mixed case, lists in upper and lower case.
const Files& MediumInputs() {
  static const Files* files = [] {
    ScratchDir d;
    std::vector<Link> links;
    for (int i = 0; i < 3000; ++i) {
      char nr[16], cr[32];
      std::snprintf(nr, sizeof nr, "N%04d", (i * 7919) % 1500);
      std::snprintf(cr, sizeof cr, i % 2 ? "Ref %d" : "REF %d", (i * 31) % 700);
      links.push_back({nr, cr});
    }
    std::vector<std::string> core, list;
    for (int k = 0; k < 700; k += 5) core.push_back("REF " + std::to_string(k));
    for (int k = 0; k < 700; k += 2) list.push_back("ref " + std::to_string(k));
    MakeLinks(d / "cr.dbf", links);
    MakeList(d / "fp_core.dbf", core);
    MakeList(d / "fp_cr.dbf", list);
    return new Files(Snapshot(d));
  }();
  return *files;
}

void WriteInputs(const ScratchDir& dir, const Files& files) {
  for (const auto& [name, bytes] : files) WriteFile(dir / name, bytes);
}

TEST(Kill9, ACleanRunAfterwardsGivesExactlyTheUndisturbedOutputs) {
  ScratchDir reference;
  WriteInputs(reference, MediumInputs());
  const auto start = Clock::now();
  RunResult undisturbed = RunKebo(reference.path(), "lbl\r");
  const auto duration = Clock::now() - start;
  ASSERT_EQ(undisturbed.exit_code, 0) << undisturbed.err;
  const Files expected = Snapshot(reference);
  ASSERT_EQ(expected.size(), std::size(kRunFiles));

  std::mt19937 rng(20240917);
  std::uniform_int_distribution<int64_t> moment(
      0, std::chrono::duration_cast<std::chrono::microseconds>(duration).count());
  int killed = 0;
  for (int i = 0; i < 20; ++i) {
    ScratchDir dir;
    WriteInputs(dir, MediumInputs());
    const int64_t delay = moment(rng);
    {
      Background run(dir.path(), "lbl\r", true);
      std::this_thread::sleep_for(std::chrono::microseconds(delay));
      run.Signal(SIGKILL);
      if (run.Finish().term_signal == SIGKILL) ++killed;
    }
    RunResult clean = RunKebo(dir.path(), "lbl\r");
    ASSERT_EQ(clean.exit_code, 0) << "after a kill at " << delay << " us: " << clean.err;
    EXPECT_EQ(clean.out, undisturbed.out) << delay;
    for (const auto& [name, bytes] : expected) {
      EXPECT_EQ(ReadFile(dir / name), bytes) << name << " after a kill at " << delay << " us";
    }
  }
  // Most moments fall inside the run; some may come after its end (more when the undisturbed
  // run happened to be slow).
  EXPECT_GE(killed, 5);
}

// ---- SIGTERM in the middle of the processing ---------------------------------------------------

TEST(Terminate, MidPassClosesEveryTableWithTheRowsAppendedSoFar) {
  // 20000 groups of two links, every one a hit. results13 first grows on disk when the
  // record window of appended rows is written out, about a quarter into the pass; the signal
  // is sent then, so it arrives with most of the pass still to run.
  constexpr int kGroups = 20000;
  ScratchDir dir;
  std::vector<Link> links;
  std::vector<std::string> expected_rows;
  for (int g = 0; g < kGroups; ++g) {
    char nr[16], core[16], list[16];
    std::snprintf(nr, sizeof nr, "G%07d", g);
    std::snprintf(core, sizeof core, "Core %d", g % 50);
    std::snprintf(list, sizeof list, "Both %d", g % 30);
    links.push_back({nr, core});
    links.push_back({nr, list});
    std::string label = list;
    label[0] = 'b';
    expected_rows.push_back(ResultsRecord(nr, 1, 1, label));
  }
  MakeLinks(dir / "cr.dbf", links, 10, 20);
  std::vector<std::string> core, list;
  for (int k = 0; k < 50; ++k) core.push_back("CORE " + std::to_string(k));
  for (int k = 0; k < 30; ++k) list.push_back("BOTH " + std::to_string(k));
  MakeList(dir / "fp_core.dbf", core, 20);
  MakeList(dir / "fp_cr.dbf", list, 20);

  Background run(dir.path(), "lbl\r", true);
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  auto appending = [&] {
    std::error_code ec;
    return std::filesystem::file_size(dir / "results13.dbf", ec) > 419 && !ec;
  };
  while (!appending() && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  run.Signal(SIGTERM);
  RunResult r = run.Finish();
  EXPECT_EQ(r.term_signal, SIGTERM);
  EXPECT_NE(r.out.find("line 73"), std::string::npos) << r.out;

  // results13 holds the first rows of the pass, whole, counted and closed by the end byte.
  const std::string results = ReadFile(dir / "results13.dbf");
  ASSERT_GE(results.size(), 419u);
  const uint32_t rows = Le32(results, 4);
  EXPECT_GT(rows, 0u);
  EXPECT_LT(rows, static_cast<uint32_t>(kGroups)) << "the signal came after the pass";
  ASSERT_EQ(results.size(), 418 + uint64_t{rows} * 211 + 1);
  expected_rows.resize(rows);
  EXPECT_EQ(results, ExpectedTable(ResultsLayout(), expected_rows));
  // The other tables were closed as the run left them: the lists lowered, kebo.dbf empty.
  EXPECT_EQ(ReadFile(dir / "kebo.dbf"), ExpectedTable(SummaryLayout(), {}));
  std::unique_ptr<tables::DbfTable> t;
  ASSERT_TRUE(tables::DbfTable::Open(dir / "fp_core.dbf", &t).ok());
  EXPECT_EQ(t->GetValue(0).text().substr(0, 6), "core 0");
}

}  // namespace
}  // namespace kebo::testing
