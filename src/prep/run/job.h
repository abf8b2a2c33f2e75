// One focal paper's part of a run (or one link list's): its record once found, the works that
// references may name, the lists as they grow, the counts, the width once the lists are final,
// what its writing counted, and the files of its output directory. Everything that depends on
// the focal paper lives here, so that several can share one read of the inputs (focal_set.h).
//
// The const members run on worker threads; the others on the thread that delivers batches.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "prep/read/record.h"
#include "prep/rules/focal.h"
#include "prep/rules/lists.h"
#include "prep/rules/refs.h"
#include "prep/rules/window.h"
#include "prep/run/converted.h"
#include "prep/write/output.h"
#include "tables/dbf_writer.h"

namespace kebo::prep {

// cr.dbf: the citing record's number (NR, zero-padded) and one reference (CR); fp_core.dbf and
// fp_cr.dbf: one value (CR). The three CR fields have the same width.
inline constexpr int kNrWidth = 10;
// A kept record's number as NR holds it: kNrWidth digits, zero-padded (and a terminating 0).
inline void FormatNr(uint64_t nr, char (&out)[kNrWidth + 1]) {
  std::snprintf(out, sizeof out, "%0*llu", kNrWidth, static_cast<unsigned long long>(nr));
}
// The first line of papers.csv.
inline constexpr std::string_view kPapersHeader = "NR,key,DOI,year,first_author,title\r\n";
std::vector<tables::FieldDef> CrFields(size_t width);
std::vector<tables::FieldDef> ListFields(size_t width);

// The references of a batch that name works, found on a worker thread.
struct Naming {
  struct Named {
    uint32_t record = 0;                       // in the batch
    uint32_t ref = 0;                          // among the record's references
    uint64_t hash = 0;                         // HashLower(StoredPart(text))
    Span text;                                 // in `text`
    uint32_t works_from = 0, works_count = 0;  // in `works`
  };
  std::vector<Named> named;  // by record, then reference
  std::vector<uint32_t> works;
  std::string text;
  // The same references by text: each text once, with its first occurrence (in `named`) and
  // how often it occurs, so that a batch's many citations of one spelling cost one addition.
  struct Spelling {
    uint32_t first = 0;
    uint32_t count = 0;
  };
  std::vector<Spelling> spellings;

  std::string_view Text(const Named& n) const {
    return std::string_view(text).substr(n.text.offset, n.text.size);
  }
  void Clear() {
    named.clear();
    works.clear();
    text.clear();
    spellings.clear();
  }
  // Fills `spellings` from `named`.
  void GatherSpellings();
};

// What the gathering read keeps of a record once its batch is converted.
struct GatherRec {
  Span key;               // in the result's own text
  uint64_t key_hash = 0;  // KeySet::Hash of the key
  uint32_t ref_count = 0, longest = 0, long_refs = 0;
};

// What the gathering read keeps of a batch once it is converted (the converted batch stays
// with the worker): each record's key and counts, and the references that name works.
struct GatheredBatch : BatchResult {
  std::string keys;
  std::vector<GatherRec> records;  // one per record of the batch
  Naming naming;
  std::string_view Key(const GatherRec& r) const {
    return std::string_view(keys).substr(r.key.offset, r.key.size);
  }
  // Makes records[i] from record i of the converted batch (records sized to the batch first):
  // its key, the key's hash and its counts. Returns the key.
  std::string_view Keep(const ConvertedBatch& conv, size_t i);
  size_t memory() const override {
    return keys.capacity() + records.capacity() * sizeof(GatherRec) + naming.text.capacity() +
           naming.named.capacity() * sizeof(Naming::Named) +
           naming.works.capacity() * sizeof(uint32_t) +
           naming.spellings.capacity() * sizeof(Naming::Spelling);
  }
};

// What a record of the writing read came to on a worker thread. The references of the
// records that may be kept are held cut to the width but not yet laid out as rows (a row is
// mostly blanks), so that the batches waiting for the writer hold little.
struct WriteOut {
  struct Rec {
    Span key;                // its converted key, in `keys`
    uint32_t ref_count = 0;  // its references (not empty)
    bool candidate = false;  // kept by some focal paper if it is a citing record
    uint32_t first_ref = 0;  // its references in `ref_sizes` and, from `refs_from`, in `refs`
    uint32_t refs_from = 0;
    Span csv;  // its papers.csv row after the NR, in `csv`
  };
  std::vector<Rec> records;
  std::string keys;
  std::string refs;
  std::vector<uint8_t> ref_sizes;
  std::string csv;

