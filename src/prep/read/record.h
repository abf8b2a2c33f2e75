// Records as the readers of the input kinds deliver them, and the scan that runs the readers.
//
// Every input kind (tagged text, tab-delimited text, OpenAlex works, Scopus CSV, the CSV link
// list) has one reader. A reader turns pieces of its decoded input into batches of records; the
// scan runs the readers over the inputs in order, parses pieces on several threads, lets the
// caller work on each batch on those threads too, and hands the batches to the caller in
// input order on the calling thread, so that what depends on the order (duplicates,
// numbering) is decided there.
//
// Text in a batch is UTF-8 as the export holds it after decoding: byte-order mark removed,
// UTF-16 transcoded, gzip inflated, line ends gone, continuation lines joined (or split into
// entries) as the kind's rules say. Bytes that are not valid UTF-8 are passed on unchanged;
// the conversion to code page 437 replaces them. Nothing is trimmed or converted here.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace kebo::prep {

class WorkSieve;

// The kinds of input, recognised by content, never by file name.
enum class InputKind {
  kTagged,        // FN / VR header, two-letter tags, ER ends a record
  kTabDelimited,  // a header row of two-letter tags separated by TAB
  kOpenAlex,      // JSON Lines, an API page ({"results": [...]}) or a JSON array of works
  kLinkList,      // CSV with a header row: key column and reference column
  kScopus,        // CSV with a header row naming Authors, Title, Year, EID and References
};

// Whether records of this kind carry a date (RecordBatch::Rec::date), which a citation window
// in days needs; the other kinds give a year only.
inline bool KindHasDates(InputKind kind) {
  return kind == InputKind::kOpenAlex || kind == InputKind::kLinkList;
}

// A stretch of a batch's text.
struct Span {
  uint32_t offset = 0;
  uint32_t size = 0;
};

// Where something stands in the inputs: the input's index in the list the scan was given, and
// the 1-based line in its decoded text (for gzip: in the inflated text).
struct Where {
  uint32_t file = 0;
  uint64_t line = 0;
};

// Something a reader went past: a malformed record skipped, a field it could not use.
struct Warning {
  Where where;
  std::string message;
};

struct RecordBatch {
  struct Rec {
    Span key;  // UT, the OpenAlex id (as WorkKey() writes it), or the link list's
               // key column
    Span doi;  // DI (OpenAlex: doi)
    // The record's time, which citation windows count by: its year (PY, Scopus Year, OpenAlex
    // publication_year as text, the first four digits of a link list's time column) and, where
    // the kind has one, its date as written (OpenAlex publication_date, a link list's time
    // column). Every reader fills what its kind holds; the window rule parses them.
    Span year;
    Span date;
    Span first_author;      // the first AU entry (OpenAlex: authorships[0].author.display_name)
    Span j9, volume, page;  // J9, VL, BP
    Span title;             // TI (OpenAlex: title, else display_name)
    // Scopus only, for the own form: the whole Authors field, Issue and Page end (the other
    // fields above hold EID, DOI, Year, the first author, Source title, Volume, Page start).
    Span authors, issue, page_end;
    uint32_t first_ref = 0;  // this record's references are refs[first_ref, first_ref + ref_count)
    uint32_t ref_count = 0;
    Where where;  // the record's first line
  };

  std::string text;
  std::vector<Rec> records;
  // CR entries in order (OpenAlex: referenced_works, each in the stored form of work IDs of
  // prep/read/openalex_id.h, the one form the tables hold them in)
  std::vector<Span> refs;
  std::vector<Warning> warnings;  // in input order
  uint64_t bytes = 0;             // input bytes this batch covers (for progress)
  // Set when the input cannot be read on from some line (a tab-delimited file whose later
  // header line names other columns, say): the scan fails with it, naming the file and line,
  // instead of delivering the batch. Empty message: none.
  Warning fatal;

  std::string_view Get(Span s) const { return std::string_view(text.data() + s.offset, s.size); }
  Span Add(std::string_view s) {
    Span span{static_cast<uint32_t>(text.size()), static_cast<uint32_t>(s.size())};
    text.append(s);
    return span;
  }
  // Takes back a row begun when the text held `text_start` bytes: its text and references go.
  void DropRow(size_t text_start, const Rec& rec) {
    text.resize(text_start);
    refs.resize(rec.first_ref);
  }
  // Ends a row of a delimited file: with a reason `why` it is skipped, with a warning at
  // `where`; otherwise it becomes a record holding the references added since it began.
  void EndRow(Rec rec, size_t text_start, Where where, const std::string& why) {
    if (!why.empty()) {
      warnings.push_back({where, "row skipped: " + why});
      DropRow(text_start, rec);
      return;
    }
    rec.ref_count = static_cast<uint32_t>(refs.size()) - rec.first_ref;
    records.push_back(rec);
  }
  void Clear() {
    text.clear();
    records.clear();
    refs.clear();
    warnings.clear();
    bytes = 0;
    fatal = Warning();
  }
};

// What the caller computes from a batch on a worker thread, handed back with the batch in order.
struct BatchResult {
  virtual ~BatchResult() = default;
  // The memory it holds: a result waits with its batch for the batch's turn, and the scan
  // bounds what waiting batches hold.
  virtual size_t memory() const { return 0; }
};

// The caller's two stages of a scan.
class BatchConsumer {
 public:
  virtual ~BatchConsumer() = default;
  // On a worker thread, batches in any order and several at once; must not touch shared state
  // without its own synchronisation. May return nullptr.
  virtual std::unique_ptr<BatchResult> Work(const RecordBatch& batch) = 0;
  // On the calling thread, batches in input order, with their Where already absolute. Returns
  // false to stop the scan early.
  virtual bool Deliver(const RecordBatch& batch, std::unique_ptr<BatchResult> result) = 0;
};

struct ScanOptions {
  unsigned threads = 0;  // 0: the processors the process may run on
  // Link lists: the names of the key and the reference columns.
  std::string key_column = "NR";
  std::string ref_column = "CR";
  // And the column of each record's time (its first row's value counts); empty: none.
  std::string time_column;
  // Called on the calling thread now and then with the input bytes done so far and in all.
  std::function<void(uint64_t done, uint64_t total)> progress;
  // Set from outside (a signal) to stop the scan as soon as possible; the scan then returns a
  // failed status whose description says it was interrupted.
  const std::atomic<bool>* stop = nullptr;
  // OpenAlex works: when set, only the works that matter to the focal paper become records;
  // the others are counted and logged with the filter (see prep/read/work_sieve.h).
  WorkSieve* works_filter = nullptr;
  // The kinds of the files, when the caller told them apart already (one a file, in order):
  // the scan then does not read their first bytes again.
  std::vector<InputKind> kinds;
};

// Recognises the kind of the input at `path` by its first bytes (after inflating gzip). A file
// that cannot be opened or read, or whose content is of no known kind, is a failed status
// whose description says why, naming the file.
Status DetectKind(const std::string& path, InputKind* kind);

// Expands directories among `inputs` into every regular file below them, in sorted path order;
// other inputs stay where they stand.
Status ExpandInputs(const std::vector<std::string>& inputs, std::vector<std::string>* files);

// Reads `files` (each of its own kind, detected first unless options.kinds gives them) in order,
// calling consumer.Work on worker threads and consumer.Deliver on the calling thread in input
// order. Malformed records are skipped by the readers and reported as warnings in the batches. A
// failed status for an input that cannot be read or is of no known kind, or when `stop` was set.
Status ScanInputs(const std::vector<std::string>& files, const ScanOptions& options,
                  BatchConsumer& consumer);

}  // namespace kebo::prep
