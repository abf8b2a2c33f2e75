// The run of kebo-prep, for one focal paper or a list of them: the same stages for both.
//   1. the focal papers: named by --focal (or a link list's files), or listed by --focal-list;
//   2. their records, in --focal-file and then among the inputs (locate.h);
//   3. the reads their plan names (plan.h, passes.h): two reads, one read with the works
//      filter, or a warm-up then one read;
//   4. the files committed, the report.
// A run of one writes into the output directory itself and stops, writing nothing, where a list
// goes on without the focal paper concerned; its report has lines of its own.
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <utility>

#include "base/cp437.h"
#include "prep/read/input_files.h"
#include "prep/read/openalex_id.h"
#include "prep/rules/focal.h"
#include "prep/rules/lists.h"
#include "prep/run/describe.h"
#include "prep/run/focal_set.h"
#include "prep/run/gather.h"
#include "prep/run/job_report.h"
#include "prep/run/line_files.h"
#include "prep/run/locate.h"
#include "prep/run/many.h"
#include "prep/run/passes.h"
#include "prep/run/plan.h"
#include "prep/run/prep.h"
#include "prep/run/raw_search.h"
#include "prep/run/reads.h"
#include "prep/run/windowing.h"
#include "prep/run/write_stage.h"
#include "tables/cpus.h"

namespace kebo::prep {
namespace {

// Raises the limit of open files as far as allowed: each focal paper of a list keeps two files
// open while the tables are written.
void RaiseOpenFiles() {
  struct rlimit lim {};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur == lim.rlim_max) return;
  lim.rlim_cur = lim.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &lim);
}

Status Changed() {
  return Problem("the inputs changed while kebo-prep read them; nothing was written");
}

class Driver {
 public:
  Driver(const PrepConfig& config, const PrepInputs& inputs, Reporter& report)
      : config_(config),
        report_(report),
        reads_(config, inputs, report),
        set_(config, config.focal_list.empty()),
        write_(config, set_, reads_, report) {}

  int Go(PrepSummary* summary, std::vector<FocalOutcome>* outcomes);

 private:
  // ---- The focal papers ----
  Status StartAlone();
  Status StartList();
  Status FindInFocalFile();
  // The first input that can hold the record of the one focal paper still looked for, named by
  // a record key in plain text: the files before the first that holds it hold no record with
  // it (should one, written otherwise, convert to it after all, the gathering read finds it
  // before the record found here and starts again).
  size_t FirstInputHolding() const;
  Status Locate();

  // ---- The reads ----
  Status Read(BatchConsumer& consumer, const std::string& what, int later,
              WorkFilter* filter = nullptr) {
    return reads_.Read(consumer, what, later, 0, filter);
  }
  // What the reads gathered and wrote, gone: they start again, from `earlier` when given.
  Status Restart(GatherRead::Earlier* earlier);
  // Room for the rows of a run of one: every reference of every citing record at most.
  uint64_t ExpectedRows() const { return set_.alone() ? set_[0].job->refs() : 0; }
  Status Gather();
  // After the gathering: the figures and the final lists, then the writing read.
  Status SettleAndWrite();
  // With the final lists: the output opened, the tables written by the writing read.
  Status WriteWithFinalLists();
  Status WriteTables();
  Status WriteInOneRead();
  Status ReadTextOnce();
  Status TextOnce(EarlySet& early, uint64_t expected_rows, bool* twice,
                  std::unique_ptr<GatherRead::Earlier>* earlier);
  Status LateCheck(const EarlySet& early, bool* late);

  // ---- The end ----
  Status Commit();
  void ReportAlone();
  void ReportList();
  void ReportFocal(const Focal& focal);
  void Summarize(PrepSummary* summary) const;

  const PrepConfig& config_;
  Reporter& report_;
  InputReads reads_;
  FocalSet set_;
  WriteStage write_;
  FocalWorld world_;
  bool made_out_dir_ = false;
  int fail_code_ = 1;  // the exit code of a run that stops: 2 for a misuse found late
};

// ---- The focal papers ---------------------------------------------------------------------

