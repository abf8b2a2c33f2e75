// The CSV kebo-corpus writes (UTF-8, RFC 4180): a row per focal paper with its counts and
// indices, and the file written beside its final name and renamed into place at the end.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "corpus/graph.h"

namespace kebo::corpus {

// `id,time,NB,NF,NR0,NB5,DI,DI_,DI5,N,REFS,DI1NOK,DI5NOK,MCD`, then `NB_L,DI_L` per threshold.
void AppendHeader(const std::vector<uint32_t>& thresholds, std::string* out);
// One paper's row from its counts (as ComputeCounts lays them out).
void AppendRow(const Graph& g, uint32_t paper, const uint32_t* counts,
               const std::vector<uint32_t>& thresholds, std::string* out);
// num / den to six decimals, rounded half away from zero; 0 when den is 0.
void AppendRatio(__int128 num, __int128 den, std::string* out);
// A CSV field, quoted when it holds a comma, a quote or a line end.
void AppendField(std::string_view field, std::string* out);

// A file that appears under its name only when Commit succeeds.
class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Creates the hidden temporary file beside `path`. An existing `path` is refused unless
  // `replace`.
  Status Create(const std::string& path, bool replace);
  Status Write(std::string_view bytes);
  // Renames the file into place.
  Status Commit();
  // Removes the temporary file (also done when the object goes without a commit).
  void Abandon();

 private:
  std::string path_, temp_;
  int fd_ = -1;
  bool replace_ = false;
};

}  // namespace kebo::corpus
