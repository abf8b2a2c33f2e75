#include "prep/run/gather.h"

#include <algorithm>

namespace kebo::prep {

std::unique_ptr<BatchResult> GatherRead::Work(const RecordBatch& batch) {
  thread_local ConvertedBatch conv;
  ConvertBatch(batch, true, &conv);
  return Gathered(batch, conv);
}

std::unique_ptr<GatherRead::Result> GatherRead::Gathered(const RecordBatch& batch,
                                                         const ConvertedBatch& conv) const {
  auto r = std::make_unique<Result>();
  r->records.resize(batch.records.size());
  thread_local std::vector<uint32_t> hit;
  for (size_t i = 0; i < batch.records.size(); ++i) {
    const std::string_view key = r->Keep(conv, i);
    if (key.empty()) continue;
    const auto rec = static_cast<uint32_t>(i);
    hit.clear();
    set_.Match(key, conv.doi(i), &hit);
    for (uint32_t f : hit) r->matches.emplace_back(rec, f);
    set_.Owners(key, rec, &r->owners);
    // Named against every focal paper's works at once; a focal paper's own record is left
    // out for it alone when delivered.
    FocalJob::Name(set_.works(), reads_.KindOf(batch.records[i].where), conv, rec, &r->naming);
  }
  r->naming.GatherSpellings();
  return r;
}

void GatherRead::MarkFirstTimes(const Result& g, std::vector<uint8_t>* first) const {
  const size_t n = g.records.size();
  first->assign(n, 0);
  constexpr size_t kAhead = 8;
  for (size_t r = 0; r < n && r < kAhead; ++r) reads_.keys().Prefetch(g.records[r].key_hash);
  for (size_t r = 0; r < n; ++r) {
    if (r + kAhead < n) reads_.keys().Prefetch(g.records[r + kAhead].key_hash);
    const std::string_view key = g.Key(g.records[r]);
    (*first)[r] = !key.empty() && reads_.Meet(key, g.records[r].key_hash) ? 1 : 0;
  }
}

void GatherRead::Matched(const RecordBatch& batch, const RecordBatch::Rec& rec,
                         std::string_view key, const Result& res, size_t match_from,
                         size_t match_to) {
  if (passed_focal_.size() != set_.size()) passed_focal_.assign(set_.size(), 0);
  for (size_t i = match_from; i < match_to; ++i) {
    const uint32_t f = res.matches[i].second;
    if (!set_.Active(f)) continue;
    FocalJob& job = *set_[f].job;
    if (job.IsOwnKey(key)) {
      // The record found for it among the inputs, or one with its key before that one (the
      // look started at a later file, or another record converts to the same key).
      if (!job.found_in_inputs() || passed_focal_[f]) continue;
      if (rec.where.file == job.focal().where.file && rec.where.line == job.focal().where.line) {
        passed_focal_[f] = 1;
      } else if (!earlier) {
        earlier = std::make_unique<Earlier>();
        earlier->focal = f;
        earlier->record = MakeFocalRecord(batch, rec, reads_.KindOf(rec.where));
        earlier->record.file = reads_.PathOf(rec.where);
      }
      continue;
    }
    // Another record, by its key, that the focal paper's name matches.
    FocalRecord other = MakeFocalRecord(batch, rec, reads_.KindOf(rec.where));
    other.file = reads_.PathOf(rec.where);
    job.AddOtherMatch(std::move(other));
  }
}

void GatherRead::CountOwn(const GatherRec& g, const WindowPlace* places, size_t owner_from,
                          size_t owner_to, const Result& res) {
  // A focal paper's own record: for it alone, neither citing nor without references.
  for (size_t i = owner_from; i < owner_to; ++i) {
    const uint32_t f = res.owners[i].second;
    Focal& owner = set_[f];
    FocalJob::Counts& own = owner.own;
    ++own.own;
    const WindowPlace place = places[set_.gathered().classes.of(f)];
    if (g.ref_count == 0) {
      ++own.no_refs;
    } else if (place == WindowPlace::kOutside) {
      ++owner.own_outside;
    } else if (place == WindowPlace::kNoTime) {
      ++owner.own_no_time;
    } else {
      ++own.citing;
      own.refs += g.ref_count;
      own.long_refs += g.long_refs;
      own.longest = g.longest;
    }
  }
}

void GatherRead::CountCiting(const GatherRec& g, const WindowPlace* places, uint32_t r) {
  WindowClasses& classes = set_.gathered().classes;
  for (size_t c = 0; c < classes.size(); ++c) {
    WindowClass& cls = classes[c];
    if (places[c] == WindowPlace::kOutside) {
      ++cls.outside;
    } else if (places[c] == WindowPlace::kNoTime) {
      ++cls.no_time;
    } else {
      ++cls.all.citing;
      cls.all.refs += g.ref_count;
      cls.all.long_refs += g.long_refs;
      ++cls.lengths[std::min<size_t>(g.longest, kLengths - 1)];
      citing_[r] = 1;
    }
  }
}

bool GatherRead::Deliver(const RecordBatch& batch, std::unique_ptr<BatchResult> result) {
  Result& res = static_cast<Result&>(*result);
  reads_.NoteWarnings(batch);
  const std::vector<Naming::Named>& named = res.naming.named;
  const uint64_t first = reads_.ordinal();
  WindowClasses& classes = set_.gathered().classes;
  const size_t nclasses = classes.size();
  citing_.assign(batch.records.size(), 0);
  places_.assign(batch.records.size() * nclasses, WindowPlace::kIn);
  // Every reference that names a work stands in a citing record of every focal paper it names
  // a work of (with a window, records may stand outside some focal paper's).
  bool by_spelling = !config_.window.on;
  size_t ni = 0, mi = 0, oi = 0;
  for (uint32_t r = 0; r < batch.records.size(); ++r) {
    reads_.Advance();
    const size_t from = ni;
    while (ni < named.size() && named[ni].record == r) ++ni;
    const size_t match_from = mi, owner_from = oi;
    while (mi < res.matches.size() && res.matches[mi].first == r) ++mi;
    while (oi < res.owners.size() && res.owners[oi].first == r) ++oi;
    const RecordBatch::Rec& rec = batch.records[r];
    const GatherRec& g = res.records[r];
    const std::string_view key = res.Key(g);
    if (!reads_.Arrive(rec, key)) continue;
    if (mi > match_from) Matched(batch, rec, key, res, match_from, mi);
    if (!FirstTime(key, g.key_hash, r)) {
      reads_.NoteDuplicate(rec.where, key);
      if (filtered_) CountDuplicate(res, g.ref_count > 0, from, ni, match_from, mi, owner_from, oi);
      if (ni > from) by_spelling = false;
      continue;
    }
    WindowPlace* places = places_.data() + static_cast<size_t>(r) * nclasses;
    if (g.ref_count > 0 && config_.window.on) {
      classes.Place(config_.window.length.unit, batch, rec, &scratch_);
      std::copy(scratch_.begin(), scratch_.end(), places);
    }
    CountOwn(g, places, owner_from, oi, res);
    if (oi > owner_from && ni > from) by_spelling = false;
    if (g.ref_count == 0) {
      // Counted for the first class alone: records without references are no class's.
      ++classes[0].all.no_refs;
      continue;
    }
    if (filtered_ && config_.window.on) {
      CountMine(res, places, from, ni, match_from, mi, owner_from, oi);
    }
    CountCiting(g, places, r);
  }
  if (by_spelling) {
    for (const Naming::Spelling& s : res.naming.spellings) {
      Add(res, first, res.naming.named[s.first], s.count, 0, 0);
    }
  } else {
    oi = 0;
    for (const Naming::Named& n : named) {
      if (!citing_[n.record]) continue;
      while (oi < res.owners.size() && res.owners[oi].first < n.record) ++oi;
      size_t to = oi;
      while (to < res.owners.size() && res.owners[to].first == n.record) ++to;
      Add(res, first, n, 1, oi, to);
    }
  }
  return true;
}

void GatherRead::MattersTo(const Result& res, size_t named_from, size_t named_to, size_t match_from,
                           size_t match_to, size_t owner_from, size_t owner_to, bool owners) {
  local_.clear();
  for (size_t i = named_from; i < named_to; ++i) {
    const Naming::Named& n = res.naming.named[i];
    for (uint32_t k = 0; k < n.works_count; ++k) {
      local_.push_back(set_.work_focal(res.naming.works[n.works_from + k]));
    }
  }
  for (size_t i = match_from; i < match_to; ++i) local_.push_back(res.matches[i].second);
  if (owners) {
    for (size_t i = owner_from; i < owner_to; ++i) local_.push_back(res.owners[i].second);
  }
  std::sort(local_.begin(), local_.end());
  local_.erase(std::unique(local_.begin(), local_.end()), local_.end());
}

// A duplicate delivered through the works filter: counted for the focal papers it matters to
// (whose world it cites, or whose name it matches).
void GatherRead::CountDuplicate(const Result& res, bool cites, size_t named_from, size_t named_to,
                                size_t match_from, size_t match_to, size_t owner_from,
                                size_t owner_to) {
  auto& g = set_.gathered();
  ++(cites ? g.dup_citing : g.dup_no_refs);
  MattersTo(res, named_from, named_to, match_from, match_to, owner_from, owner_to, true);
  for (uint32_t f : local_) {
    Focal& focal = set_[f];
    ++(cites ? focal.dup_citing : focal.dup_no_refs);
  }
}

// A record outside some window, delivered through the works filter: counted for the focal
// papers it matters to but is not the own record of, as outside their window or without a
// time where it is.
void GatherRead::CountMine(const Result& res, const WindowPlace* places, size_t named_from,
                           size_t named_to, size_t match_from, size_t match_to, size_t owner_from,
                           size_t owner_to) {
  MattersTo(res, named_from, named_to, match_from, match_to, owner_from, owner_to, false);
  for (uint32_t f : local_) {
    bool owner = false;
    for (size_t i = owner_from; i < owner_to; ++i) owner = owner || res.owners[i].second == f;
    if (owner) continue;
    Focal& focal = set_[f];
    const WindowPlace place = places[set_.gathered().classes.of(f)];
    if (place == WindowPlace::kOutside) ++focal.mine_outside;
    if (place == WindowPlace::kNoTime) ++focal.mine_no_time;
  }
}

// Hands reference `n` (found `times` times) to every focal paper it names a work of, except
// the owners res.owners[owner_from, owner_to) of its record.
void GatherRead::Add(const Result& res, uint64_t first, const Naming::Named& n, uint64_t times,
                     size_t owner_from, size_t owner_to) {
  const uint32_t* w = res.naming.works.data() + n.works_from;
  const uint32_t* end = w + n.works_count;
  const WindowClasses& classes = set_.gathered().classes;
  while (w < end) {
    const uint32_t f = set_.work_focal(*w);
    local_.clear();
    for (; w < end && set_.work_focal(*w) == f; ++w) local_.push_back(*w - set_.base(f));
    if (!set_.Active(f)) continue;
    if (places_[static_cast<size_t>(n.record) * classes.size() + classes.of(f)] !=
        WindowPlace::kIn) {
      continue;
    }
    bool owner = false;
    for (size_t i = owner_from; i < owner_to; ++i) owner = owner || res.owners[i].second == f;
    if (owner) continue;
    set_[f].job->AddNaming(RefPos{first + n.record, n.ref}, res.naming.Text(n), n.hash,
                           local_.data(), local_.size(), times);
  }
}

}  // namespace kebo::prep
