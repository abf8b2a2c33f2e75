#include "prep/run/prep.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <unordered_set>
#include <utility>

#include "base/cp437.h"
#include "prep/read/input_files.h"
#include "prep/read/openalex_id.h"
#include "prep/rules/focal.h"
#include "prep/rules/keyset.h"
#include "prep/rules/lists.h"
#include "prep/rules/openalex_filter.h"
#include "prep/rules/text.h"
#include "prep/run/converted.h"
#include "prep/run/describe.h"
#include "prep/run/job.h"
#include "prep/run/job_report.h"
#include "prep/run/line_files.h"
#include "prep/run/locate.h"
#include "prep/run/many.h"
#include "prep/run/plan.h"
#include "prep/run/raw_search.h"
#include "prep/run/reads.h"
#include "prep/run/windowing.h"
#include "prep/write/output.h"
#include "tables/cpus.h"
#include "tables/dbf_writer.h"

namespace kebo::prep {
namespace {

class Run {
 public:
  Run(const PrepConfig& config, const PrepInputs& inputs, Reporter& report)
      : config_(config), report_(report), reads_(config, inputs, report) {}

  int Go(PrepSummary* summary);

 private:
  class GatherRead;
  class WriteRead;
  class BothHalves;
  class OneRead;
  class WarmUpRead;
  class TextOneRead;
  class LateCheckRead;

  Status Start();
  // A window counts from the focal paper's time: a focal paper without one stops the run.
  Status CheckFocalTime() const;
  // Reads the inputs from first_file on (see InputReads::Read), through the works filter of
  // the read when there is one; a failure to write the tables comes first.
  Status Read(BatchConsumer& consumer, const std::string& what, int later, size_t first_file = 0);
  void ResetGathered();
  Status FindInFocalFile();
  FocalMatch Match() const;
  Status Locate();
  Status Gather();
  Status CheckOtherMatches() const;
  // What the choice of the reads rests on (see ChoosePlan).
  ReadFacts Facts() const;
  // One read that gathers and writes at once (see OneRead).
  Status WriteInOneRead();
  Status RenewJob();
  // Large text exports gathered and written in one read after a warm-up (see TextOneRead).
  Status ReadTextOnce();
  Status WriteTablesInTextOneRead(uint64_t expected_rows, bool* again, bool* twice);
  Status LateCheck(bool* late);
  Status WriteTables(bool one_read, bool* again);
  Status FinishTables(tables::DbfWriter& cr, TextWriter& papers);
  Status WriteList(OutputSet::Index index, const std::vector<ListValue>& values);
  Status WriteFailure(OutputSet::Index index, const Status& s);
  void ReportRun();

  // Whether a record with this (converted, not empty) key is the first with it in the current
  // read. In the one read, both halves of a batch ask about record `r` of it, and the answer
  // was made once for both (first_time_).
  bool FirstTime(std::string_view key, uint32_t r) {
    if (first_time_ != nullptr) return (*first_time_)[r] != 0;
    return reads_.Meet(key);
  }

  const PrepConfig& config_;
  Reporter& report_;

