// The graph written to a file once and read back by memory mapping, so that the parts of a
// split run do not each read the inputs again.
//
// A header of fixed size (a magic string, the version, the counts, where each array lies and
// its checksum, the header's own checksum) and the arrays of the Graph one after another, each
// starting at a multiple of 64 bytes, all little-endian. Reading checks everything before the
// graph is used: the magic string and version, the checksums, that every array lies inside the
// file with the size the counts give it, that offsets rise and end where their array ends and
// that every paper number is a paper's, so that a damaged or foreign file is an error and
// never read out of bounds.
#pragma once

#include <atomic>
#include <string>

#include "base/error.h"
#include "corpus/graph.h"

namespace kebo::corpus {

Status SaveGraphFile(const Graph& g, const std::string& path, bool replace,
                     const std::atomic<bool>* stop);
Status LoadGraphFile(const std::string& path, Graph* g);

}  // namespace kebo::corpus
