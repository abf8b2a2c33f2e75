/*
 * Holds what a run gathers for one focal paper or link list, and names references against an index
 * of works. Name fills a batch's Naming, whose equal texts GatherSpellings folds into one entry
 * with a count. The link-list constructor or SetFocal must supply the works before lists_ can be
 * used. Final values then come from Finalize, which needs SetCounts first because it reads
 * longest_, or from StartOneRead and later RecountUses. Restart empties the lists and counts but
 * keeps the works and window. LayRows writes fixed-width rows in the layout that CrFields
 * declares.
 */
#include "prep/run/job.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "prep/rules/keyset.h"
#include "prep/rules/text.h"

namespace kebo::prep {
namespace {
// Ends a chain of spellings in GatherSpellings; 0 cannot, being the number of the first spelling.
constexpr uint32_t kNoSpelling = 0xFFFFFFFFu;
}  // namespace

std::string_view GatheredBatch::Keep(const ConvertedBatch& conv, size_t i) {
  const std::string_view key = conv.key(i);
  const ConvertedBatch::Rec& c = conv.records[i];
  GatherRec& g = records[i];
  // Taken before the append, so it starts at the old end: with 10 bytes held, a key of 4 gets
  // offset 10.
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

// A link list has no record to look for: it counts as found at once, and its lists can be built
// from the given works.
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
  // SetWindow must have run before this for the bounds to follow the record's time; a record
  // without a time gets default bounds.
  if (window_.on) {
    const int32_t t = TimeIn(window_.length.unit, focal_.year, focal_.date);
    bounds_ = t == kNoTime ? WindowBounds() : MakeBounds(window_.length, window_.same_year, t);
  }
  std::shared_ptr<const Works> works = WorksOfFocal(focal_);
  lists_ = std::make_unique<ListBuilder>(works->core, works->cr, exact_);
  // works() may copy the pointer from another thread, so only the swap is locked; the works are
  // built before it.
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

void FocalJob::Restart() {
  others_.clear();
  own_ = no_refs_ = citing_ = refs_ = long_refs_ = 0;
  outside_ = no_time_ = 0;
  longest_ = 0;
  // Without works, no record has been set yet and there are no lists to empty.
  if (works_) lists_ = std::make_unique<ListBuilder>(works_->core, works_->cr, exact_);
  ResetWritten();
}

void FocalJob::StartOneRead(std::vector<ListValue>* core, std::vector<ListValue>* cr) {
  *core = lists_->BuildCore();
  *cr = lists_->BuildCr();
  // The longest value is not known before the read, so the width is the upper limit that Finalize
  // also clamps to.
  width_ = kMaxWidth;
}

// Keeps the first record of each key; later ones with the same key are dropped.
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
    // A cheaper test first: most of the work below is skipped for references that cannot name a
    // work.
    if (!works.index.MayName(kind, ref)) continue;
    MakeRefId(kind, ref, &id);
    if (!id.has_dois() && !id.has_key()) continue;
    named.clear();
    works.index.Named(id, &named);
    if (named.empty()) continue;
    Naming::Named n;
    n.record = r;
    n.ref = k;
    // The hash is of the lowercased stored part but the text is kept whole, so different texts can
    // share a hash.
    n.hash = HashLower(StoredPart(ref));
    n.text = Span{static_cast<uint32_t>(out->text.size()), static_cast<uint32_t>(ref.size())};
    out->text.append(ref);
    n.works_from = static_cast<uint32_t>(out->works.size());
    n.works_count = static_cast<uint32_t>(named.size());
    out->works.insert(out->works.end(), named.begin(), named.end());
    out->named.push_back(n);
  }
}

// Spellings with one hash form a chain, newest first, and next always has one entry per spelling.
// If A and B share a hash, A is 0 and B is 1 with next[1] = 0; a second A starts at 1, follows to
// 0 and raises its count to 2.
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
  // Only texts and their order must agree; the uses may differ. On a mismatch the old values stay
  // untouched.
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
  // At least 1, so that empty lists and no references still give a valid column.
  width_ = std::clamp<size_t>(w, 1, kMaxWidth);
}

size_t FocalJob::cr_works() const { return works_ ? works_->cr.size() : 0; }

size_t FocalJob::cr_works_found() const {
  size_t n = 0;
  // Works are numbered core first: with 2 core works of 5, this looks at 2, 3 and 4.
  for (size_t w = lists_->core_count(); w < lists_->work_count(); ++w) {
    if (lists_->named(static_cast<uint32_t>(w)) > 0) ++n;
  }
  return n;
}

// Writes the raw fields, not the converted ones, and leaves the line end to the caller.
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

void FocalJob::ResetWritten() { kept_ = left_out_ = rows_ = nb_ = nf_ = nr0_ = nb5_ = 0; }

// The caller provides room for ref_count rows at `at` and kNrWidth bytes at `nr`; the returned
// pointer is where the next record's rows go.
char* LayRows(size_t width, const WriteOut& out, const WriteOut::Rec& rec, const char* nr,
              char* at) {
  const size_t length = 1 + kNrWidth + width;
  const char* text = out.refs.data() + rec.refs_from;
  for (uint32_t k = 0; k < rec.ref_count; ++k, at += length) {
    at[0] = tables::kLiveFlag;
    std::memcpy(at + 1, nr, kNrWidth);
    const size_t held = out.ref_sizes[rec.first_ref + k];
    const size_t n = std::min(held, width);
    std::memcpy(at + 1 + kNrWidth, text, n);
    std::memset(at + 1 + kNrWidth + n, ' ', width - n);
    // Moves by the full held size, not the copied one: at width 10, a reference of 12 is cut to
    // 10, yet the next starts 12 on.
    text += held;
  }
  return at;
}

// For (a1, a2), (1, 5) counts in nb_ and nb5_, (2, 0) in nf_, (0, 3) in nr0_, and (0, 0) only in
// kept_ and rows_.
void FocalJob::CountKept(uint32_t a1, uint32_t a2, uint32_t refs) {
  ++kept_;
  rows_ += refs;
  if (a1 > 0 && a2 > 0) ++nb_;
  if (a1 > 0 && a2 > 4) ++nb5_;
  if (a1 > 0 && a2 == 0) ++nf_;
  if (a1 == 0 && a2 > 0) ++nr0_;
}

// Replaces the figures rather than adding to them, and leaves outside_ and no_time_ alone.
void FocalJob::SetCounts(const Counts& c) {
  own_ = c.own;
  no_refs_ = c.no_refs;
  citing_ = c.citing;
  refs_ = c.refs;
  long_refs_ = c.long_refs;
  longest_ = c.longest;
}

}  // namespace kebo::prep