  InputReads reads_;
  std::unique_ptr<FocalJob> job_;
  const std::vector<uint8_t>* first_time_ = nullptr;
  // The works filter of the current read (OpenAlex works: only those that matter are records).
  std::unique_ptr<WorkFilter> filter_;
  // The focal paper's record as it first stands in the inputs, met by the one read of tagged
  // and tab-delimited inputs before the one found.
  std::unique_ptr<FocalRecord> focal_before_;
  uint64_t passed_ = 0;  // OpenAlex works that cite nothing of the focal paper's world
  int fail_code_ = 1;    // the exit code of a run that stops: 2 for a misuse found late
  Status write_status_;
};

Status Run::Read(BatchConsumer& consumer, const std::string& what, int later, size_t first_file) {
  Status s = reads_.Read(consumer, what, later, first_file, filter_.get());
  if (!write_status_.ok()) return write_status_;
  return s;
}

// ---- The focal paper in a file of its own -------------------------------------------------

// The focal paper's name as the looks for its record match it.
FocalMatch Run::Match() const {
  return [this](std::string_view key, std::string_view doi, std::vector<uint32_t>* out) {
    if (job_->id().Matches(key, doi)) out->push_back(0);
  };
}

Status Run::FindInFocalFile() {
  std::vector<std::vector<FocalRecord>> found;
  Status s = FindFocalRecords(reads_, config_.focal_file, Match(), 1, &found);
  if (!s.ok()) return s;
  std::vector<FocalRecord>& matches = found[0];
  if (matches.size() > 1) {
    std::string which;
    for (const FocalRecord& m : matches) {
      which +=
          "\n  " + m.key + " (" + config_.focal_file + ":" + std::to_string(m.where.line) + ")";
    }
    return Problem("the focal paper " + job_->id().given + " matches " +
                   std::to_string(matches.size()) + " records of " + config_.focal_file + ":" +
                   which + "\nname it by its record key instead; nothing was written");
  }
  if (matches.size() == 1) job_->SetFocal(std::move(matches[0]), false);
  return Status::OK();
}

// ---- Finding the focal paper's record among the inputs ------------------------------------

Status Run::Locate() {
  // A record key in plain text is looked for in the files' bytes first: the files before the
  // first that holds it hold no record with it (should one, written otherwise, convert to it
  // after all, the gathering read finds it before the record found here and starts again).
  size_t from = 0;
  const std::string& id = job_->id().value;
  // (Not for an OpenAlex ID: works are mostly compressed, and write IDs in several forms.)
  const bool work_id = id.starts_with(WorkKey(0).substr(0, WorkKey(0).size() - 1));
  if (job_->id().kind == FocalId::Kind::kKey && !work_id &&
      std::all_of(id.begin(), id.end(), [](char c) { return c > ' ' && c < 0x7F && c != '?'; })) {
    std::vector<std::string> paths;
    for (const ListedInput& f : reads_.files()) paths.push_back(f.path);
    from =
        FirstFileHolding(paths, id, config_.threads != 0 ? config_.threads : tables::UsableCpus());
    if (from == paths.size()) from = 0;
  }
  // OpenAlex works other than the focal paper's (by its ID or DOI) are passed over unlogged.
  uint64_t number = 0;
  if (work_id) ParseWorkId(id, &number);
  auto filter = std::make_unique<WorkFilter>(
      number, std::vector<uint64_t>{}, job_->id().kind == FocalId::Kind::kDoi ? id : "",
      config_.out_dir, WorkFilter::kDefaultMemoryEntries, /*log_passed=*/false);
  // The inputs as far as the first record the focal paper's name matches, so that the
  // gathering read knows the focal paper from its first record on.
  uint64_t records = 0;
  Status s = LookAmongInputs(
      reads_, Match(),
      [this](uint32_t, FocalRecord f) {
        job_->SetFocal(std::move(f), true);
        return true;
      },
      1, from, std::move(filter), "looking for the focal paper",
      ReadsAfterLocate(ChoosePlan(Facts())), &records);
  if (!s.ok()) return s;
  if (job_->found()) return Status::OK();
  return Problem("the focal paper " + job_->id().given + " was not found: " +
                 NotFoundReason(job_->id(), config_.focal_file, records) + "; nothing was written");
}

// ---- The gathering read ------------------------------------------------------------------

class Run::GatherRead : public BatchConsumer {
 public:
  explicit GatherRead(Run& run) : run_(run), works_(run.job_->works()) {}

  using Result = GatheredBatch;

  // The converted batch stays with the worker; the result keeps the keys, the counts and the
  // references that name works.
  std::unique_ptr<BatchResult> Work(const RecordBatch& batch) override {
    thread_local ConvertedBatch conv;
    ConvertBatch(batch, true, &conv);
    return Gathered(batch, conv);
  }

  // In a read that gathers and writes at once, both halves ask about each record of a batch
  // whether it is the first with its key: the answers, made once, one a record, into *first
  // (the keys' places in the set fetched a few records ahead).
  void MarkFirstTimes(const Result& g, std::vector<uint8_t>* first) const {
    const size_t n = g.records.size();
    first->assign(n, 0);
    constexpr size_t kAhead = 8;
    for (size_t r = 0; r < n && r < kAhead; ++r) run_.reads_.keys().Prefetch(g.records[r].key_hash);
    for (size_t r = 0; r < n; ++r) {
      if (r + kAhead < n) run_.reads_.keys().Prefetch(g.records[r + kAhead].key_hash);
      const std::string_view key = g.Key(g.records[r]);
      (*first)[r] = !key.empty() && run_.reads_.Meet(key, g.records[r].key_hash) ? 1 : 0;
    }
  }

  // On a worker: what the gathering keeps of a batch, converted (with its references).
  std::unique_ptr<Result> Gathered(const RecordBatch& batch, const ConvertedBatch& conv) const {
    auto r = std::make_unique<Result>();
    const FocalJob& job = *run_.job_;
    r->records.resize(batch.records.size());
    for (size_t i = 0; i < batch.records.size(); ++i) {
      const std::string_view key = r->Keep(conv, i);
      GatherRec& g = r->records[i];
      g.match = !job.link_list() && job.id().Matches(key, conv.doi(i));
      // The focal paper's own record and records without a key are never citing records, nor
      // are records outside the citation window.
      if (key.empty() || job.IsOwnKey(key)) continue;
      g.place = job.Place(batch, batch.records[i]);
      if (g.place != WindowPlace::kIn) continue;
      FocalJob::Name(*works_, run_.reads_.KindOf(batch.records[i].where), conv,
                     static_cast<uint32_t>(i), &r->naming);
    }
    r->naming.GatherSpellings();
    return r;
  }

