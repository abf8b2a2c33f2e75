// The input side of kebo-prep: one scan of a tagged export of realistic records (about 6 KB
// each: abstracts, addresses, 40 references) with a consumer that does nothing, on 1, 2 and
// all processors, reported in bytes per second. The export (256 MB, or $KEBO_SCAN_BENCH_MB)
// is written once per process under /tmp and removed at exit; $KEBO_SCAN_BENCH_FILE names an
// export to scan instead (written there first, and kept, when it does not exist). For the goal on a
// 1 GB export (a scan well under 0.15 s on 15 processors), run with KEBO_SCAN_BENCH_MB=1000.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "prep/read/reader.h"
#include "prep/read/record.h"
#include "tables/cpus.h"

namespace {

// Finds or writes a tagged export and times ScanInputs over it at several thread counts. The first
// call of Export() settles the file: ExportFile takes an existing one named in the environment or
// fills one through AppendRecord, whose text comes from Word, Words and this generator. The
// benchmark asks for the file ahead of its timed loop, so writing it is not measured. The
// generator starts from a fixed value, which must not be zero, since from zero it would return
// only zeros.
struct Rng {
  uint64_t x = 0x9E3779B97F4A7C15ull;
  uint64_t operator()() {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return x;
  }
};

// Both ends are included: for 2 and 10 the remainder is taken by 9, so 0 to 8 is added to 2. `max`
// must not be below `min`; at min - 1 the division would be by zero.
std::string Word(Rng& rng, int min, int max) {
  const int n = min + static_cast<int>(rng() % static_cast<uint64_t>(max - min + 1));
  std::string w;
  for (int i = 0; i < n; ++i) w.push_back(static_cast<char>('a' + rng() % 26));
  return w;
}

std::string Words(Rng& rng, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) {
    if (i) s += ' ';
    s += Word(rng, 2, 10);
  }
  return s;
}

// Appends one record, from its PT line to ER and a blank line. A repeated field has its tag on the
// first line only; the later lines begin with three blanks, as wide as a tag and its space.
void AppendRecord(Rng& rng, uint64_t number, std::string* out) {
  std::string& s = *out;
  s += "PT J\n";
  for (int i = 0; i < 5; ++i) {
    s += i ? "   " : "AU ";
    s += Word(rng, 4, 10) + ", " + Word(rng, 1, 2) + "\n";
  }
  for (int i = 0; i < 5; ++i) {
    s += i ? "   " : "AF ";
    s += Word(rng, 4, 10) + ", " + Word(rng, 4, 8) + "\n";
  }
  s += "TI " + Words(rng, 10) + "\n   " + Words(rng, 6) + "\n";
  s += "SO JOURNAL OF " + Words(rng, 3) + "\nLA English\nDT Article\n";
  s += "DE " + Words(rng, 8) + "\nID " + Words(rng, 8) + "\n";
  s += "AB " + Words(rng, 220) + "\n";
  for (int i = 0; i < 3; ++i) {
    s += i ? "   " : "C1 ";
    s += Words(rng, 12) + "\n";
  }
  s += "RP " + Words(rng, 10) + "\nEM " + Word(rng, 5, 9) + "@example.org\n";
  s += "FU " + Words(rng, 15) + "\nFX " + Words(rng, 40) + "\n";
  // The number of references must agree with the NR 40 written below.
  for (int i = 0; i < 40; ++i) {
    // The longest reference takes 88 characters, among them 10 and 2 for the name and 32 for three
    // words with their blanks, so it is never cut short.
    char ref[200];
    // The strings behind c_str() are temporaries that live until the end of this statement, so the
    // pointers hold while snprintf reads them.
    std::snprintf(ref, sizeof ref, "%s %s, %u, %s, V%u, P%u, DOI 10.%04u/%08llx",
                  Word(rng, 4, 10).c_str(), Word(rng, 1, 2).c_str(),
                  static_cast<unsigned>(1950 + rng() % 75), Words(rng, 3).c_str(),
                  static_cast<unsigned>(1 + rng() % 120), static_cast<unsigned>(1 + rng() % 2000),
                  static_cast<unsigned>(1000 + rng() % 9000),
                  static_cast<unsigned long long>(rng() % 100000000));
    s += i ? "   " : "CR ";
    s += ref;
    s += "\n";
  }
  // `number` goes into both DI and UT, so no two records of a written export share either. The
  // first record, number 1, gets 100000000001 in UT.
  s += "NR 40\nTC 12\nZ9 13\nU1 0\nU2 4\nPU ELSEVIER\nPI AMSTERDAM\nPA " + Words(rng, 6) +
       "\nSN 0048-7333\nEI 1873-7625\nJ9 RES POLICY\nJI Res. Policy\nPD MAR\nPY 2019\nVL " +
       std::to_string(1 + rng() % 60) + "\nIS 2\nBP " + std::to_string(rng() % 900) +
       "\nEP 999\nDI 10.1016/j.respol." + std::to_string(number) +
       "\nPG 12\nWC Management\nSC Business\nGA HK2AB\nUT WOS:" +
       std::to_string(100000000000 + number) + "\nDA 2024-01-01\nER\n\n";
}

