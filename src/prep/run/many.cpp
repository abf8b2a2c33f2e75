#include "prep/run/many.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "base/cp437.h"
#include "prep/read/input_files.h"
#include "prep/read/openalex_id.h"
#include "prep/rules/focal.h"
#include "prep/rules/keyset.h"
#include "prep/rules/lists.h"
#include "prep/rules/openalex_filter.h"
#include "prep/rules/refs.h"
#include "prep/rules/text.h"
#include "prep/run/converted.h"
#include "prep/run/describe.h"
#include "prep/run/job.h"
#include "prep/run/job_report.h"
#include "prep/run/line_files.h"
#include "prep/run/locate.h"
#include "prep/run/plan.h"
#include "prep/run/reads.h"
#include "prep/run/row_writers.h"
#include "prep/run/windowing.h"
#include "prep/write/output.h"
#include "tables/cpus.h"
#include "tables/dbf_writer.h"

namespace kebo::prep {
namespace {

// What each focal paper's cr.dbf and papers.csv gather before writing: with many focal papers
// written at once, the buffers, not the lists, would otherwise fill the memory.
constexpr size_t kJobBuffer = size_t{64} << 10;
// How many focal papers' cr.dbf get a writing thread of their own, and how many references
// must use their lists for that (fewer write too little for the thread to help).
constexpr size_t kBackgroundWriters = 1;
constexpr uint64_t kBackgroundUses = 10000;
// The room for a batch's rows that a row writer keeps for the next batch.
constexpr size_t kRowsKept = size_t{32} << 20;

// Raises the limit of open files as far as allowed: each focal paper keeps two files open
// while the tables are written.
void RaiseOpenFiles() {
  struct rlimit lim {};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur == lim.rlim_max) return;
  lim.rlim_cur = lim.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &lim);
}

}  // namespace

std::string FocalDirName(std::string_view id) {
  std::string out;
  for (size_t i = 0; i < id.size();) {
    const auto c = static_cast<unsigned char>(id[i]);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
        c == '-') {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    out.push_back('_');
    // A UTF-8 sequence is one character: its continuation bytes go with it.
    ++i;
    if (c >= 0xC0) {
      while (i < id.size() && (static_cast<unsigned char>(id[i]) & 0xC0) == 0x80) ++i;
    }
  }
  if (std::all_of(out.begin(), out.end(), [](char c) { return c == '.'; })) {
    std::replace(out.begin(), out.end(), '.', '_');
  }
  return out;
}

std::string OutcomeLine(const FocalOutcome& o) {
  std::string line = o.id + "\t";
  switch (o.state) {
    case FocalOutcome::State::kMade: {
      char figures[200];
      std::snprintf(figures, sizeof figures,
                    "\tkept %llu\trows %llu\twidth %zu\tNB %llu\tNF %llu\tNR0 %llu\tNB5 %llu",
                    static_cast<unsigned long long>(o.kept),
                    static_cast<unsigned long long>(o.rows), o.width,
                    static_cast<unsigned long long>(o.nb), static_cast<unsigned long long>(o.nf),
                    static_cast<unsigned long long>(o.nr0), static_cast<unsigned long long>(o.nb5));
      return line + o.dir + figures;
    }
    case FocalOutcome::State::kNotFound:
      return line + "not found";
    case FocalOutcome::State::kAmbiguous: {
      line += o.keys.size() == 2 ? std::string("found twice: ")
                                 : "found " + std::to_string(o.keys.size()) + " times: ";
      for (size_t i = 0; i < o.keys.size(); ++i) line += (i > 0 ? ", " : "") + o.keys[i];
      return line;
    }
    case FocalOutcome::State::kFailed:
      return line + "failed: " + o.reason;
  }
  return line;
}

namespace {

class ManyRun {
 public:
  ManyRun(const PrepConfig& config, const PrepInputs& inputs, Reporter& report)
      : config_(config), report_(report), reads_(config, inputs, report) {}

  int Go(std::vector<FocalOutcome>* outcomes);

 private:
  class GatherRead;
  class WriteRead;

  struct Focal {
    FocalOutcome outcome;
    std::unique_ptr<FocalJob> job;  // while it is in the run
    size_t repeats = 0;             // the earlier line it repeats, from 1 (0: none)
    // What the gathering read counted of its own record, which all the others count as a
    // citing record (or one without references).
    FocalJob::Counts own;
    // Duplicates (with references, without) that matter to it: with the works filter, the
    // others are works a run of its own passes over, and counts as such.
    uint64_t dup_citing = 0, dup_no_refs = 0;
    // Its own record against its window, counted there for every focal paper of its window's
    // class but not for it.
    uint64_t own_outside = 0, own_no_time = 0;
    // With the works filter: the records outside its window (or without a time) that matter to
    // it. A run of its own passes over the others unread, and counts them as citing records.
    uint64_t mine_outside = 0, mine_no_time = 0;
    bool made_dir = false;
    bool background = false;  // its cr.dbf written by a thread of its own
    std::unique_ptr<tables::DbfWriter> cr;
    std::unique_ptr<TextWriter> papers;
  };

  bool Active(uint32_t f) const { return focals_[f].job != nullptr; }
  Status Start();
  Status Read(BatchConsumer& consumer, const std::string& what, int later);
  FocalMatch Match() const;
  Status FindInFocalFile();
  Status Locate();
  void BuildWorks();
  // What the choice of the reads and of the works filter rests on (see ChoosePlan,
  // FilterWorks; the filter is made in Gather).
  ReadFacts Facts() const;
  void MakeWorld();
  std::unique_ptr<WorkFilter> MakeFilter(bool log_passed) const;
  // What a gathering read made, gone: the focal papers' jobs start afresh.
  void ResetGathered();
  Status Gather();
  void Settle();
  void OpenOutputs();
  Status WriteTables();
  void CommitAll();
  // Takes focal paper `f` out of the run: its temporary files and the directory made for it go.
  void Drop(uint32_t f, FocalOutcome::State state, std::string reason = "");
  void DropAll();
  Status WriteFailure(uint32_t f, OutputSet::Index index, const Status& s) const;
  // A record of a batch kept by a focal paper, with its number there.
  struct Kept {
    uint32_t focal = 0, record = 0;
    uint64_t nr = 0;
  };
  void WriteRows(uint32_t f, const WriteOut& out, const Kept* kept, size_t count);
  void ReportRun();
  void ReportFocal(const Focal& f);

