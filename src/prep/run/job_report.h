// The parts of kebo-prep's report that a run of one focal paper and a run of a list of them
// write alike: what was read, the problems and duplicates met, what kebo will count from a
// focal paper's tables, and what those counts say about the inputs.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "prep/read/input_files.h"
#include "prep/run/job.h"
#include "prep/write/report.h"

namespace kebo::prep {

// "1 record", "2 records".
std::string Plural(uint64_t n, const char* one, const char* many);

// The first notes one by one (as warnings, or indented), then how many more there are.
void ReportNotes(Reporter& report, const std::vector<std::string>& notes, uint64_t count,
                 const char* what, bool warn);

// "read N files, SIZE, N records", then a line per file with its kind and records.
void ReportFiles(Reporter& report, const std::vector<ListedInput>& files, uint64_t total_bytes,
                 uint64_t records);

// The problems met while reading and the duplicates left out, each with its first notes.
void ReportProblems(Reporter& report, uint64_t warnings, const std::vector<std::string>& notes,
                    uint64_t duplicates, const std::vector<std::string>& duplicate_notes);

// "kebo will count NB .., NF .., NR0 .., NB5 ..: DI .., DI* .., DI5 ..".
std::string CountsLine(const FocalJob& job);

// The warnings that the counts call for (no references, nothing citing the focal paper, NR0
// zero, most references cut), each after `prefix`. `refs_file` names a link list's references
// file.
void WarnAboutCounts(Reporter& report, const FocalJob& job, std::string_view prefix,
                     const std::string& refs_file);

// "WHAT: 0.123 s (peak memory so far 45.6 MB)", for --verbose.
std::string ReadTimeLine(std::string_view what, std::chrono::steady_clock::time_point start);

}  // namespace kebo::prep
