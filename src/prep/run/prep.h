// One run of kebo-prep: the inputs read, the lists built, the citing records kept, and the
// three tables and papers.csv written into the output directory, all together or none. A run of
// one focal paper (--focal, or a link list) and a run of a list of them (--focal-list, many.h)
// are the same run (driver.cpp): its focal papers, one or many, are served by the same reads.
//
// How the inputs are read: a record's fate (kept or left out) depends on the final lists and
// on the one width of the tables, both known only once every record was seen, and memory may
// hold the lists and the keys met but not the references. So the inputs are read twice (large
// tagged, tab-delimited and Scopus ones mostly once, after a warm-up; OpenAlex works over an
// OpenAlex focal paper once: plan.h, passes.h), after a light look for the focal papers'
// records when they are not in a file of their own:
//   0. the look for the focal papers: keys and DOIs only, as far as the first record that each
//      focal paper's name matches;
//   1. the gathering read: keys (duplicates), the width, and the references that name a focal
//      paper or its references, which make the lists;
//   2. the writing read: every reference looked up as kebo will, the kept records numbered
//      and written.
// Each read makes the same per-record decisions in the same order; inputs that change between
// the reads stop the run.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/error.h"
#include "prep/read/input_files.h"
#include "prep/read/record.h"
#include "prep/rules/window.h"
#include "prep/write/report.h"

namespace kebo::prep {

struct PrepConfig {
  // The focal paper named by its record key or DOI, looked for in the inputs and in
  // `focal_file` (read only for it).
  std::string focal;
  std::string focal_file;
  std::vector<std::string> inputs;  // files or directories, in order

  // A link list instead: the CSV file, its two columns, the spellings file and the references
  // file.
  std::string links;
  std::string key_column = "NR";
  std::string ref_column = "CR";
  std::string core_file;
  std::string refs_file;
  // With a window, the link list's column of the records' times (a year, or a date
  // YYYY-MM-DD; a record's first row counts) and the focal paper's time.
  std::string time_column;
  std::string focal_time;

  // Citing records count only within this window after the focal paper's time
  // (prep/rules/window.h).
  WindowOption window;

  // Many focal papers at once instead: the file naming them, one a line (prep/run/many.h); each
  // gets its directory under `out_dir`.
  std::string focal_list;

  std::string out_dir = ".";
  bool exact = false;        // the lists hold only the works' own values
  bool all_records = false;  // keep citing records none of whose references is found
  bool force = false;        // replace tables already in the output directory
  bool verbose = false;      // list every duplicate and skipped record
  unsigned threads = 0;      // 0: the processors the process may run on
  // Tagged, tab-delimited and Scopus inputs of at least this many bytes in all are gathered and
  // written in one read when a first part of them allows (see passes.h); below it, in two.
  // Tests give 0 to have any inputs read so, or the largest value never.
  uint64_t one_read_bytes = uint64_t{32} << 20;
  const std::atomic<bool>* stop = nullptr;  // set by a signal: stop, write nothing
};

// The figures of a run, for the report and for tests.
struct PrepSummary {
  uint64_t records = 0;     // records read from the inputs
  uint64_t duplicates = 0;  // records whose key was met before
  uint64_t warnings = 0;    // problems met while reading (malformed records skipped, ...)
  uint64_t own = 0;         // the focal paper's own record(s) among the inputs
  uint64_t no_refs = 0;     // records without references
  uint64_t citing = 0;
  uint64_t kept = 0;
  uint64_t left_out = 0;
  uint64_t rows = 0;       // rows of cr.dbf
  uint64_t core_rows = 0;  // rows of fp_core.dbf
  uint64_t cr_rows = 0;    // rows of fp_cr.dbf
  size_t width = 0;        // the CR width of the three tables
  int reads = 0;           // reads of the inputs (the rereading of a part counts as one)
  // The counts kebo will make from the tables.
  uint64_t nb = 0, nf = 0, nr0 = 0, nb5 = 0;
};

// Runs kebo-prep (with `focal_list`, as RunPrepMany does). Returns the exit code: 0 when the
// tables were written, 1 when an input or the output directory stopped the run (nothing written
// then), 2 for a misuse found once the inputs were known.
int RunPrep(const PrepConfig& config, const PrepInputs& inputs, Reporter& report,
            PrepSummary* summary = nullptr);

}  // namespace kebo::prep
