/*
 * Finds the records that focal papers' names match and makes FocalRecords of them. Worker threads
 * convert a batch and match its keys and DOIs (FindHits); the delivering side then builds records
 * for the hits alone. FocalFileRead gathers the matches of a whole file, while LocateRead offers
 * each to `take_` and ends the read once no focal paper is pending. A NameMatcher must be filled
 * before the workers share it, as Add takes no lock.
 */
#include "prep/run/locate.h"

#include <algorithm>

#include "prep/rules/text.h"
#include "prep/run/converted.h"
#include "prep/run/job_report.h"

namespace kebo::prep {

// Several focal papers may share a name, hence a list under each. A DOI is only lowercased here,
// while Match looks up what NormalizeDoi returns, so the value must already be without a resolver
// prefix.
void NameMatcher::Add(const FocalId& id, uint32_t focal) {
  std::string v;
  AppendLower(id.value, &v);
  (id.kind == FocalId::Kind::kKey ? keys_ : dois_)[v].push_back(focal);
}

void NameMatcher::Match(std::string_view key, std::string_view doi,
                        std::vector<uint32_t>* out) const {
  // One buffer per thread spares an allocation per record and lets workers call Match at the same
  // time.
  thread_local std::string v;
  v.clear();
  AppendLower(key, &v);
  auto it = keys_.find(std::string_view(v));
  if (it != keys_.end()) out->insert(out->end(), it->second.begin(), it->second.end());
  if (doi.empty() || dois_.empty()) return;
  v = NormalizeDoi(doi);
  it = dois_.find(std::string_view(v));
  if (it != dois_.end()) out->insert(out->end(), it->second.begin(), it->second.end());
}

namespace {

struct Hits : BatchResult {
  RecordFocals hits;
};

// On a worker: the records of `batch` that focal papers' names match.
std::unique_ptr<Hits> FindHits(const RecordBatch& batch, const FocalMatch& match) {
  thread_local ConvertedBatch conv;
  auto r = std::make_unique<Hits>();
  ConvertBatch(batch, false, &conv);
  std::vector<uint32_t> hit;
  for (size_t i = 0; i < batch.records.size(); ++i) {
    const std::string_view key = conv.key(i);
    // A FocalMatch expects a key, so a record without one is passed over even if its DOI would
    // match.
    if (key.empty()) continue;
    hit.clear();
    match(key, conv.doi(i), &hit);
    // The pairs come out in record order, which LocateRead::Deliver relies on.
    for (uint32_t f : hit) r->hits.emplace_back(static_cast<uint32_t>(i), f);
  }
  return r;
}

class FocalFileRead : public BatchConsumer {
 public:
  FocalFileRead(const FocalMatch& match, size_t focals, InputKind kind, const std::string& path)
      : match_(match), kind_(kind), path_(path), matches(focals) {}

  std::unique_ptr<BatchResult> Work(const RecordBatch& batch) override {
    return FindHits(batch, match_);
  }
  bool Deliver(const RecordBatch& batch, std::unique_ptr<BatchResult> result) override {
    for (const auto& [r, f] : static_cast<Hits&>(*result).hits) {
      FocalRecord rec = MakeFocalRecord(batch, batch.records[r], kind_);
      std::vector<FocalRecord>& m = matches[f];
      // The first record of a key stays: matches with keys A, B, A leave A and B.
      if (std::any_of(m.begin(), m.end(), [&](const FocalRecord& x) { return x.key == rec.key; })) {
        continue;
      }
      rec.file = path_;
      m.push_back(std::move(rec));
    }
    return true;
  }

 private:
  const FocalMatch& match_;
  InputKind kind_;
  const std::string& path_;

 public:
  std::vector<std::vector<FocalRecord>> matches;  // by focal paper
};

}  // namespace

Status FindFocalRecords(const InputReads& reads, const std::string& path, const FocalMatch& match,
                        size_t focals, std::vector<std::vector<FocalRecord>>* matches) {
  std::unique_ptr<FocalFileRead> read;
  Status s = reads.ReadFocalFile(path, [&](InputKind kind) -> BatchConsumer& {
    // Made inside the callback because the file's kind is known only there; `read` owns it, so its
    // matches outlast the read.
    read = std::make_unique<FocalFileRead>(match, focals, kind, path);
    return *read;
  });
  if (!s.ok()) return s;
  *matches = std::move(read->matches);
  return Status::OK();
}

std::unique_ptr<BatchResult> LocateRead::Work(const RecordBatch& batch) {
  return FindHits(batch, match_);
}

bool LocateRead::Deliver(const RecordBatch& batch, std::unique_ptr<BatchResult> result) {
  const RecordFocals& hits = static_cast<Hits&>(*result).hits;
  size_t h = 0;
  for (uint32_t r = 0; r < batch.records.size(); ++r) {
    ++records;
    for (; h < hits.size() && hits[h].first == r; ++h) {
      const RecordBatch::Rec& rec = batch.records[r];
      // The batch numbers files from the first one read, KindOf and PathOf from the first input:
      // with first_file_ 2, file 0 becomes 2.
      Where where = rec.where;
      where.file += first_file_;
      FocalRecord focal = MakeFocalRecord(batch, rec, reads_.KindOf(where));
      focal.where = where;
      focal.file = reads_.PathOf(where);
      // `take_` says false for a focal paper found earlier, so a second match does not lower the
      // count again.
      if (take_(hits[h].second, std::move(focal))) --pending_;
    }
    // Checked after all hits of the record, as one record may settle several focal papers.
    // `records` then stops at this record, not at the end of the batch.
    if (pending_ == 0) return false;
  }
  return true;
}

Status LookAmongInputs(InputReads& reads, FocalMatch match, LocateRead::Take take, size_t pending,
                       size_t first_file, std::unique_ptr<WorkFilter> filter,
                       const std::string& what, int later, uint64_t* records) {
  // `filter` stays owned here, since its count of works passed over is needed after the read.
  LocateRead read(reads, std::move(match), std::move(take), pending, first_file);
  Status s = reads.Read(read, what, later, first_file, filter.get());
  *records = read.records + (filter != nullptr ? filter->passed() : 0);
  return s;
}

std::string NotFoundReason(const FocalId& id, const std::string& focal_file, uint64_t records) {
  return "no record of the inputs" + (focal_file.empty() ? std::string() : " or of " + focal_file) +
         " has " + (id.kind == FocalId::Kind::kDoi ? "that DOI" : "that record key") + " (" +
         Plural(records, "record", "records") + " read)";
}

}  // namespace kebo::prep
