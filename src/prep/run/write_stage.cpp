#include "prep/run/write_stage.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <utility>

#include "tables/cpus.h"

namespace kebo::prep {
namespace {

// What each focal paper's cr.dbf and papers.csv of a list gather before writing: with many
// focal papers written at once, the buffers, not the lists, would otherwise fill the memory.
constexpr size_t kJobBuffer = size_t{64} << 10;
// How many focal papers of a list get a writing thread of their own for their cr.dbf, and how
// many references must use their lists for that (fewer write too little for the thread to
// help). A run of one always gives its focal paper one.
constexpr size_t kBackgroundWriters = 1;
constexpr uint64_t kBackgroundUses = 10000;
// The room for a batch's rows that a row writer keeps for the next batch.
constexpr size_t kRowsKept = size_t{32} << 20;

}  // namespace

WriteStage::WriteStage(const PrepConfig& config, FocalSet& set, InputReads& reads, Reporter& report)
    : config_(config), set_(set), reads_(reads), report_(report) {}

WriteStage::~WriteStage() {
  if (row_writers_) row_writers_->Drain();
  row_writers_.reset();
  writers_.clear();
}

Status WriteStage::WriteFailure(uint32_t f, OutputSet::Index index, const Status& s) const {
  return Problem("cannot write " + set_[f].job->output().final_path(index) + ": " +
                 ProblemReason(s));
}

void WriteStage::Failed(uint32_t f, Status s) {
  failures_[f] = std::move(s);
  failed_[f].store(true, std::memory_order_relaxed);
}

Status WriteStage::WriteList(uint32_t f, OutputSet::Index index,
                             const std::vector<ListValue>& values) {
  FocalJob& job = *set_[f].job;
  std::unique_ptr<tables::DbfWriter> w;
  tables::DbfWriterOptions o;
  o.code_page = tables::kCodePage437;
  if (!set_.alone()) o.buffer_bytes = kJobBuffer;
  Status s =
      tables::DbfWriter::Create(job.output().TakeFile(index), ListFields(job.width()), o, &w);
  for (size_t i = 0; s.ok() && i < values.size(); ++i) s = w->Append({values[i].text});
  if (s.ok()) s = w->Finish();
  return s.ok() ? s : WriteFailure(f, index, s);
}

Status WriteStage::OpenOne(uint32_t f, bool lists, uint64_t expected_rows) {
  Focal& focal = set_[f];
  FocalJob& job = *focal.job;
  if (!focal.prepared) {
    const std::string& dir = focal.outcome.dir;
    // A list's focal paper has a directory of its own under the output directory.
    if (!set_.alone()) {
      if (::mkdir(dir.c_str(), 0777) == 0) {
        focal.made_dir = true;
      } else if (errno != EEXIST) {
        return Problem("cannot make the directory " + dir + ": " + std::strerror(errno));
      }
    }
    Status s = job.output().Prepare(dir, config_.force);
    if (!s.ok()) return s;
    focal.prepared = true;
  }
  Status s;
  if (lists) {
    s = WriteList(f, OutputSet::kFpCore, job.core_values());
    if (s.ok()) s = WriteList(f, OutputSet::kFpCr, job.cr_values());
    if (!s.ok()) return s;
  }
  Writers& w = writers_[f];
  tables::DbfWriterOptions o;
  o.code_page = tables::kCodePage437;
  if (!set_.alone()) o.buffer_bytes = kJobBuffer;
  o.background = w.direct;
  o.format_threads = w.direct ? 1 : 0;  // more were slower: the writing sets the pace
  if (set_.alone()) o.expected_records = expected_rows;
  s = tables::DbfWriter::Create(job.output().TakeFile(OutputSet::kCr), CrFields(job.width()), o,
                                &w.cr);
  if (!s.ok()) return WriteFailure(f, OutputSet::kCr, s);
  w.papers = std::make_unique<TextWriter>(job.output().TakeFile(OutputSet::kPapers),
                                          set_.alone() ? 0 : kJobBuffer);
  s = w.papers->Append(kPapersHeader);
  if (!s.ok()) return WriteFailure(f, OutputSet::kPapers, s);
  return Status::OK();
}

void WriteStage::Open(bool lists, uint64_t expected_rows) {
  writers_.clear();
  writers_.resize(set_.size());
  // The focal papers whose lists the most references use are likely to write the most rows:
  // their cr.dbf gets a writing thread of its own, so that laying out and writing overlap.
  std::vector<std::pair<uint64_t, uint32_t>> uses;
  for (uint32_t f = 0; f < set_.size(); ++f) {
    if (!set_.Active(f)) continue;
    uint64_t n = 0;
    for (const ListValue& v : set_[f].job->core_values()) n += v.uses;
    for (const ListValue& v : set_[f].job->cr_values()) n += v.uses;
    uses.emplace_back(n, f);
  }
  std::sort(uses.begin(), uses.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first > b.first : a.second < b.second;
  });
  for (size_t i = 0; i < uses.size() && i < kBackgroundWriters; ++i) {
    if (uses[i].first >= kBackgroundUses || set_.alone()) writers_[uses[i].second].direct = true;
  }
  for (uint32_t f = 0; f < set_.size(); ++f) {
    if (!set_.Active(f)) continue;
    Status s = OpenOne(f, lists, expected_rows);
    if (!s.ok()) {
      writers_[f] = Writers{};
      set_.Drop(f, FocalOutcome::State::kFailed, s.error().description, s.error().description);
    }
  }
}

