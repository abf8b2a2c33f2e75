/*
 * Gathers what the citing records of one focal paper name, turns that into two lists of reference
 * values, and then tests records against the lists and lays out their table rows. The lists must
 * exist before anything is gathered: SetFocal makes them, or the constructor that is given the
 * works. Name and GatherSpellings fill a Naming, which AddNamed or AddSpellings feeds to the
 * lists. Finalize then fixes the values, the column width and the look-ups that Look and LayRows
 * depend on. Look fills a WriteOut without touching the job's counts, and Keep adds its result to
 * them.
 */
#include "prep/job.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "prep/text.h"

namespace kebo::prep {
namespace {
constexpr uint32_t kNoSpelling = 0xFFFFFFFFu;
}  // namespace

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
  // The body reads works_, since the parameter has already been moved from.
  found_ = true;
  lists_ = std::make_unique<ListBuilder>(works_->core, works_->cr, exact_);
}

void FocalJob::SetFocal(FocalRecord focal, bool in_inputs) {
  found_ = true;
  found_in_inputs_ = in_inputs;
  // Whatever was gathered before belonged to another record.
  others_.clear();
  own_ = no_refs_ = citing_ = refs_ = long_refs_ = 0;
  longest_ = 0;
  focal_ = std::move(focal);
  std::shared_ptr<const Works> works = WorksOfFocal(focal_);
  lists_ = std::make_unique<ListBuilder>(works->core, works->cr, exact_);
  // The lists are built from the local pointer first, so the lock covers only the swap that
  // works() can see from another thread. A caller still holding the earlier pointer keeps those
  // works alive.
  std::lock_guard<std::mutex> lock(mu_);
  works_ = std::move(works);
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
  // Both buffers outlive the call, so named has to be emptied before each look-up.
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
    // The hash covers only the stored part while the whole reference is kept as text, so equal
    // hashes don't prove equal texts.
    n.hash = HashLower(StoredPart(ref));
    // The start is taken before the append: with 40 bytes held, a reference of 25 gets the span
    // 40, 25. works_from likewise precedes its insert.
    n.text = Span{static_cast<uint32_t>(out->text.size()), static_cast<uint32_t>(ref.size())};
    out->text.append(ref);
    n.works_from = static_cast<uint32_t>(out->works.size());
    n.works_count = static_cast<uint32_t>(named.size());
    out->works.insert(out->works.end(), named.begin(), named.end());
    out->named.push_back(n);
  }
}

// Counts equal texts once each, chaining those that share a hash. For A, B, A under one hash, B
// becomes the chain's head and links back to A; the third item passes B, finds A and raises its
// count to 2.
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
      // next gets one entry per spelling, in step with spellings, so the old head must be linked
      // before it is replaced.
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

// Takes the half-open range from..to, all of it credited to the one record number given.
void FocalJob::AddNamed(uint64_t record, const Naming& naming, size_t from, size_t to) {
  for (size_t i = from; i < to; ++i) {
    const Naming::Named& n = naming.named[i];
    lists_->AddNaming(RefPos{record, n.ref}, naming.Text(n), n.hash,
                      naming.works.data() + n.works_from, n.works_count, 1);
  }
}

// Needs GatherSpellings to have run. Record numbers in the batch are relative: with first_record
// 1000, record 7 is passed as 1007. Each text goes in once, at its first position, with its full
// count.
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

// Rebuilds both lists and accepts them only if texts and order are unchanged, which is why the
// width and look-ups can stay. On false the old values remain.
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
  // The lower bound gives a column of one character even when nothing was gathered.
  width_ = std::clamp<size_t>(w, 1, kMaxWidth);
  core_lookup_ = Lookup(core_values_, width_);
  cr_lookup_ = Lookup(cr_values_, width_);
}

size_t FocalJob::cr_works() const { return works_ ? works_->cr.size() : 0; }

size_t FocalJob::cr_works_found() const {
  size_t n = 0;
  // Work numbers run through the core works first, so the others start at core_count().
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

void FocalJob::Look(const RecordBatch& raw, const ConvertedBatch& batch, WriteOut* out) const {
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
    // Such a record keeps its key and reference count but is never made a candidate, even with
    // all_records_ set.
    if (rec.ref_count == 0 || IsOwnKey(batch.key(r))) continue;
    for (uint32_t k = 0; k < rec.ref_count; ++k) {
      Lookup::Probe(batch.ref(r, static_cast<uint32_t>(k)), width_, &probe);
      // Repeated references count each time, and one found in both lists raises both counts.
      if (core_lookup_.Found(probe)) ++o.a1;
      if (cr_lookup_.Found(probe)) ++o.a2;
    }
    o.candidate = o.a1 > 0 || o.a2 > 0 || all_records_;
    if (!o.candidate) continue;
    o.first_ref = static_cast<uint32_t>(out->ref_sizes.size());
    o.refs_from = static_cast<uint32_t>(out->refs.size());
    for (uint32_t k = 0; k < rec.ref_count; ++k) {
      const std::string_view ref = batch.ref(r, k).substr(0, width_);
      out->refs.append(ref);
      // One byte holds the size only while width_ is at most 255.
      out->ref_sizes.push_back(static_cast<uint8_t>(ref.size()));
    }
    const auto offset = static_cast<uint32_t>(out->csv.size());
    AppendPapersRow(raw, raw.records[r], &out->csv);
    o.csv = Span{offset, static_cast<uint32_t>(out->csv.size()) - offset};
  }
}

// The caller provides ref_count times row_length() bytes at `at` and kNrWidth bytes at nr; the
// result points just past the last row. With width_ 20, a text of 12 is followed by 8 spaces.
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
    // Texts lie end to end, so the step is the held size, not the size copied.
    text += held;
  }
  return at;
}

bool FocalJob::Keep(const WriteOut::Rec& rec) {
  if (!rec.candidate) {
    ++left_out_;
    return false;
  }
  CountKept(rec.a1, rec.a2, rec.ref_count);
  return true;
}

// With a1 = 2 and a2 = 5 a record counts in both nb_ and nb5_; with 1 and 0 in nf_; with 0 and 3
// in nr0_. With both zero it adds only to kept_ and rows_.
void FocalJob::CountKept(uint32_t a1, uint32_t a2, uint32_t refs) {
  ++kept_;
  rows_ += refs;
  if (a1 > 0 && a2 > 0) ++nb_;
  if (a1 > 0 && a2 > 4) ++nb5_;
  if (a1 > 0 && a2 == 0) ++nf_;
  if (a1 == 0 && a2 > 0) ++nr0_;
}

// Replaces the gathering totals instead of adding to them, and leaves the kept and left-out counts
// alone.
void FocalJob::SetCounts(const Counts& c) {
  own_ = c.own;
  no_refs_ = c.no_refs;
  citing_ = c.citing;
  refs_ = c.refs;
  long_refs_ = c.long_refs;
  longest_ = c.longest;
}

}  // namespace kebo::prep
