// The reads a plan is made of (see plan.h), each a consumer of the scan over the inputs that
// serves every focal paper of the run at once:
//   WriteRead     the writing read: every reference looked up in the final lists;
//   OneRead       gathering and writing at once, the lists final before the read (an OpenAlex
//                 focal paper over OpenAlex works: its own ID and its references);
//   WarmUpRead    a gathering read that stops once the lists have settled;
//   TextOneRead   gathering and writing at once after the warm-up, references looked up in the
//                 lists as they stand (EarlySet);
//   LateCheckRead the check after it: the first records read again, as far as the last one
//                 whose looks missed a value the lists gained later.
//
// Large tagged, tab-delimited and Scopus inputs are gathered and written in one read when a
// first part of them (the warm-up) shows the lists settled and the width at its widest, as it is
// once any reference is cut. The lists only grow, and a reference that names a work is a value
// of its list once its record is delivered, so the one read looks each reference up in the lists
// as they stand (the warm-up's and whatever the read added since) and counts those that name a
// work as found: every reference found so is found in the final lists. The only references that
// miss and yet would be found in the final lists begin with a value the lists gained after the
// record's look: values beyond the warm-up's, which are rare once the lists have settled. When
// there are any, the check reads the inputs again as far as the last record whose looks did not
// see one of them; should some reference of such a record begin with one, the tables are written
// once more by the writing read, the lists being final by then. Hits at the widest width are
// those of the final width, which is the widest.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "prep/read/record.h"
#include "prep/rules/lists.h"
#include "prep/run/focal_set.h"
#include "prep/run/gather.h"
#include "prep/run/write_stage.h"

namespace kebo::prep {

// The final lists of every focal paper still in the run, each at its own width, tagged as
// ListTag says.
MultiLookup FinalLookup(const FocalSet& set);

class WriteRead : public BatchConsumer {
 public:
  WriteRead(WriteStage& write, const MultiLookup& lookup) : write_(write), lookup_(lookup) {}

  // The converted batch stays with the worker; the result holds only what delivery needs (the
  // keys and the rows), so that the batches waiting for the writer hold little besides rows.
  std::unique_ptr<BatchResult> Work(const RecordBatch& batch) override;
  bool Deliver(const RecordBatch& batch, std::unique_ptr<BatchResult> result) override;

 private:
  WriteStage& write_;
  const MultiLookup& lookup_;
};

// A read that gathers and writes at once: each batch converted once and taken through both
// halves on a worker, then delivered to both in order with one answer per record to whether its
// key came before (made once for both).
class BothHalves : public BatchConsumer {
 public:
  BothHalves(GatherRead& gather, WriteStage& write) : gather_(gather), write_(write) {}

  struct Result : BatchResult {
    std::unique_ptr<GatherRead::Result> gathered;
    std::unique_ptr<WriteLooks> written;
    size_t memory() const override {
      return (gathered ? gathered->memory() : 0) + (written ? written->memory() : 0);
    }
  };

  std::unique_ptr<BatchResult> Work(const RecordBatch& batch) override;

 protected:
  // On a worker: the writing half's looks of a converted batch.
  virtual void Look(const RecordBatch& batch, const ConvertedBatch& conv,
                    const GatherRead::Result& gathered, WriteLooks* looks) const = 0;
  // Delivers the gathering half, then, unless `after` says to stop, the writing half.
  template <class After>
  bool DeliverBoth(const RecordBatch& batch, Result& res, After&& after) {
    gather_.MarkFirstTimes(*res.gathered, &first_);
    gather_.UseFirstTimes(&first_);
    bool go = gather_.Deliver(batch, std::move(res.gathered));
    gather_.UseFirstTimes(nullptr);
    if (!after()) go = false;
    if (go) go = write_.Deliver(batch, std::move(res.written), &first_);
    return go;
  }

  GatherRead& gather_;
  WriteStage& write_;
  std::vector<uint8_t> first_;
};

class OneRead : public BothHalves {
 public:
  OneRead(GatherRead& gather, WriteStage& write, const MultiLookup& lookup)
      : BothHalves(gather, write), lookup_(lookup) {}
  bool Deliver(const RecordBatch& batch, std::unique_ptr<BatchResult> result) override;

 private:
  void Look(const RecordBatch& batch, const ConvertedBatch& conv,
            const GatherRead::Result& gathered, WriteLooks* looks) const override;
  const MultiLookup& lookup_;
};

// The warm-up: the gathering read, stopped once the lists settled (no value has come for as
// long as it took to read what came before the last one) and a reference was as wide as the
// widest field, after `least` bytes and before `most`.
class WarmUpRead : public BatchConsumer {
 public:
  WarmUpRead(GatherRead& gather, const FocalSet& set, uint64_t least, uint64_t most)
      : gather_(gather), set_(set), least_(least), most_(most) {}

  std::unique_ptr<BatchResult> Work(const RecordBatch& batch) override {
    return gather_.Work(batch);
  }
  bool Deliver(const RecordBatch& batch, std::unique_ptr<BatchResult> result) override;

