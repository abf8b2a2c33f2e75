#include "prep/run/job.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "prep/rules/keyset.h"
#include "prep/rules/text.h"

namespace kebo::prep {
namespace {
constexpr uint32_t kNoSpelling = 0xFFFFFFFFu;
}  // namespace

std::string_view GatheredBatch::Keep(const ConvertedBatch& conv, size_t i) {
  const std::string_view key = conv.key(i);
  const ConvertedBatch::Rec& c = conv.records[i];
  GatherRec& g = records[i];
  g.key = Span{static_cast<uint32_t>(keys.size()), c.key.size};
  g.key_hash = KeySet::Hash(key);
  keys.append(key);
  g.ref_count = c.ref_count;
  g.longest = c.longest;
  g.long_refs = c.long_refs;
  return key;
}

std::vector<tables::FieldDef> CrFields(size_t width) {
  return {{"NR", 'C', kNrWidth, 0}, {"CR", 'C', static_cast<int>(width), 0}};
}

std::vector<tables::FieldDef> ListFields(size_t width) {
  return {{"CR", 'C', static_cast<int>(width), 0}};
}

FocalJob::FocalJob(FocalId id, bool exact, bool all_records)
    : id_(std::move(id)), exact_(exact), all_records_(all_records) {}

FocalJob::FocalJob(std::shared_ptr<const Works> works, bool exact, bool all_records)
    : link_list_(true), exact_(exact), all_records_(all_records), works_(std::move(works)) {
  found_ = true;
  lists_ = std::make_unique<ListBuilder>(works_->core, works_->cr, exact_);
}

void FocalJob::SetFocal(FocalRecord focal, bool in_inputs) {
  found_ = true;
  found_in_inputs_ = in_inputs;
  // Whatever was gathered before belonged to another record.
  others_.clear();
  own_ = no_refs_ = citing_ = refs_ = long_refs_ = 0;
  outside_ = no_time_ = 0;
  longest_ = 0;
  focal_ = std::move(focal);
  if (window_.on) {
    const int32_t t = TimeIn(window_.length.unit, focal_.year, focal_.date);
    bounds_ = t == kNoTime ? WindowBounds() : MakeBounds(window_.length, window_.same_year, t);
  }
  std::shared_ptr<const Works> works = WorksOfFocal(focal_);
  lists_ = std::make_unique<ListBuilder>(works->core, works->cr, exact_);
  std::lock_guard<std::mutex> lock(mu_);
  works_ = std::move(works);
}

void FocalJob::SetWindow(const WindowOption& window, int32_t focal_time) {
  window_ = window;
  bounds_ = WindowBounds();
  if (window_.on && focal_time != kNoTime) {
    bounds_ = MakeBounds(window_.length, window_.same_year, focal_time);
  }
}

void FocalJob::AddOtherMatch(FocalRecord other) {
  for (const FocalRecord& o : others_) {
    if (o.key == other.key) return;
  }
  others_.push_back(std::move(other));
}

std::shared_ptr<const Works> FocalJob::works() const {
  std::lock_guard<std::mutex> lock(mu_);
  return works_;
}

void FocalJob::Name(const Works& works, InputKind kind, const ConvertedBatch& batch, uint32_t r,
                    Naming* out) {
  thread_local RefId id;
  thread_local std::vector<uint32_t> named;
  const ConvertedBatch::Rec& rec = batch.records[r];
  for (uint32_t k = 0; k < rec.ref_count; ++k) {
    const std::string_view ref = batch.ref(r, k);
    if (!works.index.MayName(kind, ref)) continue;
    MakeRefId(kind, ref, &id);
    if (!id.has_dois() && !id.has_key()) continue;
    named.clear();
    works.index.Named(id, &named);
    if (named.empty()) continue;
    Naming::Named n;
    n.record = r;
    n.ref = k;
    n.hash = HashLower(StoredPart(ref));
    n.text = Span{static_cast<uint32_t>(out->text.size()), static_cast<uint32_t>(ref.size())};
    out->text.append(ref);
    n.works_from = static_cast<uint32_t>(out->works.size());
    n.works_count = static_cast<uint32_t>(named.size());
    out->works.insert(out->works.end(), named.begin(), named.end());
    out->named.push_back(n);
  }
}

void Naming::GatherSpellings() {
  spellings.clear();
  std::unordered_map<uint64_t, uint32_t> by_hash;  // hash -> the first spelling with it
  std::vector<uint32_t> next;                      // the next spelling with the same hash
  by_hash.reserve(named.size());
  for (uint32_t i = 0; i < named.size(); ++i) {
    const Named& n = named[i];
    const std::string_view text = Text(n);
    const auto [it, fresh] = by_hash.emplace(n.hash, static_cast<uint32_t>(spellings.size()));
    if (!fresh) {
      uint32_t s = it->second;
      for (; s != kNoSpelling; s = next[s]) {
        if (Text(named[spellings[s].first]) == text) break;
      }
      if (s != kNoSpelling) {
        ++spellings[s].count;
        continue;
      }
      next.push_back(it->second);
      it->second = static_cast<uint32_t>(spellings.size());
    } else {
      next.push_back(kNoSpelling);
    }
    spellings.push_back(Spelling{i, 1});
  }
}

void FocalJob::AddCiting(const GatherRec& rec) {
  ++citing_;
  refs_ += rec.ref_count;
  long_refs_ += rec.long_refs;
  longest_ = std::max<size_t>(longest_, rec.longest);
}

void FocalJob::AddNamed(uint64_t record, const Naming& naming, size_t from, size_t to) {
  for (size_t i = from; i < to; ++i) {
    const Naming::Named& n = naming.named[i];
    lists_->AddNaming(RefPos{record, n.ref}, naming.Text(n), n.hash,
                      naming.works.data() + n.works_from, n.works_count, 1);
  }
}

void FocalJob::AddSpellings(uint64_t first_record, const Naming& naming) {
  for (const Naming::Spelling& s : naming.spellings) {
    const Naming::Named& n = naming.named[s.first];
    lists_->AddNaming(RefPos{first_record + n.record, n.ref}, naming.Text(n), n.hash,
                      naming.works.data() + n.works_from, n.works_count, s.count);
  }
}

void FocalJob::CountPassed(uint64_t citing, uint64_t without_refs) {
  citing_ += citing;
  left_out_ += citing;
  no_refs_ += without_refs;
}

bool FocalJob::RecountUses() {
  std::vector<ListValue> core = lists_->BuildCore();
  std::vector<ListValue> cr = lists_->BuildCr();
  const auto same = [](const std::vector<ListValue>& a, const std::vector<ListValue>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      if (a[i].text != b[i].text) return false;
    }
    return true;
  };
  if (!same(core, core_values_) || !same(cr, cr_values_)) return false;
  core_values_ = std::move(core);
  cr_values_ = std::move(cr);
  return true;
}