Status Driver::StartAlone() {
  std::unique_ptr<FocalJob> job;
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
    job = std::make_unique<FocalJob>(WorksOfLines(core, cr), config_.exact, config_.all_records);
  } else {
    FocalId id;
    std::string error;
    if (!FocalId::Parse(config_.focal, &id, &error)) return Problem(error);
    Status s = reads_.List(config_.inputs);
    if (!s.ok()) return s;
    job = std::make_unique<FocalJob>(std::move(id), config_.exact, config_.all_records);
  }
  if (reads_.files().empty()) return Problem("no input files (directories given hold none)");
  int32_t focal_time = kNoTime;
  if (config_.window.on) {
    Status s = CheckWindowInputs(config_.window, reads_.files());
    if (!s.ok()) {
      fail_code_ = 2;
      return s;
    }
    focal_time = FocalTimeOption(config_.window, config_.focal_time);
  }
  job->SetWindow(config_.window, focal_time);
  Focal& focal = set_.Add(std::move(job));
  focal.outcome.id = config_.focal;
  focal.outcome.dir = config_.out_dir;
  // The output directory is checked before anything is read.
  Status s = focal.job->output().Prepare(config_.out_dir, config_.force);
  focal.prepared = s.ok();
  return s;
}

Status Driver::StartList() {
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
  for (uint32_t f = 0; f < ids.size(); ++f) {
    FocalOutcome outcome;
    outcome.line = ids[f].first;
    outcome.id = ids[f].second;
    const std::string name = FocalDirName(outcome.id);
    outcome.dir = config_.out_dir + (config_.out_dir.ends_with('/') ? "" : "/") + name;
    FocalId id;
    std::string error;
    size_t repeats = 0;
    bool in_run = FocalId::Parse(outcome.id, &id, &error);
    if (!in_run) {
      outcome.reason = "not a record key, a DOI or an OpenAlex work ID";
    } else if (const auto [it, fresh] = by_name.emplace(name, f); !fresh) {
      in_run = false;
      const Focal& earlier = set_[it->second];
      if (earlier.outcome.id == outcome.id) {
        repeats = earlier.repeats != 0 ? earlier.repeats : earlier.outcome.line;
      } else {
        outcome.reason = "its directory " + outcome.dir + " is that of " + earlier.outcome.id +
                         " (line " + std::to_string(earlier.outcome.line) + ") too";
      }
    }
    Focal& focal = in_run ? set_.Add(std::make_unique<FocalJob>(std::move(id), config_.exact,
                                                                config_.all_records))
                          : set_.AddOut();
    focal.outcome = std::move(outcome);
    focal.repeats = repeats;
    if (focal.job) focal.job->SetWindow(config_.window);
  }
  return Status::OK();
}

Status Driver::FindInFocalFile() {
  std::vector<std::vector<FocalRecord>> found;
  Status s = FindFocalRecords(reads_, config_.focal_file, set_.Matcher(), set_.size(), &found);
  if (!s.ok()) return s;
  for (uint32_t f = 0; f < set_.size(); ++f) {
    std::vector<FocalRecord>& m = found[f];
    if (!set_.Active(f) || m.empty()) continue;
    if (m.size() > 1) {
      std::string which;
      std::vector<std::string> keys;
      for (const FocalRecord& r : m) {
        which +=
            "\n  " + r.key + " (" + config_.focal_file + ":" + std::to_string(r.where.line) + ")";
        keys.push_back(r.key);
      }
      set_[f].outcome.keys = std::move(keys);
      set_.Drop(f, FocalOutcome::State::kAmbiguous, "",
                "the focal paper " + set_[f].job->id().given + " matches " +
                    std::to_string(m.size()) + " records of " + config_.focal_file + ":" + which +
                    "\nname it by its record key instead; nothing was written");
      continue;
    }
    set_[f].job->SetFocal(std::move(m[0]), false);
  }
  return set_.failure();
}

