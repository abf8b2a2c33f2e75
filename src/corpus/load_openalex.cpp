// OpenAlex works read with kebo-prep's reader: every work a paper, in the order of the inputs,
// the first of each ID kept and the later ones counted as duplicates.
//
// The works' IDs and references are numbers (W and the number), read on the scan's workers;
// the calling thread numbers the works in order as their batches arrive. A reference may name
// a work that comes later, so references are kept as work numbers until the end and then
// turned into paper numbers; those naming no work among the inputs become papers without a
// row, numbered in the order they are first met.
#include <memory>
#include <utility>

#include "corpus/load.h"
#include "corpus/parallel.h"
#include "prep/read/openalex_id.h"
#include "prep/read/record.h"
#include "prep/rules/window.h"

namespace kebo::corpus {

namespace {

// Work numbers to paper numbers.
class NumberMap {
 public:
  NumberMap() { Rehash(1 << 16); }
  uint32_t Find(uint64_t key) const {
    for (size_t i = Slot(key);; i = (i + 1) & mask_) {
      if (keys_[i] == 0) return kNone;
      if (keys_[i] == key) return values_[i];
    }
  }
  // The value of `key`, set to `value` when it is new (*added then).
  uint32_t Insert(uint64_t key, uint32_t value, bool* added) {
    size_t i = Slot(key);
    for (;; i = (i + 1) & mask_) {
      if (keys_[i] == 0) break;
      if (keys_[i] == key) {
        *added = false;
        return values_[i];
      }
    }
    keys_[i] = key;
    values_[i] = value;
    *added = true;
    if (++size_ * 2 > keys_.size()) Rehash(keys_.size() * 2);
    return value;
  }
  static constexpr uint32_t kNone = 0xFFFFFFFFu;

 private:
  size_t Slot(uint64_t key) const { return (key * 0x9E3779B97F4A7C15ull >> 20) & mask_; }
  void Rehash(size_t n) {
    std::vector<uint64_t> keys(n, 0);
    std::vector<uint32_t> values(n, 0);
    keys.swap(keys_);
    values.swap(values_);
    mask_ = n - 1;
    for (size_t i = 0; i < keys.size(); ++i) {
      if (keys[i] == 0) continue;
      size_t j = Slot(keys[i]);
      while (keys_[j] != 0) j = (j + 1) & mask_;
      keys_[j] = keys[i];
      values_[j] = values[i];
    }
  }
  std::vector<uint64_t> keys_;  // work numbers are never 0
  std::vector<uint32_t> values_;
  size_t mask_ = 0;
  size_t size_ = 0;
};

struct Parsed : prep::BatchResult {
  std::vector<uint64_t> keys;  // per record, 0: not a work ID
  std::vector<int32_t> years, days;
  std::vector<uint64_t> refs;  // per reference, 0: not a work ID
  size_t memory() const override { return keys.size() * 16 + refs.size() * 8; }
};

class Consumer : public prep::BatchConsumer {
 public:
  Consumer(const std::vector<std::string>& files, ReadStats* stats)
      : files_(files), stats_(stats) {}

  std::unique_ptr<prep::BatchResult> Work(const prep::RecordBatch& batch) override {
    auto p = std::make_unique<Parsed>();
    p->keys.reserve(batch.records.size());
    for (const prep::RecordBatch::Rec& rec : batch.records) {
      uint64_t n = 0;
      p->keys.push_back(prep::ParseWorkId(batch.Get(rec.key), &n) ? n : 0);
      const std::string_view y = batch.Get(rec.year);
      p->years.push_back(prep::ParseLeadingYear(y));
      p->days.push_back(prep::ParseDate(batch.Get(rec.date)));
    }
    p->refs.reserve(batch.refs.size());
    for (const prep::Span& s : batch.refs) {
      uint64_t n = 0;
      p->refs.push_back(prep::ParseWorkId(batch.Get(s), &n) ? n : 0);
    }
    return p;
  }

  bool Deliver(const prep::RecordBatch& batch, std::unique_ptr<prep::BatchResult> result) override {
    const Parsed& p = static_cast<const Parsed&>(*result);
    for (const prep::Warning& w : batch.warnings) {
      ++stats_->problems;
      if (stats_->problem_list.size() < kListedProblems)
        stats_->problem_list.push_back(Problem{Where(w.where), w.message});
    }
    for (size_t i = 0; i < batch.records.size(); ++i) {
      const prep::RecordBatch::Rec& rec = batch.records[i];
      ++file_rows_[rec.where.file];
      const uint64_t key = p.keys[i];
      if (key == 0) continue;
      bool added = false;
      const uint32_t id = works_.Insert(key, static_cast<uint32_t>(numbers_.size()), &added);
      (void)id;
      if (!added) {
        ++stats_->duplicate_papers;
        if (stats_->duplicates.size() < kListedProblems)
          stats_->duplicates.push_back(Problem{Where(rec.where), WorkName(key)});
        continue;
      }
      numbers_.push_back(key);
      year_.push_back(p.years[i]);
      day_.push_back(p.days[i]);
      if (p.years[i] == kNoTime) {
        if (batch.Get(rec.year).empty())
          ++stats_->no_time;
        else
          ++stats_->unreadable_time;
      }
      ref_count_.push_back(rec.ref_count);
      for (uint32_t k = 0; k < rec.ref_count; ++k) refs_.push_back(p.refs[rec.first_ref + k]);
    }
    return true;
  }

