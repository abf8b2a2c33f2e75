// Many focal papers from one read of the inputs: `kebo-prep --focal-list FILE --out DIR`.
//
// FILE names one focal paper a line, in any form --focal takes; blank lines and lines starting
// with '#' are ignored. Each focal paper found gets DIR/NAME/ holding exactly what a run with
// --focal ID --out DIR/NAME would write (NAME: FocalDirName of the ID). The inputs are read for
// all of them together, as often as for one of them (prep.h): every focal paper served by one
// look-up per reference in indexes that hold all of them at once.
//
// A focal paper not found, found in two records, or whose directory cannot take its tables is
// reported and gets no directory of its own (none is left behind); the others are still made,
// and the exit code is then 1. The tables of all focal papers appear at the end, after the last
// read: a signal or a problem with the inputs leaves nothing behind for any of them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "prep/run/prep.h"
#include "prep/write/report.h"

namespace kebo::prep {

// What came of one focal paper of a list.
struct FocalOutcome {
  enum class State {
    kMade,       // its tables are in `dir`
    kNotFound,   // no record has its ID
    kAmbiguous,  // records with different keys have it (`keys`)
    kFailed,     // its ID says nothing, it repeats another's directory, or its tables could not
                 // be written (`reason`)
  };
  std::string id;   // as listed
  size_t line = 0;  // in the list, from 1
  State state = State::kFailed;
  std::string dir;                // DIR/NAME
  std::vector<std::string> keys;  // kAmbiguous: the records' keys, the first found first
  std::string reason;             // kFailed: why, in words
  uint64_t kept = 0, rows = 0;
  size_t width = 0;
  uint64_t nb = 0, nf = 0, nr0 = 0, nb5 = 0;
};

// The directory name of a focal paper's ID: every character other than an ASCII letter, a
// digit, '.' or '-' replaced by '_' (a UTF-8 sequence counting as one character); a name of dots
// alone (".", "..") has them replaced too, so that it stays a directory of its own under DIR.
std::string FocalDirName(std::string_view id);

// The final line of a focal paper in the report: its ID, TAB, its directory or why it has none,
// then (when made) TAB-separated "kept N", "rows N", "width N", "NB N", "NF N", "NR0 N",
// "NB5 N".
std::string OutcomeLine(const FocalOutcome& o);

// Runs kebo-prep for every focal paper of config.focal_list (config.focal and config.links
// unused). Returns 0 when every focal paper's tables were written, else 1; *outcomes (when
// given) gets one entry per focal paper in list order.
int RunPrepMany(const PrepConfig& config, const PrepInputs& inputs, Reporter& report,
                std::vector<FocalOutcome>* outcomes = nullptr);

}  // namespace kebo::prep
