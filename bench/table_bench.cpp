// Table layer speed on the paths a run spends its time in: a scan reading one field of every
// record of a link table of some 100 MB, a scan rewriting one field of every record in place
// (the lower-casing of the working copy), jumps to records in scattered order (the grouping
// pass over a table whose records are not in key order), appending rows, and the numeric text
// codecs.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/value.h"
#include "tables/dbf_table.h"
#include "tables/numeric.h"

namespace {

using kebo::Value;
using kebo::tables::DbfTable;
using kebo::tables::FieldDef;

// 400 000 records of NR C(10) and CR C(254): 265 bytes a record, about 106 MB.
constexpr uint32_t kLinkRecords = 400000;
constexpr int kNrWidth = 10;
constexpr int kCrWidth = 254;

struct Rng {
  uint64_t x = 0x2545F4914F6CDD1Dull;
  uint64_t operator()() {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return x;
  }
};

std::string TempPath(const char* name) {
  return std::string("/tmp/kebo-bench-") + std::to_string(::getpid()) + "-" + name;
}

// A reference-like text of 40 to 90 characters in upper case, blank-filled by the table.
std::string MakeReference(Rng& rng) {
  static const char* const kJournals[] = {"RES POLICY",  "SCIENTOMETRICS", "NATURE",
                                          "J INFORMETR", "PHYS REV LETT",  "MANAGE SCI"};
  char buf[160];
  std::snprintf(buf, sizeof buf, "AUTHOR%03u %c, %u, %s, V%u, P%u, DOI 10.%04u/%08llx",
                static_cast<unsigned>(rng() % 1000), static_cast<char>('A' + rng() % 26),
                static_cast<unsigned>(1950 + rng() % 75), kJournals[rng() % 6],
                static_cast<unsigned>(1 + rng() % 120), static_cast<unsigned>(1 + rng() % 2000),
                static_cast<unsigned>(1000 + rng() % 9000),
                static_cast<unsigned long long>(rng() % 100000000));
  return buf;
}

// The link table, written once per process on first use and removed at exit. A second file of
// the same records serves the rewriting scan, so the reading scans always see the same bytes.
class LinkTables {
 public:
  static LinkTables& Get() {
    static LinkTables tables;
    return tables;
  }
  bool ok() const { return ok_; }
  const std::string& read_path() const { return read_path_; }
  const std::string& write_path() const { return write_path_; }
  uint64_t bytes() const { return bytes_; }

  ~LinkTables() {
    ::unlink(read_path_.c_str());
    ::unlink(write_path_.c_str());
  }

 private:
  LinkTables() : read_path_(TempPath("links.dbf")), write_path_(TempPath("links-rw.dbf")) {
    ok_ = Write(read_path_) && Write(write_path_);
  }

  bool Write(const std::string& path) {
    std::unique_ptr<DbfTable> t;
    if (!DbfTable::Create(path, {{"NR", 'C', kNrWidth, 0}, {"CR", 'C', kCrWidth, 0}}, &t).ok()) {
      return false;
    }
    Rng rng;
    char nr[16];
    for (uint32_t i = 0; i < kLinkRecords; ++i) {
      if (!t->Append().ok()) return false;
      std::snprintf(nr, sizeof nr, "P%09u", i / 40 + 1);
      t->PutFieldBytes(0, nr);
      t->PutFieldBytes(1, MakeReference(rng));
    }
    bytes_ = static_cast<uint64_t>(t->header_length()) +
             static_cast<uint64_t>(t->record_length()) * kLinkRecords + 1;
    return t->Close().ok();
  }

  bool ok_ = false;
  std::string read_path_;
  std::string write_path_;
  uint64_t bytes_ = 0;
};

// Opens `path` or marks the benchmark failed.
std::unique_ptr<DbfTable> OpenOrSkip(benchmark::State& state, const std::string& path) {
  std::unique_ptr<DbfTable> t;
  if (!DbfTable::Open(path, &t).ok()) {
    state.SkipWithError("cannot open the link table");
    return nullptr;
  }
  return t;
}

// Every record in record order, the CR field read: the copy-and-scan floor of a pass.
void BM_ScanReadField(benchmark::State& state) {
  LinkTables& links = LinkTables::Get();
  if (!links.ok()) return state.SkipWithError("cannot write the link table");
  for (auto _ : state) {
    std::unique_ptr<DbfTable> t = OpenOrSkip(state, links.read_path());
    if (!t) return;
    const int cr = t->FieldIndex("CR");
    uint64_t sum = 0;
    while (!t->eof()) {
      std::string_view bytes = t->FieldBytes(cr);
      sum += static_cast<unsigned char>(bytes[0]) + static_cast<unsigned char>(bytes.back());
      if (!t->GoTo(t->recno() + 1).ok()) return state.SkipWithError("read failed");
    }
    benchmark::DoNotOptimize(sum);
    if (!t->Close().ok()) return state.SkipWithError("close failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * links.bytes()));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kLinkRecords));
}
BENCHMARK(BM_ScanReadField)->Unit(benchmark::kMillisecond);

// Every record in record order, the CR field changed in place: lower-cased, or upper-cased
// on alternate iterations so that every iteration really changes every record's bytes.
void BM_ScanRewriteField(benchmark::State& state) {
  LinkTables& links = LinkTables::Get();
  if (!links.ok()) return state.SkipWithError("cannot write the link table");
  bool lower = true;
  for (auto _ : state) {
    std::unique_ptr<DbfTable> t = OpenOrSkip(state, links.write_path());
    if (!t) return;
    const int cr = t->FieldIndex("CR");
    const char from = lower ? 'A' : 'a';
    const char to = lower ? 'a' : 'A';
    while (!t->eof()) {
      char* p = t->MutableFieldBytes(cr);
      for (int i = 0; i < kCrWidth; ++i) {
        if (p[i] >= from && p[i] <= from + 25) p[i] = static_cast<char>(p[i] - from + to);
      }
      if (!t->GoTo(t->recno() + 1).ok()) return state.SkipWithError("write failed");
    }
    if (!t->Close().ok()) return state.SkipWithError("close failed");
    lower = !lower;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * links.bytes()));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kLinkRecords));
}
BENCHMARK(BM_ScanRewriteField)->Unit(benchmark::kMillisecond);

