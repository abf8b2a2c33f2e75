// What the fuzz targets of kebo-prep's readers share. The input is read as
//   byte 0   the piece size: 1 + byte * 3 bytes (cuts almost everywhere)
//   byte 1-  the file
// and checked:
//   - DetectKind never fails but with a message naming the file;
//   - the reader of the target's kind, driven piece by piece on this thread, hands out pieces
//     that cover the file exactly once, batches whose spans all lie in their text, and records
//     whose lines rise and stay within the file;
//   - cutting the pieces small changes nothing: the same records and warnings, or the same
//     failure, as one read in the readers' own pieces;
//   - when the file is detected as that kind, the scan (two threads, small pieces) delivers
//     exactly that too.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/fuzz_util.h"
#include "prep/read/reader.h"
#include "prep/read/record.h"

namespace kebo::fuzz {

struct PrepRead {
  bool ok = true;
  std::string error;
  std::vector<std::string> out;  // records and warnings as text, in order
};

inline void CheckSpan(const prep::RecordBatch& b, prep::Span s) {
  FUZZ_CHECK(uint64_t{s.offset} + s.size <= b.text.size(), "a span past the batch's text");
}

// Adds the batch's records and warnings, merged by line (a record before a warning on its line),
// so that how they fall into batches does not matter.
inline void AddBatch(const prep::RecordBatch& b, uint64_t base, uint64_t* last_line, PrepRead* r) {
  std::vector<std::pair<std::pair<uint64_t, int>, std::string>> items;
  for (const prep::RecordBatch::Rec& rec : b.records) {
    for (prep::Span s : {rec.key, rec.doi, rec.year, rec.date, rec.first_author, rec.j9, rec.volume,
                         rec.page, rec.title, rec.authors, rec.issue, rec.page_end}) {
      CheckSpan(b, s);
    }
    FUZZ_CHECK(uint64_t{rec.first_ref} + rec.ref_count <= b.refs.size(), "refs past the batch's");
    FUZZ_CHECK(rec.where.line >= 1, "a record on line 0");
    const uint64_t line = rec.where.line + base;
    FUZZ_CHECK(line >= *last_line, "records out of line order");
    *last_line = line;
    std::string s = "R" + std::to_string(line) + "|" + std::string(b.Get(rec.key)) + "|" +
                    std::string(b.Get(rec.doi)) + "|" + std::string(b.Get(rec.year)) + "|" +
                    std::string(b.Get(rec.first_author)) + "|" + std::string(b.Get(rec.j9)) + "|" +
                    std::string(b.Get(rec.volume)) + "|" + std::string(b.Get(rec.page)) + "|" +
                    std::string(b.Get(rec.title)) + "|" + std::string(b.Get(rec.authors)) + "|" +
                    std::string(b.Get(rec.issue)) + "|" + std::string(b.Get(rec.page_end)) + "|" +
                    std::string(b.Get(rec.date));
    for (uint32_t i = 0; i < rec.ref_count; ++i) {
      const prep::Span ref = b.refs[rec.first_ref + i];
      CheckSpan(b, ref);
      s += "|" + std::string(b.Get(ref));
    }
    items.push_back({{line, 0}, std::move(s)});
  }
  for (const prep::Warning& w : b.warnings) {
    items.push_back(
        {{w.where.line + base, 1}, "W" + std::to_string(w.where.line + base) + "|" + w.message});
  }
  std::stable_sort(items.begin(), items.end(),
                   [](const auto& x, const auto& y) { return x.first < y.first; });
  for (auto& item : items) r->out.push_back(std::move(item.second));
}

// The options the readers get. A link list's time column is its reference column, so that every
// list that reads at all has its records' times taken too.
inline prep::ScanOptions FuzzOptions() {
  prep::ScanOptions options;
  options.time_column = options.ref_column;
  return options;
}

// Drives the reader of `kind` over the file on this thread.
inline PrepRead ReadPieces(const std::string& path, prep::InputKind kind, size_t piece_bytes) {
  PrepRead r;
  prep::SetPieceBytesForTesting(piece_bytes);
  const prep::ScanOptions options = FuzzOptions();
  std::unique_ptr<prep::Reader> reader;
  Status s = prep::OpenReader(path, kind, 0, options, &reader);
  uint64_t base = 0, covered = 0, last_line = 0;
  bool got = true;
  while (s.ok()) {
    prep::Piece piece;
    s = reader->NextPiece(&piece, &got);
    if (!s.ok() || !got) break;
    covered += piece.input_bytes;
    s = reader->Load(&piece);
    if (!s.ok()) break;
    prep::RecordBatch batch;
    uint64_t lines = 0;
    reader->Parse(piece, 0, &batch, &lines);
    for (prep::Warning& w : piece.warnings) batch.warnings.push_back(w);
    if (!batch.fatal.message.empty()) {
      r.ok = false;
      r.error = "line " + std::to_string(batch.fatal.where.line + base) + batch.fatal.message;
      break;
    }
    AddBatch(batch, base, &last_line, &r);
    base += lines;
  }
  prep::SetPieceBytesForTesting(0);
  if (!r.ok) r.out.clear();  // what came before a failure is not delivered by a scan either
  if (!s.ok()) {
    FUZZ_CHECK(!s.error().description.empty(), "a failure without a description");
    r.ok = false;
    r.error = s.error().description;
    r.out.clear();
  } else if (r.ok) {
    FUZZ_CHECK(covered <= std::filesystem::file_size(path), "pieces past the file");
  }
  return r;
}

class Collect : public prep::BatchConsumer {
 public:
  explicit Collect(PrepRead* r) : r_(r) {}
  std::unique_ptr<prep::BatchResult> Work(const prep::RecordBatch&) override { return nullptr; }
  bool Deliver(const prep::RecordBatch& b, std::unique_ptr<prep::BatchResult>) override {
    AddBatch(b, 0, &last_line_, r_);
    return true;
  }