void FocalJob::Finalize() {
  core_values_ = lists_->BuildCore();
  cr_values_ = lists_->BuildCr();
  size_t w = longest_;
  for (const ListValue& v : core_values_) w = std::max(w, v.text.size());
  for (const ListValue& v : cr_values_) w = std::max(w, v.text.size());
  width_ = std::clamp<size_t>(w, 1, kMaxWidth);
  core_lookup_ = Lookup(core_values_, width_);
  cr_lookup_ = Lookup(cr_values_, width_);
}

size_t FocalJob::cr_works() const { return works_ ? works_->cr.size() : 0; }

size_t FocalJob::cr_works_found() const {
  size_t n = 0;
  for (size_t w = lists_->core_count(); w < lists_->work_count(); ++w) {
    if (lists_->named(static_cast<uint32_t>(w)) > 0) ++n;
  }
  return n;
}

void AppendPapersRow(const RecordBatch& raw, const RecordBatch::Rec& in, std::string* csv) {
  AppendCsvField(raw.Get(in.key), csv);
  csv->push_back(',');
  AppendCsvField(raw.Get(in.doi), csv);
  csv->push_back(',');
  AppendCsvField(raw.Get(in.year), csv);
  csv->push_back(',');
  AppendCsvField(raw.Get(in.first_author), csv);
  csv->push_back(',');
  AppendCsvField(raw.Get(in.title), csv);
}

template <class Hits>
void FocalJob::LookWith(const RecordBatch& raw, const ConvertedBatch& batch, size_t width,
                        Hits&& hits, WriteOut* out) const {
  thread_local std::string probe;
  out->records.assign(batch.records.size(), WriteOut::Rec{});
  out->keys.clear();
  out->refs.clear();
  out->ref_sizes.clear();
  out->csv.clear();
  for (size_t r = 0; r < batch.records.size(); ++r) {
    const ConvertedBatch::Rec& rec = batch.records[r];
    WriteOut::Rec& o = out->records[r];
    o.key = Span{static_cast<uint32_t>(out->keys.size()), rec.key.size};
    out->keys.append(batch.key(r));
    o.ref_count = rec.ref_count;
    if (rec.ref_count == 0 || IsOwnKey(batch.key(r))) continue;
    if (Place(raw, raw.records[r]) != WindowPlace::kIn) {
      o.outside = true;
      continue;
    }
    for (uint32_t k = 0; k < rec.ref_count; ++k) {
      Lookup::Probe(batch.ref(r, static_cast<uint32_t>(k)), width, &probe);
      hits(static_cast<uint32_t>(r), k, std::string_view(probe), &o);
    }
    o.candidate = o.a1 > 0 || o.a2 > 0 || all_records_;
    if (!o.candidate) continue;
    o.first_ref = static_cast<uint32_t>(out->ref_sizes.size());
    o.refs_from = static_cast<uint32_t>(out->refs.size());
    for (uint32_t k = 0; k < rec.ref_count; ++k) {
      const std::string_view ref = batch.ref(r, k).substr(0, width);
      out->refs.append(ref);
      out->ref_sizes.push_back(static_cast<uint8_t>(ref.size()));
    }
    const auto offset = static_cast<uint32_t>(out->csv.size());
    AppendPapersRow(raw, raw.records[r], &out->csv);
    o.csv = Span{offset, static_cast<uint32_t>(out->csv.size()) - offset};
  }
}