  bool Stopped() const { return config_.stop != nullptr && config_.stop->load(); }
  // The focal papers whose own record has this converted key, into *out.
  void Owners(std::string_view key, uint32_t r, RecordFocals* out) const {
    const auto it = own_keys_.find(std::string(key));
    if (it == own_keys_.end()) return;
    for (uint32_t f : it->second) out->emplace_back(r, f);
  }

  const PrepConfig& config_;
  Reporter& report_;
  InputReads reads_;

  std::vector<Focal> focals_;
  NameMatcher matcher_;
  std::unordered_map<std::string, std::vector<uint32_t>> own_keys_;
  bool made_out_dir_ = false;
  int fail_code_ = 1;  // the exit code of a run that stops: 2 for a misuse found late

  // The works filter of the current read (OpenAlex works: only those that matter to some focal
  // paper are records).
  std::unique_ptr<WorkFilter> filter_;
  // The focal papers' world as the gathering read's filter had it (the writing read's is the
  // same, whichever focal papers left the run between them): their work numbers, their
  // references' and the DOIs of those named by one.
  bool filtered_ = false;
  std::vector<uint64_t> world_focals_, world_;
  std::vector<std::string> world_dois_;
  // Works the gathering read's filter passed over, and of them those with references; and the
  // duplicates it delivered (see Focal::dup_citing).
  uint64_t passed_ = 0, passed_citing_ = 0;
  uint64_t dup_citing_ = 0, dup_no_refs_ = 0;

  // The works of every focal paper in the gathering read, numbered one after another: focal
  // paper f's works are base_[f] ... base_[f] + its count - 1.
  Works works_;
  std::vector<uint32_t> work_focal_;  // by work number
  std::vector<uint32_t> base_;        // by focal paper

  // What the gathering read counted for all focal papers alike, by the bounds of their
  // windows; each focal paper's figures are its class's less its own record (Focal::own).
  WindowClasses classes_;
  // Sorts the focal papers still in the run into classes (one without a window), dropping
  // those without a time a window could count from.
  void MakeClasses();
  MultiLookup lookup_;
  // While the tables are written: which focal papers' writing failed, and why (set on a row
  // writer's thread, read on the delivering thread once they are drained).
  std::unique_ptr<std::atomic<bool>[]> failed_;
  std::vector<Status> failures_;
  RowWriters* row_writers_ = nullptr;
};

// ---- The focal papers in a file of their own ----------------------------------------------

// The focal papers' names as the looks for their records match them.
FocalMatch ManyRun::Match() const {
  return [this](std::string_view key, std::string_view doi, std::vector<uint32_t>* out) {
    matcher_.Match(key, doi, out);
  };
}

Status ManyRun::FindInFocalFile() {
  std::vector<std::vector<FocalRecord>> found;
  Status s = FindFocalRecords(reads_, config_.focal_file, Match(), focals_.size(), &found);
  if (!s.ok()) return s;
  for (uint32_t f = 0; f < focals_.size(); ++f) {
    std::vector<FocalRecord>& m = found[f];
    if (!Active(f) || m.empty()) continue;
    if (m.size() > 1) {
      std::vector<std::string> keys;
      for (const FocalRecord& r : m) keys.push_back(r.key);
      focals_[f].outcome.keys = std::move(keys);
      Drop(f, FocalOutcome::State::kAmbiguous);
      continue;
    }
    focals_[f].job->SetFocal(std::move(m[0]), false);
  }
  return Status::OK();
}

// ---- Finding the focal papers' records among the inputs -----------------------------------

Status ManyRun::Locate() {
  size_t pending = 0;
  for (uint32_t f = 0; f < focals_.size(); ++f) pending += Active(f) && !focals_[f].job->found();
  if (pending == 0) return Status::OK();
  // Over OpenAlex works, those other than the focal papers' own (by ID or DOI) are passed over
  // unlogged.
  const bool works_only =
      std::all_of(reads_.files().begin(), reads_.files().end(),
                  [](const ListedInput& f) { return f.kind == InputKind::kOpenAlex; });
  std::unique_ptr<WorkFilter> filter;
  if (works_only) {
    std::vector<uint64_t> numbers;
    std::vector<std::string> dois;
    for (uint32_t f = 0; f < focals_.size(); ++f) {
      if (!Active(f) || focals_[f].job->found()) continue;
      const FocalId& id = focals_[f].job->id();
      uint64_t number = 0;
      if (id.kind == FocalId::Kind::kDoi) {
        dois.push_back(id.value);
      } else if (id.value.starts_with(WorkKey(0).substr(0, WorkKey(0).size() - 1)) &&
                 ParseWorkId(id.value, &number)) {
        numbers.push_back(number);
      }
    }
    filter = std::make_unique<WorkFilter>(numbers, std::vector<uint64_t>{}, dois, config_.out_dir,
                                          WorkFilter::kDefaultMemoryEntries,
                                          /*log_passed=*/false);
  }
  // The inputs as far as the first record of every focal paper not yet found (to the end when
  // one is missing).
  uint64_t records = 0;
  Status s = LookAmongInputs(
      reads_, Match(),
      [this](uint32_t f, FocalRecord focal) {
        if (!Active(f) || focals_[f].job->found()) return false;
        focals_[f].job->SetFocal(std::move(focal), true);
        return true;
      },
      pending, 0, std::move(filter), "looking for the focal papers",
      ReadsAfterLocate(ChoosePlan(Facts())), &records);
  if (!s.ok()) return s;
  for (uint32_t f = 0; f < focals_.size(); ++f) {
    if (!Active(f) || focals_[f].job->found()) continue;
    Drop(f, FocalOutcome::State::kNotFound,
         NotFoundReason(focals_[f].job->id(), config_.focal_file, records));
  }
  return Status::OK();
}

// ---- The gathering read -------------------------------------------------------------------

void ManyRun::MakeClasses() {
  classes_.Reset(focals_.size());
  if (!config_.window.on) {
    classes_.AtLeastOne();
    return;
  }
  for (uint32_t f = 0; f < focals_.size(); ++f) {
    if (!Active(f)) continue;
    const FocalJob& job = *focals_[f].job;
    if (!job.HasFocalTime()) {
      Drop(f, FocalOutcome::State::kFailed, NoFocalTimeMessage(job));
      continue;
    }
    classes_.Add(f, job.bounds());
  }
  classes_.AtLeastOne();  // every focal paper is out
}

// The works of every focal paper in one index, so that naming a reference is one look-up
// whatever the number of focal papers; and the focal papers by their records' keys.
void ManyRun::BuildWorks() {
  base_.assign(focals_.size(), 0);
  RefId id;
  uint32_t next = 0;
  for (uint32_t f = 0; f < focals_.size(); ++f) {
    base_[f] = next;
    if (!Active(f)) continue;
    const FocalJob& job = *focals_[f].job;
    own_keys_[job.focal().key].push_back(f);
    const std::shared_ptr<const Works> works = job.works();
    for (size_t w = 0; w < works->size(); ++w, ++next) {
      MakeRefId(job.focal().kind, works->value(w), &id);
      works_.index.Add(id);
      work_focal_.push_back(f);
    }
  }
}

class ManyRun::GatherRead : public BatchConsumer {
 public:
  explicit GatherRead(ManyRun& run) : run_(run) {}

