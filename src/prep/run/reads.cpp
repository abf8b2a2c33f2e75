/*
 * Keeps the files, keys, counts and notes that the reads of one run share. List comes first, since
 * Read, Place and the per-file counts index the list it fills. Each Read opens a new round of keys
 * and restarts the ordinal, while records, warnings and duplicates go on adding up until Reset.
 * Works that the filter passes over are not delivered as records, so CountPassed and
 * LearnMetBefore bring them in afterwards.
 */
#include "prep/run/reads.h"

#include <chrono>
#include <cstdio>
#include <utility>

#include "prep/read/openalex_id.h"
#include "prep/rules/openalex_filter.h"
#include "prep/run/job_report.h"
#include "prep/run/prep.h"

namespace kebo::prep {

Status Problem(std::string text) {
  ErrorRecord e;
  e.description = std::move(text);
  return Status(std::move(e));
}

WholeFile ReadWholeFile(const std::string& path, std::string* bytes) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return WholeFile::kCannotOpen;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes->append(buf, n);
  // The error flag goes with the stream, so it is taken before fclose.
  const bool failed = std::ferror(f) != 0;
  std::fclose(f);
  return failed ? WholeFile::kCannotRead : WholeFile::kRead;
}

// A set stop flag replaces the failure's own words. With `nothing` as "; nothing was written", a
// status saying "disk full" gives "disk full; nothing was written"; one that already says so is
// left as it is.
std::string StoppedText(const Status& s, const std::atomic<bool>* stop, std::string_view nothing) {
  std::string text = s.ok() ? std::string() : s.error().description;
  if (stop != nullptr && stop->load()) text = "interrupted";
  if (text.empty()) text = "failed";
  if (text.find("nothing was written") == std::string::npos) text += nothing;
  return text;
}

Status InputReads::List(const std::vector<std::string>& given) {
  Status s = ListInputFiles(inputs_, given, &files_);
  if (!s.ok()) return s;
  total_bytes_ = 0;
  for (const ListedInput& f : files_) total_bytes_ += f.size;
  return Status::OK();
}

ScanOptions InputReads::Options(WorkSieve* filter) const {
  ScanOptions o;
  o.threads = config_.threads;
  o.key_column = config_.key_column;
  o.ref_column = config_.ref_column;
  o.time_column = config_.time_column;
  o.stop = config_.stop;
  o.works_filter = filter;
  o.progress = [this](uint64_t done, uint64_t total) { report_.Progress(done, total); };
  return o;
}

Status InputReads::Read(BatchConsumer& consumer, const std::string& what, int later,
                        size_t first_file, WorkSieve* filter) {
  std::vector<std::string> paths;
  ScanOptions options = Options(filter);
  for (size_t i = first_file; i < files_.size(); ++i) {
    paths.push_back(files_[i].path);
    options.kinds.push_back(files_[i].kind);  // told apart once, when the inputs were listed
  }
  keys_.NewRound();
  ordinal_ = 0;
  ++reads_;
  report_.StartRead(what, later);
  const auto start = std::chrono::steady_clock::now();
  Status s = inputs_.scan(paths, options, consumer);
  report_.EndRead();
  if (config_.verbose) report_.Info(ReadTimeLine(what, start));
  if (!s.ok()) return s;
  // A scan that went well still fails here when a file changed, as a later read has to meet the
  // same records in the same order.
  return CheckInputsUnchanged(files_);
}

Status InputReads::ReadFocalFile(const std::string& path,
                                 const std::function<BatchConsumer&(InputKind)>& make) const {
  InputKind kind;
  Status s = inputs_.detect(path, &kind);
  if (!s.ok()) return s;
  ScanOptions o = Options();
  o.progress = nullptr;
  return inputs_.scan({path}, o, make(kind));
}

std::string InputReads::Place(Where w) const {
  // One arm is a temporary, so the whole expression is a copy, which the reference keeps alive
  // until the return.
  const std::string& path = w.file < files_.size() ? files_[w.file].path : std::string("?");
  return path + ":" + std::to_string(w.line);
}

bool InputReads::Arrive(const RecordBatch::Rec& rec, std::string_view key) {
  // Counted before the key is looked at, so a record without one adds to both records_ and
  // warnings_.
  ++records_;
  if (rec.where.file < files_.size()) ++files_[rec.where.file].records;
  if (!key.empty()) return true;
  Note(rec.where, "a record without a key (UT), skipped");
  return false;
}

void InputReads::Note(Where w, const std::string& message) {
  ++warnings_;
  // Only the kept texts are capped: 25 problems without verbose leave warnings_ at 25 and 10
  // notes.
  if (warning_notes_.size() < kNamedNotes || config_.verbose) {
    warning_notes_.push_back(Place(w) + ": " + message);
  }
}

void InputReads::NoteDuplicate(Where w, std::string_view key) {
  ++duplicates_;
  if (duplicate_notes_.size() < kNamedNotes || config_.verbose) {
    duplicate_notes_.push_back(Place(w) + ": " + std::string(key));
  }
}

Status InputReads::LearnMetBefore(WorkFilter& filter, bool* fresh) {
  std::unordered_set<uint64_t> ids;
  Status s = filter.DuplicatesOfPassed(&ids);
  if (!s.ok()) return s;
  *fresh = false;
  // The insert stands before ||, or the first new ID would keep the rest from being stored. With 7
  // known and 7 and 9 given, 9 makes *fresh true; given the same IDs again, it stays false.
  for (uint64_t id : ids) *fresh = met_before_.insert(WorkKey(id)).second || *fresh;
  return Status::OK();
}

void InputReads::CountPassed(const WorkFilter& filter) {
  records_ += filter.passed();
  for (size_t i = 0; i < files_.size(); ++i) {
    files_[i].records += filter.passed_in(static_cast<uint32_t>(i));
  }
}

// met_before_ stays, because the repeated read needs it to tell later copies from first ones.
void InputReads::Reset() {
  records_ = duplicates_ = warnings_ = 0;
  duplicate_notes_.clear();
  warning_notes_.clear();
  for (ListedInput& f : files_) f.records = 0;
}

// `passed` only words the second line; records_ has to include those works already, through
// CountPassed.
void InputReads::ReportReading(uint64_t passed, std::string_view world) const {
  ReportFiles(report_, files_, total_bytes_, records_);
  if (passed > 0) {
    report_.Info("  of them " + Plural(passed, "work cites", "works cite") + " nothing of " +
                 std::string(world) +
                 ": checked and passed over (not told apart from earlier copies of themselves, "
                 "they are left out either way)");
  }
  ReportProblems(report_, warnings_, warning_notes_, duplicates_, duplicate_notes_);
}

}  // namespace kebo::prep