void WriteStage::WriteLists() {
  for (uint32_t f = 0; f < set_.size(); ++f) {
    if (!set_.Active(f)) continue;
    const FocalJob& job = *set_[f].job;
    Status s = WriteList(f, OutputSet::kFpCore, job.core_values());
    if (s.ok()) s = WriteList(f, OutputSet::kFpCr, job.cr_values());
    if (!s.ok()) {
      set_.Drop(f, FocalOutcome::State::kFailed, s.error().description, s.error().description);
    }
  }
}

void WriteStage::Abandon() {
  if (row_writers_) row_writers_->Drain();
  row_writers_.reset();
  writers_.clear();
  for (uint32_t f = 0; f < set_.size(); ++f) {
    if (!set_.Active(f)) continue;
    set_[f].job->output().Abandon();
    set_[f].job->ResetWritten();
    set_[f].prepared = false;
  }
  for (WindowClass& c : set_.gathered().classes) c.written_citing = 0;
}

void WriteStage::Begin() {
  failed_ = std::make_unique<std::atomic<bool>[]>(set_.size());
  failures_.assign(set_.size(), Status::OK());
  for (WindowClass& c : set_.gathered().classes) c.written_citing = 0;
  size_t queued = 0;
  for (uint32_t f = 0; f < set_.size(); ++f) {
    queued += set_.Active(f) && f < writers_.size() && !writers_[f].direct;
  }
  // A thread for every focal paper, up to a few: more would only wait on the disk.
  row_writers_ = std::make_unique<RowWriters>(std::min<size_t>(
      {std::max<size_t>(queued, 1), 4, std::max<size_t>(1, tables::UsableCpus() / 2)}));
}

void WriteStage::KeepRecord(const WriteLooks& res, uint32_t r, size_t hits_from, size_t hits_to,
                            size_t owner_from, size_t owner_to) {
  const WriteOut::Rec& o = res.out.records[r];
  const WindowClasses& classes = set_.gathered().classes;
  const auto keep = [&](uint32_t f, uint32_t a1, uint32_t a2) {
    if (!set_.Active(f) || failed_[f].load(std::memory_order_relaxed)) return;
    if (places_[classes.of(f)] != WindowPlace::kIn) return;
    FocalJob& job = *set_[f].job;
    job.CountKept(a1, a2, o.ref_count);
    kept_.push_back(Kept{f, r, job.kept()});
  };
  if (!config_.all_records) {
    for (size_t i = hits_from; i < hits_to; ++i)
      keep(res.hits[i].focal, res.hits[i].a1, res.hits[i].a2);
    return;
  }
  // Every citing record is kept, by every focal paper but the one whose own it is.
  size_t i = hits_from;
  for (uint32_t f = 0; f < set_.size(); ++f) {
    uint32_t a1 = 0, a2 = 0;
    if (i < hits_to && res.hits[i].focal == f) a1 = res.hits[i].a1, a2 = res.hits[i].a2, ++i;
    bool owner = false;
    for (size_t j = owner_from; j < owner_to; ++j) owner = owner || res.owners[j].second == f;
    if (!owner) keep(f, a1, a2);
  }
}

