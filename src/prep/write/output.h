// The files kebo-prep writes into its output directory, which appear together or not at all.
//
// Each is written beside its final name under a temporary one (hidden, naming the program and
// the process) and the five (the three tables, papers.csv and prep.json) are renamed into place
// at the end. Files already there are kept
// unless the run may replace them; a name that appears while the run goes on is never
// overwritten. Should a rename fail, the ones done are undone, so the directory holds what it
// held before. Until Commit succeeds, destroying the set removes its temporary files.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "tables/file.h"

namespace kebo::prep {

class OutputSet {
 public:
  enum Index { kCr, kFpCore, kFpCr, kPapers, kProvenance, kCount };
  static constexpr std::array<const char*, kCount> kNames = {"cr.dbf", "fp_core.dbf", "fp_cr.dbf",
                                                             "papers.csv", "prep.json"};

  OutputSet() = default;
  ~OutputSet();
  OutputSet(const OutputSet&) = delete;
  OutputSet& operator=(const OutputSet&) = delete;

  // Checks that `dir` is a directory, that none of the files is in it (unless `replace`), and
  // creates their temporary files there. A failed status says what is wrong in words a
  // user acts on.
  Status Prepare(const std::string& dir, bool replace);

  // The open temporary file of `i`, handed over once.
  tables::File TakeFile(Index i);
  const std::string& temp_path(Index i) const { return temp_[i]; }
  std::string final_path(Index i) const;

  // Renames the files into place, all or none.
  Status Commit();
  // Removes the temporary files (safe to call more than once).
  void Abandon();

 private:
  std::string dir_;
  bool replace_ = false;
  bool committed_ = false;
  std::array<std::string, kCount> temp_;
  std::array<tables::File, kCount> files_;
};

// Text written from start to end through one buffer (papers.csv).
class TextWriter {
 public:
  // `buffer_bytes`: what is gathered before it goes down; 0: 1 MiB.
  explicit TextWriter(tables::File file, size_t buffer_bytes = 0)
      : file_(std::move(file)), limit_(buffer_bytes) {}
  Status Append(std::string_view text);
  Status Finish();

 private:
  Status Flush();
  tables::File file_;
  size_t limit_ = 0;
  std::string buffer_;
  uint64_t offset_ = 0;
};

// Why a file operation failed, in words (from the operating-system code the status carries, or
// its description).
std::string ProblemReason(const Status& s);

}  // namespace kebo::prep