  std::string_view Key(const Rec& r) const {
    return std::string_view(keys).substr(r.key.offset, r.key.size);
  }
};

// Lays out the rows of cr.dbf of a kept record numbered `nr` (kNrWidth digits) at `at`, every
// byte of them, CR `width` wide; returns where the next record's rows go. The references may be
// held cut to a greater width (a read serving several focal papers): each is cut to `width`.
char* LayRows(size_t width, const WriteOut& out, const WriteOut::Rec& rec, const char* nr,
              char* at);

// Appends record `in`'s papers.csv row after the NR: key, DOI, year, first author, title.
void AppendPapersRow(const RecordBatch& raw, const RecordBatch::Rec& in, std::string* csv);

class FocalJob {
 public:
  // A focal paper named by `id`, looked for in the inputs.
  FocalJob(FocalId id, bool exact, bool all_records);
  // A link list: the works are the lines of its two files.
  FocalJob(std::shared_ptr<const Works> works, bool exact, bool all_records);

  bool link_list() const { return link_list_; }
  const FocalId& id() const { return id_; }

  // ---- The focal paper's record ----
  bool found() const { return found_; }
  const FocalRecord& focal() const { return focal_; }
  // Whether it was found among the inputs (rather than in a file of its own).
  bool found_in_inputs() const { return found_in_inputs_; }
  void SetFocal(FocalRecord focal, bool in_inputs);
  // Another record, with another key, that matches the focal paper's name.
  void AddOtherMatch(FocalRecord other);
  const std::vector<FocalRecord>& other_matches() const { return others_; }
  // Whether a record with this converted key is the focal paper's own.
  bool IsOwnKey(std::string_view key) const { return found_ && key == focal_.key; }
  // What the reads gathered and wrote, gone, for the same focal paper and record: a read
  // starts again.
  void Restart();

  // The works references may name; null until known. Safe from any thread.
  std::shared_ptr<const Works> works() const;

  // ---- The citation window ----
  // The window citing records must fall in, given before the focal paper's record is set (its
  // time sets the bounds); for a link list, `focal_time` is the focal paper's time in the
  // window's unit. Records outside it, or without a time, are no citing records: they add
  // nothing to the lists, the width or the tables.
  void SetWindow(const WindowOption& window, int32_t focal_time = kNoTime);
  const WindowOption& window() const { return window_; }
  // Whether the focal paper has a time the window can count from (true without a window).
  bool HasFocalTime() const { return !window_.on || bounds_.focal_time != kNoTime; }
  const WindowBounds& bounds() const { return bounds_; }
  // What the reads counted for this focal paper against its window.
  void SetWindowCounts(uint64_t outside, uint64_t no_time) {
    outside_ = outside;
    no_time_ = no_time;
  }
  uint64_t outside() const { return outside_; }
  uint64_t no_time() const { return no_time_; }