  bool Deliver(const RecordBatch& batch, std::unique_ptr<BatchResult> result) override {
    Result& res = static_cast<Result&>(*result);
    FocalJob& job = *run_.job_;
    run_.reads_.NoteWarnings(batch);
    const std::vector<Naming::Named>& named = res.naming.named;
    const uint64_t first = run_.reads_.ordinal();
    citing_.assign(batch.records.size(), 0);
    bool named_all_citing = true;  // no reference that names a work stands in a duplicate
    size_t ni = 0;
    for (uint32_t r = 0; r < batch.records.size(); ++r) {
      run_.reads_.Advance();
      const size_t from = ni;
      while (ni < named.size() && named[ni].record == r) ++ni;
      const RecordBatch::Rec& rec = batch.records[r];
      const GatherRec& g = res.records[r];
      const std::string_view key = res.Key(g);
      if (!run_.reads_.Arrive(rec, key)) continue;
      // A record the focal paper's name matches before the one found for it (see Locate).
      if (job.found_in_inputs() && !passed_focal_) {
        if (key == job.focal().key && rec.where.file == job.focal().where.file &&
            rec.where.line == job.focal().where.line) {
          passed_focal_ = true;
        } else if (g.match && key == job.focal().key && !earlier_) {
          earlier_ = std::make_unique<FocalRecord>(
              MakeFocalRecord(batch, rec, run_.reads_.KindOf(rec.where)));
          earlier_->file = run_.reads_.PathOf(rec.where);
        }
      }
      // Another record, by its key, that the focal paper's name matches.
      if (g.match && !job.IsOwnKey(key)) {
        FocalRecord f = MakeFocalRecord(batch, rec, run_.reads_.KindOf(rec.where));
        f.file = run_.reads_.PathOf(rec.where);
        job.AddOtherMatch(std::move(f));
      }
      if (!run_.FirstTime(key, r)) {
        run_.reads_.NoteDuplicate(rec.where, key);
        if (ni > from) named_all_citing = false;
        continue;
      }
      if (job.IsOwnKey(key)) {
        job.CountOwn();
        continue;
      }
      if (g.ref_count == 0) {
        job.CountNoRefs();
        continue;
      }
      if (g.place != WindowPlace::kIn) {
        job.CountOutside(g.place);
        continue;
      }
      job.AddCiting(g);
      citing_[r] = 1;
    }
    if (named_all_citing) {
      job.AddSpellings(first, res.naming);
    } else {
      for (size_t i = 0; i < named.size();) {
        size_t to = i;
        while (to < named.size() && named[to].record == named[i].record) ++to;
        if (citing_[named[i].record]) job.AddNamed(first + named[i].record, res.naming, i, to);
        i = to;
      }
    }
    return true;
  }

  // The focal paper's record as it first stands in the inputs, when that is not the one the
  // gathering read started from.
  std::unique_ptr<FocalRecord> earlier_;

 private:
  Run& run_;
  std::shared_ptr<const Works> works_;
  std::vector<uint8_t> citing_;
  bool passed_focal_ = false;
};

void Run::ResetGathered() { reads_.Reset(); }

Status Run::Gather() {
  for (;;) {
    GatherRead read(*this);
    Status s = Read(read, "reading the inputs", 1);
    if (!s.ok()) return s;
    if (!read.earlier_) break;
    // Once more from that record, as if it had been found first.
    ResetGathered();
    job_->SetFocal(std::move(*read.earlier_), true);
  }
  return CheckOtherMatches();
}

// Records with another key that the focal paper's name matches stop the run.
Status Run::CheckOtherMatches() const {
  const FocalJob& job = *job_;
  if (!job.other_matches().empty()) {
    std::string which = "\n  " + job.focal().key + " (" + job.focal().file + ":" +
                        std::to_string(job.focal().where.line) + ")";
    for (const FocalRecord& m : job.other_matches()) {
      which += "\n  " + m.key + " (" + m.file + ":" + std::to_string(m.where.line) + ")";
    }
    return Problem("the focal paper " + job.id().given + " matches " +
                   std::to_string(job.other_matches().size() + 1) + " different records:" + which +
                   "\nname it by its record key instead; nothing was written");
  }
  return Status::OK();
}

// ---- The writing read ---------------------------------------------------------------------

class Run::WriteRead : public BatchConsumer {
 public:
  WriteRead(Run& run, tables::DbfWriter& cr, TextWriter& papers)
      : run_(run), cr_(cr), papers_(papers) {}

  struct Result : BatchResult {
    WriteOut out;
    size_t memory() const override {
      return out.records.capacity() * sizeof(WriteOut::Rec) + out.keys.capacity() +
             out.refs.capacity() + out.ref_sizes.capacity() + out.csv.capacity();
    }
  };

  // The converted batch stays with the worker; the result holds only what delivery needs (the
  // keys and the rows), so that the batches waiting for the writer hold little besides rows.
  std::unique_ptr<BatchResult> Work(const RecordBatch& batch) override {
    thread_local ConvertedBatch conv;
    auto r = std::make_unique<Result>();
    ConvertBatch(batch, true, &conv);
    run_.job_->Look(batch, conv, &r->out);
    return r;
  }