bool WriteStage::Deliver(const RecordBatch& batch, std::unique_ptr<WriteLooks> looks,
                         const std::vector<uint8_t>* first_times) {
  auto laid = std::shared_ptr<const WriteLooks>(looks.release());
  const WriteLooks& res = *laid;
  WindowClasses& classes = set_.gathered().classes;
  kept_.clear();
  size_t hi = 0, oi = 0;
  for (uint32_t r = 0; r < batch.records.size(); ++r) {
    const size_t hits_from = hi, owner_from = oi;
    while (hi < res.hits.size() && res.hits[hi].record == r) ++hi;
    while (oi < res.owners.size() && res.owners[oi].first == r) ++oi;
    const WriteOut::Rec& o = res.out.records[r];
    const std::string_view key = res.out.Key(o);
    if (key.empty()) continue;
    const bool first = first_times != nullptr ? (*first_times)[r] != 0 : reads_.Meet(key);
    if (!first || o.ref_count == 0) continue;
    places_.assign(classes.size(), WindowPlace::kIn);
    if (config_.window.on) {
      classes.Place(config_.window.length.unit, batch, batch.records[r], &places_);
    }
    for (size_t c = 0; c < classes.size(); ++c) {
      if (places_[c] == WindowPlace::kIn) ++classes[c].written_citing;
    }
    if (o.candidate) KeepRecord(res, r, hits_from, hi, owner_from, oi);
  }
  if (!kept_.empty()) {
    // Each focal paper's rows and papers.csv rows of the batch, laid out and appended in one
    // piece on its row writer's thread (or its writer's own): one piece of work for each.
    RowWriters& writers = *row_writers_;
    const size_t queues = writers.size();
    std::stable_sort(kept_.begin(), kept_.end(), [queues](const Kept& a, const Kept& b) {
      const size_t qa = RowWriters::QueueOf(a.focal, queues),
                   qb = RowWriters::QueueOf(b.focal, queues);
      return qa != qb ? qa < qb : a.focal < b.focal;
    });
    std::shared_ptr<void> hold;
    for (size_t i = 0; i < kept_.size();) {
      const uint32_t f = kept_[i].focal;
      size_t to = i;
      if (writers_[f].direct) {
        while (to < kept_.size() && kept_[to].focal == f) ++to;
        WriteDirect(f, laid, kept_.data() + i, to - i);
        i = to;
        continue;
      }
      const size_t q = RowWriters::QueueOf(f, queues);
      while (to < kept_.size() && RowWriters::QueueOf(kept_[to].focal, queues) == q &&
             !writers_[kept_[to].focal].direct) {
        ++to;
      }
      std::vector<Kept> mine(kept_.begin() + static_cast<std::ptrdiff_t>(i),
                             kept_.begin() + static_cast<std::ptrdiff_t>(to));
      i = to;
      if (!hold) hold = writers.Hold();
      writers.Post(q, [this, laid, hold, mine = std::move(mine)] {
        for (size_t k = 0; k < mine.size();) {
          size_t end = k;
          while (end < mine.size() && mine[end].focal == mine[k].focal) ++end;
          WriteRows(mine[k].focal, laid->out, mine.data() + k, end - k);
          k = end;
        }
      });
    }
  }
  return !set_.alone() || !failed_[0].load(std::memory_order_relaxed);
}

