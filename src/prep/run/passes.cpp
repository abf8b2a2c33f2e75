/*
 * Carries batches of records through the reads: workers convert a batch and look up its
 * references, then delivery counts and writes in input order. Work runs on several threads and
 * leaves its findings in a result object, while the Deliver methods change the state of the read
 * and return false to stop it. In the one read of text exports the two sides meet in EarlySet:
 * delivery publishes a new immutable snapshot of the lists, and workers take the latest one for
 * each batch. The generation number of that snapshot travels with the result, so that it is known
 * afterwards which records could not have seen which values.
 */
#include "prep/run/passes.h"

#include <algorithm>

#include "prep/rules/text.h"

namespace kebo::prep {

// Each active focal paper adds two lists, whose tags shifted right by one give its index f.
// Inactive ones are skipped without renumbering the rest, so tags stay valid as indexes into the
// set.
MultiLookup FinalLookup(const FocalSet& set) {
  std::vector<MultiLookup::List> lists;
  for (uint32_t f = 0; f < set.size(); ++f) {
    if (!set.Active(f)) continue;
    const FocalJob& job = *set[f].job;
    lists.push_back(MultiLookup::List{&job.core_values(), job.width(), ListTag(f, false)});
    lists.push_back(MultiLookup::List{&job.cr_values(), job.width(), ListTag(f, true)});
  }
  return MultiLookup(lists);
}

// ---- The writing read ---------------------------------------------------------------------

std::unique_ptr<BatchResult> WriteRead::Work(const RecordBatch& batch) {
  // Reused by every batch this worker thread converts, so the result must keep no view into it:
  // the next batch overwrites it.
  thread_local ConvertedBatch conv;
  thread_local std::string probe;
  ConvertBatch(batch, true, &conv);
  auto r = std::make_unique<WriteLooks>();
  write_.Look(
      batch, conv, lookup_.max_width(),
      [this](uint32_t, uint32_t, std::string_view ref, std::vector<uint32_t>* tags) {
        lookup_.Find(ref, &probe, tags);
      },
      r.get());
  return r;
}

// The null says that no first-time answers were made beforehand, unlike in DeliverBoth, which
// passes its own. The cast relies on the result coming from Work above.
bool WriteRead::Deliver(const RecordBatch& batch, std::unique_ptr<BatchResult> result) {
  return write_.Deliver(
      batch, std::unique_ptr<WriteLooks>(static_cast<WriteLooks*>(result.release())), nullptr);
}

// ---- Both halves in one read --------------------------------------------------------------

std::unique_ptr<BatchResult> BothHalves::Work(const RecordBatch& batch) {
  thread_local ConvertedBatch conv;
  ConvertBatch(batch, true, &conv);
  auto r = std::make_unique<Result>();
  // Gathering comes before the looks because Look receives its result: TextOneRead needs the
  // naming found here.
  r->gathered = gather_.Gathered(batch, conv);
  r->written = std::make_unique<WriteLooks>();
  Look(batch, conv, *r->gathered, r->written.get());
  return r;
}

void OneRead::Look(const RecordBatch& batch, const ConvertedBatch& conv, const GatherRead::Result&,
                   WriteLooks* looks) const {
  thread_local std::string probe;
  write_.Look(
      batch, conv, lookup_.max_width(),
      [this](uint32_t, uint32_t, std::string_view ref, std::vector<uint32_t>* tags) {
        lookup_.Find(ref, &probe, tags);
      },
      looks);
}

bool OneRead::Deliver(const RecordBatch& batch, std::unique_ptr<BatchResult> result) {
  // Nothing gathered can change the lists here, so there is nothing to publish between the halves
  // and no extra reason to stop.
  return DeliverBoth(batch, static_cast<Result&>(*result), [] { return true; });
}

// ---- The warm-up --------------------------------------------------------------------------

bool WarmUpRead::Widest() const {
  // Stays false when no focal paper is active, so that an empty set never counts as being at the
  // widest width.
  bool any = false;
  for (uint32_t f = 0; f < set_.size(); ++f) {
    if (!set_.Active(f)) continue;
    uint64_t outside = 0, no_time = 0;
    if (set_.CountsOf(f, &outside, &no_time).longest < kMaxWidth) return false;
    any = true;
  }
  return any;
}

// A false return has two meanings: the lists settled (`settled` is true), or an earlier focal
// record turned up (`gather_.earlier` is set). The caller has to tell them apart.
bool WarmUpRead::Deliver(const RecordBatch& batch, std::unique_ptr<BatchResult> result) {
  gather_.Deliver(batch, std::move(result));
  // A record of a focal paper before the one found: the warm-up starts again from it.
  if (gather_.earlier) return false;
  bytes += batch.bytes;
  size_t entries = 0;
  for (uint32_t f = 0; f < set_.size(); ++f) {
    if (set_.Active(f)) entries += set_[f].job->entries();
  }
  // A changed total marks the end of this batch as the place of the last new value, so the
  // position is exact only to a batch.
  if (entries != entries_) {
    entries_ = entries;
    last_value_at_ = bytes;
  }
  // With the last new value at 30 MB, the lists count as settled from 60 MB on. Once `most_` is
  // passed this can no longer hold, and the warm-up runs on to the end of the inputs.
  if (bytes >= least_ && bytes <= most_ && 2 * last_value_at_ <= bytes && Widest()) {
    settled = true;
    return false;
  }
  return true;
}

// ---- The lists as they stand --------------------------------------------------------------

void EarlySet::Start() {
  // Two lists per focal paper. The vectors are indexed by tag, so inactive papers keep empty
  // slots.
  const size_t tags = 2 * set_.size();
  seed_lists_.assign(tags, Lookup());
  later_.assign(tags, {});
  met_.assign(tags, {});
  entries_met_.assign(set_.size(), 0);
  unseen_until_.clear();
  // Sized once and never grown, because the lists below hold pointers to its elements.
  std::vector<std::vector<ListValue>> values(tags);
  std::vector<MultiLookup::List> lists;
  for (uint32_t f = 0; f < set_.size(); ++f) {
    if (!set_.Active(f)) continue;
    set_[f].job->StartOneRead(&values[ListTag(f, false)], &values[ListTag(f, true)]);
    for (const bool cr : {false, true}) {
      const uint32_t t = ListTag(f, cr);
      seed_lists_[t] = Lookup(values[t], kMaxWidth);
      lists.push_back(MultiLookup::List{&values[t], kMaxWidth, t});
    }
  }
  seed_ = std::make_shared<const MultiLookup>(lists);
  auto early = std::make_shared<EarlyLists>();
  early->seed = seed_;
  // The snapshot is built before the lock is taken, so workers wait only for the exchange of a
  // pointer.
  std::lock_guard<std::mutex> lock(mu_);
  early_ = std::move(early);
}

// The returned pointer keeps its snapshot alive, so a worker can finish a batch with it while
// AfterGathered publishes a newer one.
std::shared_ptr<const EarlyLists> EarlySet::lists() const {
  std::lock_guard<std::mutex> lock(mu_);
  return early_;
}

void EarlySet::AfterGathered(uint32_t seen, uint64_t records) {
  // Generations count from 1. If the looks saw generation 1 and three exist, the entries of 2 and
  // 3 are raised to `records`; those the batch did see stay as they are.
  for (size_t g = seen + 1; g <= unseen_until_.size(); ++g) {
    unseen_until_[g - 1] = std::max(unseen_until_[g - 1], records);
  }
  if (exact_) return;  // the lists hold the works' own values only, the seed's
  const auto generation = static_cast<uint32_t>(unseen_until_.size() + 1);
  bool fresh = false;
  std::string entry;
  for (uint32_t f = 0; f < set_.size(); ++f) {
    if (!set_.Active(f)) continue;
    const ListBuilder& lists = set_[f].job->lists();
    // `e` is a reference into entries_met_, so each call resumes where the last one ended and no
    // entry is examined twice. This relies on entries only being appended.
    for (size_t& e = entries_met_[f]; e < lists.entry_count(); ++e) {
      const uint32_t t = ListTag(f, lists.EntryWork(e) >= lists.core_count());
      entry.clear();
      AppendLower(StoredPart(lists.EntryText(e)), &entry);
      // Seed values are found by every look already. A value met before under the same tag keeps
      // its first generation, the earliest snapshot that held it.
      if (seed_lists_[t].Has(entry) || !met_[t].insert(entry).second) continue;
      later_[t].push_back(Later{entry, generation});
      fresh = true;
    }
  }
  // Without a new value no generation number is used up, which keeps the numbers in step with the
  // places in unseen_until_.
  if (!fresh) return;
  // The batch that brought these values was looked up before they were published, so its own
  // records count as not having seen them.
  unseen_until_.push_back(records);
  // Rebuilt from all later values, not just the new ones: a snapshot replaces the one before it
  // and must hold everything that one held.
  std::vector<std::vector<ListValue>> values(later_.size());
  std::vector<MultiLookup::List> lists;
  for (uint32_t t = 0; t < later_.size(); ++t) {
    if (later_[t].empty()) continue;
    for (const Later& v : later_[t]) values[t].push_back(ListValue{v.entry, 0});
    lists.push_back(MultiLookup::List{&values[t], kMaxWidth, t});
  }
  auto early = std::make_shared<EarlyLists>();
  early->seed = seed_;
  early->later = MultiLookup(lists);
  early->has_later = true;
  early->generation = generation;
  std::lock_guard<std::mutex> lock(mu_);
  early_ = std::move(early);
}

bool EarlySet::PrepareLateCheck() {
  // The values beyond the seed in lists of one list tag and one generation each.
  std::vector<std::vector<ListValue>> values;
  late_of_.clear();
  for (uint32_t t = 0; t < later_.size(); ++t) {
    std::vector<Later> sorted = later_[t];
    // Brings equal generations together, so one pass can cut them into lists. A tag with
    // generations 1, 1 and 4 gives two lists.
    std::sort(sorted.begin(), sorted.end(),
              [](const Later& a, const Later& b) { return a.generation < b.generation; });
    for (size_t i = 0; i < sorted.size(); ++i) {
      if (i == 0 || sorted[i].generation != sorted[i - 1].generation) {
        values.emplace_back();
        late_of_.emplace_back(t, sorted[i].generation);
      }
      values.back().push_back(ListValue{sorted[i].entry, 0});
    }
  }
  // Pointers into `values` are taken only now, since adding lists above could have moved its
  // elements. The tag `i` is a place in late_of_, not a list tag.
  std::vector<MultiLookup::List> lists;
  for (uint32_t i = 0; i < values.size(); ++i) {
    lists.push_back(MultiLookup::List{&values[i], kMaxWidth, i});
  }
  late_ = MultiLookup(lists);
  return !late_of_.empty();
}

// Walks `named` once, side by side with the references, which needs it sorted by record and then
// reference. The cursor stays on a match, and a reference naming two works of one list appends
// that tag twice.
void NamedTags::Tags(uint32_t r, uint32_t k, std::vector<uint32_t>* tags) {
  if (!counts_) return;
  const std::vector<Naming::Named>& named = naming_.named;
  while (i_ < named.size() &&
         (named[i_].record < r || (named[i_].record == r && named[i_].ref < k))) {
    ++i_;
  }
  if (i_ == named.size() || named[i_].record != r || named[i_].ref != k) return;
  const Naming::Named& n = named[i_];
  for (uint32_t w = 0; w < n.works_count; ++w) {
    const uint32_t work = naming_.works[n.works_from + w];
    tags->push_back(ListTag(set_.work_focal(work), !set_.CoreWork(work)));
  }
}

// A worker does not know a record's number in the inputs, so it can't decide here whether the
// record missed a value. It stores a bound instead, which LateCheckRead::Deliver compares with the
// number it counts.
void EarlySet::LateUntil(const RecordBatch& raw, const ConvertedBatch& batch, const Naming& naming,
                         std::vector<uint64_t>* until) const {
  thread_local std::string probe;
  thread_local std::vector<uint32_t> late, seed, named;
  thread_local std::vector<WindowPlace> places;
  thread_local RecordFocals owners;
  const WindowClasses& classes = set_.gathered().classes;
  const WindowOption& window = set_.window();
  until->assign(batch.records.size(), 0);
  NamedTags cursor(set_, naming, !exact_);
  for (uint32_t r = 0; r < batch.records.size(); ++r) {
    const ConvertedBatch::Rec& rec = batch.records[r];
    const std::string_view key = batch.key(r);
    if (rec.ref_count == 0 || key.empty()) continue;
    owners.clear();
    set_.Owners(key, r, &owners);
    // Without a window every class keeps kIn, so the test below excludes nothing.
    places.assign(classes.size(), WindowPlace::kIn);
    if (window.on) classes.Place(window.length.unit, raw, raw.records[r], &places);
    for (uint32_t k = 0; k < rec.ref_count; ++k) {
      const std::string_view ref = batch.ref(r, k);
      late.clear();
      late_.Find(ref, &probe, &late);
      named.clear();
      cursor.Tags(r, k, &named);
      if (late.empty()) continue;
      seed.clear();
      seed_->Find(ref, &probe, &seed);
      for (uint32_t l : late) {
        const auto [tag, generation] = late_of_[l];
        const uint32_t f = tag >> 1;
        if (!set_.Active(f) || places[classes.of(f)] != WindowPlace::kIn) continue;
        // A hit in the seed or by naming was already counted for this list during the read, and a
        // focal paper's own record is not one of its citing records.
        bool skip = std::find(seed.begin(), seed.end(), tag) != seed.end() ||
                    std::find(named.begin(), named.end(), tag) != named.end();
        for (const auto& o : owners) skip = skip || o.second == f;
        // If unseen_until_ holds 5000 for the generation, record 4200 may have missed the value
        // while record 5001 saw it. The largest bound over all references is kept.
        if (!skip) (*until)[r] = std::max((*until)[r], unseen_until_[generation - 1]);
      }
    }
  }
}

// ---- The one read of text exports ---------------------------------------------------------

void TextOneRead::Look(const RecordBatch& batch, const ConvertedBatch& conv,
                       const GatherRead::Result& gathered, WriteLooks* looks) const {
  thread_local std::string probe;
  // One snapshot serves the whole batch, so the single generation number stored with the looks is
  // true of each of its records.
  const std::shared_ptr<const EarlyLists> early = early_.lists();
  looks->generation = early->generation;
  // With --exact a reference that names a work is no value of the lists.
  NamedTags cursor(gather_.set(), gathered.naming, !exact_);
  write_.Look(
      batch, conv, kMaxWidth,
      [&](uint32_t r, uint32_t k, std::string_view ref, std::vector<uint32_t>* tags) {
        early->seed->Find(ref, &probe, tags);
        if (early->has_later) early->later.Find(ref, &probe, tags);
        cursor.Tags(r, k, tags);
      },
      looks);
}

bool TextOneRead::Deliver(const RecordBatch& batch, std::unique_ptr<BatchResult> result) {
  Result& res = static_cast<Result&>(*result);
  const uint32_t generation = res.written->generation;
  return DeliverBoth(batch, res, [&] {
    // What the gathering half added is published for the looks of later batches; a record
    // of a focal paper before the one found: all of it again from there.
    early_.AfterGathered(generation, reads_.ordinal());
    return !gather_.earlier;
  });
}

// ---- The check after the one read ---------------------------------------------------------

std::unique_ptr<BatchResult> LateCheckRead::Work(const RecordBatch& batch) {
  thread_local ConvertedBatch conv;
  ConvertBatch(batch, true, &conv);
  auto r = std::make_unique<Result>();
  // The gathering half is run again only for its naming; its result is not delivered, so nothing
  // is counted twice.
  early_.LateUntil(batch, conv, gather_.Gathered(batch, conv)->naming, &r->until);
  return r;
}

bool LateCheckRead::Deliver(const RecordBatch& batch, std::unique_ptr<BatchResult> result) {
  const Result& res = static_cast<Result&>(*result);
  for (size_t r = 0; r < batch.records.size(); ++r) {
    ++delivered_;
    // Records are numbered from 1, so a bound of 0 never matches.
    if (res.until[r] >= delivered_) {
      late = true;
      return false;
    }
  }
  // Stops only between batches: with a limit of 5000 and batches of 2000 records, the read ends
  // after 6000.
  return delivered_ < until_;
}

}  // namespace kebo::prep