  bool Deliver(const RecordBatch& batch, std::unique_ptr<BatchResult> result) override {
    Result& res = static_cast<Result&>(*result);
    FocalJob& job = *run_.job_;
    // Which records are kept and their numbers; their rows are laid out by the writer's
    // threads, the papers.csv rows here.
    kept_.clear();
    size_t rows = 0;
    for (uint32_t r = 0; r < batch.records.size(); ++r) {
      const WriteOut::Rec& o = res.out.records[r];
      const std::string_view key = res.out.Key(o);
      if (key.empty() || !run_.FirstTime(key, r) || job.IsOwnKey(key) || o.ref_count == 0) {
        continue;
      }
      if (!job.Keep(o)) continue;
      kept_.push_back(r);
      rows += o.ref_count;
    }
    char nr[kNrWidth + 1];
    csv_.clear();
    const uint64_t first = job.kept() - kept_.size() + 1;
    for (size_t i = 0; i < kept_.size(); ++i) {
      const WriteOut::Rec& o = res.out.records[kept_[i]];
      FormatNr(first + i, nr);
      csv_.append(nr, kNrWidth);
      csv_.push_back(',');
      csv_.append(res.out.csv, o.csv.offset, o.csv.size);
      csv_.append("\r\n");
    }
    auto laid = std::shared_ptr<Result>(static_cast<Result*>(result.release()));
    Status s = cr_.AppendLaidOut(rows, [laid, kept = kept_, first, &job](char* at) {
      char number[kNrWidth + 1];
      for (size_t i = 0; i < kept.size(); ++i) {
        FormatNr(first + i, number);
        at = job.LayRows(laid->out, laid->out.records[kept[i]], number, at);
      }
    });
    if (!s.ok()) {
      run_.write_status_ = run_.WriteFailure(OutputSet::kCr, s);
      return false;
    }
    s = papers_.Append(csv_);
    if (!s.ok()) {
      run_.write_status_ = run_.WriteFailure(OutputSet::kPapers, s);
      return false;
    }
    return true;
  }

 private:
  Run& run_;
  tables::DbfWriter& cr_;
  TextWriter& papers_;
  std::vector<uint32_t> kept_;
  std::string csv_;
};

// ---- One read: gathering and writing at once ----------------------------------------------

// When the focal paper is an OpenAlex work known before the inputs are read and every input
// holds OpenAlex works, the lists hold its own ID and its references as they stand (a
// reference names a work only by the same ID), and every reference is a stored ID of the one
// width: nothing needs to be gathered before the tables are written, so one read does both.
// Each batch goes through both halves, with one answer per record to whether its key came
// before. The works filter passes the works that cite nothing of the focal paper's world; should
// it find, at the end, works that matter whose ID first stood in a passed work, the read is made
// again with those IDs known as met (so the duplicate rule stays exact).
// A read that gathers and writes at once: each batch converted once and taken through both
// halves on a worker, then delivered to both in order with one answer per record to whether its
// key came before (made once for both).
class Run::BothHalves : public BatchConsumer {
 public:
  BothHalves(Run& run, tables::DbfWriter& cr, TextWriter& papers)
      : gather(run), run_(run), write_(run, cr, papers) {}

  struct Result : BatchResult {
    std::unique_ptr<GatherRead::Result> gathered;
    std::unique_ptr<WriteRead::Result> written;
    uint32_t generation = 0;  // of the lists the looks saw (the one read of text exports)
    size_t memory() const override {
      return (gathered ? gathered->memory() : 0) + (written ? written->memory() : 0);
    }
  };

  std::unique_ptr<BatchResult> Work(const RecordBatch& batch) override {
    thread_local ConvertedBatch conv;
    ConvertBatch(batch, true, &conv);
    auto r = std::make_unique<Result>();
    r->gathered = gather.Gathered(batch, conv);
    r->written = std::make_unique<WriteRead::Result>();
    Look(batch, conv, r.get());
    return r;
  }

  GatherRead gather;

 protected:
  // On a worker: the writing half's looks of a converted batch, into res->written.
  virtual void Look(const RecordBatch& batch, const ConvertedBatch& conv, Result* res) const = 0;
  // Delivers the gathering half, then, unless `after` says to stop, the writing half.
  bool DeliverBoth(const RecordBatch& batch, Result& res, const std::function<bool()>& after) {
    gather.MarkFirstTimes(*res.gathered, &first_);
    run_.first_time_ = &first_;
    bool go = gather.Deliver(batch, std::move(res.gathered));
    if (!after()) go = false;
    if (go) go = write_.Deliver(batch, std::move(res.written));
    run_.first_time_ = nullptr;
    return go;
  }

  Run& run_;
  WriteRead write_;
  std::vector<uint8_t> first_;
};

class Run::OneRead : public BothHalves {
 public:
  using BothHalves::BothHalves;

  // The lists are final before the read: every reference looked up in them.
  void Look(const RecordBatch& batch, const ConvertedBatch& conv, Result* res) const override {
    run_.job_->Look(batch, conv, &res->written->out);
  }

