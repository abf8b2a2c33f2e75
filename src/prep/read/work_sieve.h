// What a reader of OpenAlex works asks of a filter of works, so that works which matter to no
// count are checked and counted but never become records. The reader knows nothing of which
// works matter or why (prep/rules/openalex_filter.h decides that); it asks of each work whether
// it is a record of the scan, and tells, piece by piece, which works it met.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace kebo::prep {

class WorkSieve {
 public:
  virtual ~WorkSieve() = default;

  // A work met in a parsed piece, with its line in the piece.
  struct Seen {
    uint64_t id;
    uint32_t line;
    bool cites = false;  // it has references
  };

  // Whether a work with this ID, DOI (as in the work) and references is a record of the scan.
  // Called from several threads at once.
  virtual bool Matters(uint64_t id, std::string_view doi,
                       const std::vector<uint64_t>& refs) const = 0;
  // The works of piece `piece` (in order) of input `file`: those that are records and those
  // passed over. Called from several threads at once, once for every piece parsed.
  virtual void Log(uint32_t file, uint32_t piece, const std::vector<Seen>& mattering,
                   const std::vector<Seen>& passed) = 0;
};

}  // namespace kebo::prep