  struct Result : GatheredBatch {
    RecordFocals matches, owners;
    size_t memory() const override {
      return GatheredBatch::memory() +
             (matches.capacity() + owners.capacity()) * sizeof(RecordFocals::value_type);
    }
  };

  std::unique_ptr<BatchResult> Work(const RecordBatch& batch) override {
    thread_local ConvertedBatch conv;
    auto r = std::make_unique<Result>();
    ConvertBatch(batch, true, &conv);
    r->records.resize(batch.records.size());
    std::vector<uint32_t> hit;
    for (size_t i = 0; i < batch.records.size(); ++i) {
      const std::string_view key = r->Keep(conv, i);
      if (key.empty()) continue;
      const auto rec = static_cast<uint32_t>(i);
      hit.clear();
      run_.matcher_.Match(key, conv.doi(i), &hit);
      for (uint32_t f : hit) r->matches.emplace_back(rec, f);
      run_.Owners(key, rec, &r->owners);
      // Named against every focal paper's works at once; a focal paper's own record is left
      // out for it alone when delivered.
      FocalJob::Name(run_.works_, run_.reads_.KindOf(batch.records[i].where), conv, rec,
                     &r->naming);
    }
    r->naming.GatherSpellings();
    return r;
  }

  bool Deliver(const RecordBatch& batch, std::unique_ptr<BatchResult> result) override {
    Result& res = static_cast<Result&>(*result);
    ManyRun& run = run_;
    run.reads_.NoteWarnings(batch);
    const std::vector<Naming::Named>& named = res.naming.named;
    const uint64_t first = run.reads_.ordinal();
    citing_.assign(batch.records.size(), 0);
    const size_t classes = run.classes_.size();
    places_.assign(batch.records.size() * classes, WindowPlace::kIn);
    // Every reference that names a work stands in a citing record of every focal paper it names
    // a work of (with a window, records may stand outside some focal paper's).
    bool by_spelling = !run.config_.window.on;
    size_t ni = 0, mi = 0, oi = 0;
    for (uint32_t r = 0; r < batch.records.size(); ++r) {
      run.reads_.Advance();
      const size_t from = ni;
      while (ni < named.size() && named[ni].record == r) ++ni;
      const size_t match_from = mi, owner_from = oi;
      while (mi < res.matches.size() && res.matches[mi].first == r) ++mi;
      while (oi < res.owners.size() && res.owners[oi].first == r) ++oi;
      const RecordBatch::Rec& rec = batch.records[r];
      const GatherRec& g = res.records[r];
      const std::string_view key = res.Key(g);
      if (!run.reads_.Arrive(rec, key)) continue;
      // Another record, by its key, that a focal paper's name matches.
      for (size_t i = match_from; i < mi; ++i) {
        const uint32_t f = res.matches[i].second;
        if (!run.Active(f) || run.focals_[f].job->IsOwnKey(key)) continue;
        FocalRecord other = MakeFocalRecord(batch, rec, run.reads_.KindOf(rec.where));
        other.file = run.reads_.PathOf(rec.where);
        run.focals_[f].job->AddOtherMatch(std::move(other));
      }
      if (!run.reads_.Meet(key, g.key_hash)) {
        run.reads_.NoteDuplicate(rec.where, key);
        if (run.filtered_)
          CountDuplicate(res, g.ref_count > 0, from, ni, match_from, mi, owner_from, oi);
        if (ni > from) by_spelling = false;
        continue;
      }
      WindowPlace* places = places_.data() + static_cast<size_t>(r) * classes;
      if (g.ref_count > 0 && run.config_.window.on) {
        run.classes_.Place(run.config_.window.length.unit, batch, rec, &scratch_);
        std::copy(scratch_.begin(), scratch_.end(), places);
      }
      // A focal paper's own record: for it alone, neither citing nor without references.
      for (size_t i = owner_from; i < oi; ++i) {
        const uint32_t f = res.owners[i].second;
        Focal& owner = run.focals_[f];
        FocalJob::Counts& own = owner.own;
        ++own.own;
        const WindowPlace place = places[run.classes_.of(f)];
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
      if (oi > owner_from && ni > from) by_spelling = false;
      if (g.ref_count == 0) {
        // Counted for the first class alone: records without references are no class's.
        ++run.classes_[0].all.no_refs;
        continue;
      }
      if (run.filtered_ && run.config_.window.on) {
        CountMine(res, places, from, ni, match_from, mi, owner_from, oi);
      }
      for (size_t c = 0; c < classes; ++c) {
        WindowClass& cls = run.classes_[c];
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

 private:
  // The focal papers a record matters to, into local_ (sorted, each once): those whose works
  // its references name, whose name it matches and, when `owners`, whose own record it is.
  void MattersTo(const Result& res, size_t named_from, size_t named_to, size_t match_from,
                 size_t match_to, size_t owner_from, size_t owner_to, bool owners) {
    local_.clear();
    for (size_t i = named_from; i < named_to; ++i) {
      const Naming::Named& n = res.naming.named[i];
      for (uint32_t k = 0; k < n.works_count; ++k) {
        local_.push_back(run_.work_focal_[res.naming.works[n.works_from + k]]);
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
  void CountDuplicate(const Result& res, bool cites, size_t named_from, size_t named_to,
                      size_t match_from, size_t match_to, size_t owner_from, size_t owner_to) {
    ++(cites ? run_.dup_citing_ : run_.dup_no_refs_);
    MattersTo(res, named_from, named_to, match_from, match_to, owner_from, owner_to, true);
    for (uint32_t f : local_) {
      Focal& focal = run_.focals_[f];
      ++(cites ? focal.dup_citing : focal.dup_no_refs);
    }
  }

  // A record outside some window, delivered through the works filter: counted for the focal
  // papers it matters to but is not the own record of, as outside their window or without a
  // time where it is.
  void CountMine(const Result& res, const WindowPlace* places, size_t named_from, size_t named_to,
                 size_t match_from, size_t match_to, size_t owner_from, size_t owner_to) {
    MattersTo(res, named_from, named_to, match_from, match_to, owner_from, owner_to, false);
    for (uint32_t f : local_) {
      bool owner = false;
      for (size_t i = owner_from; i < owner_to; ++i) owner = owner || res.owners[i].second == f;
      if (owner) continue;
      Focal& focal = run_.focals_[f];
      const WindowPlace place = places[run_.classes_.of(f)];
      if (place == WindowPlace::kOutside) ++focal.mine_outside;
      if (place == WindowPlace::kNoTime) ++focal.mine_no_time;
    }
  }

  // Hands reference `n` (found `times` times) to every focal paper it names a work of, except
  // the owners res.owners[owner_from, owner_to) of its record.
  void Add(const Result& res, uint64_t first, const Naming::Named& n, uint64_t times,
           size_t owner_from, size_t owner_to) {
    const uint32_t* w = res.naming.works.data() + n.works_from;
    const uint32_t* end = w + n.works_count;
    while (w < end) {
      const uint32_t f = run_.work_focal_[*w];
      local_.clear();
      for (; w < end && run_.work_focal_[*w] == f; ++w) local_.push_back(*w - run_.base_[f]);
      if (!run_.Active(f)) continue;
      if (places_[static_cast<size_t>(n.record) * run_.classes_.size() + run_.classes_.of(f)] !=
          WindowPlace::kIn) {
        continue;
      }
      bool owner = false;
      for (size_t i = owner_from; i < owner_to; ++i) owner = owner || res.owners[i].second == f;
      if (owner) continue;
      run_.focals_[f].job->AddNaming(RefPos{first + n.record, n.ref}, res.naming.Text(n), n.hash,
                                     local_.data(), local_.size(), times);
    }
  }

  ManyRun& run_;
  std::vector<uint8_t> citing_;      // a citing record of some class
  std::vector<WindowPlace> places_;  // by record, then class
  std::vector<WindowPlace> scratch_;
  std::vector<uint32_t> local_;
};

ReadFacts ManyRun::Facts() const {
  ReadFacts facts;
  facts.files = &reads_.files();
  facts.total_bytes = reads_.total_bytes();
  facts.one_read_bytes = config_.one_read_bytes;
  facts.several = true;
  facts.all_records = config_.all_records;
  for (uint32_t f = 0; f < focals_.size(); ++f) {
    if (Active(f) && focals_[f].job->found()) {
      facts.focal_kinds.push_back(focals_[f].job->focal().kind);
    }
  }
  return facts;
}

// The focal papers still in the run as one world: their own works, their references, and the
// DOIs of those named by one.
void ManyRun::MakeWorld() {
  world_focals_.clear();
  world_.clear();
  world_dois_.clear();
  for (uint32_t f = 0; f < focals_.size(); ++f) {
    if (!Active(f)) continue;
    const FocalJob& job = *focals_[f].job;
    uint64_t n = 0;
    if (ParseWorkId(job.focal().key, &n)) world_focals_.push_back(n);
    for (const std::string& ref : job.focal().refs) {
      if (ParseWorkId(ref, &n)) world_.push_back(n);
    }
    if (job.id().kind == FocalId::Kind::kDoi) world_dois_.push_back(job.id().value);
  }
}

std::unique_ptr<WorkFilter> ManyRun::MakeFilter(bool log_passed) const {
  return std::make_unique<WorkFilter>(world_focals_, world_, world_dois_, config_.out_dir,
                                      WorkFilter::kDefaultMemoryEntries, log_passed);
}

void ManyRun::ResetGathered() {
  reads_.Reset();
  for (WindowClass& c : classes_) {
    const WindowBounds bounds = c.bounds;
    c = WindowClass{};
    c.bounds = bounds;
  }
  works_ = Works{};
  work_focal_.clear();
  base_.clear();
  own_keys_.clear();
  dup_citing_ = dup_no_refs_ = 0;
  for (Focal& focal : focals_) {
    focal.own = FocalJob::Counts{};
    focal.dup_citing = focal.dup_no_refs = 0;
    focal.own_outside = focal.own_no_time = 0;
    focal.mine_outside = focal.mine_no_time = 0;
    if (focal.job == nullptr) continue;
    FocalId id = focal.job->id();
    FocalRecord rec = focal.job->focal();
    const bool in_inputs = focal.job->found_in_inputs();
    focal.job = std::make_unique<FocalJob>(std::move(id), config_.exact, config_.all_records);
    focal.job->SetWindow(config_.window);
    focal.job->SetFocal(std::move(rec), in_inputs);
  }
}

// Over OpenAlex works (and unless every record is kept), the works that cite nothing of any
// focal paper's world are passed over by the reader, as a single run passes over those of its
// one focal paper; should works that matter turn out to have first stood as passed ones, the
// read is made again with their IDs known as met.
Status ManyRun::Gather() {
  if (std::none_of(focals_.begin(), focals_.end(),
                   [](const Focal& f) { return f.job != nullptr; })) {
    return Status::OK();
  }
  filtered_ = FilterWorks(Facts());
  const bool filtered = filtered_;
  if (filtered) MakeWorld();
  for (;;) {
    if (filtered) filter_ = MakeFilter(/*log_passed=*/true);
    BuildWorks();
    GatherRead read(*this);
    Status s = Read(read, "reading the inputs", 1);
    if (!s.ok() || !filtered) {
      filter_.reset();
      return s;
    }
    bool fresh = false;
    s = reads_.LearnMetBefore(*filter_, &fresh);
    if (!s.ok()) {
      filter_.reset();
      return s;
    }
    if (!fresh) break;
    filter_.reset();
    ResetGathered();
  }
  // The works passed over count as read: those with references as citing records left out
  // by every focal paper, the others as records without references.
  passed_ = filter_->passed();
  passed_citing_ = filter_->passed_citing();
  reads_.CountPassed(*filter_);
  filter_.reset();
  return Status::OK();
}

// After the gathering read: focal papers that more than one record is are out; the others get
// their figures and their final lists.
void ManyRun::Settle() {
  for (uint32_t f = 0; f < focals_.size(); ++f) {
    if (!Active(f)) continue;
    Focal& focal = focals_[f];
    FocalJob& job = *focal.job;
    if (!job.other_matches().empty()) {
      focal.outcome.keys = {job.focal().key};
      for (const FocalRecord& m : job.other_matches()) focal.outcome.keys.push_back(m.key);
      Drop(f, FocalOutcome::State::kAmbiguous);
      continue;
    }
    const FocalJob::Counts& own = focal.own;
    const WindowClass& cls = classes_[classes_.of(f)];
    const FocalJob::Counts& all = cls.all;
    const std::vector<uint64_t>& lengths = cls.lengths;
    FocalJob::Counts c;
    c.own = own.own;
    // The works a run of its own would pass over: those the filter passed, and the duplicates
    // that do not matter to it.
    c.no_refs = classes_[0].all.no_refs - own.no_refs + (passed_ - passed_citing_) +
                (dup_no_refs_ - focal.dup_no_refs);
    c.citing = all.citing - own.citing + passed_citing_ + (dup_citing_ - focal.dup_citing);
    c.refs = all.refs - own.refs;
    c.long_refs = all.long_refs - own.long_refs;
    const size_t own_length = own.citing > 0 ? std::min<size_t>(own.longest, kLengths - 1) : 0;
    for (size_t l = kLengths; l-- > 0;) {
      const uint64_t n = lengths[l] - (own.citing > 0 && l == own_length ? 1 : 0);
      if (n > 0) {
        c.longest = l;
        break;
      }
    }
    uint64_t outside = cls.outside - focal.own_outside;
    uint64_t no_time = cls.no_time - focal.own_no_time;
    if (filtered_ && config_.window.on) {
      // The records that do not matter to it are works its own run passes over: citing
      // records, whatever their time.
      c.citing += (outside - focal.mine_outside) + (no_time - focal.mine_no_time);
      outside = focal.mine_outside;
      no_time = focal.mine_no_time;
    }
    job.SetCounts(c);
    job.SetWindowCounts(outside, no_time);
    job.Finalize();
  }
}

// ---- The output directories ---------------------------------------------------------------

Status ManyRun::WriteFailure(uint32_t f, OutputSet::Index index, const Status& s) const {
  return Problem("cannot write " + focals_[f].job->output().final_path(index) + ": " +
                 ProblemReason(s));
}

// Each focal paper still in the run gets its directory, the temporary files in it, its two
// lists written and its cr.dbf and papers.csv begun; one that cannot is out, the others go on.
void ManyRun::OpenOutputs() {
  // The focal papers whose lists the most references use are likely to write the most rows:
  // their cr.dbf gets a writing thread of its own, so that laying out and writing overlap.
  std::vector<std::pair<uint64_t, uint32_t>> uses;
  for (uint32_t f = 0; f < focals_.size(); ++f) {
    if (!Active(f)) continue;
    uint64_t n = 0;
    for (const ListValue& v : focals_[f].job->core_values()) n += v.uses;
    for (const ListValue& v : focals_[f].job->cr_values()) n += v.uses;
    uses.emplace_back(n, f);
  }
  std::sort(uses.begin(), uses.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first > b.first : a.second < b.second;
  });
  for (size_t i = 0; i < uses.size() && i < kBackgroundWriters; ++i) {
    if (uses[i].first >= kBackgroundUses) focals_[uses[i].second].background = true;
  }
  for (uint32_t f = 0; f < focals_.size(); ++f) {
    if (!Active(f)) continue;
    Focal& focal = focals_[f];
    FocalJob& job = *focal.job;
    const std::string& dir = focal.outcome.dir;
    if (::mkdir(dir.c_str(), 0777) == 0) {
      focal.made_dir = true;
    } else if (errno != EEXIST) {
      Drop(f, FocalOutcome::State::kFailed,
           "cannot make the directory " + dir + ": " + std::strerror(errno));
      continue;
    }
    Status s = job.output().Prepare(dir, config_.force);
    const auto list = [&](OutputSet::Index index, const std::vector<ListValue>& values) {
      std::unique_ptr<tables::DbfWriter> w;
      tables::DbfWriterOptions o;
      o.code_page = tables::kCodePage437;
      o.buffer_bytes = kJobBuffer;
      Status t =
          tables::DbfWriter::Create(job.output().TakeFile(index), ListFields(job.width()), o, &w);
      for (size_t i = 0; t.ok() && i < values.size(); ++i) t = w->Append({values[i].text});
      if (t.ok()) t = w->Finish();
      return t.ok() ? t : WriteFailure(f, index, t);
    };
    if (s.ok()) s = list(OutputSet::kFpCore, job.core_values());
    if (s.ok()) s = list(OutputSet::kFpCr, job.cr_values());
    if (s.ok()) {
      tables::DbfWriterOptions o;
      o.code_page = tables::kCodePage437;
      o.buffer_bytes = kJobBuffer;
      o.background = focal.background;
      s = tables::DbfWriter::Create(job.output().TakeFile(OutputSet::kCr), CrFields(job.width()), o,
                                    &focal.cr);
      if (!s.ok()) s = WriteFailure(f, OutputSet::kCr, s);
    }
    if (s.ok()) {
      focal.papers =
          std::make_unique<TextWriter>(job.output().TakeFile(OutputSet::kPapers), kJobBuffer);
      s = focal.papers->Append(kPapersHeader);
      if (!s.ok()) s = WriteFailure(f, OutputSet::kPapers, s);
    }
    if (!s.ok()) Drop(f, FocalOutcome::State::kFailed, s.error().description);
  }
}

// ---- The writing read ---------------------------------------------------------------------

class ManyRun::WriteRead : public BatchConsumer {
 public:
  explicit WriteRead(ManyRun& run) : run_(run) {}

  // A record's references found in one focal paper's lists.
  struct Hit {
    uint32_t record = 0, focal = 0;
    uint32_t a1 = 0, a2 = 0;  // in fp_core.dbf, in fp_cr.dbf
  };
  struct Result : BatchResult {
    WriteOut out;  // each record that may be kept by some focal paper: its references cut to
                   // the widest width, its papers.csv row
    std::vector<Hit> hits;  // by record
    RecordFocals owners;
    size_t memory() const override {
      return out.records.capacity() * sizeof(WriteOut::Rec) + out.keys.capacity() +
             out.refs.capacity() + out.ref_sizes.capacity() + out.csv.capacity() +
             hits.capacity() * sizeof(Hit) + owners.capacity() * sizeof(RecordFocals::value_type);
    }
  };

  std::unique_ptr<BatchResult> Work(const RecordBatch& batch) override {
    thread_local ConvertedBatch conv;
    thread_local std::string probe;
    thread_local std::vector<uint32_t> tags, touched;
    thread_local std::vector<uint32_t> counts;  // by focal paper: a1, a2
    auto r = std::make_unique<Result>();
    ConvertBatch(batch, true, &conv);
    counts.assign(2 * run_.focals_.size(), 0);
    const size_t wide = run_.lookup_.max_width();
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
      run_.Owners(key, record, &r->owners);
      touched.clear();
      for (uint32_t k = 0; k < rec.ref_count; ++k) {
        tags.clear();
        run_.lookup_.Find(conv.ref(i, k), &probe, &tags);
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
        if (!owner) r->hits.push_back(Hit{record, f, counts[2 * f], counts[2 * f + 1]});
        counts[2 * f] = counts[2 * f + 1] = 0;
      }
      o.candidate = r->hits.size() > hits_from || run_.config_.all_records;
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
    return r;
  }

  bool Deliver(const RecordBatch& batch, std::unique_ptr<BatchResult> result) override {
    auto laid = std::shared_ptr<const Result>(static_cast<Result*>(result.release()));
    const Result& res = *laid;
    ManyRun& run = run_;
    kept_.clear();
    size_t hi = 0, oi = 0;
    for (uint32_t r = 0; r < batch.records.size(); ++r) {
      const size_t hits_from = hi, owner_from = oi;
      while (hi < res.hits.size() && res.hits[hi].record == r) ++hi;
      while (oi < res.owners.size() && res.owners[oi].first == r) ++oi;
      const WriteOut::Rec& o = res.out.records[r];
      const std::string_view key = res.out.Key(o);
      if (key.empty() || !run.reads_.Meet(key) || o.ref_count == 0) continue;
      const size_t classes = run.classes_.size();
      places_.assign(classes, WindowPlace::kIn);
      if (run.config_.window.on)
        run.classes_.Place(run.config_.window.length.unit, batch, batch.records[r], &places_);
      for (size_t c = 0; c < classes; ++c) {
        if (places_[c] == WindowPlace::kIn) ++run.classes_[c].written_citing;
      }
      if (!o.candidate) continue;
      const auto keep = [&](uint32_t f, uint32_t a1, uint32_t a2) {
        if (!run.Active(f) || run.failed_[f].load(std::memory_order_relaxed)) return;
        if (places_[run.classes_.of(f)] != WindowPlace::kIn) return;
        FocalJob& job = *run.focals_[f].job;
        job.CountKept(a1, a2, o.ref_count);
        kept_.push_back(Kept{f, r, job.kept()});
      };
      if (!run.config_.all_records) {
        for (size_t i = hits_from; i < hi; ++i)
          keep(res.hits[i].focal, res.hits[i].a1, res.hits[i].a2);
        continue;
      }
      // Every citing record is kept, by every focal paper but the one whose own it is.
      size_t i = hits_from;
      for (uint32_t f = 0; f < run.focals_.size(); ++f) {
        uint32_t a1 = 0, a2 = 0;
        if (i < hi && res.hits[i].focal == f) a1 = res.hits[i].a1, a2 = res.hits[i].a2, ++i;
        bool owner = false;
        for (size_t j = owner_from; j < oi; ++j) owner = owner || res.owners[j].second == f;
        if (!owner) keep(f, a1, a2);
      }
    }
    if (kept_.empty()) return true;
    // Each focal paper's rows and papers.csv rows of the batch, laid out and appended in one
    // piece on its row writer's thread: one piece of work for each thread.
    RowWriters& writers = *run.row_writers_;
    const size_t queues = writers.size();
    std::stable_sort(kept_.begin(), kept_.end(), [queues](const Kept& a, const Kept& b) {
      const size_t qa = RowWriters::QueueOf(a.focal, queues),
                   qb = RowWriters::QueueOf(b.focal, queues);
      return qa != qb ? qa < qb : a.focal < b.focal;
    });
    std::shared_ptr<void> hold = writers.Hold();
    for (size_t i = 0; i < kept_.size();) {
      const size_t q = RowWriters::QueueOf(kept_[i].focal, queues);
      size_t to = i;
      while (to < kept_.size() && RowWriters::QueueOf(kept_[to].focal, queues) == q) ++to;
      std::vector<Kept> mine(kept_.begin() + static_cast<std::ptrdiff_t>(i),
                             kept_.begin() + static_cast<std::ptrdiff_t>(to));
      i = to;
      writers.Post(q, [&run, laid, hold, mine = std::move(mine)] {
        for (size_t k = 0; k < mine.size();) {
          size_t end = k;
          while (end < mine.size() && mine[end].focal == mine[k].focal) ++end;
          run.WriteRows(mine[k].focal, laid->out, mine.data() + k, end - k);
          k = end;
        }
      });
    }
    return true;
  }

 private:
  ManyRun& run_;
  std::vector<Kept> kept_;
  std::vector<WindowPlace> places_;  // the record's, by window class
};

// On focal paper f's row writer: the rows of its records kept[0, n) of a batch, and their
// papers.csv rows.
void ManyRun::WriteRows(uint32_t f, const WriteOut& out, const Kept* kept, size_t n) {
  if (failed_[f].load(std::memory_order_relaxed)) return;
  thread_local std::string rows, csv;
  Focal& focal = focals_[f];
  const FocalJob& job = *focal.job;
  uint64_t count = 0;
  for (size_t i = 0; i < n; ++i) count += out.records[kept[i].record].ref_count;
  // The buffer keeps its size from batch to batch: growing it again would have every page
  // cleared anew. A writer with a thread of its own takes the buffer and hands one back.
  const size_t bytes = count * job.row_length();
  std::string owned;
  std::string& buf = focal.background ? owned : rows;
  if (focal.background) owned = focal.cr->TakeBuffer();
  if (buf.size() < bytes) buf.resize(bytes);
  csv.clear();
  char* at = buf.data();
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
  Status s;
  if (focal.background) {
    owned.resize(bytes);
    s = focal.cr->AppendOwned(std::move(owned));
  } else {
    s = focal.cr->AppendRecords(std::string_view(rows.data(), bytes));
  }
  if (!s.ok()) {
    s = WriteFailure(f, OutputSet::kCr, s);
  } else {
    s = focal.papers->Append(csv);
    if (!s.ok()) s = WriteFailure(f, OutputSet::kPapers, s);
  }
  // An uncommonly large batch's room is given back.
  if (rows.size() > kRowsKept) std::string().swap(rows);
  if (!s.ok()) {
    failures_[f] = std::move(s);
    failed_[f].store(true, std::memory_order_relaxed);
  }
}

Status ManyRun::WriteTables() {
  std::vector<MultiLookup::List> lists;
  for (uint32_t f = 0; f < focals_.size(); ++f) {
    if (!Active(f)) continue;
    const FocalJob& job = *focals_[f].job;
    lists.push_back(MultiLookup::List{&job.core_values(), job.width(), 2 * f});
    lists.push_back(MultiLookup::List{&job.cr_values(), job.width(), 2 * f + 1});
  }
  if (lists.empty()) return Status::OK();
  lookup_ = MultiLookup(lists);
  failed_ = std::make_unique<std::atomic<bool>[]>(focals_.size());
  failures_.assign(focals_.size(), Status::OK());
  Status s;
  {
    // A thread for every focal paper, up to a few: more would only wait on the disk.
    RowWriters writers(
        std::min<size_t>({lists.size() / 2, 4, std::max<size_t>(1, tables::UsableCpus() / 2)}));
    row_writers_ = &writers;
    if (filtered_) filter_ = MakeFilter(/*log_passed=*/false);
    WriteRead read(*this);
    s = Read(read, "writing the tables", 0);
    writers.Drain();
    row_writers_ = nullptr;
  }
  const uint64_t passed = filter_ != nullptr ? filter_->passed() : 0;
  filter_.reset();
  if (!s.ok()) return s;
  for (uint32_t f = 0; f < focals_.size(); ++f) {
    if (Active(f) && failed_[f].load()) {
      Drop(f, FocalOutcome::State::kFailed, failures_[f].error().description);
    }
  }
  bool changed = passed != passed_;
  for (const WindowClass& c : classes_) changed = changed || c.written_citing != c.all.citing;
  if (changed) {
    return Problem("the inputs changed while kebo-prep read them; nothing was written");
  }
  for (uint32_t f = 0; f < focals_.size(); ++f) {
    if (!Active(f)) continue;
    Focal& focal = focals_[f];
    FocalJob& job = *focal.job;
    job.SetLeftOut(job.citing() - job.kept());
    s = focal.cr->Finish();
    if (!s.ok()) {
      s = WriteFailure(f, OutputSet::kCr, s);
    } else {
      s = focal.papers->Finish();
      if (!s.ok()) s = WriteFailure(f, OutputSet::kPapers, s);
    }
    focal.cr.reset();
    focal.papers.reset();
    if (!s.ok()) Drop(f, FocalOutcome::State::kFailed, s.error().description);
  }
  return Status::OK();
}

// ---- The run ------------------------------------------------------------------------------

void ManyRun::Drop(uint32_t f, FocalOutcome::State state, std::string reason) {
  Focal& focal = focals_[f];
  focal.outcome.state = state;
  // Said of this focal paper alone, the others go on.
  constexpr std::string_view kNothing = "; nothing was written";
  if (reason.ends_with(kNothing)) reason.resize(reason.size() - kNothing.size());
  focal.outcome.reason = std::move(reason);
  focal.cr.reset();
  focal.papers.reset();
  if (focal.job) focal.job->output().Abandon();
  focal.job.reset();
  if (focal.made_dir) {
    ::rmdir(focal.outcome.dir.c_str());
    focal.made_dir = false;
  }
}

void ManyRun::DropAll() {
  for (uint32_t f = 0; f < focals_.size(); ++f) {
    if (Active(f)) Drop(f, FocalOutcome::State::kFailed, "nothing was written");
  }
  if (made_out_dir_) ::rmdir(config_.out_dir.c_str());
}

void ManyRun::CommitAll() {
  for (uint32_t f = 0; f < focals_.size(); ++f) {
    if (!Active(f)) continue;
    Focal& focal = focals_[f];
    Status s = WriteDescription(config_, *focal.job, focal.outcome.id, reads_.files());
    if (s.ok()) s = focal.job->output().Commit();
    if (!s.ok()) {
      Drop(f, FocalOutcome::State::kFailed, s.error().description);
      continue;
    }
    const FocalJob& job = *focal.job;
    FocalOutcome& o = focal.outcome;
    o.state = FocalOutcome::State::kMade;
    o.kept = job.kept();
    o.rows = job.rows();
    o.width = job.width();
    o.nb = job.nb();
    o.nf = job.nf();
    o.nr0 = job.nr0();
    o.nb5 = job.nb5();
  }
  bool any = false;
  for (const Focal& f : focals_) any = any || f.outcome.state == FocalOutcome::State::kMade;
  if (!any && made_out_dir_) ::rmdir(config_.out_dir.c_str());
}

Status ManyRun::Read(BatchConsumer& consumer, const std::string& what, int later) {
  return reads_.Read(consumer, what, later, 0, filter_.get());
}

Status ManyRun::Start() {
  std::vector<std::pair<size_t, std::string>> ids;
  Status s = ReadListLines(config_.focal_list, &ids);
  if (!s.ok()) return s;
  if (ids.empty()) {
    return Problem("the focal list " + config_.focal_list +
                   " names no focal paper; nothing was written");
  }
  s = reads_.List(config_.inputs);
  if (!s.ok()) return s;
  if (reads_.files().empty()) return Problem("no input files (directories given hold none)");
  s = CheckWindowInputs(config_.window, reads_.files());
  if (!s.ok()) {
    fail_code_ = 2;
    return s;
  }

  // The directory of the directories.
  struct stat st {};
  if (::stat(config_.out_dir.c_str(), &st) != 0) {
    if (errno != ENOENT || ::mkdir(config_.out_dir.c_str(), 0777) != 0) {
      return Problem("cannot make the output directory " + config_.out_dir + ": " +
                     std::strerror(errno) + "; nothing was written");
    }
    made_out_dir_ = true;
  } else if (!S_ISDIR(st.st_mode)) {
    return Problem(config_.out_dir + " is not a directory (--out names a directory)");
  }

  std::unordered_map<std::string, uint32_t> by_name;
  focals_.resize(ids.size());
  for (uint32_t f = 0; f < ids.size(); ++f) {
    Focal& focal = focals_[f];
    focal.outcome.line = ids[f].first;
    focal.outcome.id = ids[f].second;
    const std::string name = FocalDirName(focal.outcome.id);
    focal.outcome.dir = config_.out_dir + (config_.out_dir.ends_with('/') ? "" : "/") + name;
    FocalId id;
    std::string error;
    if (!FocalId::Parse(focal.outcome.id, &id, &error)) {
      focal.outcome.reason = "not a record key, a DOI or an OpenAlex work ID";
      continue;
    }
    const auto [it, fresh] = by_name.emplace(name, f);
    if (!fresh) {
      const Focal& earlier = focals_[it->second];
      if (earlier.outcome.id == focal.outcome.id) {
        focal.repeats = earlier.repeats != 0 ? earlier.repeats : earlier.outcome.line;
      } else {
        focal.outcome.reason = "its directory " + focal.outcome.dir + " is that of " +
                               earlier.outcome.id + " (line " +
                               std::to_string(earlier.outcome.line) + ") too";
      }
      continue;
    }
    matcher_.Add(id, f);
    focal.job = std::make_unique<FocalJob>(std::move(id), config_.exact, config_.all_records);
    focal.job->SetWindow(config_.window);
  }
  return Status::OK();
}

// A made focal paper's block: its record, its figures, and what they say about the inputs.
void ManyRun::ReportFocal(const Focal& focal) {
  const FocalJob& job = *focal.job;
  const FocalRecord& rec = job.focal();
  const std::string& id = focal.outcome.id;
  report_.Info(id + ": " + focal.outcome.dir);
  report_.Info("  focal paper: " + rec.key + " (" + rec.file + ":" +
               std::to_string(rec.where.line) + ")" +
               (job.found_in_inputs() ? "" : ", from --focal-file") +
               (job.own() > 0 ? "; its own record among the inputs left out" : ""));
  if (job.window().on) report_.Info("  " + WindowLine(job, passed_));
  report_.Info("  citing records: " + std::to_string(job.citing()) + "; kept " +
               std::to_string(job.kept()) + ", left out " + std::to_string(job.left_out()));
  report_.Info("  cr.dbf: " + Plural(job.rows(), "row", "rows") + ", CR " +
               std::to_string(job.width()) + " characters wide; fp_core.dbf: " +
               Plural(job.core_values().size(), "spelling", "spellings") +
               "; fp_cr.dbf: " + Plural(job.cr_values().size(), "entry", "entries") +
               "; of the focal paper's " + Plural(job.cr_works(), "reference", "references") +
               ", " + std::to_string(job.cr_works_found()) + " found in the citing records");
  report_.Info("  " + CountsLine(job));
  // What the counts say about the inputs, as a single run says it.
  WarnAboutCounts(report_, job, id + ": ", "");
}

void ManyRun::ReportRun() {
  reads_.ReportReading(passed_, "any focal paper's world");
  size_t made = 0;
  for (const Focal& f : focals_) made += f.outcome.state == FocalOutcome::State::kMade;
  report_.Info("focal papers: " + std::to_string(focals_.size()) + " listed, " +
               std::to_string(made) + " made");
  for (const Focal& f : focals_) {
    const FocalOutcome& o = f.outcome;
    const std::string which = o.id + " (" + config_.focal_list + ":" + std::to_string(o.line) + ")";
    switch (o.state) {
      case FocalOutcome::State::kMade:
        if (f.repeats != 0) {
          report_.Info(o.id + ": listed before (line " + std::to_string(f.repeats) + ")");
        } else {
          ReportFocal(f);
        }
        break;
      case FocalOutcome::State::kNotFound:
        report_.Error("the focal paper " + which + " was not found: " + o.reason);
        break;
      case FocalOutcome::State::kAmbiguous: {
        std::string keys;
        for (size_t i = 0; i < o.keys.size(); ++i) keys += (i > 0 ? ", " : "") + o.keys[i];
        report_.Error("the focal paper " + which + " matches " + std::to_string(o.keys.size()) +
                      " different records (" + keys + "); name it by its record key instead");
        break;
      }
      case FocalOutcome::State::kFailed:
        report_.Error("the focal paper " + which + ": " + o.reason);
        break;
    }
  }
  for (const Focal& f : focals_) report_.Outcome(OutcomeLine(f.outcome));
}

int ManyRun::Go(std::vector<FocalOutcome>* outcomes) {
  RaiseOpenFiles();
  Status s = Start();
  if (s.ok() && !config_.focal_file.empty()) s = FindInFocalFile();
  if (s.ok()) s = Locate();
  if (s.ok()) MakeClasses();
  if (s.ok()) s = Gather();
  if (s.ok()) {
    Settle();
    OpenOutputs();
    s = WriteTables();
  }
  if (s.ok() && Stopped()) s = Problem("interrupted");
  if (!s.ok()) {
    DropAll();
    report_.Error(StoppedText(s, config_.stop, "; nothing was written for any focal paper"));
    return fail_code_;
  }
  CommitAll();
  // A line repeated: what its first line came to.
  for (Focal& f : focals_) {
    if (f.repeats == 0) continue;
    const Focal* first = nullptr;
    for (const Focal& g : focals_) {
      if (g.outcome.line == f.repeats) first = &g;
    }
    if (first == nullptr) continue;
    const size_t line = f.outcome.line;
    const size_t repeats = f.repeats;
    f.outcome = first->outcome;
    f.outcome.line = line;
    f.repeats = repeats;
  }
  ReportRun();
  int rc = 0;
  for (const Focal& f : focals_) {
    if (f.outcome.state != FocalOutcome::State::kMade) rc = 1;
  }
  if (outcomes != nullptr) {
    outcomes->clear();
    for (const Focal& f : focals_) outcomes->push_back(f.outcome);
  }
  return rc;
}

}  // namespace

int RunPrepMany(const PrepConfig& config, const PrepInputs& inputs, Reporter& report,
                std::vector<FocalOutcome>* outcomes) {
  ManyRun run(config, inputs, report);
  return run.Go(outcomes);
}

}  // namespace kebo::prep