class ExportFile {
 public:
  ExportFile() {
    path_ = "/tmp/kebo-scan-bench-" + std::to_string(::getpid()) + ".txt";
    if (const char* given = std::getenv("KEBO_SCAN_BENCH_FILE")) {
      path_ = given;
      // Keeps the destructor from removing a file the user named, whether it was found or is
      // written below.
      keep_ = true;
      // Opened at its end, so tellg() gives the size. An existing file is taken as it stands and
      // KEBO_SCAN_BENCH_MB has no effect on it; one that cannot be opened is written at this path
      // instead.
      std::ifstream in(path_, std::ios::binary | std::ios::ate);
      if (in) {
        size_ = static_cast<uint64_t>(in.tellg());
        return;
      }
    }
    const char* mb = std::getenv("KEBO_SCAN_BENCH_MB");
    const uint64_t bytes = (mb != nullptr ? std::strtoull(mb, nullptr, 10) : 256) * 1000000;
    std::ofstream out(path_, std::ios::binary);
    std::string chunk = "FN Clarivate Analytics Web of Science\nVR 1.0\n";
    Rng rng;
    uint64_t written = 0;
    for (uint64_t n = 1; written < bytes; ++n) {
      AppendRecord(rng, n, &chunk);
      // Tested after a whole record, so memory stays near 1 MiB however large the export is. The
      // loop ends only after such a write, so the records pass the target by less than one chunk.
      if (chunk.size() > (1 << 20)) {
        out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        written += chunk.size();
        chunk.clear();
      }
    }
    chunk += "EF\n";
    out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    // Counts the header, which began the first chunk, and the closing EF line, so the rate covers
    // every byte handed to the stream.
    size_ = written + chunk.size();
  }
  ~ExportFile() {
    if (!keep_) ::unlink(path_.c_str());
  }
  const std::string& path() const { return path_; }
  uint64_t size() const { return size_; }

 private:
  std::string path_;
  uint64_t size_ = 0;
  bool keep_ = false;
};

const ExportFile& Export() {
  static ExportFile file;
  return file;
}

class CountRecords : public kebo::prep::BatchConsumer {
 public:
  std::unique_ptr<kebo::prep::BatchResult> Work(const kebo::prep::RecordBatch&) override {
    return nullptr;
  }
  bool Deliver(const kebo::prep::RecordBatch& batch,
               std::unique_ptr<kebo::prep::BatchResult>) override {
    records += batch.records.size();
    refs += batch.refs.size();
    return true;
  }
  uint64_t records = 0;
  uint64_t refs = 0;
};

void BM_ScanTagged(benchmark::State& state) {
  const ExportFile& file = Export();
  kebo::prep::ScanOptions options;
  options.threads =
      state.range(0) == 0 ? kebo::tables::UsableCpus() : static_cast<unsigned>(state.range(0));
  uint64_t records = 0;
  for (auto _ : state) {
    // A new consumer for each iteration keeps `records` the count of one scan rather than a
    // running sum.
    CountRecords consumer;
    const kebo::Status s = kebo::prep::ScanInputs({file.path()}, options, consumer);
    if (!s.ok()) {
      state.SkipWithError(s.error().description.c_str());
      return;
    }
    records = consumer.records;
  }
  state.counters["records"] = static_cast<double>(records);
  // Reports the number really asked for, since argument 0 is replaced by the processor count
  // above.
  state.counters["threads"] = options.threads;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file.size()));
}
// Wall time is what shows the gain from more threads; processor time of the main thread alone
// would not include the others' work.
BENCHMARK(BM_ScanTagged)
    ->Arg(1)
    ->Arg(2)
    ->Arg(8)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
