// Inputs made by hand for whole runs of kebo-prep's rules: records as a reader would deliver
// them, handed to the run in batches, with the work on the batches done on threads of their own
// and running ahead of the delivery as far as a test asks.
#pragma once

#include <future>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "prep/read/record.h"
#include "prep/run/prep.h"
#include "tables/dbf_table.h"
#include "testutil.h"

namespace kebo::prep::testing {

struct FakeRecord {
  std::string key, doi, year, au, j9, vl, bp, ti;
  std::vector<std::string> refs;
  std::string date;
};

struct FakeFile {
  InputKind kind = InputKind::kTagged;
  std::vector<FakeRecord> records;
};

// The focal paper of the rule tests, its record among the inputs or in a file of its own: its
// own form is "Nasalski W, 1996, OPT COMMUN, V123, P100, DOI 10.1/f", and it cites kR1 to kR3.
inline const char* const kR1 = "Han F. X., 1999, J AM CHEM SOC, V121, P3563";
inline const char* const kR2 = "Kuhn T, 1962, STRUCTURE SCI REVOLU";
inline const char* const kR3 = "Smith J, 2000, NATURE, V1, P2, DOI 10.1038/abc";

inline FakeRecord Focal() {
  return {"WOS:F", "10.1/f", "1996",  "Nasalski, W",   "OPT COMMUN",
          "123",   "100",    "Focal", {kR1, kR2, kR3}, ""};
}

// A citing record with these references, its other fields made from its key.
inline FakeRecord Citing(const std::string& key, std::vector<std::string> refs) {
  FakeRecord r;
  r.key = key;
  r.doi = "10.9/" + key;
  r.year = "2020";
  r.au = "Author, " + key;
  r.ti = "Title of " + key;
  r.refs = std::move(refs);
  return r;
}

class FakeInputs {
 public:
  // The files, by path; each path must exist on disk (its content is not read).
  std::map<std::string, FakeFile> files;
  size_t batch_records = 2;  // records per batch
  size_t ahead = 2;          // batches worked on before the first is delivered
  int scans = 0;             // reads made so far

  PrepInputs Make() {
    PrepInputs in;
    in.detect = [this](const std::string& path, InputKind* kind) {
      auto it = files.find(path);
      if (it == files.end()) {
        ErrorRecord e;
        e.description = path + ": not a file of any known kind";
        return Status(std::move(e));
      }
      *kind = it->second.kind;
      return Status::OK();
    };
    in.expand = [](const std::vector<std::string>& given, std::vector<std::string>* out) {
      *out = given;
      return Status::OK();
    };
    in.scan = [this](const std::vector<std::string>& paths, const ScanOptions& options,
                     BatchConsumer& consumer) { return Scan(paths, options, consumer); };
    return in;
  }

