// OpenAlex works on the input side of kebo-prep: gzip JSON Lines of snapshot-like works (about
// 6 KB each: abstract index, authorships with institutions, concepts, 30 references), a focal
// paper whose world one work in twelve cites. Measured: inflating one file alone (isa-l), and
// the scan of all files with the works filter on 1, 2 and all processors, in decoded bytes per
// second. The files (8 of 48 MB decoded, or $KEBO_OPENALEX_BENCH_MB in all) are written once
// per process under /tmp and removed at exit.
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "prep/read/gzip_stream.h"
#include "prep/read/reader.h"
#include "prep/read/record.h"
#include "prep/rules/openalex_filter.h"
#include "tables/cpus.h"

namespace {

// Writes gzip files of made-up JSON works and times two ways of reading them back. The first call
// of Files() builds one WorksFiles, which fills each file through AppendWork and adds up the
// decoded size; its destructor removes the files at exit. Both benchmarks call Files() ahead of
// their timed loops, so the writing is not measured. One reads the first file through a
// ByteStream; the other hands the paths to ScanInputs with a WorkFilter for kFocal and a
// CountRecords that adds up the records delivered.
constexpr int kFiles = 8;
constexpr uint64_t kFocal = 2741809807;

struct Rng {
  // Must not be zero: the shifts and exclusive-ors would then return zero for ever.
  uint64_t x = 0x9E3779B97F4A7C15ull;
  uint64_t operator()() {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return x;
  }
};

// Two to ten letters, since rng() % 9 is 0 to 8. They are all a to z, so callers can put a word
// between JSON quotes without escaping.
std::string Word(Rng& rng) {
  std::string w;
  const int n = 2 + static_cast<int>(rng() % 9);
  for (int i = 0; i < n; ++i) w.push_back(static_cast<char>('a' + rng() % 26));
  return w;
}

// The result carries its own JSON quotes, so callers append it as a complete value.
std::string Id(char kind, uint64_t n) {
  std::string s = "\"https://openalex.org/";
  s += kind;
  s += std::to_string(n);
  s += '"';
  return s;
}

// Appends one work as a single line ending in a newline, as JSON Lines needs. `number` makes the
// work's ID unique and decides whether it cites the focal paper.
void AppendWork(Rng& rng, uint64_t number, std::string* out) {
  std::string& s = *out;
  std::string title;
  for (int i = 0; i < 10; ++i) {
    if (i > 0) title += ' ';
    title += Word(rng);
  }
  s += "{\"id\":" + Id('W', 4000000000 + number) + ",\"doi\":\"https://doi.org/10." +
       std::to_string(1000 + rng() % 9000) + "/" + Word(rng) + "\",\"title\":\"" + title +
       "\",\"display_name\":\"" + title +
       "\",\"publication_year\":" + std::to_string(1990 + rng() % 34) +
       ",\"type\":\"article\",\"authorships\":[";
  for (int a = 0; a < 4; ++a) {
    // The comma goes ahead of every element but the first, because JSON forbids a trailing one.
    s += std::string(a ? "," : "") +
         "{\"author_position\":\"middle\",\"author\":{\"id\":" + Id('A', rng() % 5000000000) +
         ",\"display_name\":\"" + Word(rng) + " " + Word(rng) +
         "\",\"orcid\":null},\"institutions\":[{\"id\":" + Id('I', rng() % 99999999) +
         ",\"display_name\":\"University of " + Word(rng) + "\",\"country_code\":\"DE\"}]}";
  }
  s += "],\"concepts\":[";
  for (int c = 0; c < 6; ++c) {
    s += std::string(c ? "," : "") + "{\"id\":" + Id('C', rng() % 99999999) +
         ",\"display_name\":\"" + Word(rng) + "\",\"level\":2,\"score\":0.4" +
         std::to_string(rng() % 1000) + "}";
  }
  s += "],\"referenced_works\":[";
  const bool cites = number % 12 == 0;
  for (int r = 0; r < 30; ++r) {
    // Numbering starts at 1, so works 12, 24, 36 and so on have kFocal as their eighth reference.
    // The other references are drawn from 1000000 to 4400999999, a range that includes kFocal, so
    // a chance hit elsewhere is possible but rare.
    const uint64_t ref = cites && r == 7 ? kFocal : 1000000 + rng() % 4400000000;
    s += std::string(r ? "," : "") + Id('W', ref);
  }
  s += "],\"related_works\":[";
  for (int r = 0; r < 10; ++r) s += std::string(r ? "," : "") + Id('W', rng() % 4400000000);
  s += "],\"abstract_inverted_index\":{";
  for (int w = 0; w < 120; ++w) {
    s += std::string(w ? "," : "") + "\"" + Word(rng) + "\":[" + std::to_string(w) + "]";
  }
  s += "},\"cited_by_count\":" + std::to_string(rng() % 300) + "}\n";
}

class WorksFiles {
 public:
  WorksFiles() {
    const char* mb = std::getenv("KEBO_OPENALEX_BENCH_MB");
    // The variable gives the total in units of 1000000 bytes, split evenly: the default 384 makes
    // 48000000 a file. Text without a leading number reads as 0, which leaves the files without
    // works.
    const uint64_t per_file =
        (mb != nullptr ? std::strtoull(mb, nullptr, 10) : 384) * 1000000 / kFiles;
    // One generator and one running number serve all files, so IDs do not repeat from file to
    // file.
    Rng rng;
    uint64_t number = 0;
    for (int f = 0; f < kFiles; ++f) {
      const std::string path = "/tmp/kebo-openalex-bench-" + std::to_string(::getpid()) + "-" +
                               std::to_string(f) + ".gz";
      gzFile out = gzopen(path.c_str(), "wb6");
      std::string chunk;
      uint64_t written = 0;
      while (written < per_file) {
        AppendWork(rng, ++number, &chunk);
        // Tested after a whole work, so a chunk ends at a line end. `written` grows only here, so
        // a file passes its target by less than a chunk: 48000000 bytes take 46 chunks of just
        // over 1048576.
        if (chunk.size() > (1 << 20)) {
          gzwrite(out, chunk.data(), static_cast<unsigned>(chunk.size()));
          written += chunk.size();
          chunk.clear();
        }
      }
      gzwrite(out, chunk.data(), static_cast<unsigned>(chunk.size()));
      gzclose(out);
      decoded_ += written + chunk.size();
      paths_.push_back(path);
    }
  }
  ~WorksFiles() {
    for (const std::string& p : paths_) ::unlink(p.c_str());
  }
  const std::vector<std::string>& paths() const { return paths_; }
  uint64_t decoded() const { return decoded_; }

