// Reading a citation graph: a CSV link list with a CSV file of the papers, or OpenAlex works.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/error.h"
#include "corpus/graph.h"

namespace kebo::corpus {

// Something skipped, named by file and line.
struct Problem {
  std::string where;  // "FILE:LINE"
  std::string what;
};

// What a read met, for the report.
struct ReadStats {
  struct File {
    std::string path;
    uint64_t bytes = 0;
    uint64_t rows = 0;  // data rows (works for OpenAlex)
    std::string kind;
  };
  std::vector<File> files;
  uint64_t papers_rows = 0;           // rows of the papers file kept
  uint64_t duplicate_papers = 0;      // papers-file rows or works whose ID came before
  std::vector<Problem> duplicates;    // the first of them
  uint64_t links_read = 0;            // rows of the link list read (references of works)
  uint64_t self_citations = 0;        // ignored
  uint64_t problems = 0;              // malformed rows or works skipped
  std::vector<Problem> problem_list;  // the first of them, in input order
  uint64_t link_only_papers = 0;  // papers met in the link list only (no row in the papers file)
  uint64_t no_time = 0;           // papers with an empty time
  uint64_t unreadable_time = 0;   // papers whose time is not a year or a date
  std::string time_column;        // the column the times came from ("" none)
};

// How many problems and duplicates are kept to be listed (the others are counted).
constexpr size_t kListedProblems = 1000;

struct LinkListOptions {
  std::string links;
  std::string papers;  // "" none
  std::string citing_column = "citing";
  std::string cited_column = "cited";
  std::string id_column = "id";
  std::string time_column;    // "" : the default
  std::string default_times;  // the time column to use when none is named: "year", "date", or
                              // "" for the first of those the papers file has
  bool times_needed = false;  // a window: the time column must exist
  // Called now and then on the calling thread with the bytes read so far and in all.
  std::function<void(uint64_t, uint64_t)> progress;
};

// Reads the link list (and the papers file) on `threads` threads. A column that is missing is a
// failed status with *usage set; a file that cannot be read, a failed status.
Status ReadLinkList(const LinkListOptions& options, unsigned threads, const std::atomic<bool>* stop,
                    GraphInput* out, ReadStats* stats, bool* usage);

// An OpenAlex work's ID as kebo-corpus writes it: W and the number.
std::string WorkName(uint64_t number);

// Reads OpenAlex works (files or directories) with kebo-prep's reader: the works in order, the
// first of each ID kept; references to works not among them become papers without a row.
Status ReadOpenAlex(const std::vector<std::string>& inputs, unsigned threads,
                    const std::atomic<bool>* stop,
                    const std::function<void(uint64_t, uint64_t)>& progress, GraphInput* out,
                    ReadStats* stats);

}  // namespace kebo::corpus