 private:
  Status Scan(const std::vector<std::string>& paths, const ScanOptions& options,
              BatchConsumer& consumer) {
    ++scans;
    std::vector<std::shared_ptr<RecordBatch>> batches;
    for (size_t f = 0; f < paths.size(); ++f) {
      const FakeFile& file = files.at(paths[f]);
      for (size_t at = 0; at < file.records.size(); at += batch_records) {
        auto b = std::make_shared<RecordBatch>();
        for (size_t i = at; i < file.records.size() && i < at + batch_records; ++i) {
          const FakeRecord& r = file.records[i];
          RecordBatch::Rec rec;
          rec.key = b->Add(r.key);
          rec.doi = b->Add(r.doi);
          rec.year = b->Add(r.year);
          rec.first_author = b->Add(r.au);
          rec.j9 = b->Add(r.j9);
          rec.volume = b->Add(r.vl);
          rec.page = b->Add(r.bp);
          rec.title = b->Add(r.ti);
          rec.date = b->Add(r.date);
          rec.first_ref = static_cast<uint32_t>(b->refs.size());
          for (const std::string& ref : r.refs) b->refs.push_back(b->Add(ref));
          rec.ref_count = static_cast<uint32_t>(r.refs.size());
          rec.where = Where{static_cast<uint32_t>(f), 10 * i + 1};
          b->records.push_back(rec);
        }
        b->bytes = 100;
        batches.push_back(std::move(b));
      }
    }
    std::vector<std::future<std::unique_ptr<BatchResult>>> work(batches.size());
    size_t started = 0;
    const auto start_until = [&](size_t n) {
      for (; started < n && started < batches.size(); ++started) {
        std::shared_ptr<RecordBatch> b = batches[started];
        work[started] =
            std::async(std::launch::async, [&consumer, b] { return consumer.Work(*b); });
      }
    };
    Status result;
    uint64_t done = 0;
    for (size_t i = 0; i < batches.size(); ++i) {
      start_until(i + 1 + ahead);
      std::unique_ptr<BatchResult> r = work[i].get();
      if (options.stop != nullptr && options.stop->load()) {
        ErrorRecord e;
        e.description = "interrupted";
        result = Status(std::move(e));
        break;
      }
      if (!consumer.Deliver(*batches[i], std::move(r))) break;
      done += batches[i]->bytes;
      if (options.progress) options.progress(done, 100 * batches.size());
    }
    for (size_t i = 0; i < started; ++i) {
      if (work[i].valid()) work[i].wait();
    }
    return result;
  }
};

// A table's records, each as its fields' bytes (trailing blanks kept).
inline std::vector<std::vector<std::string>> TableRows(const std::string& path) {
  std::unique_ptr<tables::DbfTable> t;
  std::vector<std::vector<std::string>> rows;
  if (!tables::DbfTable::Open(path, &t).ok()) return rows;
  for (uint32_t r = 1; r <= t->record_count(); ++r) {
    if (!t->GoTo(r).ok()) break;
    std::vector<std::string> row;
    for (size_t i = 0; i < t->fields().size(); ++i)
      row.emplace_back(t->FieldBytes(static_cast<int>(i)));
    rows.push_back(std::move(row));
  }
  return rows;
}

// A list table's values without their trailing blanks.
inline std::vector<std::string> ListValues(const std::string& path) {
  std::vector<std::string> out;
  for (std::vector<std::string>& row : TableRows(path)) {
    std::string v = row.empty() ? "" : row[0];
    while (!v.empty() && v.back() == ' ') v.pop_back();
    out.push_back(v);
  }
  return out;
}

// cr.dbf as "NR|CR" lines without trailing blanks.
inline std::vector<std::string> CrRows(const std::string& path) {
  std::vector<std::string> out;
  for (std::vector<std::string>& row : TableRows(path)) {
    std::string cr = row.size() > 1 ? row[1] : "";
    while (!cr.empty() && cr.back() == ' ') cr.pop_back();
    out.push_back(row[0] + "|" + cr);
  }
  return out;
}

// An OpenAlex work as a line of JSON: its number, its references' numbers, and more fields
// when given.
inline std::string WorkLine(uint64_t id, const std::vector<uint64_t>& refs,
                            const std::string& more = "") {
  std::string s =
      R"({"id": "https://openalex.org/W)" + std::to_string(id) + R"(", "referenced_works": [)";
  for (size_t i = 0; i < refs.size(); ++i) {
    s += (i ? ", " : "") + std::string("\"https://openalex.org/W") + std::to_string(refs[i]) + "\"";
  }
  return s + "]" + more + "}\n";
}

// The files of an output directory, and one's bytes without a table's header date (bytes 1
// to 3), to set a directory against another.
inline const char* const kOutputFiles[] = {"cr.dbf", "fp_core.dbf", "fp_cr.dbf", "papers.csv"};
inline std::string Undated(const std::string& path) {
  std::string b = kebo::testing::ReadFile(path);
  if (path.ends_with(".dbf") && b.size() > 4) b.replace(1, 3, "...");
  return b;
}

// The report of a run, captured.
struct Captured {
  std::string text;
  Reporter reporter{[this](std::string_view s) { text.append(s); }, false, false};
};

}  // namespace kebo::prep::testing
