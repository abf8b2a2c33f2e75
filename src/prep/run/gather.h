// The gathering: what a read keeps of each record for every focal paper at once. Keys met
// (duplicates), the records matched by a focal paper's name, the counts by window class, and
// the references that name a focal paper's works, handed to that focal paper's lists.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "prep/read/record.h"
#include "prep/run/converted.h"
#include "prep/run/focal_set.h"
#include "prep/run/job.h"
#include "prep/run/reads.h"

namespace kebo::prep {

class GatherRead : public BatchConsumer {
 public:
  // With `filtered`, the read goes through the works filter: the duplicates it delivers are
  // counted for the focal papers they matter to.
  GatherRead(const PrepConfig& config, FocalSet& set, InputReads& reads, bool filtered)
      : config_(config), set_(set), reads_(reads), filtered_(filtered) {}

  struct Result : GatheredBatch {
    RecordFocals matches, owners;
    size_t memory() const override {
      return GatheredBatch::memory() +
             (matches.capacity() + owners.capacity()) * sizeof(RecordFocals::value_type);
    }
  };

  // The converted batch stays with the worker; the result keeps the keys, the counts and the
  // references that name works.
  std::unique_ptr<BatchResult> Work(const RecordBatch& batch) override;
  // On a worker: what the gathering keeps of a batch, converted (with its references).
  std::unique_ptr<Result> Gathered(const RecordBatch& batch, const ConvertedBatch& conv) const;
  bool Deliver(const RecordBatch& batch, std::unique_ptr<BatchResult> result) override;

  // In a read that gathers and writes at once, both halves ask about each record of a batch
  // whether it is the first with its key: the answers, made once, one a record, into *first
  // (the keys' places in the set fetched a few records ahead). While `first` is given to
  // UseFirstTimes, the gathering takes its answers from there.
  void MarkFirstTimes(const Result& g, std::vector<uint8_t>* first) const;
  void UseFirstTimes(const std::vector<uint8_t>* first) { first_time_ = first; }
  // Whether record `r` of the batch being delivered, with this converted (not empty) key, is
  // the first with it in the read.
  bool FirstTime(std::string_view key, uint64_t hash, uint32_t r) {
    if (first_time_ != nullptr) return (*first_time_)[r] != 0;
    return reads_.Meet(key, hash);
  }

  // A record that a focal paper's name matches, with the key of the record found for it, that
  // stands before that record: the read starts again from it, as if it had been found first.
  struct Earlier {
    uint32_t focal = 0;
    FocalRecord record;
  };
  std::unique_ptr<Earlier> earlier;

  const FocalSet& set() const { return set_; }

 private:
  // The focal papers a record matters to, into local_ (sorted, each once): those whose works
  // its references name, whose name it matches and, when `owners`, whose own record it is.
  void MattersTo(const Result& res, size_t named_from, size_t named_to, size_t match_from,
                 size_t match_to, size_t owner_from, size_t owner_to, bool owners);
  void CountDuplicate(const Result& res, bool cites, size_t named_from, size_t named_to,
                      size_t match_from, size_t match_to, size_t owner_from, size_t owner_to);
  void CountMine(const Result& res, const WindowPlace* places, size_t named_from, size_t named_to,
                 size_t match_from, size_t match_to, size_t owner_from, size_t owner_to);
  void CountOwn(const GatherRec& g, const WindowPlace* places, size_t owner_from, size_t owner_to,
                const Result& res);
  void CountCiting(const GatherRec& g, const WindowPlace* places, uint32_t r);
  // The records that focal papers' names match: others with another key, and earlier ones.
  void Matched(const RecordBatch& batch, const RecordBatch::Rec& rec, std::string_view key,
               const Result& res, size_t match_from, size_t match_to);
  void Add(const Result& res, uint64_t first, const Naming::Named& n, uint64_t times,
           size_t owner_from, size_t owner_to);

  const PrepConfig& config_;
  FocalSet& set_;
  InputReads& reads_;
  bool filtered_;
  const std::vector<uint8_t>* first_time_ = nullptr;
  std::vector<uint8_t> passed_focal_;  // by focal paper: its record found was delivered
  std::vector<uint8_t> citing_;        // a citing record of some class
  std::vector<WindowPlace> places_;    // by record, then class
  std::vector<WindowPlace> scratch_;
  std::vector<uint32_t> local_;
};

}  // namespace kebo::prep