 private:
  std::vector<std::string> paths_;
  uint64_t decoded_ = 0;
};

// The static is built on the first call and destroyed at exit. The library may call a benchmark
// function several times while it settles the iteration count; all those calls share one set of
// files.
const WorksFiles& Files() {
  static WorksFiles files;
  return files;
}

class CountRecords : public kebo::prep::BatchConsumer {
 public:
  // There is nothing to compute for a batch, and Deliver ignores the result it is handed, so null
  // will do.
  std::unique_ptr<kebo::prep::BatchResult> Work(const kebo::prep::RecordBatch&) override {
    return nullptr;
  }
  bool Deliver(const kebo::prep::RecordBatch& batch,
               std::unique_ptr<kebo::prep::BatchResult>) override {
    records += batch.records.size();
    return true;
  }
  uint64_t records = 0;
};

void BM_InflateOneFile(benchmark::State& state) {
  const WorksFiles& files = Files();
  std::string buf(size_t{256} << 10, '\0');
  uint64_t bytes = 0;
  for (auto _ : state) {
    std::unique_ptr<kebo::prep::ByteStream> s;
    if (!kebo::prep::ByteStream::Open(files.paths()[0], &s).ok()) {
      state.SkipWithError("open");
      return;
    }
    // Starts at 1 only to enter the loop; a successful read of 0 bytes ends it.
    size_t got = 1;
    while (got > 0) {
      if (!s->Read(buf.data(), buf.size(), &got).ok()) {
        state.SkipWithError("inflate");
        return;
      }
    }
    // Assigned, not added: each iteration decodes the same file from its start, so one pass's size
    // times the iterations is the total.
    bytes = s->decoded_done();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_InflateOneFile)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ScanWorks(benchmark::State& state) {
  const WorksFiles& files = Files();
  kebo::prep::ScanOptions options;
  options.threads =
      state.range(0) == 0 ? kebo::tables::UsableCpus() : static_cast<unsigned>(state.range(0));
  uint64_t records = 0, passed = 0;
  for (auto _ : state) {
    // Made anew for each iteration, so passed() tells of one scan. The filter dies with the
    // iteration, so options must point at the new one before ScanInputs runs.
    kebo::prep::WorkFilter filter(kFocal, {}, "", "/tmp");
    options.works_filter = &filter;
    CountRecords consumer;
    const kebo::Status s = kebo::prep::ScanInputs(files.paths(), options, consumer);
    if (!s.ok()) {
      state.SkipWithError(s.error().description.c_str());
      return;
    }
    records = consumer.records;
    passed = filter.passed();
  }
  state.counters["records"] = static_cast<double>(records);
  state.counters["passed"] = static_cast<double>(passed);
  state.counters["threads"] = options.threads;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * files.decoded()));
}
// Argument 0 stands for all usable processors. Rates use wall time, because the main thread's
// processor time would leave out work done on other threads.
BENCHMARK(BM_ScanWorks)->Arg(1)->Arg(2)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