  // ---- Gathering ----
  // On a worker: appends to *out the references of record `r` that name works.
  static void Name(const Works& works, InputKind kind, const ConvertedBatch& batch, uint32_t r,
                   Naming* out);
  // A reference of a citing record, found first at `pos` and `times` times in all, that names
  // `works` (this job's own work numbers, increasing).
  void AddNaming(RefPos pos, std::string_view text, uint64_t hash, const uint32_t* works,
                 size_t count, uint64_t times) {
    lists_->AddNaming(pos, text, hash, works, count, times);
  }
  // What the reads counted for this focal paper: its own records among the inputs, the
  // records without references, the citing records and their references.
  struct Counts {
    uint64_t own = 0, no_refs = 0, citing = 0, refs = 0, long_refs = 0;
    size_t longest = 0;
  };
  void SetCounts(const Counts& c);
  uint64_t own() const { return own_; }
  uint64_t no_refs() const { return no_refs_; }
  uint64_t citing() const { return citing_; }
  // The lists as gathered so far: their works and the spellings met under each.
  const ListBuilder& lists() const { return *lists_; }
  // Spellings gathered under the works so far: more of them may mean more values.
  size_t entries() const { return lists_ ? lists_->entry_count() : 0; }

  // ---- The lists ----
  // Makes the final lists, the width and the look-ups.
  void Finalize();
  // After a read that named references once the lists were final (the one read of OpenAlex
  // works): the uses of the values counted again. False when the values themselves would now
  // differ from those the tables were written with.
  bool RecountUses();
  const std::vector<ListValue>& core_values() const { return core_values_; }
  const std::vector<ListValue>& cr_values() const { return cr_values_; }
  size_t width() const { return width_; }
  uint64_t refs() const { return refs_; }
  uint64_t long_refs() const { return long_refs_; }
  // How many of the works of fp_cr.dbf some reference of the citing records names.
  size_t cr_works_found() const;
  size_t cr_works() const;

  // ---- Gathering and writing in one read ----
  // The lists gathered so far, into *core and *cr; the tables are then written at the widest
  // width. The read that follows (after Restart) gathers the lists anew while it writes,
  // looking references up in the lists as they stand. Finalize once it is over.
  void StartOneRead(std::vector<ListValue>* core, std::vector<ListValue>* cr);

  // ---- Writing ----
  // Counts a kept record with `a1` and `a2` references found in fp_core.dbf and fp_cr.dbf and
  // `refs` references; numbers it (kept()).
  void CountKept(uint32_t a1, uint32_t a2, uint32_t refs);
  // The citing records the writing read left out, once it is over (after CountKept).
  void SetLeftOut(uint64_t n) { left_out_ = n; }
  // The rows of cr.dbf of a kept record at this job's width (see LayRows).
  char* LayRows(const WriteOut& out, const WriteOut::Rec& rec, const char* nr, char* at) const {
    return prep::LayRows(width_, out, rec, nr, at);
  }
  size_t row_length() const { return 1 + kNrWidth + width_; }
  uint64_t kept() const { return kept_; }
  uint64_t left_out() const { return left_out_; }
  uint64_t rows() const { return rows_; }
  uint64_t nb() const { return nb_; }
  uint64_t nf() const { return nf_; }
  uint64_t nr0() const { return nr0_; }
  uint64_t nb5() const { return nb5_; }
  // The outcome of the writing forgotten, for a writing read once more.
  void ResetWritten();

  // The output directory's files.
  OutputSet& output() { return output_; }

 private:
  bool link_list_ = false;
  FocalId id_;
  bool exact_ = false;
  bool all_records_ = false;

  bool found_ = false;
  bool found_in_inputs_ = false;
  FocalRecord focal_;
  std::vector<FocalRecord> others_;

  mutable std::mutex mu_;
  std::shared_ptr<const Works> works_;
  std::unique_ptr<ListBuilder> lists_;

  uint64_t own_ = 0, no_refs_ = 0, citing_ = 0, refs_ = 0, long_refs_ = 0;
  size_t longest_ = 0;

  WindowOption window_;
  WindowBounds bounds_;
  uint64_t outside_ = 0, no_time_ = 0;

  std::vector<ListValue> core_values_, cr_values_;
  size_t width_ = 1;

  uint64_t kept_ = 0, left_out_ = 0, rows_ = 0;
  uint64_t nb_ = 0, nf_ = 0, nr0_ = 0, nb5_ = 0;

  OutputSet output_;
};

}  // namespace kebo::prep
