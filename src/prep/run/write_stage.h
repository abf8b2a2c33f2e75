// The writing: each focal paper's output directory, its two lists, and the reading that looks
// every reference up in the lists of all focal papers at once, numbers the records each keeps
// and writes their rows into its cr.dbf and papers.csv.
//
// Rows are laid out off the delivering thread: a focal paper whose cr.dbf has a writing thread
// of its own (the one of a run of one, the busiest of a list) hands them to that writer's own
// layout thread; the others' go to RowWriters threads, each focal paper's to one thread, so its
// rows stay in order.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "prep/read/record.h"
#include "prep/rules/lists.h"
#include "prep/run/converted.h"
#include "prep/run/focal_set.h"
#include "prep/run/job.h"
#include "prep/run/row_writers.h"
#include "prep/write/output.h"
#include "prep/write/report.h"
#include "tables/dbf_writer.h"

namespace kebo::prep {

// What the looks of a batch came to, on a worker: each record that some focal paper may keep
// with its references cut to the widest width and its papers.csv row, and by record the focal
// papers whose lists its references are found in.
struct WriteLooks : BatchResult {
  struct Hit {
    uint32_t record = 0, focal = 0;
    uint32_t a1 = 0, a2 = 0;  // in fp_core.dbf, in fp_cr.dbf
  };
  WriteOut out;
  std::vector<Hit> hits;  // by record, then focal paper
  RecordFocals owners;
  uint32_t generation = 0;  // of the lists the looks saw (the one read of text exports)
  size_t memory() const override {
    return out.records.capacity() * sizeof(WriteOut::Rec) + out.keys.capacity() +
           out.refs.capacity() + out.ref_sizes.capacity() + out.csv.capacity() +
           hits.capacity() * sizeof(Hit) + owners.capacity() * sizeof(RecordFocals::value_type);
  }
};

// Which lists a reference is found in, as tags: 2f for focal paper f's fp_core.dbf, 2f + 1 for
// its fp_cr.dbf.
inline uint32_t ListTag(uint32_t focal, bool cr) { return 2 * focal + (cr ? 1 : 0); }

class WriteStage {
 public:
  WriteStage(const PrepConfig& config, FocalSet& set, InputReads& reads, Reporter& report);
  ~WriteStage();
  WriteStage(const WriteStage&) = delete;
  WriteStage& operator=(const WriteStage&) = delete;

  // Each focal paper still in the run gets its directory and the temporary files in it, its
  // cr.dbf (at its job's width) and papers.csv begun and, with `lists`, its two lists written;
  // one that cannot is out. A run of one sets room aside for `expected_rows` rows of cr.dbf.
  void Open(bool lists, uint64_t expected_rows);
  // The two lists of every focal paper still in the run (once they are final).
  void WriteLists();
  // What was written goes, the directories stay: the tables are written anew.
  void Abandon();

  // On a worker: the looks of a converted batch, each reference found by
  // find(record, reference, text, *tags) (appending tags, see ListTag), held cut to `wide`.
  template <class Find>
  void Look(const RecordBatch& batch, const ConvertedBatch& conv, size_t wide, Find&& find,
            WriteLooks* r) const;
  // On the delivering thread: the records of a batch kept by each focal paper numbered, their
  // rows handed to be written. `first_times` (when given) says which records are the first
  // with their keys, as the gathering half of the same read answered. False once a run of one
  // cannot write.
  bool Deliver(const RecordBatch& batch, std::unique_ptr<WriteLooks> looks,
               const std::vector<uint8_t>* first_times);

  // The threads that write rows, for the length of a read (Begin, End).
  void Begin();
  // After the read (`read` its outcome): the focal papers whose writing failed are out; in a
  // run of one the failure stops the run.
  Status End(Status read);
  // Whether the writing read saw the citing records the gathering counted.
  bool SameCiting() const;
  // Every focal paper's cr.dbf and papers.csv finished (the citing records it did not keep
  // counted as left out); one that cannot is out.
  void Finish();

