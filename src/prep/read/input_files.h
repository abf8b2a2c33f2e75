// The input files of a run: each file named or found in a directory given, its kind recognised
// by content, and its size and modification time taken before the first read, so that a file
// that changes between the reads stops the run instead of giving tables that match no state of
// it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/error.h"
#include "prep/read/record.h"

namespace kebo::prep {

// How the run reads its inputs: the readers of the input kinds (DetectKind, ExpandInputs,
// ScanInputs), or in tests batches made by hand.
struct PrepInputs {
  std::function<Status(const std::string&, InputKind*)> detect;
  std::function<Status(const std::vector<std::string>&, std::vector<std::string>*)> expand;
  std::function<Status(const std::vector<std::string>&, const ScanOptions&, BatchConsumer&)> scan;
};

struct ListedInput {
  std::string path;
  InputKind kind = InputKind::kTagged;
  uint64_t size = 0;
  int64_t mtime_ns = 0;
  uint64_t records = 0;  // records read from it (for the report)
};

// The files of `given` (files or directories, in order) with their kinds.
Status ListInputFiles(const PrepInputs& inputs, const std::vector<std::string>& given,
                      std::vector<ListedInput>* files);

// Fails, saying so, when a file's size or modification time is no longer what it was.
Status CheckInputsUnchanged(const std::vector<ListedInput>& files);

// "tagged text", "tab-delimited text", "OpenAlex works", "a CSV link list", "Scopus CSV".
const char* KindName(InputKind kind);

}  // namespace kebo::prep