size_t Driver::FirstInputHolding() const {
  uint32_t only = 0;
  size_t pending = 0;
  for (uint32_t f = 0; f < set_.size(); ++f) {
    if (set_.Active(f) && !set_[f].job->found()) ++pending, only = f;
  }
  if (pending != 1) return 0;
  const FocalId& id = set_[only].job->id();
  // (Not for an OpenAlex ID: works are mostly compressed, and write IDs in several forms.)
  std::string work_prefix = WorkKey(0);
  work_prefix.pop_back();
  if (id.kind != FocalId::Kind::kKey || id.value.starts_with(work_prefix) ||
      !std::all_of(id.value.begin(), id.value.end(),
                   [](char c) { return c > ' ' && c < 0x7F && c != '?'; })) {
    return 0;
  }
  std::vector<std::string> paths;
  for (const ListedInput& f : reads_.files()) paths.push_back(f.path);
  const size_t from = FirstFileHolding(
      paths, id.value, config_.threads != 0 ? config_.threads : tables::UsableCpus());
  return from == paths.size() ? 0 : from;
}

Status Driver::Locate() {
  size_t pending = 0;
  for (uint32_t f = 0; f < set_.size(); ++f) pending += set_.Active(f) && !set_[f].job->found();
  if (pending == 0) return Status::OK();
  // The inputs as far as the first record of every focal paper not yet found (to the end when
  // one is missing), so that the gathering read knows each from its first record on; over
  // OpenAlex works, those other than the focal papers' own (by ID or DOI) are passed over.
  uint64_t records = 0;
  Status s = LookAmongInputs(
      reads_, set_.Matcher(),
      [this](uint32_t f, FocalRecord focal) {
        if (!set_.Active(f) || set_[f].job->found()) return false;
        set_[f].job->SetFocal(std::move(focal), true);
        return true;
      },
      pending, FirstInputHolding(), FocalWorld::LocateFilter(set_, config_.out_dir),
      set_.alone() ? "looking for the focal paper" : "looking for the focal papers",
      ReadsAfterLocate(ChoosePlan(set_.Facts(reads_))), &records);
  if (!s.ok()) return s;
  for (uint32_t f = 0; f < set_.size(); ++f) {
    if (!set_.Active(f) || set_[f].job->found()) continue;
    const FocalId& id = set_[f].job->id();
    const std::string reason = NotFoundReason(id, config_.focal_file, records);
    set_.Drop(
        f, FocalOutcome::State::kNotFound, reason,
        "the focal paper " + id.given + " was not found: " + reason + "; nothing was written");
  }
  return set_.failure();
}

// ---- The reads ----------------------------------------------------------------------------

Status Driver::Restart(GatherRead::Earlier* earlier) {
  write_.Abandon();
  reads_.Reset();
  set_.ResetGathered();
  if (earlier != nullptr) {
    // Once more from that record, as if it had been found first.
    set_[earlier->focal].job->SetFocal(std::move(earlier->record), true);
  }
  set_.MakeClasses();  // a record of its own has a time of its own
  return set_.failure();
}

Status Driver::Gather() {
  for (;;) {
    set_.BuildWorks();
    GatherRead read(config_, set_, reads_, false);
    Status s = Read(read, "reading the inputs", 1);
    if (!s.ok()) return s;
    if (!read.earlier) return Status::OK();
    s = Restart(read.earlier.get());
    if (!s.ok()) return s;
  }
}

Status Driver::SettleAndWrite() {
  set_.Settle(/*finalize=*/true);
  if (!set_.failure().ok()) return set_.failure();
  return WriteWithFinalLists();
}

Status Driver::WriteWithFinalLists() {
  write_.Open(/*lists=*/true, ExpectedRows());
  if (!set_.failure().ok()) return set_.failure();
  return WriteTables();
}

Status Driver::WriteTables() {
  if (!set_.AnyActive()) return Status::OK();
  const MultiLookup lookup = FinalLookup(set_);
  write_.Begin();
  WriteRead read(write_, lookup);
  Status s = write_.End(Read(read, "writing the tables", 0));
  if (!s.ok()) return s;
  if (!write_.SameCiting()) return Changed();
  write_.Finish();
  return set_.failure();
}