void FocalJob::Look(const RecordBatch& raw, const ConvertedBatch& batch, WriteOut* out) const {
  LookWith(
      raw, batch, width_,
      [this](uint32_t, uint32_t, std::string_view probe, WriteOut::Rec* o) {
        if (core_lookup_.Found(probe)) ++o->a1;
        if (cr_lookup_.Found(probe)) ++o->a2;
      },
      out);
}

namespace {

// Walks the named references of a batch (by record, then reference) alongside the references
// themselves: which lists the works that reference k of record r names belong to.
class NamedCursor {
 public:
  NamedCursor(const Naming& naming, uint32_t core_works, bool counts)
      : naming_(naming), core_works_(core_works), counts_(counts) {}
  // Calls must come in increasing (r, k).
  void Lists(uint32_t r, uint32_t k, bool* core, bool* cr) {
    *core = *cr = false;
    if (!counts_) return;
    const std::vector<Naming::Named>& named = naming_.named;
    while (i_ < named.size() &&
           (named[i_].record < r || (named[i_].record == r && named[i_].ref < k))) {
      ++i_;
    }
    if (i_ == named.size() || named[i_].record != r || named[i_].ref != k) return;
    const Naming::Named& n = named[i_];
    for (uint32_t w = 0; w < n.works_count; ++w) {
      if (naming_.works[n.works_from + w] < core_works_) {
        *core = true;
      } else {
        *cr = true;
      }
    }
  }

 private:
  const Naming& naming_;
  uint32_t core_works_;
  bool counts_;
  size_t i_ = 0;
};

}  // namespace

void FocalJob::LookEarly(const RecordBatch& raw, const ConvertedBatch& batch, const Naming& naming,
                         const EarlyLists& early, WriteOut* out) const {
  // With --exact a reference that names a work is no value of the lists.
  NamedCursor cursor(naming, early.core_works, !exact_);
  LookWith(
      raw, batch, kMaxWidth,
      [&](uint32_t r, uint32_t k, std::string_view probe, WriteOut::Rec* o) {
        bool core = false, cr = false;
        cursor.Lists(r, k, &core, &cr);
        if (core || early.Found(true, probe)) ++o->a1;
        if (cr || early.Found(false, probe)) ++o->a2;
      },
      out);
}

void FocalJob::StartOneRead() {
  seed_[0] = std::make_shared<const Lookup>(lists_->BuildCore(), kMaxWidth);
  seed_[1] = std::make_shared<const Lookup>(lists_->BuildCr(), kMaxWidth);
  for (int l = 0; l < 2; ++l) {
    later_[l].clear();
    later_met_[l].clear();
  }
  unseen_until_.clear();
  entries_met_ = 0;
  SetFocal(FocalRecord(focal_), found_in_inputs_);
  width_ = kMaxWidth;
  auto early = std::make_shared<EarlyLists>();
  early->seed_core = seed_[0];
  early->seed_cr = seed_[1];
  early->core_works = static_cast<uint32_t>(lists_->core_count());
  std::lock_guard<std::mutex> lock(mu_);
  early_ = std::move(early);
}

std::shared_ptr<const EarlyLists> FocalJob::early() const {
  std::lock_guard<std::mutex> lock(mu_);
  return early_;
}

