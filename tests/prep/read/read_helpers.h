// Helpers for the tests of the input side: a scan that collects every record it delivers as
// plain strings, and writers of the same text in other encodings and line ends.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "prep/read/reader.h"
#include "prep/read/record.h"

namespace kebo::prep::testing {

struct Rec {
  std::string key, doi, year, author, j9, volume, page, title;
  std::vector<std::string> refs;
  uint32_t file = 0;
  uint64_t line = 0;
  std::string date;
  bool operator==(const Rec&) const = default;
};

inline void PrintTo(const Rec& r, std::ostream* os) {
  *os << "{" << r.file << ":" << r.line << " key=" << r.key << " doi=" << r.doi << " py=" << r.year
      << " au=" << r.author << " j9=" << r.j9 << " vl=" << r.volume << " bp=" << r.page
      << " ti=" << r.title << " date=" << r.date << " refs=[";
  for (const std::string& s : r.refs) *os << "<" << s << ">";
  *os << "]}";
}

struct Scanned {
  Status status;
  std::vector<Rec> records;
  std::vector<Warning> warnings;
  std::vector<std::pair<uint64_t, uint64_t>> progress;
  size_t batches = 0;
  std::string Error() const { return status.ok() ? "" : status.error().description; }
  // The warnings as "file:line message" lines, for matching.
  std::string WarningText() const {
    std::string s;
    for (const Warning& w : warnings) {
      s += std::to_string(w.where.file) + ":" + std::to_string(w.where.line) + " " + w.message +
           "\n";
    }
    return s;
  }
};

// Work counts the records of its batch (checked again in Deliver, so that the result travels
// with its batch); Deliver collects them.
struct CountResult : BatchResult {
  size_t records = 0;
};

class Collector : public BatchConsumer {
 public:
  explicit Collector(Scanned* out, size_t stop_after = 0) : out_(out), stop_after_(stop_after) {}
  std::unique_ptr<BatchResult> Work(const RecordBatch& batch) override {
    auto r = std::make_unique<CountResult>();
    r->records = batch.records.size();
    return r;
  }
  bool Deliver(const RecordBatch& b, std::unique_ptr<BatchResult> result) override {
    auto* count = dynamic_cast<CountResult*>(result.get());
    if (count == nullptr || count->records != b.records.size()) {
      ErrorRecord e;
      e.description = "a batch came with another's result";
      out_->status = Status(std::move(e));
      return false;
    }
    for (const RecordBatch::Rec& r : b.records) {
      Rec got;
      got.key = std::string(b.Get(r.key));
      got.doi = std::string(b.Get(r.doi));
      got.year = std::string(b.Get(r.year));
      got.author = std::string(b.Get(r.first_author));
      got.j9 = std::string(b.Get(r.j9));
      got.volume = std::string(b.Get(r.volume));
      got.page = std::string(b.Get(r.page));
      got.title = std::string(b.Get(r.title));
      got.date = std::string(b.Get(r.date));
      for (uint32_t i = 0; i < r.ref_count; ++i) {
        got.refs.emplace_back(b.Get(b.refs[r.first_ref + i]));
      }
      got.file = r.where.file;
      got.line = r.where.line;
      out_->records.push_back(std::move(got));
    }
    out_->warnings.insert(out_->warnings.end(), b.warnings.begin(), b.warnings.end());
    ++out_->batches;
    return stop_after_ == 0 || out_->batches < stop_after_;
  }

 private:
  Scanned* out_;
  size_t stop_after_;
};

struct ScanSetup {
  unsigned threads = 3;
  size_t piece_bytes = 0;  // 0: the readers' default
  std::string key_column = "NR";
  std::string ref_column = "CR";
  std::string time_column = "";  // empty: none
  const std::atomic<bool>* stop = nullptr;
  size_t stop_after_batches = 0;  // Deliver returns false after this many (0: never)
  WorkSieve* works_filter = nullptr;
  std::vector<InputKind> kinds = {};  // told apart before (empty: the scan detects them)
};

inline Scanned ScanFiles(const std::vector<std::string>& files, const ScanSetup& setup = {}) {
  Scanned out;
  ScanOptions options;
  options.threads = setup.threads;
  options.key_column = setup.key_column;
  options.ref_column = setup.ref_column;
  options.time_column = setup.time_column;
  options.stop = setup.stop;
  options.works_filter = setup.works_filter;
  options.kinds = setup.kinds;
  options.progress = [&out](uint64_t done, uint64_t total) {
    out.progress.emplace_back(done, total);
  };
  SetPieceBytesForTesting(setup.piece_bytes);
  Collector collector(&out, setup.stop_after_batches);
  Status s = ScanInputs(files, options, collector);
  SetPieceBytesForTesting(0);
  if (out.status.ok()) out.status = std::move(s);
  return out;
}

// Expects a scan that worked and delivered records of these keys, with these warnings, each
// written "line: text" (the text a part of the message).
inline void ExpectKeysAndWarnings(const Scanned& got, const std::vector<std::string>& keys,
                                  const std::vector<std::string>& warns) {
  ASSERT_TRUE(got.status.ok()) << got.Error();
  std::vector<std::string> got_keys;
  for (const Rec& r : got.records) got_keys.push_back(r.key);
  EXPECT_EQ(got_keys, keys);
  ASSERT_EQ(got.warnings.size(), warns.size()) << got.WarningText();
  for (size_t i = 0; i < warns.size(); ++i) {
    const size_t colon = warns[i].find(": ");
    EXPECT_EQ(std::to_string(got.warnings[i].where.line), warns[i].substr(0, colon));
    EXPECT_THAT(got.warnings[i].message, ::testing::HasSubstr(warns[i].substr(colon + 2)));
  }
}

// The text of `lines`, each ended by `eol`.
inline std::string Join(const std::vector<std::string>& lines, std::string_view eol = "\n") {
  std::string s;
  for (const std::string& l : lines) {
    s += l;
    s += eol;
  }
  return s;
}

// UTF-8 text as UTF-16 with its byte-order mark.
inline std::string Utf16(std::string_view utf8, bool little_endian = true) {
  std::string out;
  auto put = [&](uint32_t u) {
    const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
    out += little_endian ? lo : hi;
    out += little_endian ? hi : lo;
  };
  put(0xFEFF);
  for (size_t i = 0; i < utf8.size();) {
    const unsigned char c = static_cast<unsigned char>(utf8[i]);
    uint32_t cp;
    size_t n;
    if (c < 0x80) {
      cp = c, n = 1;
    } else if (c < 0xE0) {
      cp = c & 0x1F, n = 2;
    } else if (c < 0xF0) {
      cp = c & 0x0F, n = 3;
    } else {
      cp = c & 0x07, n = 4;
    }
    for (size_t k = 1; k < n; ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    i += n;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      put(0xD800 + (cp >> 10));
      put(0xDC00 + (cp & 0x3FF));
    } else {
      put(cp);
    }
  }
  return out;
}

}  // namespace kebo::prep::testing