// When every focal paper is an OpenAlex work known before the inputs are read and every input
// holds OpenAlex works, the lists hold its own ID and its references as they stand (a reference
// names a work only by the same ID), and every reference is a stored ID of the one width:
// nothing needs to be gathered before the tables are written, so one read does both. Unless
// every record is kept, the works that cite nothing of any focal paper's world are passed over
// by the reader; should it find, at the end, works that matter whose ID first stood in a passed
// work, the read is made again with those IDs known as met (so the duplicate rule stays exact).
Status Driver::WriteInOneRead() {
  Gathered& g = set_.gathered();
  g.filtered = FilterWorks(set_.Facts(reads_));
  if (g.filtered) world_.Make(set_);
  for (;;) {
    for (uint32_t f = 0; f < set_.size(); ++f) {
      if (set_.Active(f)) set_[f].job->Finalize();
    }
    write_.Open(/*lists=*/true, 0);
    if (!set_.failure().ok()) return set_.failure();
    if (!set_.AnyActive()) return Status::OK();
    set_.BuildWorks();
    const MultiLookup lookup = FinalLookup(set_);
    std::unique_ptr<WorkFilter> filter =
        g.filtered ? world_.Filter(config_.out_dir, /*log_passed=*/true) : nullptr;
    GatherRead gather(config_, set_, reads_, g.filtered);
    write_.Begin();
    OneRead read(gather, write_, lookup);
    Status s = write_.End(Read(read, "reading the inputs and writing the tables", 0, filter.get()));
    if (!s.ok()) return s;
    if (gather.earlier) {
      s = Restart(gather.earlier.get());
      if (!s.ok()) return s;
      continue;
    }
    if (filter != nullptr) {
      bool fresh = false;
      s = reads_.LearnMetBefore(*filter, &fresh);
      if (!s.ok()) return s;
      if (fresh) {
        s = Restart(nullptr);
        if (!s.ok()) return s;
        continue;
      }
      // The works passed over count as read: those with references as citing records left
      // out by every focal paper, the others as records without references.
      g.passed = filter->passed();
      g.passed_citing = filter->passed_citing();
      reads_.CountPassed(*filter);
    }
    if (!set_.Settle(/*finalize=*/false)) {
      return Problem("the lists came out otherwise than the one read of the inputs assumed");
    }
    if (!set_.failure().ok()) return set_.failure();
    if (!write_.SameCiting()) return Changed();
    write_.Finish();
    return set_.failure();
  }
}

// Large tagged, tab-delimited and Scopus inputs: the warm-up, then the one read (passes.h).
// Should the warm-up not see the lists settle and the width reach its widest within the first
// half of the inputs, it reads on to their end and is the gathering read of two.
Status Driver::ReadTextOnce() {
  const uint64_t total_bytes = reads_.total_bytes();
  for (;;) {
    set_.BuildWorks();
    GatherRead gather(config_, set_, reads_, false);
    WarmUpRead warm(gather, set_, total_bytes / 64, total_bytes / 2);
    Status s = Read(warm, "reading the inputs", 1);
    if (!s.ok()) return s;
    if (gather.earlier) {
      s = Restart(gather.earlier.get());
      if (!s.ok()) return s;
      continue;
    }
    if (!warm.settled) return SettleAndWrite();  // it read every input: the gathering of two
    // Room for as many rows as the warm-up's part of the inputs promises for all of them, a
    // tenth more; never more than a reference can take of the inputs (a few bytes).
    const double scale =
        static_cast<double>(total_bytes) / static_cast<double>(std::max<uint64_t>(warm.bytes, 1));
    uint64_t rows = 0;
    if (set_.alone() && warm.bytes > 0) {
      uint64_t outside = 0, no_time = 0;
      const uint64_t refs = set_.CountsOf(0, &outside, &no_time).refs;
      rows = static_cast<uint64_t>(static_cast<double>(refs) * 1.1 * scale);
      rows = std::min<uint64_t>(rows, total_bytes / 4);
    }
    // The keys to come, as many as the warm-up's part promises for all the inputs.
    reads_.keys().Reserve(
        static_cast<size_t>(std::min<double>(static_cast<double>(reads_.records()) * 1.1 * scale,
                                             static_cast<double>(total_bytes / 32))));
    EarlySet early(set_, config_.exact);
    early.Start();
    reads_.Reset();
    set_.ResetGathered();
    bool twice = false;
    std::unique_ptr<GatherRead::Earlier> earlier;
    s = TextOnce(early, rows, &twice, &earlier);
    if (!s.ok()) return s;
    if (!twice && !earlier) return Status::OK();
    if (twice) {
      // What was written goes; the lists are final: the writing read.
      write_.Abandon();
      return WriteWithFinalLists();
    }
    s = Restart(earlier.get());  // a record of a focal paper before the one found: from there
    if (!s.ok()) return s;
  }
}