  bool settled = false;
  uint64_t bytes = 0;  // input bytes delivered

 private:
  // Whether every focal paper has a citing record with a reference as wide as the widest
  // field: the width its tables will have.
  bool Widest() const;

  GatherRead& gather_;
  const FocalSet& set_;
  uint64_t least_, most_;
  size_t entries_ = 0;
  uint64_t last_value_at_ = 0;
};

// The lists of every focal paper while the one read of text exports adds to them, as the looks
// on the workers see them: the lists the warm-up gathered (the seed, which the read meets
// again), and the few values met since that the seed lacks, all at the widest width.
struct EarlyLists {
  std::shared_ptr<const MultiLookup> seed;
  MultiLookup later;
  bool has_later = false;
  uint32_t generation = 0;  // how many times values beyond the seed were added
};

class EarlySet {
 public:
  EarlySet(FocalSet& set, bool exact) : set_(set), exact_(exact) {}

  // After the warm-up: its lists become the seed, every focal paper's tables to be written at
  // the widest width; the gathering then starts again from nothing (FocalSet::ResetGathered).
  void Start();
  // The lists as they stand, for the looks of the read. Safe from any thread.
  std::shared_ptr<const EarlyLists> lists() const;
  // On the delivering thread, after the gathering half of a batch whose looks saw generation
  // `seen`, with `records` the records delivered so far: notes that those records did not see
  // the values of later generations, and publishes the values that the batch added beyond the
  // seed as a new generation.
  void AfterGathered(uint32_t seen, uint64_t records);
  // After the read: whether the lists hold values beyond the seed, which references of earlier
  // records that begin with one may have missed (see LateUntil).
  bool PrepareLateCheck();
  // The last record whose looks missed some value beyond the seed.
  uint64_t late_check_until() const { return unseen_until_.empty() ? 0 : unseen_until_.back(); }
  // On a worker, after the read: for each record of the batch, the last record number (in
  // input order, from 1) up to which it would be one whose looks missed a value beyond the seed
  // that one of its references begins with, for a focal paper whose citing record it is, found
  // neither in the seed nor by naming; 0 when none of its references begins so.
  void LateUntil(const RecordBatch& raw, const ConvertedBatch& batch, const Naming& naming,
                 std::vector<uint64_t>* until) const;

 private:
  struct Later {
    std::string entry;  // cut and lowered
    uint32_t generation = 0;
  };
  FocalSet& set_;
  bool exact_;
  std::shared_ptr<const MultiLookup> seed_;
  std::vector<Lookup> seed_lists_;                      // by tag
  std::vector<std::vector<Later>> later_;               // by tag
  std::vector<std::unordered_set<std::string>> met_;    // by tag: values beyond the seed
  std::vector<size_t> entries_met_;                     // by focal paper
  std::vector<uint64_t> unseen_until_;                  // [g - 1]: generation g
  MultiLookup late_;                                    // the values beyond the seed, in lists
  std::vector<std::pair<uint32_t, uint32_t>> late_of_;  // by late_'s tag: list tag, generation
  mutable std::mutex mu_;
  std::shared_ptr<const EarlyLists> early_;  // under mu_
};

// Which lists a reference that names works is then a value of, walked alongside the
// references of a batch (by record, then reference): none with --exact.
class NamedTags {
 public:
  NamedTags(const FocalSet& set, const Naming& naming, bool counts)
      : set_(set), naming_(naming), counts_(counts) {}
  // Appends the tags; calls must come in increasing (r, k).
  void Tags(uint32_t r, uint32_t k, std::vector<uint32_t>* tags);

 private:
  const FocalSet& set_;
  const Naming& naming_;
  bool counts_;
  size_t i_ = 0;
};

class TextOneRead : public BothHalves {
 public:
  TextOneRead(GatherRead& gather, WriteStage& write, EarlySet& early, InputReads& reads, bool exact)
      : BothHalves(gather, write), early_(early), reads_(reads), exact_(exact) {}
  bool Deliver(const RecordBatch& batch, std::unique_ptr<BatchResult> result) override;

 private:
  void Look(const RecordBatch& batch, const ConvertedBatch& conv,
            const GatherRead::Result& gathered, WriteLooks* looks) const override;
  EarlySet& early_;
  InputReads& reads_;
  bool exact_;
};

// The check after the one read: the inputs read as far as the last record whose looks missed
// a value beyond the warm-up's lists; `late` once a reference of such a record begins with
// one it missed.
class LateCheckRead : public BatchConsumer {
 public:
  LateCheckRead(GatherRead& gather, const EarlySet& early, uint64_t until)
      : gather_(gather), early_(early), until_(until) {}

  struct Result : BatchResult {
    std::vector<uint64_t> until;
  };

  std::unique_ptr<BatchResult> Work(const RecordBatch& batch) override;
  bool Deliver(const RecordBatch& batch, std::unique_ptr<BatchResult> result) override;

  bool late = false;

 private:
  GatherRead& gather_;  // for the references that name works
  const EarlySet& early_;
  uint64_t until_;
  uint64_t delivered_ = 0;  // records
};

}  // namespace kebo::prep