  bool Deliver(const RecordBatch& batch, std::unique_ptr<BatchResult> result) override {
    return DeliverBoth(batch, static_cast<Result&>(*result), [] { return true; });
  }
};

ReadFacts Run::Facts() const {
  ReadFacts facts;
  facts.files = &reads_.files();
  facts.total_bytes = reads_.total_bytes();
  facts.one_read_bytes = config_.one_read_bytes;
  facts.link_list = job_->link_list();
  facts.all_records = config_.all_records;
  if (job_->found()) facts.focal_kinds.push_back(job_->focal().kind);
  return facts;
}

// A fresh job for the same focal paper, with fresh files in the output directory: what the
// first try counted and wrote is gone.
Status Run::RenewJob() {
  FocalId id = job_->id();
  FocalRecord focal = job_->focal();
  const bool in_inputs = job_->found_in_inputs();
  job_->output().Abandon();
  job_ = std::make_unique<FocalJob>(std::move(id), config_.exact, config_.all_records);
  job_->SetWindow(config_.window);
  job_->SetFocal(std::move(focal), in_inputs);
  ResetGathered();
  return job_->output().Prepare(config_.out_dir, config_.force);
}

Status Run::WriteInOneRead() {
  for (;;) {
    job_->Finalize();
    // Unless every record is kept, the works that cite nothing of the focal paper's world are
    // passed over by the reader.
    filter_.reset();
    if (FilterWorks(Facts())) {
      const FocalRecord& focal = job_->focal();
      uint64_t number = 0;
      ParseWorkId(focal.key, &number);
      std::vector<uint64_t> world;
      for (const std::string& ref : focal.refs) {
        uint64_t n = 0;
        if (ParseWorkId(ref, &n)) world.push_back(n);
      }
      filter_ = std::make_unique<WorkFilter>(
          number, world, job_->id().kind == FocalId::Kind::kDoi ? job_->id().value : "",
          config_.out_dir);
    }
    bool again = false;
    Status s = WriteTables(true, &again);
    filter_.reset();
    if (!s.ok() || !again) return s;
    s = RenewJob();
    if (!s.ok()) return s;
  }
}

// ---- One read of tagged, tab-delimited and Scopus inputs ---------------------------

// Large tagged, tab-delimited and Scopus inputs are gathered and written in one read when a first
// part of them (the warm-up, a gathering read that stops early) shows the lists settled and the
// width at its widest, as it is once any reference is cut. The lists only grow, and a
// reference that names a work is a value of its list once its record is delivered, so the
// read looks each reference up in the lists as they stand (the warm-up's and whatever the read
// added since, EarlyLists) and counts those that name a work as found: every reference found
// so is found in the final lists. The only references that miss and yet would be found in the
// final lists begin with a value the lists gained after the record's look: values beyond the
// warm-up's, which are rare once the lists have settled. When there are any, a check reads
// the inputs again as far as the last record whose looks did not see one of them; should some
// reference of such a record begin with one, the tables are written once more by the writing
// read, the lists being final by then. Hits at the widest width are those of the final width,
// which is the widest. Should the warm-up not see the lists settle and the width reach its
// widest within the first half of the inputs, it reads on to their end and is the gathering
// read of two.

// The warm-up: the gathering read, stopped once the lists settled (no value has come for as
// long as it took to read what came before the last one) and a reference was as wide as the
// widest field, after `least` bytes and before `most`.
class Run::WarmUpRead : public BatchConsumer {
 public:
  WarmUpRead(Run& run, uint64_t least, uint64_t most)
      : gather(run), run_(run), least_(least), most_(most) {}

  std::unique_ptr<BatchResult> Work(const RecordBatch& batch) override {
    return gather.Work(batch);
  }

  bool Deliver(const RecordBatch& batch, std::unique_ptr<BatchResult> result) override {
    gather.Deliver(batch, std::move(result));
    // A record of the focal paper before the one found: the warm-up starts again from it.
    if (gather.earlier_) return false;
    bytes += batch.bytes;
    const FocalJob& job = *run_.job_;
    if (job.entries() != entries_) {
      entries_ = job.entries();
      last_value_at_ = bytes;
    }
    if (bytes >= least_ && bytes <= most_ && job.longest() >= kMaxWidth &&
        2 * last_value_at_ <= bytes) {
      settled = true;
      return false;
    }
    return true;
  }

  GatherRead gather;
  bool settled = false;
  uint64_t bytes = 0;  // input bytes delivered

 private:
  Run& run_;
  uint64_t least_, most_;
  size_t entries_ = 0;
  uint64_t last_value_at_ = 0;
};

// The one read: each batch converted once and taken through both halves on a worker (the
// gathering's, and the looks in the lists as they stand), then delivered to both in order with
// one answer per record to whether its key came before; after the gathering half, what it
// added to the lists is published for the looks of later batches.
class Run::TextOneRead : public BothHalves {
 public:
  using BothHalves::BothHalves;

  // Every reference looked up in the lists as they stand.
  void Look(const RecordBatch& batch, const ConvertedBatch& conv, Result* res) const override {
    const std::shared_ptr<const EarlyLists> early = run_.job_->early();
    res->generation = early->generation;
    run_.job_->LookEarly(batch, conv, res->gathered->naming, *early, &res->written->out);
  }

  bool Deliver(const RecordBatch& batch, std::unique_ptr<BatchResult> result) override {
    Result& res = static_cast<Result&>(*result);
    return DeliverBoth(batch, res, [&] {
      // What the gathering half added is published for the looks of later batches; a record
      // of the focal paper before the one found: all of it again from there.
      run_.job_->AfterGathered(res.generation, run_.reads_.ordinal());
      return !gather.earlier_;
    });
  }
};

// The check after the one read: the inputs read as far as the last record whose looks missed
// a value beyond the warm-up's lists; `late` once a reference of such a record begins with
// one it missed.
class Run::LateCheckRead : public BatchConsumer {
 public:
  LateCheckRead(Run& run, uint64_t until) : gather_(run), run_(run), until_(until) {}

  struct Result : BatchResult {
    std::vector<uint64_t> until;
  };