void WriteStage::WriteDirect(uint32_t f, const std::shared_ptr<const WriteLooks>& laid,
                             const Kept* kept, size_t n) {
  if (failed_[f].load(std::memory_order_relaxed)) return;
  Writers& w = writers_[f];
  // The rows are laid out on the writer's thread, perhaps after this focal paper has left the
  // run: they take its width, not its job.
  const size_t width = set_[f].job->width();
  thread_local std::string csv;
  csv.clear();
  uint64_t rows = 0;
  char nr[kNrWidth + 1];
  for (size_t i = 0; i < n; ++i) {
    const WriteOut::Rec& o = laid->out.records[kept[i].record];
    rows += o.ref_count;
    FormatNr(kept[i].nr, nr);
    csv.append(nr, kNrWidth);
    csv.push_back(',');
    csv.append(laid->out.csv, o.csv.offset, o.csv.size);
    csv.append("\r\n");
  }
  Status s =
      w.cr->AppendLaidOut(rows, [laid, mine = std::vector<Kept>(kept, kept + n), width](char* at) {
        char number[kNrWidth + 1];
        for (const Kept& k : mine) {
          FormatNr(k.nr, number);
          at = LayRows(width, laid->out, laid->out.records[k.record], number, at);
        }
      });
  if (!s.ok()) return Failed(f, WriteFailure(f, OutputSet::kCr, s));
  s = w.papers->Append(csv);
  if (!s.ok()) Failed(f, WriteFailure(f, OutputSet::kPapers, s));
}

// On focal paper f's row writer: the rows of its records kept[0, n) of a batch, and their
// papers.csv rows.
void WriteStage::WriteRows(uint32_t f, const WriteOut& out, const Kept* kept, size_t n) {
  if (failed_[f].load(std::memory_order_relaxed)) return;
  thread_local std::string rows, csv;
  Writers& w = writers_[f];
  const FocalJob& job = *set_[f].job;
  uint64_t count = 0;
  for (size_t i = 0; i < n; ++i) count += out.records[kept[i].record].ref_count;
  // The buffer keeps its size from batch to batch: growing it again would have every page
  // cleared anew.
  const size_t bytes = count * job.row_length();
  if (rows.size() < bytes) rows.resize(bytes);
  csv.clear();
  char* at = rows.data();
  char nr[kNrWidth + 1];
  for (size_t i = 0; i < n; ++i) {
    const Kept& k = kept[i];
    const WriteOut::Rec& o = out.records[k.record];
    FormatNr(k.nr, nr);
    at = job.LayRows(out, o, nr, at);
    csv.append(nr, kNrWidth);
    csv.push_back(',');
    csv.append(out.csv, o.csv.offset, o.csv.size);
    csv.append("\r\n");
  }
  Status s = w.cr->AppendRecords(std::string_view(rows.data(), bytes));
  if (!s.ok()) {
    s = WriteFailure(f, OutputSet::kCr, s);
  } else {
    s = w.papers->Append(csv);
    if (!s.ok()) s = WriteFailure(f, OutputSet::kPapers, s);
  }
  // An uncommonly large batch's room is given back.
  if (rows.size() > kRowsKept) std::string().swap(rows);
  if (!s.ok()) Failed(f, std::move(s));
}

Status WriteStage::End(Status read) {
  if (row_writers_) row_writers_->Drain();
  row_writers_.reset();
  for (uint32_t f = 0; f < set_.size(); ++f) {
    if (!set_.Active(f) || !failed_[f].load()) continue;
    writers_[f] = Writers{};
    const std::string reason = failures_[f].error().description;
    set_.Drop(f, FocalOutcome::State::kFailed, reason, reason);
  }
  // A run of one that cannot write says so before anything the read may have met after.
  if (set_.alone() && !set_.failure().ok()) return set_.failure();
  return read;
}

bool WriteStage::SameCiting() const {
  for (const WindowClass& c : set_.gathered().classes) {
    if (c.written_citing != c.all.citing) return false;
  }
  return true;
}

void WriteStage::Finish() {
  const auto start = std::chrono::steady_clock::now();
  for (uint32_t f = 0; f < set_.size(); ++f) {
    if (!set_.Active(f)) continue;
    FocalJob& job = *set_[f].job;
    Writers& w = writers_[f];
    job.SetLeftOut(job.citing() - job.kept());
    Status s = w.cr->Finish();
    if (!s.ok()) {
      s = WriteFailure(f, OutputSet::kCr, s);
    } else {
      s = w.papers->Finish();
      if (!s.ok()) s = WriteFailure(f, OutputSet::kPapers, s);
    }
    w = Writers{};
    if (!s.ok())
      set_.Drop(f, FocalOutcome::State::kFailed, s.error().description, s.error().description);
  }
  if (config_.verbose && set_.failure().ok()) {
    char line[160];
    std::snprintf(line, sizeof line, "finishing the tables: %.3f s",
                  std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    report_.Info(line);
  }
}

}  // namespace kebo::prep