// state.range(0) jumps to records in random order, the NR and CR fields read at each: what
// the grouping pass does when the records are not stored in key order.
void BM_JumpReadFields(benchmark::State& state) {
  LinkTables& links = LinkTables::Get();
  if (!links.ok()) return state.SkipWithError("cannot write the link table");
  const size_t jumps = static_cast<size_t>(state.range(0));
  std::vector<uint32_t> order(kLinkRecords);
  for (uint32_t i = 0; i < kLinkRecords; ++i) order[i] = i + 1;
  Rng rng;
  for (size_t i = order.size() - 1; i > 0; --i) std::swap(order[i], order[rng() % (i + 1)]);
  order.resize(std::min(jumps, order.size()));
  for (auto _ : state) {
    std::unique_ptr<DbfTable> t = OpenOrSkip(state, links.read_path());
    if (!t) return;
    const int nr = t->FieldIndex("NR");
    const int cr = t->FieldIndex("CR");
    uint64_t sum = 0;
    for (uint32_t recno : order) {
      if (!t->GoTo(recno).ok()) return state.SkipWithError("read failed");
      sum += static_cast<unsigned char>(t->FieldBytes(nr)[1]) +
             static_cast<unsigned char>(t->FieldBytes(cr)[0]);
    }
    benchmark::DoNotOptimize(sum);
    if (!t->Close().ok()) return state.SkipWithError("close failed");
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * order.size()));
}
BENCHMARK(BM_JumpReadFields)->Arg(100000)->Unit(benchmark::kMillisecond);

// state.range(0) rows appended to a new table shaped like the per-group output (a key, two
// counts, a long label), each value stored through PutValue; closed at the end.
void BM_AppendRows(benchmark::State& state) {
  const uint32_t rows = static_cast<uint32_t>(state.range(0));
  const std::string path = TempPath("append.dbf");
  const std::vector<FieldDef> fields = {
      {"NR", 'C', 10, 0}, {"A1", 'N', 10, 0}, {"A2", 'N', 10, 0}, {"LABEL", 'C', 100, 0}};
  const Value label = Value::Text("okonkwo ae, 2017, res policy, v46, p1187");
  char nr[16];
  for (auto _ : state) {
    std::unique_ptr<DbfTable> t;
    if (!DbfTable::Create(path, fields, &t).ok()) return state.SkipWithError("create failed");
    for (uint32_t i = 0; i < rows; ++i) {
      if (!t->Append().ok()) return state.SkipWithError("append failed");
      std::snprintf(nr, sizeof nr, "P%09u", i + 1);
      bool ok = t->PutValue(0, Value::Text(nr)).ok() &&
                t->PutValue(1, Value::Integer(i % 3)).ok() &&
                t->PutValue(2, Value::Integer(i % 17)).ok() && t->PutValue(3, label).ok();
      if (!ok) return state.SkipWithError("store failed");
    }
    if (!t->Close().ok()) return state.SkipWithError("close failed");
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * rows));
  ::unlink(path.c_str());
}
BENCHMARK(BM_AppendRows)->Arg(100000)->Unit(benchmark::kMillisecond);

// Numbers as the run stores them: counts, indices with six decimals, a value whose rounding
// needs the slow decision, a negative fraction, one too wide for its field.
struct NumberCase {
  Value value;
  int width;
  int decimals;
};

const std::vector<NumberCase>& NumberCases() {
  static const std::vector<NumberCase> cases = {{Value::Integer(63), 10, 0},
                                                {Value::Integer(4012345), 10, 0},
                                                {Value::Double(-0.0815217391304348, 6), 10, 6},
                                                {Value::Double(0.2608695652173913, 6), 10, 6},
                                                {Value::Double(2.675, 2), 10, 2},
                                                {Value::Double(-12345.5, 1), 10, 1},
                                                {Value::Integer(12345678901LL), 10, 0}};
  return cases;
}

void BM_FormatNumber(benchmark::State& state) {
  const std::vector<NumberCase>& cases = NumberCases();
  size_t i = 0;
  bool overflow = false;
  for (auto _ : state) {
    const NumberCase& c = cases[i];
    benchmark::DoNotOptimize(kebo::tables::FormatNumber(c.value, c.width, c.decimals, &overflow));
    if (++i == cases.size()) i = 0;
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_FormatNumber);

void BM_ParseNumber(benchmark::State& state) {
  struct TextCase {
    std::string_view text;
    int decimals;
  };
  static const TextCase kTexts[] = {
      {"        63", 0}, {"   4012345", 0}, {" -0.081522", 6}, {"  0.260870", 6},
      {"**********", 0}, {"          ", 0}, {"-12345.5", 1},   {"12345678901234567890", 0}};
  size_t i = 0;
  for (auto _ : state) {
    const TextCase& c = kTexts[i];
    benchmark::DoNotOptimize(kebo::tables::ParseNumber(c.text, c.decimals));
    if (++i == std::size(kTexts)) i = 0;
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_ParseNumber);

}  // namespace