  std::unique_ptr<BatchResult> Work(const RecordBatch& batch) override {
    thread_local ConvertedBatch conv;
    ConvertBatch(batch, true, &conv);
    auto r = std::make_unique<Result>();
    run_.job_->LateUntil(batch, conv, gather_.Gathered(batch, conv)->naming, &r->until);
    return r;
  }

  bool Deliver(const RecordBatch& batch, std::unique_ptr<BatchResult> result) override {
    const Result& res = static_cast<Result&>(*result);
    for (size_t r = 0; r < batch.records.size(); ++r) {
      ++delivered_;
      if (res.until[r] >= delivered_) {
        late = true;
        return false;
      }
    }
    return delivered_ < until_;
  }

  bool late = false;

 private:
  GatherRead gather_;  // for the references that name works
  Run& run_;
  uint64_t until_;
  uint64_t delivered_ = 0;  // records
};

Status Run::ReadTextOnce() {
  const uint64_t total_bytes = reads_.total_bytes();
  for (;;) {
    WarmUpRead warm(*this, total_bytes / 64, total_bytes / 2);
    Status s = Read(warm, "reading the inputs", 1);
    if (!s.ok()) return s;
    if (warm.gather.earlier_) {
      ResetGathered();
      job_->SetFocal(std::move(*warm.gather.earlier_), true);
      continue;
    }
    bool again = false;
    if (!warm.settled) {  // it read every input: the gathering read of two
      s = CheckOtherMatches();
      if (!s.ok()) return s;
      job_->Finalize();
      return WriteTables(false, &again);
    }
    // Room for as many rows as the warm-up's part of the inputs promises for all of them, a
    // tenth more; never more than a reference can take of the inputs (a few bytes).
    uint64_t rows = 0;
    if (warm.bytes > 0) {
      rows =
          static_cast<uint64_t>(static_cast<double>(job_->refs()) * 1.1 *
                                static_cast<double>(total_bytes) / static_cast<double>(warm.bytes));
      rows = std::min<uint64_t>(rows, total_bytes / 4);
    }
    // The keys to come, as many as the warm-up's part promises for all the inputs.
    reads_.keys().Reserve(static_cast<size_t>(std::min<double>(
        static_cast<double>(reads_.records()) * 1.1 * static_cast<double>(total_bytes) /
            static_cast<double>(std::max<uint64_t>(warm.bytes, 1)),
        static_cast<double>(total_bytes / 32))));
    ResetGathered();
    job_->StartOneRead();
    bool twice = false;
    s = WriteTablesInTextOneRead(rows, &again, &twice);
    if (!s.ok()) return s;
    if (!again && !twice) return Status::OK();
    // What was written goes; the directory gets fresh files.
    job_->output().Abandon();
    s = job_->output().Prepare(config_.out_dir, config_.force);
    if (!s.ok()) return s;
    job_->ResetWritten();
    if (twice) return WriteTables(false, &again);  // the lists are final: the writing read
    ResetGathered();  // a record of the focal paper before the one found: from there
    job_->SetFocal(std::move(*focal_before_), true);
    focal_before_.reset();
  }
}

Status Run::WriteTablesInTextOneRead(uint64_t expected_rows, bool* again, bool* twice) {
  FocalJob& job = *job_;
  OutputSet& out = job.output();
  std::unique_ptr<tables::DbfWriter> cr;
  tables::DbfWriterOptions o;
  o.code_page = tables::kCodePage437;
  o.background = true;
  o.format_threads = 1;
  o.expected_records = expected_rows;
  Status s = tables::DbfWriter::Create(out.TakeFile(OutputSet::kCr), CrFields(kMaxWidth), o, &cr);
  if (!s.ok()) return WriteFailure(OutputSet::kCr, s);
  TextWriter papers(out.TakeFile(OutputSet::kPapers));
  s = papers.Append(kPapersHeader);
  if (!s.ok()) return WriteFailure(OutputSet::kPapers, s);
  {
    TextOneRead read(*this, *cr, papers);
    s = Read(read, "reading the inputs and writing the tables", 0);
    if (!s.ok()) return s;
    if (read.gather.earlier_) {
      focal_before_ = std::move(read.gather.earlier_);
      *again = true;
      return Status::OK();
    }
  }
  s = CheckOtherMatches();
  if (!s.ok()) return s;
  if (job.kept() + job.left_out() != job.citing()) {
    return Problem("the inputs changed while kebo-prep read them; nothing was written");
  }
  // The rows are all laid out once cr.dbf is finished; then the lists are made final.
  s = FinishTables(*cr, papers);
  if (!s.ok()) return s;
  job.Finalize();
  if (job.width() != kMaxWidth) {
    *twice = true;
    return Status::OK();
  }
  if (job.PrepareLateCheck()) {
    bool late = false;
    s = LateCheck(&late);
    if (!s.ok()) return s;
    if (late) {
      *twice = true;
      return Status::OK();
    }
  }
  s = WriteList(OutputSet::kFpCore, job.core_values());
  if (!s.ok()) return s;
  return WriteList(OutputSet::kFpCr, job.cr_values());
}

Status Run::LateCheck(bool* late) {
  LateCheckRead read(*this, job_->late_check_until());
  Status s = Read(read, "checking the first records", 0);
  if (!s.ok()) return s;
  *late = read.late;
  return Status::OK();
}

Status Run::WriteList(OutputSet::Index index, const std::vector<ListValue>& values) {
  OutputSet& out = job_->output();
  std::unique_ptr<tables::DbfWriter> w;
  tables::DbfWriterOptions o;
  o.code_page = tables::kCodePage437;
  Status s = tables::DbfWriter::Create(out.TakeFile(index), ListFields(job_->width()), o, &w);
  for (size_t i = 0; s.ok() && i < values.size(); ++i) s = w->Append({values[i].text});
  if (s.ok()) s = w->Finish();
  if (!s.ok()) return WriteFailure(index, s);
  return Status::OK();
}

Status Run::WriteFailure(OutputSet::Index index, const Status& s) {
  return Problem("cannot write " + job_->output().final_path(index) + ": " + ProblemReason(s));
}

Status Run::WriteTables(bool one_read, bool* again) {
  FocalJob& job = *job_;
  OutputSet& out = job.output();
  Status s = WriteList(OutputSet::kFpCore, job.core_values());
  if (!s.ok()) return s;
  s = WriteList(OutputSet::kFpCr, job.cr_values());
  if (!s.ok()) return s;

  std::unique_ptr<tables::DbfWriter> cr;
  tables::DbfWriterOptions o;
  o.code_page = tables::kCodePage437;
  o.background = true;
  o.format_threads = 1;  // more were slower: the writing, not the laying out, sets the pace
  o.expected_records = job.refs();  // every reference of every citing record at most
  s = tables::DbfWriter::Create(out.TakeFile(OutputSet::kCr), CrFields(job.width()), o, &cr);
  if (!s.ok()) return WriteFailure(OutputSet::kCr, s);
  TextWriter papers(out.TakeFile(OutputSet::kPapers));
  s = papers.Append(kPapersHeader);
  if (!s.ok()) return WriteFailure(OutputSet::kPapers, s);
  if (!one_read) {
    WriteRead read(*this, *cr, papers);
    s = Read(read, "writing the tables", 0);
    if (!s.ok()) return s;
  } else {
    OneRead read(*this, *cr, papers);
    s = Read(read, "reading the inputs and writing the tables", 0);
    if (!s.ok()) return s;
    if (read.gather.earlier_) {
      // The focal paper's record stood earlier than where it was found: once more from there.
      job_->SetFocal(std::move(*read.gather.earlier_), true);
      *again = true;
      return Status::OK();
    }
    if (filter_ != nullptr) {
      bool fresh = false;
      s = reads_.LearnMetBefore(*filter_, &fresh);
      if (!s.ok()) return s;
      if (fresh) {
        *again = true;
        return Status::OK();
      }
      // The works passed over count as read: those with references as citing records left
      // out (duplicates among them are not told apart: they are left out either way).
      reads_.CountPassed(*filter_);
      job.CountPassed(filter_->passed_citing(), filter_->passed() - filter_->passed_citing());
      passed_ = filter_->passed();
    }
    if (!job.RecountUses()) {
      return Problem("the lists came out otherwise than the one read of the inputs assumed");
    }
    s = CheckOtherMatches();
    if (!s.ok()) return s;
  }
  if (job.kept() + job.left_out() != job.citing()) {
    return Problem("the inputs changed while kebo-prep read them; nothing was written");
  }
  return FinishTables(*cr, papers);
}

Status Run::FinishTables(tables::DbfWriter& cr, TextWriter& papers) {
  const auto start = std::chrono::steady_clock::now();
  Status s = cr.Finish();
  if (!s.ok()) return WriteFailure(OutputSet::kCr, s);
  s = papers.Finish();
  if (!s.ok()) return WriteFailure(OutputSet::kPapers, s);
  if (config_.verbose) {
    char line[160];
    std::snprintf(line, sizeof line, "finishing the tables: %.3f s",
                  std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    report_.Info(line);
  }
  return Status::OK();
}

Status Run::Start() {
  if (!config_.links.empty()) {
    Status s = reads_.List({config_.links});
    if (!s.ok()) return s;
    for (ListedInput& f : reads_.files()) {
      // A link list may name its columns as a Scopus export does: it is read as a link list.
      if (f.kind == InputKind::kScopus) f.kind = InputKind::kLinkList;
      if (f.kind != InputKind::kLinkList) {
        return Problem(f.path + " is " + KindName(f.kind) +
                       ", not a CSV link list; give exports with --focal");
      }
    }
    std::vector<std::string> core, cr;
    s = ReadLines(config_.core_file, "spellings", &core);
    if (s.ok()) s = ReadLines(config_.refs_file, "references", &cr);
    if (!s.ok()) return s;
    if (core.empty()) {
      return Problem("the spellings file " + config_.core_file +
                     " holds no spelling of the focal paper; nothing was written");
    }
    job_ = std::make_unique<FocalJob>(WorksOfLines(core, cr), config_.exact, config_.all_records);
  } else {
    FocalId id;
    std::string error;
    if (!FocalId::Parse(config_.focal, &id, &error)) return Problem(error);
    Status s = reads_.List(config_.inputs);
    if (!s.ok()) return s;
    job_ = std::make_unique<FocalJob>(std::move(id), config_.exact, config_.all_records);
  }
  if (reads_.files().empty()) return Problem("no input files (directories given hold none)");
  if (config_.window.on) {
    Status s = CheckWindowInputs(config_.window, reads_.files());
    if (!s.ok()) {
      fail_code_ = 2;
      return s;
    }
    job_->SetWindow(config_.window, FocalTimeOption(config_.window, config_.focal_time));
  }
  return job_->output().Prepare(config_.out_dir, config_.force);
}

Status Run::CheckFocalTime() const {
  if (job_->HasFocalTime()) return Status::OK();
  return Problem(NoFocalTimeMessage(*job_));
}

void Run::ReportRun() {
  FocalJob& job = *job_;
  reads_.ReportReading(passed_, "the focal paper's world");
  if (!job.link_list()) {
    const FocalRecord& f = job.focal();
    report_.Info("focal paper: " + f.key + " (" + f.file + ":" + std::to_string(f.where.line) +
                 ")" + (job.found_in_inputs() ? "" : ", from --focal-file"));
    if (job.own() > 0) {
      report_.Info("  its own record among the inputs left out (" +
                   Plural(job.own(), "record", "records") + ")");
    }
  }
  if (job.window().on) report_.Info(WindowLine(job, passed_));
  report_.Info("citing records: " + std::to_string(job.citing()) + "; kept " +
               std::to_string(job.kept()) + ", left out " + std::to_string(job.left_out()) +
               (config_.all_records ? "" : " (none of their references is found in either list)"));
  if (job.no_refs() > 0) {
    report_.Info("records without references left out: " + std::to_string(job.no_refs()));
  }
  report_.Info("cr.dbf: " + Plural(job.rows(), "row", "rows") + ", CR " +
               std::to_string(job.width()) + " characters wide");
  report_.Info("fp_core.dbf: " + Plural(job.core_values().size(), "spelling", "spellings") +
               " (references using each):");
  for (const ListValue& v : job.core_values()) {
    char uses[32];
    std::snprintf(uses, sizeof uses, "%10llu  ", static_cast<unsigned long long>(v.uses));
    report_.Info(std::string("  ") + uses + Cp437ToUtf8(StoredPart(v.text).substr(0, job.width())));
  }
  if (job.link_list()) {
    report_.Info("fp_cr.dbf: " + Plural(job.cr_values().size(), "entry", "entries") + "; of the " +
                 std::to_string(job.cr_works()) + " lines of " + config_.refs_file + ", " +
                 std::to_string(job.cr_works_found()) + " found in the citing records");
  } else {
    report_.Info("fp_cr.dbf: " + Plural(job.cr_values().size(), "entry", "entries") +
                 "; of the focal paper's " + Plural(job.cr_works(), "reference", "references") +
                 ", " + std::to_string(job.cr_works_found()) + " found in the citing records");
  }
  report_.Info("papers.csv: " + Plural(job.kept(), "row", "rows"));
  report_.Info(CountsLine(job));
  WarnAboutCounts(report_, job, "", config_.refs_file);
}

int Run::Go(PrepSummary* summary) {
  Status s = Start();
  if (s.ok() && !job_->link_list() && !config_.focal_file.empty()) s = FindInFocalFile();
  if (s.ok() && !job_->found()) s = Locate();
  if (s.ok()) s = CheckFocalTime();
  if (s.ok()) {
    switch (ChoosePlan(Facts())) {
      case ReadPlan::kOneRead:
        s = WriteInOneRead();
        break;
      case ReadPlan::kWarmUpThenOne:
        s = ReadTextOnce();
        break;
      case ReadPlan::kTwoReads: {
        s = Gather();
        bool again = false;
        if (s.ok()) {
          job_->Finalize();
          s = WriteTables(false, &again);
        }
        break;
      }
    }
  }
  if (s.ok() && config_.stop != nullptr && config_.stop->load()) s = Problem("interrupted");
  if (s.ok()) s = CheckFocalTime();  // the record the reads settled on
  if (s.ok()) s = WriteDescription(config_, *job_, config_.focal, reads_.files());
  if (s.ok()) s = job_->output().Commit();
  if (!s.ok()) {
    if (job_) job_->output().Abandon();
    report_.Error(StoppedText(s, config_.stop, "; nothing was written"));
    return fail_code_;
  }
  ReportRun();
  if (summary != nullptr) {
    FocalJob& job = *job_;
    summary->records = reads_.records();
    summary->duplicates = reads_.duplicates();
    summary->warnings = reads_.warnings();
    summary->own = job.own();
    summary->no_refs = job.no_refs();
    summary->citing = job.citing();
    summary->kept = job.kept();
    summary->left_out = job.left_out();
    summary->rows = job.rows();
    summary->core_rows = job.core_values().size();
    summary->cr_rows = job.cr_values().size();
    summary->width = job.width();
    summary->reads = reads_.reads();
    summary->nb = job.nb();
    summary->nf = job.nf();
    summary->nr0 = job.nr0();
    summary->nb5 = job.nb5();
  }
  return 0;
}

}  // namespace

int RunPrep(const PrepConfig& config, const PrepInputs& inputs, Reporter& report,
            PrepSummary* summary) {
  if (!config.focal_list.empty()) return RunPrepMany(config, inputs, report);
  Run run(config, inputs, report);
  return run.Go(summary);
}

}  // namespace kebo::prep
