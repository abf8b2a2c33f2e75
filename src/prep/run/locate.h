// The first stage of a run: the focal papers' records, looked for by their names in a file of
// their own (--focal-file) and then among the inputs, whether the run has one focal paper or a
// list of them. Both looks read nothing but the records' keys and DOIs.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "prep/read/record.h"
#include "prep/rules/focal.h"
#include "prep/rules/openalex_filter.h"
#include "prep/run/reads.h"

namespace kebo::prep {

// Appends to *out the focal papers (their numbers in the run) whose names a record with this
// converted key (not empty) and DOI matches. Called on worker threads.
using FocalMatch =
    std::function<void(std::string_view key, std::string_view doi, std::vector<uint32_t>* out)>;

// Record keys and DOIs to the focal papers whose names they match, so that a record is matched
// against every focal paper of the list in two look-ups: FocalId::Matches compares keys without
// case (A to Z) and DOIs without case and without a resolver prefix.
class NameMatcher {
 public:
  void Add(const FocalId& id, uint32_t focal);
  // Appends the focal papers that a record with this converted key (not empty) and DOI is.
  void Match(std::string_view key, std::string_view doi, std::vector<uint32_t>* out) const;

 private:
  struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
  };
  using Map = std::unordered_map<std::string, std::vector<uint32_t>, TextHash, std::equal_to<>>;
  Map keys_, dois_;
};

// (record in the batch, focal paper) pairs, by record.
using RecordFocals = std::vector<std::pair<uint32_t, uint32_t>>;

// The records of `path` that the focal papers' names match: for each of the `focals` focal
// papers, every record with a key of its own, in file order, into (*matches)[focal].
Status FindFocalRecords(const InputReads& reads, const std::string& path, const FocalMatch& match,
                        size_t focals, std::vector<std::vector<FocalRecord>>* matches);

// Reads the inputs in order, from input `first_file` on, as far as the first record of every
// focal paper still looked for (to the end when one is missing). `take(focal, record)` gets
// the first record each match finds and says whether that focal paper was still looked for.
class LocateRead : public BatchConsumer {
 public:
  using Take = std::function<bool(uint32_t focal, FocalRecord record)>;
  LocateRead(const InputReads& reads, FocalMatch match, Take take, size_t pending,
             size_t first_file = 0)
      : reads_(reads),
        match_(std::move(match)),
        take_(std::move(take)),
        pending_(pending),
        first_file_(static_cast<uint32_t>(first_file)) {}

  std::unique_ptr<BatchResult> Work(const RecordBatch& batch) override;
  bool Deliver(const RecordBatch& batch, std::unique_ptr<BatchResult> result) override;

  uint64_t records = 0;  // records delivered

 private:
  const InputReads& reads_;
  FocalMatch match_;
  Take take_;
  size_t pending_;
  uint32_t first_file_;
};

// The look among the inputs, for one focal paper or a list: reads files()[first_file ...] as
// `what` (with `later` reads said to come after it) through `filter` when one is given (the
// works other than the focal papers' own passed over), as far as a LocateRead with `pending`
// focal papers goes. *records: the records read, the works passed over included.
Status LookAmongInputs(InputReads& reads, FocalMatch match, LocateRead::Take take, size_t pending,
                       size_t first_file, std::unique_ptr<WorkFilter> filter,
                       const std::string& what, int later, uint64_t* records);

// Why a focal paper named by `id` was not found after `records` records were read, the inputs
// and then `focal_file` (when named) looked through.
std::string NotFoundReason(const FocalId& id, const std::string& focal_file, uint64_t records);

}  // namespace kebo::prep
