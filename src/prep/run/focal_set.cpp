/*
 * Runs many focal papers through shared passes over the input and gives each the counts that a run
 * of its own would report. A paper is known by its index in focals_, which the matcher, the joined
 * works index and the window classes all use, so a paper that goes out keeps its slot and only
 * loses its job. BuildWorks joins the papers' works into one index, and MakeClasses sets up the
 * window classes that shared tallies are kept in. Settle then works out each paper's counts from
 * those tallies through CountsOf, so the classes must exist first. FocalWorld collects the work
 * numbers and DOIs that a works filter is built from.
 */
#include "prep/run/focal_set.h"

#include <unistd.h>

#include <algorithm>

#include "prep/read/openalex_id.h"

namespace kebo::prep {

bool FocalSet::AnyActive() const {
  return std::any_of(focals_.begin(), focals_.end(),
                     [](const Focal& f) { return f.job != nullptr; });
}

// The index is taken before the slot is appended, so a matcher hit names the slot this job lands
// in. A link list is not entered in the matcher.
Focal& FocalSet::Add(std::unique_ptr<FocalJob> job) {
  const auto f = static_cast<uint32_t>(focals_.size());
  if (!job->link_list()) matcher_.Add(job->id(), f);
  focals_.emplace_back();
  focals_.back().job = std::move(job);
  return focals_.back();
}

// The slot has no job, so it is out from the start but still holds its place in the numbering.
Focal& FocalSet::AddOut() {
  focals_.emplace_back();
  return focals_.back();
}

void FocalSet::Drop(uint32_t f, FocalOutcome::State state, std::string reason, std::string alone) {
  Focal& focal = focals_[f];
  // With a single paper, the first failure is kept for the whole run and later ones are ignored.
  // The job stays in place, so the paper still counts as active; its output is given up in
  // DropAll.
  if (alone_) {
    if (failure_.ok()) failure_ = Problem(std::move(alone));
    return;
  }
  focal.outcome.state = state;
  // Said of this focal paper alone, the others go on.
  constexpr std::string_view kNothing = "; nothing was written";
  if (reason.ends_with(kNothing)) reason.resize(reason.size() - kNothing.size());
  focal.outcome.reason = std::move(reason);
  if (focal.job) focal.job->output().Abandon();
  focal.job.reset();
  // rmdir removes only an empty directory, so the output is abandoned and the job released first.
  if (focal.made_dir) {
    ::rmdir(focal.outcome.dir.c_str());
    focal.made_dir = false;
  }
}

void FocalSet::DropAll(bool made_out_dir) {
  if (alone_) {
    if (!focals_.empty() && focals_[0].job) focals_[0].job->output().Abandon();
    return;
  }
  for (uint32_t f = 0; f < focals_.size(); ++f) {
    if (Active(f)) Drop(f, FocalOutcome::State::kFailed, "nothing was written", "");
  }
  if (made_out_dir) ::rmdir(config_.out_dir.c_str());
}

// The returned function holds a pointer to this set, so it must not be called once the set is gone
// or moved.
FocalMatch FocalSet::Matcher() const {
  return [this](std::string_view key, std::string_view doi, std::vector<uint32_t>* out) {
    matcher_.Match(key, doi, out);
  };
}

// Joins the works of the active papers end to end. With 3 works in paper 0, paper 1 out and 2
// works in paper 2, base_ is 0, 3, 3 and work_focal_ is 0, 0, 0, 2, 2.
void FocalSet::BuildWorks() {
  works_ = Works{};
  work_focal_.clear();
  base_.assign(focals_.size(), 0);
  core_works_.assign(focals_.size(), 0);
  own_keys_.clear();
  RefId id;
  uint32_t next = 0;
  for (uint32_t f = 0; f < focals_.size(); ++f) {
    base_[f] = next;
    if (!Active(f)) continue;
    const FocalJob& job = *focals_[f].job;
    if (!job.link_list()) own_keys_[job.focal().key].push_back(f);
    const std::shared_ptr<const Works> works = job.works();
    core_works_[f] = static_cast<uint32_t>(works->core.size());
    for (size_t w = 0; w < works->size(); ++w, ++next) {
      // A link list's lines are references as the user writes them; a record's works are
      // written as its kind writes references.
      if (job.link_list()) {
        ParseRefId(works->value(w), &id);
      } else {
        MakeRefId(job.focal().kind, works->value(w), &id);
      }
      works_.index.Add(id);
      work_focal_.push_back(f);
    }
  }
}

void FocalSet::MakeClasses() {
  WindowClasses& classes = gathered_.classes;
  classes.Reset(focals_.size());
  if (!config_.window.on) {
    // CountsOf reads class 0 even when no window is set, so one class has to exist.
    classes.AtLeastOne();
    return;
  }
  for (uint32_t f = 0; f < focals_.size(); ++f) {
    if (!Active(f)) continue;
    const FocalJob& job = *focals_[f].job;
    if (!job.HasFocalTime()) {
      const std::string message = NoFocalTimeMessage(job);
      Drop(f, FocalOutcome::State::kFailed, message, message);
      continue;
    }
    classes.Add(f, job.bounds());
  }
  classes.AtLeastOne();  // every focal paper is out
}

// Clears the tallies so that the input can be gathered again. The bounds are kept because
// MakeClasses set them and they do not depend on what was read.
void FocalSet::ResetGathered() {
  for (WindowClass& c : gathered_.classes) {
    const WindowBounds bounds = c.bounds;
    c = WindowClass{};
    c.bounds = bounds;
  }
  gathered_.passed = gathered_.passed_citing = 0;
  gathered_.dup_citing = gathered_.dup_no_refs = 0;
  for (Focal& focal : focals_) {
    focal.own = FocalJob::Counts{};
    focal.dup_citing = focal.dup_no_refs = 0;
    focal.own_outside = focal.own_no_time = 0;
    focal.mine_outside = focal.mine_no_time = 0;
    if (focal.job != nullptr) focal.job->Restart();
  }
}

// Takes the paper's own records out of the shared tallies and adds the works it would have passed
// over. With 10 citing records in its class, 1 of them its own, 4 passed by the filter and 3
// duplicates of which 1 matters to it, citing is 10 - 1 + 4 + (3 - 1) = 15.
FocalJob::Counts FocalSet::CountsOf(uint32_t f, uint64_t* outside, uint64_t* no_time) const {
  const Focal& focal = focals_[f];
  const Gathered& g = gathered_;
  const FocalJob::Counts& own = focal.own;
  const WindowClass& cls = g.classes[g.classes.of(f)];
  const FocalJob::Counts& all = cls.all;
  FocalJob::Counts c;
  c.own = own.own;
  // The works a run of its own would pass over: those the filter passed, and the duplicates
  // that do not matter to it.
  c.no_refs = g.classes[0].all.no_refs - own.no_refs + (g.passed - g.passed_citing) +
              (g.dup_no_refs - focal.dup_no_refs);
  c.citing = all.citing - own.citing + g.passed_citing + (g.dup_citing - focal.dup_citing);
  c.refs = all.refs - own.refs;
  c.long_refs = all.long_refs - own.long_refs;
  // The length is capped at the last bin of the table, so that its own record is taken from a bin
  // that exists.
  const size_t own_length = own.citing > 0 ? std::min<size_t>(own.longest, kLengths - 1) : 0;
  // Finds the highest bin still filled without its own record. If bin 5 holds only that record and
  // bin 3 holds two others, longest is 3.
  for (size_t l = kLengths; l-- > 0;) {
    const uint64_t n = cls.lengths[l] - (own.citing > 0 && l == own_length ? 1 : 0);
    if (n > 0) {
      c.longest = l;
      break;
    }
  }
  *outside = cls.outside - focal.own_outside;
  *no_time = cls.no_time - focal.own_no_time;
  // Moves records between counts without changing their sum: with 8 outside, 3 of them mattering
  // to this paper, citing gains 5 and outside becomes 3. Citing must be raised before the two
  // values are overwritten.
  if (g.filtered && config_.window.on) {
    // The records that do not matter to it are works its own run passes over: citing
    // records, whatever their time.
    c.citing += (*outside - focal.mine_outside) + (*no_time - focal.mine_no_time);
    *outside = focal.mine_outside;
    *no_time = focal.mine_no_time;
  }
  return c;
}

namespace {

// Records with another key that the focal paper's name matches put it out.
std::string MatchesMessage(const FocalJob& job) {
  std::string which = "\n  " + job.focal().key + " (" + job.focal().file + ":" +
                      std::to_string(job.focal().where.line) + ")";
  for (const FocalRecord& m : job.other_matches()) {
    which += "\n  " + m.key + " (" + m.file + ":" + std::to_string(m.where.line) + ")";
  }
  return "the focal paper " + job.id().given + " matches " +
         std::to_string(job.other_matches().size() + 1) + " different records:" + which +
         "\nname it by its record key instead; nothing was written";
}

}  // namespace

// Without finalize, the result is false if any paper's RecountUses returns false; the loop still
// goes on, so every active paper gets its new counts. With finalize, the result is true.
bool FocalSet::Settle(bool finalize) {
  bool same = true;
  for (uint32_t f = 0; f < focals_.size(); ++f) {
    if (!Active(f)) continue;
    Focal& focal = focals_[f];
    FocalJob& job = *focal.job;
    if (!job.other_matches().empty()) {
      // The keys are copied before Drop, which may release the job they are read from. The reason
      // is left empty, as the keys tell which records matched.
      focal.outcome.keys = {job.focal().key};
      for (const FocalRecord& m : job.other_matches()) focal.outcome.keys.push_back(m.key);
      Drop(f, FocalOutcome::State::kAmbiguous, "", MatchesMessage(job));
      continue;
    }
    uint64_t outside = 0, no_time = 0;
    job.SetCounts(CountsOf(f, &outside, &no_time));
    job.SetWindowCounts(outside, no_time);
    if (finalize) {
      job.Finalize();
    } else if (!job.RecountUses()) {
      same = false;
    }
  }
  return same;
}

ReadFacts FocalSet::Facts(const InputReads& reads) const {
  ReadFacts facts;
  // This points into reads instead of copying, so reads must outlive the facts.
  facts.files = &reads.files();
  facts.total_bytes = reads.total_bytes();
  facts.one_read_bytes = config_.one_read_bytes;
  facts.all_records = config_.all_records;
  for (uint32_t f = 0; f < focals_.size(); ++f) {
    if (!Active(f)) continue;
    const FocalJob& job = *focals_[f].job;
    if (job.link_list()) facts.link_list = true;
    if (job.found()) facts.focal_kinds.push_back(job.focal().kind);
  }
  return facts;
}

// ---- The world of the works filter -------------------------------------------------------

void FocalWorld::Make(const FocalSet& set) {
  focals_.clear();
  refs_.clear();
  dois_.clear();
  for (uint32_t f = 0; f < set.size(); ++f) {
    if (!set.Active(f)) continue;
    const FocalJob& job = *set[f].job;
    uint64_t n = 0;
    if (ParseWorkId(job.focal().key, &n)) focals_.push_back(n);
    for (const std::string& ref : job.focal().refs) {
      if (ParseWorkId(ref, &n)) refs_.push_back(n);
    }
    if (job.id().kind == FocalId::Kind::kDoi) dois_.push_back(job.id().value);
  }
}

std::unique_ptr<WorkFilter> FocalWorld::Filter(const std::string& scratch_dir,
                                               bool log_passed) const {
  return std::make_unique<WorkFilter>(focals_, refs_, dois_, scratch_dir,
                                      WorkFilter::kDefaultMemoryEntries, log_passed);
}

// Covers only active papers whose record is not found yet, and so passes no reference numbers. It
// leaves the lists that Make filled alone.
std::unique_ptr<WorkFilter> FocalWorld::LocateFilter(const FocalSet& set,
                                                     const std::string& scratch_dir) {
  std::vector<uint64_t> numbers;
  std::vector<std::string> dois;
  // The key for number 0 ends in that one digit, so dropping it leaves the part before the number.
  // An ID must begin with this as well as parse to be taken as a work number.
  std::string prefix = WorkKey(0);  // an OpenAlex work ID's first letters
  prefix.pop_back();
  for (uint32_t f = 0; f < set.size(); ++f) {
    if (!set.Active(f) || set[f].job->found()) continue;
    const FocalId& id = set[f].job->id();
    uint64_t number = 0;
    if (id.kind == FocalId::Kind::kDoi) {
      dois.push_back(id.value);
    } else if (id.value.starts_with(prefix) && ParseWorkId(id.value, &number)) {
      numbers.push_back(number);
    }
  }
  return std::make_unique<WorkFilter>(numbers, std::vector<uint64_t>{}, dois, scratch_dir,
                                      WorkFilter::kDefaultMemoryEntries, /*log_passed=*/false);
}

}  // namespace kebo::prep