Status Driver::TextOnce(EarlySet& early, uint64_t expected_rows, bool* twice,
                        std::unique_ptr<GatherRead::Earlier>* earlier) {
  write_.Open(/*lists=*/false, expected_rows);  // cr.dbf at the widest width
  if (!set_.failure().ok()) return set_.failure();
  if (!set_.AnyActive()) return Status::OK();
  GatherRead gather(config_, set_, reads_, false);
  write_.Begin();
  {
    TextOneRead read(gather, write_, early, reads_, config_.exact);
    Status s = write_.End(Read(read, "reading the inputs and writing the tables", 0));
    if (!s.ok()) return s;
  }
  if (gather.earlier) {
    *earlier = std::move(gather.earlier);
    return Status::OK();
  }
  if (!write_.SameCiting()) return Changed();
  // The rows are all laid out once cr.dbf is finished; then the lists are made final.
  set_.Settle(/*finalize=*/true);
  if (!set_.failure().ok()) return set_.failure();
  write_.Finish();
  if (!set_.failure().ok()) return set_.failure();
  for (uint32_t f = 0; f < set_.size(); ++f) {
    if (set_.Active(f) && set_[f].job->width() != kMaxWidth) *twice = true;
  }
  if (*twice) return Status::OK();
  if (early.PrepareLateCheck()) {
    bool late = false;
    Status s = LateCheck(early, &late);
    if (!s.ok()) return s;
    if (late) {
      *twice = true;
      return Status::OK();
    }
  }
  write_.WriteLists();
  return set_.failure();
}

Status Driver::LateCheck(const EarlySet& early, bool* late) {
  GatherRead gather(config_, set_, reads_, false);
  LateCheckRead read(gather, early, early.late_check_until());
  Status s = Read(read, "checking the first records", 0);
  if (!s.ok()) return s;
  *late = read.late;
  return Status::OK();
}

// ---- The end ------------------------------------------------------------------------------