 private:
  struct Kept {
    uint32_t focal = 0, record = 0;
    uint64_t nr = 0;
  };
  struct Writers {
    std::unique_ptr<tables::DbfWriter> cr;
    std::unique_ptr<TextWriter> papers;
    bool direct = false;  // rows laid out by the writer's own thread
  };
  Status OpenOne(uint32_t f, bool lists, uint64_t expected_rows);
  Status WriteList(uint32_t f, OutputSet::Index index, const std::vector<ListValue>& values);
  Status WriteFailure(uint32_t f, OutputSet::Index index, const Status& s) const;
  void Failed(uint32_t f, Status s);
  // Focal paper f's kept records of a batch, kept[0, n): rows and papers.csv rows.
  void WriteRows(uint32_t f, const WriteOut& out, const Kept* kept, size_t n);
  void WriteDirect(uint32_t f, const std::shared_ptr<const WriteLooks>& laid, const Kept* kept,
                   size_t n);
  void KeepRecord(const WriteLooks& res, uint32_t r, size_t hits_from, size_t hits_to,
                  size_t owner_from, size_t owner_to);

  const PrepConfig& config_;
  FocalSet& set_;
  InputReads& reads_;
  Reporter& report_;
  std::vector<Writers> writers_;  // by focal paper
  // Which focal papers' writing failed, and why (set on a row writer's thread, read on the
  // delivering thread once they are drained).
  std::unique_ptr<std::atomic<bool>[]> failed_;
  std::vector<Status> failures_;
  std::unique_ptr<RowWriters> row_writers_;
  std::vector<Kept> kept_;
  std::vector<WindowPlace> places_;  // the record's, by window class
};

template <class Find>
void WriteStage::Look(const RecordBatch& batch, const ConvertedBatch& conv, size_t wide,
                      Find&& find, WriteLooks* r) const {
  thread_local std::vector<uint32_t> tags, touched;
  thread_local std::vector<uint32_t> counts;  // by focal paper: a1, a2
  counts.assign(2 * set_.size(), 0);
  WriteOut& out = r->out;
  out.records.assign(batch.records.size(), WriteOut::Rec{});
  for (size_t i = 0; i < batch.records.size(); ++i) {
    const ConvertedBatch::Rec& rec = conv.records[i];
    WriteOut::Rec& o = out.records[i];
    const std::string_view key = conv.key(i);
    o.key = Span{static_cast<uint32_t>(out.keys.size()), rec.key.size};
    out.keys.append(key);
    o.ref_count = rec.ref_count;
    if (rec.ref_count == 0 || key.empty()) continue;
    const auto record = static_cast<uint32_t>(i);
    const size_t owner_from = r->owners.size();
    set_.Owners(key, record, &r->owners);
    touched.clear();
    for (uint32_t k = 0; k < rec.ref_count; ++k) {
      tags.clear();
      find(record, k, conv.ref(i, k), &tags);
      if (tags.size() > 1) {
        std::sort(tags.begin(), tags.end());
        tags.erase(std::unique(tags.begin(), tags.end()), tags.end());
      }
      for (uint32_t t : tags) {
        const uint32_t f = t >> 1;
        if (counts[2 * f] == 0 && counts[2 * f + 1] == 0) touched.push_back(f);
        ++counts[t];
      }
    }
    std::sort(touched.begin(), touched.end());
    const size_t hits_from = r->hits.size();
    for (uint32_t f : touched) {
      bool owner = false;
      for (size_t j = owner_from; j < r->owners.size(); ++j) {
        owner = owner || r->owners[j].second == f;
      }
      if (!owner) r->hits.push_back(WriteLooks::Hit{record, f, counts[2 * f], counts[2 * f + 1]});
      counts[2 * f] = counts[2 * f + 1] = 0;
    }
    o.candidate = r->hits.size() > hits_from || config_.all_records;
    if (!o.candidate) continue;
    o.first_ref = static_cast<uint32_t>(out.ref_sizes.size());
    o.refs_from = static_cast<uint32_t>(out.refs.size());
    for (uint32_t k = 0; k < rec.ref_count; ++k) {
      const std::string_view ref = conv.ref(i, k).substr(0, wide);
      out.refs.append(ref);
      out.ref_sizes.push_back(static_cast<uint8_t>(ref.size()));
    }
    const auto offset = static_cast<uint32_t>(out.csv.size());
    AppendPapersRow(batch, batch.records[i], &out.csv);
    o.csv = Span{offset, static_cast<uint32_t>(out.csv.size()) - offset};
  }
}

}  // namespace kebo::prep
