// Which OpenAlex works matter for one focal paper (or several), and the exact duplicate rule
// for the rest.
//
// In a snapshot almost every work cites nothing of the focal paper's world (the focal paper and
// its references). Such a work enters no count and feeds no list, so the reader does not hand
// it on; only the focal paper's own record, works with its DOI when it was named by one, and
// works that cite its world are records of the scan. For several focal papers read at once the
// worlds are one: a work matters when it matters to any of them.
//
// One rule still reaches the works left behind: a record whose key was met before is left out,
// so a work that cites the world is not a citing record when the same ID stood earlier in the
// inputs as a work that did not. Holding every ID of a snapshot would grow with the snapshot;
// instead the filter writes each passed work's ID and position to a log (memory up to a bound,
// then a scratch file, 8 bytes a work) and keeps in memory only the first position of each
// work that matters. At the end one sequential read of the log finds, exactly, the IDs that
// matter and were met earlier as passed works: DuplicatesOfPassed().
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/error.h"
#include "prep/read/work_sieve.h"

namespace kebo::prep {

// Where a work stands in the scan: input, piece of that input (in order), line in the piece.
// Ordered as the inputs are.
struct WorkPosition {
  uint32_t file = 0;
  uint32_t piece = 0;
  uint32_t line = 0;
  bool operator<(const WorkPosition& o) const {
    if (file != o.file) return file < o.file;
    if (piece != o.piece) return piece < o.piece;
    return line < o.line;
  }
};

// A DOI as compared: without `https://doi.org/`, `http://dx.doi.org/`, `doi:` and the like,
// trimmed, A-Z lower-cased.
std::string ComparableDoi(std::string_view doi);

class WorkFilter final : public WorkSieve {
 public:
  // `focal`: the focal paper's work number (0: none); `world`: the numbers of its references;
  // `focal_doi`: its DOI when the focal paper was named by DOI (works with that DOI are then
  // records too), else empty. The log spills to a scratch file in `scratch_dir` once it holds
  // more than `memory_entries` works. Without `log_passed`, passed works are only counted (a
  // read that only looks for the focal paper).
  WorkFilter(uint64_t focal, const std::vector<uint64_t>& world, std::string_view focal_doi,
             std::string scratch_dir, size_t memory_entries = kDefaultMemoryEntries,
             bool log_passed = true);
  // For several focal papers: their work numbers (0s are left out), the numbers of all their
  // references, and the DOIs of those named by DOI.
  WorkFilter(const std::vector<uint64_t>& focals, const std::vector<uint64_t>& world,
             const std::vector<std::string>& focal_dois, std::string scratch_dir,
             size_t memory_entries = kDefaultMemoryEntries, bool log_passed = true);
  ~WorkFilter() override;
  WorkFilter(const WorkFilter&) = delete;
  WorkFilter& operator=(const WorkFilter&) = delete;

  static constexpr size_t kDefaultMemoryEntries = size_t{4} << 20;  // 32 MB of log

  // Whether a work with this ID, DOI (as in the work) and references is a record of the scan.
  bool Matters(uint64_t id, std::string_view doi, const std::vector<uint64_t>& refs) const override;
  bool InWorld(uint64_t number) const;

  // The works of one parsed piece: those that matter and those passed, each with its line in
  // the piece. Safe from several threads at once.
  void Log(uint32_t file, uint32_t piece, const std::vector<Seen>& mattering,
           const std::vector<Seen>& passed) override;

  // Works passed so far (of them, those with references), and works that mattered.
  uint64_t passed() const { return passed_.load(std::memory_order_relaxed); }
  uint64_t passed_citing() const { return passed_citing_.load(std::memory_order_relaxed); }
  uint64_t mattered() const { return mattered_.load(std::memory_order_relaxed); }
  // Works passed in input `file` (the scan's numbering).
  uint64_t passed_in(uint32_t file) const;

  // After the scan: the IDs of works that matter whose first occurrence in the inputs is a
  // passed work (so that none of their records is a citing record). A failed status when the
  // scratch file cannot be written or read.
  Status DuplicatesOfPassed(std::unordered_set<uint64_t>* ids);

 private:
  Status SpillLocked();
  Status status_locked_;  // the first failure writing the log

  std::vector<uint64_t> focals_;  // sorted
  std::vector<uint64_t> world_;   // sorted, the focal papers among them
  std::vector<uint64_t> bloom_;   // a bit per hash of the world's numbers: most misses in one load
  std::unordered_set<std::string> focal_dois_;  // comparable forms
  std::string scratch_dir_;
  size_t memory_entries_;
  bool log_passed_;

  mutable std::mutex mu_;
  std::unordered_map<uint64_t, WorkPosition> first_mattering_;
  // The log: blocks of a two-word header (file << 32 | piece, count << 32 | first line) and
  // `count` entries (id << 26 | line - first line); a piece whose lines reach past 2^26 from
  // the block's first line continues in a new block.
  std::vector<uint64_t> log_;
  int spill_fd_ = -1;
  uint64_t spilled_words_ = 0;
  std::atomic<uint64_t> passed_{0};
  std::atomic<uint64_t> passed_citing_{0};
  std::vector<uint64_t> passed_per_file_;  // under mu_
  std::atomic<uint64_t> mattered_{0};
};

}  // namespace kebo::prep