Status Driver::Commit() {
  for (uint32_t f = 0; f < set_.size(); ++f) {
    if (!set_.Active(f)) continue;
    Focal& focal = set_[f];
    FocalJob& job = *focal.job;
    Status s = WriteDescription(config_, job, focal.outcome.id, reads_.files());
    if (s.ok()) s = job.output().Commit();
    if (!s.ok()) {
      set_.Drop(f, FocalOutcome::State::kFailed, s.error().description, s.error().description);
      continue;
    }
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
  if (set_.alone()) return set_.failure();
  const bool any = std::any_of(set_.all().begin(), set_.all().end(), [](const Focal& f) {
    return f.outcome.state == FocalOutcome::State::kMade;
  });
  if (!any && made_out_dir_) ::rmdir(config_.out_dir.c_str());
  // A line repeated: what its first line came to.
  for (Focal& f : set_.all()) {
    if (f.repeats == 0) continue;
    const Focal* first = nullptr;
    for (const Focal& g : set_.all()) {
      if (g.outcome.line == f.repeats) first = &g;
    }
    if (first == nullptr) continue;
    const size_t line = f.outcome.line;
    f.outcome = first->outcome;
    f.outcome.line = line;
  }
  return Status::OK();
}

void Driver::ReportAlone() {
  const FocalJob& job = *set_[0].job;
  const uint64_t passed = set_.gathered().passed;
  reads_.ReportReading(passed, "the focal paper's world");
  if (!job.link_list()) {
    const FocalRecord& f = job.focal();
    report_.Info("focal paper: " + f.key + " (" + f.file + ":" + std::to_string(f.where.line) +
                 ")" + (job.found_in_inputs() ? "" : ", from --focal-file"));
    if (job.own() > 0) {
      report_.Info("  its own record among the inputs left out (" +
                   Plural(job.own(), "record", "records") + ")");
    }
  }
  if (job.window().on) report_.Info(WindowLine(job, passed));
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
  const std::string of =
      job.link_list()
          ? "; of the " + std::to_string(job.cr_works()) + " lines of " + config_.refs_file
          : "; of the focal paper's " + Plural(job.cr_works(), "reference", "references");
  report_.Info("fp_cr.dbf: " + Plural(job.cr_values().size(), "entry", "entries") + of + ", " +
               std::to_string(job.cr_works_found()) + " found in the citing records");
  report_.Info("papers.csv: " + Plural(job.kept(), "row", "rows"));
  report_.Info(CountsLine(job));
  WarnAboutCounts(report_, job, "", config_.refs_file);
}

// A made focal paper's block: its record, its figures, and what they say about the inputs.
void Driver::ReportFocal(const Focal& focal) {
  const FocalJob& job = *focal.job;
  const FocalRecord& rec = job.focal();
  const std::string& id = focal.outcome.id;
  report_.Info(id + ": " + focal.outcome.dir);
  report_.Info("  focal paper: " + rec.key + " (" + rec.file + ":" +
               std::to_string(rec.where.line) + ")" +
               (job.found_in_inputs() ? "" : ", from --focal-file") +
               (job.own() > 0 ? "; its own record among the inputs left out" : ""));
  if (job.window().on) report_.Info("  " + WindowLine(job, set_.gathered().passed));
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

void Driver::ReportList() {
  reads_.ReportReading(set_.gathered().passed, "any focal paper's world");
  size_t made = 0;
  for (const Focal& f : set_.all()) made += f.outcome.state == FocalOutcome::State::kMade;
  report_.Info("focal papers: " + std::to_string(set_.size()) + " listed, " + std::to_string(made) +
               " made");
  for (const Focal& f : set_.all()) {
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
  for (const Focal& f : set_.all()) report_.Outcome(OutcomeLine(f.outcome));
}

void Driver::Summarize(PrepSummary* summary) const {
  const FocalJob& job = *set_[0].job;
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

int Driver::Go(PrepSummary* summary, std::vector<FocalOutcome>* outcomes) {
  if (!set_.alone()) RaiseOpenFiles();
  Status s = set_.alone() ? StartAlone() : StartList();
  const bool link_list = !config_.links.empty() && set_.alone();
  if (s.ok() && !link_list && !config_.focal_file.empty()) s = FindInFocalFile();
  if (s.ok()) s = Locate();
  if (s.ok()) {
    set_.MakeClasses();
    s = set_.failure();
  }
  if (s.ok() && set_.AnyActive()) {
    switch (ChoosePlan(set_.Facts(reads_))) {
      case ReadPlan::kOneRead:
        s = WriteInOneRead();
        break;
      case ReadPlan::kWarmUpThenOne:
        s = ReadTextOnce();
        break;
      case ReadPlan::kTwoReads:
        s = Gather();
        if (s.ok()) s = SettleAndWrite();
        break;
    }
  }
  if (s.ok() && config_.stop != nullptr && config_.stop->load()) s = Problem("interrupted");
  if (s.ok()) s = Commit();
  if (!s.ok()) {
    write_.Abandon();
    set_.DropAll(made_out_dir_);
    report_.Error(StoppedText(
        s, config_.stop,
        set_.alone() ? "; nothing was written" : "; nothing was written for any focal paper"));
    return fail_code_;
  }
  if (set_.alone()) {
    ReportAlone();
    if (summary != nullptr) Summarize(summary);
    return 0;
  }
  ReportList();
  int rc = 0;
  for (const Focal& f : set_.all()) {
    if (f.outcome.state != FocalOutcome::State::kMade) rc = 1;
  }
  if (outcomes != nullptr) {
    outcomes->clear();
    for (const Focal& f : set_.all()) outcomes->push_back(f.outcome);
  }
  return rc;
}

}  // namespace

int RunPrep(const PrepConfig& config, const PrepInputs& inputs, Reporter& report,
            PrepSummary* summary) {
  Driver driver(config, inputs, report);
  return driver.Go(summary, nullptr);
}

int RunPrepMany(const PrepConfig& config, const PrepInputs& inputs, Reporter& report,
                std::vector<FocalOutcome>* outcomes) {
  Driver driver(config, inputs, report);
  return driver.Go(nullptr, outcomes);
}

}  // namespace kebo::prep