  std::string Where(const prep::Where& w) const {
    return files_[w.file] + ":" + std::to_string(w.line);
  }

  const std::vector<std::string>& files_;
  ReadStats* stats_;
  NumberMap works_;
  std::vector<uint64_t> numbers_;
  std::vector<int32_t> year_, day_;
  std::vector<uint32_t> ref_count_;
  std::vector<uint64_t> refs_;
  std::vector<uint64_t> file_rows_ = std::vector<uint64_t>(files_.size(), 0);
};

}  // namespace

std::string WorkName(uint64_t number) {
  std::string s(1, 'W');
  s += std::to_string(number);
  return s;
}

Status ReadOpenAlex(const std::vector<std::string>& inputs, unsigned threads,
                    const std::atomic<bool>* stop,
                    const std::function<void(uint64_t, uint64_t)>& progress, GraphInput* out,
                    ReadStats* stats) {
  std::vector<std::string> files;
  Status s = prep::ExpandInputs(inputs, &files);
  if (!s.ok()) return s;
  prep::ScanOptions options;
  options.threads = threads;
  options.stop = stop;
  options.progress = progress;
  for (const std::string& f : files) {
    prep::InputKind kind;
    s = prep::DetectKind(f, &kind);
    if (!s.ok()) return s;
    if (kind != prep::InputKind::kOpenAlex)
      return Failure(f + ": not OpenAlex works (a link list is read with --links)");
    options.kinds.push_back(kind);
  }
  Consumer consumer(files, stats);
  s = prep::ScanInputs(files, options, consumer);
  if (!s.ok()) return s;
  for (size_t i = 0; i < files.size(); ++i) {
    uint64_t bytes = 0;
    if (FILE* fp = std::fopen(files[i].c_str(), "rb")) {
      std::fseek(fp, 0, SEEK_END);
      bytes = static_cast<uint64_t>(std::ftell(fp));
      std::fclose(fp);
    }
    stats->files.push_back(
        ReadStats::File{files[i], bytes, consumer.file_rows_[i], "OpenAlex works"});
  }
  // References to paper numbers; works not among the inputs numbered after the works.
  const uint32_t works = static_cast<uint32_t>(consumer.numbers_.size());
  std::vector<uint64_t>& numbers = consumer.numbers_;
  // Blocks of about a million citations, so that the graph is laid out on all threads.
  constexpr size_t kBlockLinks = size_t{1} << 20;
  out->links.clear();
  out->links.emplace_back();
  size_t at = 0;
  for (uint32_t w = 0; w < works; ++w) {
    if (out->links.back().cited.size() >= kBlockLinks) out->links.emplace_back();
    LinkBlock& block = out->links.back();
    uint32_t kept = 0;
    for (uint32_t k = 0; k < consumer.ref_count_[w]; ++k) {
      const uint64_t r = consumer.refs_[at + k];
      if (r == 0) continue;
      stats->links_read++;
      if (r == numbers[w]) {
        ++stats->self_citations;
        continue;
      }
      bool added = false;
      const uint32_t id = consumer.works_.Insert(r, static_cast<uint32_t>(numbers.size()), &added);
      if (added) numbers.push_back(r);
      block.cited.push_back(id);
      ++kept;
    }
    at += consumer.ref_count_[w];
    if (kept) {
      block.run_citing.push_back(w);
      block.run_length.push_back(kept);
    }
  }
  std::vector<uint64_t>().swap(consumer.refs_);
  stats->papers_rows = works;
  out->rows = works;
  out->openalex = true;
  out->id_offsets.assign(1, 0);
  for (uint64_t n : numbers) {
    out->id_bytes += WorkName(n);
    out->id_offsets.push_back(out->id_bytes.size());
  }
  out->year = std::move(consumer.year_);
  out->day = std::move(consumer.day_);
  out->year.resize(numbers.size(), kNoTime);
  out->day.resize(numbers.size(), kNoTime);
  return Status::OK();
}

}  // namespace kebo::corpus
