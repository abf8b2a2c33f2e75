// The focal papers of a run: the one that --focal names (or a link list's), or those of a focal
// list. Each has its job while it is in the run, what came of it, and what the gathering counted
// for it apart from the others. The reads serve all of them at once: references are named
// against every focal paper's works in one index, records matched against every name in two
// look-ups, and what depends on a record's time counted once for all the focal papers whose
// windows have the same bounds.
//
// A focal paper that cannot be made leaves a list, which goes on with the others; a run of one
// stops with the reason instead (failure()).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "prep/rules/focal.h"
#include "prep/rules/openalex_filter.h"
#include "prep/run/job.h"
#include "prep/run/locate.h"
#include "prep/run/many.h"
#include "prep/run/plan.h"
#include "prep/run/reads.h"
#include "prep/run/windowing.h"

namespace kebo::prep {

struct Focal {
  FocalOutcome outcome;
  std::unique_ptr<FocalJob> job;  // while it is in the run
  size_t repeats = 0;             // the earlier line of the list it repeats, from 1 (0: none)
  bool prepared = false;          // its output directory holds its temporary files
  bool made_dir = false;          // the run made its directory
  // What the gathering counted of its own record, which all the others count as a citing
  // record (or one without references).
  FocalJob::Counts own;
  // Duplicates (with references, without) that matter to it: with the works filter, the
  // others are works a run of its own passes over, and counts as such.
  uint64_t dup_citing = 0, dup_no_refs = 0;
  // Its own record against its window, counted there for every focal paper of its window's
  // class but not for it.
  uint64_t own_outside = 0, own_no_time = 0;
  // With the works filter: the records outside its window (or without a time) that matter to
  // it. A run of its own passes over the others unread, and counts them as citing records.
  uint64_t mine_outside = 0, mine_no_time = 0;
};

// What a gathering read counts for all the focal papers at once.
struct Gathered {
  // By the bounds of the focal papers' windows: each focal paper's figures are its class's
  // less its own record (Focal::own).
  WindowClasses classes;
  // With the works filter: works it passed over, and of them those with references; the
  // duplicates it delivered (see Focal::dup_citing).
  bool filtered = false;
  uint64_t passed = 0, passed_citing = 0;
  uint64_t dup_citing = 0, dup_no_refs = 0;
};

class FocalSet {
 public:
  FocalSet(const PrepConfig& config, bool alone) : config_(config), alone_(alone) {}

  // Whether this is a run of one focal paper (--focal, or a link list).
  bool alone() const { return alone_; }
  const WindowOption& window() const { return config_.window; }
  size_t size() const { return focals_.size(); }
  Focal& operator[](uint32_t f) { return focals_[f]; }
  const Focal& operator[](uint32_t f) const { return focals_[f]; }
  std::vector<Focal>& all() { return focals_; }
  const std::vector<Focal>& all() const { return focals_; }
  bool Active(uint32_t f) const { return focals_[f].job != nullptr; }
  bool AnyActive() const;
  // A focal paper, its name matched by the looks for its record when it has one.
  Focal& Add(std::unique_ptr<FocalJob> job);
  // A line of the list that is not in the run (its ID says nothing, or repeats a directory).
  Focal& AddOut();

  // Focal paper `f` cannot be made. In a list it is out with `state` and `reason` (the others
  // go on): its temporary files and the directory made for it go. A run of one stops with
  // `alone`, its own words for it.
  void Drop(uint32_t f, FocalOutcome::State state, std::string reason, std::string alone);
  // A list's focal papers all out (the run stopped), the output directory too when the run
  // made it (`made_out_dir`).
  void DropAll(bool made_out_dir);
  // What stops a run of one: OK while its focal paper is in the run.
  const Status& failure() const { return failure_; }

  // ---- Names and works ----
  // The focal papers (their numbers) whose names a record with this converted key (not empty)
  // and DOI matches. Safe from any thread.
  void Match(std::string_view key, std::string_view doi, std::vector<uint32_t>* out) const {
    matcher_.Match(key, doi, out);
  }
  FocalMatch Matcher() const;
  // Before a gathering read: the works of every focal paper still in the run in one index,
  // numbered one after another (focal paper f's are base(f) ... base(f) + its count - 1), so
  // that naming a reference is one look-up whatever the number of focal papers; and the focal
  // papers by their records' keys.
  void BuildWorks();
  const Works& works() const { return works_; }
  uint32_t work_focal(uint32_t w) const { return work_focal_[w]; }
  uint32_t base(uint32_t f) const { return base_[f]; }
  // Whether work `w` (of the index) is one of fp_core.dbf's of its focal paper.
  bool CoreWork(uint32_t w) const {
    const uint32_t f = work_focal_[w];
    return w - base_[f] < core_works_[f];
  }
  // Appends (r, f) for every focal paper f whose own record has this converted key.
  void Owners(std::string_view key, uint32_t r, RecordFocals* out) const {
    const auto it = own_keys_.find(std::string(key));
    if (it == own_keys_.end()) return;
    for (uint32_t f : it->second) out->emplace_back(r, f);
  }

  // ---- What the reads count ----
  // Sorts the focal papers still in the run into the classes of their windows (one without a
  // window), dropping those without a time a window could count from.
  void MakeClasses();
  Gathered& gathered() { return gathered_; }
  const Gathered& gathered() const { return gathered_; }
  // What a gathering read counted, gone (it starts again): the jobs' too.
  void ResetGathered();
  // Focal paper f's figures from what the gathering read counted for all of them.
  FocalJob::Counts CountsOf(uint32_t f, uint64_t* outside, uint64_t* no_time) const;
  // After the gathering: focal papers that more than one record is are out; the others get
  // their figures and, with `finalize`, their final lists (else, the lists having been final
  // before the read, the uses of their values counted again: false when the values differ).
  bool Settle(bool finalize);

  // What the choice of the reads and of the works filter rests on (see ChoosePlan).
  ReadFacts Facts(const InputReads& reads) const;

 private:
  const PrepConfig& config_;
  bool alone_;
  std::vector<Focal> focals_;
  Status failure_;
  NameMatcher matcher_;

  Works works_;
  std::vector<uint32_t> work_focal_;  // by work number
  std::vector<uint32_t> base_;        // by focal paper
  std::vector<uint32_t> core_works_;  // by focal paper
  std::unordered_map<std::string, std::vector<uint32_t>> own_keys_;

  Gathered gathered_;
};

// The focal papers' world for the works filter: their own works, their references, and the
// DOIs of those named by one.
class FocalWorld {
 public:
  void Make(const FocalSet& set);
  // A filter of the world: passed works logged (`log_passed`) or only counted.
  std::unique_ptr<WorkFilter> Filter(const std::string& scratch_dir, bool log_passed) const;
  // The filter of the look for the records of the focal papers still looked for: the works
  // other than theirs (by ID or DOI) passed over unlogged.
  static std::unique_ptr<WorkFilter> LocateFilter(const FocalSet& set,
                                                  const std::string& scratch_dir);

 private:
  std::vector<uint64_t> focals_, refs_;
  std::vector<std::string> dois_;
};

}  // namespace kebo::prep