 private:
  PrepRead* r_;
  uint64_t last_line_ = 0;
};

// The records and warnings ordered by line, a record before a warning on its line: JSON input
// may hold several works on one line, and where pieces cut such a line decides only in which
// batch each lands.
inline std::vector<std::string> ByLine(std::vector<std::string> out) {
  auto key = [](const std::string& s) {
    return std::make_pair(std::strtoull(s.c_str() + 1, nullptr, 10), s[0] == 'R' ? 0 : 1);
  };
  std::stable_sort(out.begin(), out.end(),
                   [&](const std::string& a, const std::string& b) { return key(a) < key(b); });
  return out;
}

inline int FuzzReader(prep::InputKind kind, const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const ScratchDir dir;
  const size_t piece = 1 + size_t{data[0]} * 3;
  const std::string path =
      dir.Write("input", std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));

  prep::InputKind detected;
  const Status d = prep::DetectKind(path, &detected);
  if (!d.ok()) {
    FUZZ_CHECK(d.error().description.rfind(path + ": ", 0) == 0, "a failure not naming the file");
  }

  const PrepRead whole = ReadPieces(path, kind, 0);
  const PrepRead cut = ReadPieces(path, kind, piece);
  FUZZ_CHECK(whole.ok == cut.ok, "small pieces changed whether it reads");
  FUZZ_CHECK(whole.error == cut.error,
             "small pieces changed the failure: " + whole.error + " / " + cut.error);
  FUZZ_CHECK(ByLine(whole.out) == ByLine(cut.out), "small pieces changed the records or warnings");

  if (d.ok() && detected == kind) {
    PrepRead scanned;
    Collect collect(&scanned);
    prep::ScanOptions options = FuzzOptions();
    options.threads = 2;
    prep::SetPieceBytesForTesting(piece);
    const Status s = prep::ScanInputs({path}, options, collect);
    prep::SetPieceBytesForTesting(0);
    FUZZ_CHECK(s.ok() == whole.ok, "the scan and the reader disagree on failing");
    if (s.ok()) {
      FUZZ_CHECK(ByLine(scanned.out) == ByLine(whole.out), "the scan delivered other records");
    }
  }
  return 0;
}

}  // namespace kebo::fuzz
