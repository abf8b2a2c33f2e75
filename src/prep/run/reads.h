// What every read of the inputs shares within one run, whether it serves one focal paper or a
// list of them: the input files listed once with their kinds, the read itself (announced, timed
// and checked against files that changed), the record keys met (one round a read), and what
// the gathering read notes for the report (records, problems, duplicates).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/error.h"
#include "prep/read/input_files.h"
#include "prep/read/record.h"
#include "prep/read/work_sieve.h"
#include "prep/rules/keyset.h"
#include "prep/write/report.h"

namespace kebo::prep {

struct PrepConfig;
class WorkFilter;

// A failed status that says `text`.
Status Problem(std::string text);

// A small file named by an option (a list of focal papers, spellings, references) read whole
// into *bytes: kCannotOpen leaves errno as the open left it.
enum class WholeFile { kRead, kCannotOpen, kCannotRead };
WholeFile ReadWholeFile(const std::string& path, std::string* bytes);

// How many duplicates and skipped records the report names one by one (unless verbose).
inline constexpr size_t kNamedNotes = 10;

// The words of a run that stopped: the failure's own, "interrupted" when a signal stopped it,
// and `nothing` ("; nothing was written", ...) unless the failure already says nothing was
// written.
std::string StoppedText(const Status& s, const std::atomic<bool>* stop, std::string_view nothing);

class InputReads {
 public:
  InputReads(const PrepConfig& config, const PrepInputs& inputs, Reporter& report)
      : config_(config), inputs_(inputs), report_(report) {}

  // Lists the files of `given` (files or directories) with their kinds and sizes.
  Status List(const std::vector<std::string>& given);
  std::vector<ListedInput>& files() { return files_; }
  const std::vector<ListedInput>& files() const { return files_; }
  uint64_t total_bytes() const { return total_bytes_; }
  int reads() const { return reads_; }

  // The scan's options for this run; OpenAlex works are passed over by `filter` when set.
  ScanOptions Options(WorkSieve* filter = nullptr) const;
  // Reads files()[first_file ...] (the batches' files numbered from there) as `what`, with
  // `later` reads said to come after it; a new round of the keys met. Fails when the scan does
  // or when a file changed since it was listed.
  Status Read(BatchConsumer& consumer, const std::string& what, int later, size_t first_file = 0,
              WorkSieve* filter = nullptr);
  // Scans `path`, told apart first, with `make(kind)` as the consumer and no progress shown:
  // the focal papers' own file.
  Status ReadFocalFile(const std::string& path,
                       const std::function<BatchConsumer&(InputKind)>& make) const;
  // Records delivered so far in the current read.
  uint64_t ordinal() const { return ordinal_; }
  void Advance() { ++ordinal_; }

  std::string Place(Where w) const;
  std::string PathOf(Where w) const { return w.file < files_.size() ? files_[w.file].path : ""; }
  InputKind KindOf(Where w) const {
    return w.file < files_.size() ? files_[w.file].kind : InputKind::kTagged;
  }

  // The gathering read's bookkeeping of a record and its key: counted as read (in its file
  // too); false, noted as skipped, when it has no key.
  bool Arrive(const RecordBatch::Rec& rec, std::string_view key);
  // A problem met while reading, or a record whose key was met before.
  void Note(Where w, const std::string& message);
  void NoteDuplicate(Where w, std::string_view key);
  void NoteWarnings(const RecordBatch& batch) {
    for (const Warning& w : batch.warnings) Note(w.where, w.message);
  }

  // Whether a record with this (converted, not empty) key is the first with it in this read.
  bool Meet(std::string_view key) { return Meet(key, KeySet::Hash(key)); }
  bool Meet(std::string_view key, uint64_t hash) {
    return keys_.Meet(key, hash) &&
           (met_before_.empty() || met_before_.find(std::string(key)) == met_before_.end());
  }
  KeySet& keys() { return keys_; }
  // After a read through the works filter: the IDs of works that matter whose first
  // occurrence was a passed work, now known as met before any record with them. True when
  // some were not known yet (the read must then be made again).
  Status LearnMetBefore(WorkFilter& filter, bool* fresh);
  // The works the filter passed over count as read, in their files too.
  void CountPassed(const WorkFilter& filter);

  // What a gathering read counted and noted, gone (it starts again).
  void Reset();

  // The report's opening: what was read, the works passed over (as nothing of `world`: "the
  // focal paper's world"), the problems met and the duplicates left out.
  void ReportReading(uint64_t passed, std::string_view world) const;

  uint64_t records() const { return records_; }
  uint64_t duplicates() const { return duplicates_; }
  uint64_t warnings() const { return warnings_; }

 private:
  const PrepConfig& config_;
  const PrepInputs& inputs_;
  Reporter& report_;

  std::vector<ListedInput> files_;
  uint64_t total_bytes_ = 0;
  KeySet keys_;
  // Keys known to have come earlier in the inputs than any record delivered with them: the IDs
  // of OpenAlex works that matter, first met as works the filter passed.
  std::unordered_set<std::string> met_before_;
  uint64_t ordinal_ = 0;
  int reads_ = 0;
  uint64_t records_ = 0, duplicates_ = 0, warnings_ = 0;
  std::vector<std::string> duplicate_notes_, warning_notes_;
};

}  // namespace kebo::prep