void FocalJob::AfterGathered(uint32_t seen, uint64_t records) {
  for (size_t g = seen + 1; g <= unseen_until_.size(); ++g) {
    unseen_until_[g - 1] = std::max(unseen_until_[g - 1], records);
  }
  if (exact_) return;  // the lists hold the works' own values only, the seed's
  const auto generation = static_cast<uint32_t>(unseen_until_.size() + 1);
  bool fresh = false;
  std::string entry;
  for (; entries_met_ < lists_->entry_count(); ++entries_met_) {
    const int l = lists_->EntryWork(entries_met_) < lists_->core_count() ? 0 : 1;
    entry.clear();
    AppendLower(StoredPart(lists_->EntryText(entries_met_)), &entry);
    if (seed_[l]->Has(entry) || !later_met_[l].insert(entry).second) continue;
    later_[l].push_back(LaterValue{entry, generation});
    fresh = true;
  }
  if (!fresh) return;
  unseen_until_.push_back(records);
  auto early = std::make_shared<EarlyLists>();
  early->seed_core = seed_[0];
  early->seed_cr = seed_[1];
  early->core_works = static_cast<uint32_t>(lists_->core_count());
  early->generation = generation;
  std::vector<ListValue> values[2];
  for (int l = 0; l < 2; ++l) {
    for (const LaterValue& v : later_[l]) values[l].push_back(ListValue{v.entry, 0});
  }
  early->later_core = Lookup(values[0], kMaxWidth);
  early->later_cr = Lookup(values[1], kMaxWidth);
  std::lock_guard<std::mutex> lock(mu_);
  early_ = std::move(early);
}

void FocalJob::LateUntil(const RecordBatch& raw, const ConvertedBatch& batch, const Naming& naming,
                         std::vector<uint64_t>* until) const {
  thread_local std::string probe;
  until->assign(batch.records.size(), 0);
  NamedCursor cursor(naming, static_cast<uint32_t>(lists_->core_count()), !exact_);
  for (uint32_t r = 0; r < batch.records.size(); ++r) {
    const ConvertedBatch::Rec& rec = batch.records[r];
    const std::string_view key = batch.key(r);
    if (rec.ref_count == 0 || key.empty() || IsOwnKey(key)) continue;
    if (Place(raw, raw.records[r]) != WindowPlace::kIn) continue;
    for (uint32_t k = 0; k < rec.ref_count; ++k) {
      Lookup::Probe(batch.ref(r, k), kMaxWidth, &probe);
      bool named[2];
      cursor.Lists(r, k, &named[0], &named[1]);
      for (int l = 0; l < 2; ++l) {
        if (named[l] || seed_[l]->Found(probe)) continue;
        const std::vector<LaterValue>& later = later_[l];
        for (auto it = std::lower_bound(later.begin(), later.end(), probe,
                                        [](const LaterValue&v, std::string_view p) {
                                          return std::string_view(v.entry) < p;
                                        });
             it != later.end() && std::string_view(it->entry).starts_with(probe); ++it) {
          (*until)[r] = std::max((*until)[r], unseen_until_[it->generation - 1]);
        }
      }
    }
  }
}

bool FocalJob::PrepareLateCheck() {
  for (int l = 0; l < 2; ++l) {
    std::sort(later_[l].begin(), later_[l].end(),
              [](const LaterValue& a, const LaterValue& b) { return a.entry < b.entry; });
  }
  return !later_[0].empty() || !later_[1].empty();
}

void FocalJob::ResetWritten() { kept_ = left_out_ = rows_ = nb_ = nf_ = nr0_ = nb5_ = 0; }

char* FocalJob::LayRows(const WriteOut& out, const WriteOut::Rec& rec, const char* nr,
                        char* at) const {
  const size_t length = row_length();
  const char* text = out.refs.data() + rec.refs_from;
  for (uint32_t k = 0; k < rec.ref_count; ++k, at += length) {
    at[0] = tables::kLiveFlag;
    std::memcpy(at + 1, nr, kNrWidth);
    const size_t held = out.ref_sizes[rec.first_ref + k];
    const size_t n = std::min(held, width_);
    std::memcpy(at + 1 + kNrWidth, text, n);
    std::memset(at + 1 + kNrWidth + n, ' ', width_ - n);
    text += held;
  }
  return at;
}

bool FocalJob::Keep(const WriteOut::Rec& rec) {
  if (rec.outside) return false;  // counted as such by the gathering
  if (!rec.candidate) {
    ++left_out_;
    return false;
  }
  CountKept(rec.a1, rec.a2, rec.ref_count);
  return true;
}

void FocalJob::CountKept(uint32_t a1, uint32_t a2, uint32_t refs) {
  ++kept_;
  rows_ += refs;
  if (a1 > 0 && a2 > 0) ++nb_;
  if (a1 > 0 && a2 > 4) ++nb5_;
  if (a1 > 0 && a2 == 0) ++nf_;
  if (a1 == 0 && a2 > 0) ++nr0_;
}

void FocalJob::SetCounts(const Counts& c) {
  own_ = c.own;
  no_refs_ = c.no_refs;
  citing_ = c.citing;
  refs_ = c.refs;
  long_refs_ = c.long_refs;
  longest_ = c.longest;
}

}  // namespace kebo::prep
