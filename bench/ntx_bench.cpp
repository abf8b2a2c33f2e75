// Index build, walk and look-up speed at the sizes the run meets: link tables of up to some
// twenty million records with keys of 10 to 20 bytes, look-up lists of any size.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "tables/ntx_builder.h"
#include "tables/ntx_reader.h"

namespace {

struct Rng {
  uint64_t x = 88172645463325252ull;
  uint64_t operator()() {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return x;
  }
};

// Reference-like keys: a shared prefix, then digits.
std::string MakeKey(Rng& rng, int width) {
  static const char kPrefix[] = "10.1016/j.";
  std::string k(static_cast<size_t>(width), ' ');
  int i = 0;
  for (; i < width && i < 10 && width > 12; ++i) k[i] = kPrefix[i];
  uint64_t v = rng();
  for (; i < width; ++i, v /= 10) {
    if (v == 0) v = rng();
    k[i] = static_cast<char>('0' + v % 10);
  }
  return k;
}

std::string TempPath(const char* name) {
  return std::string("/tmp/kebo-bench-") + std::to_string(::getpid()) + "-" + name;
}

// Builds an index of state.range(0) keys of width state.range(1): collecting, sorting and
// writing, as the preparation step does.
void BM_NtxBuild(benchmark::State& state) {
  const size_t count = static_cast<size_t>(state.range(0));
  const int width = static_cast<int>(state.range(1));
  const std::string path = TempPath("build.ntx");
  for (auto _ : state) {
    Rng rng;
    kebo::NtxBuilder b(width, "cr");
    b.Reserve(count);
    for (size_t i = 0; i < count; ++i) b.Add(MakeKey(rng, width), static_cast<uint32_t>(i + 1));
    if (!b.Finish(path).ok()) state.SkipWithError("build failed");
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * count));
  ::unlink(path.c_str());
}
BENCHMARK(BM_NtxBuild)
    ->Args({1000000, 16})
    ->Args({20000000, 10})
    ->Args({20000000, 20})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

struct Built {
  std::string path;
  std::vector<std::string> keys;
};

Built BuildList(size_t count, int width, const char* name) {
  Built out{TempPath(name), {}};
  Rng rng;
  kebo::NtxBuilder b(width, "cr");
  for (size_t i = 0; i < count; ++i) {
    out.keys.push_back(MakeKey(rng, width));
    b.Add(out.keys.back(), static_cast<uint32_t>(i + 1));
  }
  if (!b.Finish(out.path).ok()) out.path.clear();
  return out;
}

// Two look-ups per link record go to the lists: half of them hits (trimmed references).
void BM_NtxSeek(benchmark::State& state) {
  const size_t count = static_cast<size_t>(state.range(0));
  Built list = BuildList(count, 20, "seek.ntx");
  std::unique_ptr<kebo::NtxReader> r;
  if (list.path.empty() || !kebo::NtxReader::Open(list.path, &r).ok()) {
    state.SkipWithError("no index");
    return;
  }
  Rng rng;
  size_t hits = 0;
  for (auto _ : state) {
    std::string s = list.keys[rng() % list.keys.size()];
    if (rng() & 1) s.back() = 'x';
    bool found = false;
    uint32_t recno = 0;
    benchmark::DoNotOptimize(r->Seek(s, &found, &recno));
    hits += found;
  }
  state.counters["hit_ratio"] = static_cast<double>(hits) / static_cast<double>(state.iterations());
  ::unlink(list.path.c_str());
}
BENCHMARK(BM_NtxSeek)->Arg(10000)->Arg(1000000)->Arg(5000000);

// The grouping pass's walk in key order.
void BM_NtxWalk(benchmark::State& state) {
  const size_t count = static_cast<size_t>(state.range(0));
  Built list = BuildList(count, 10, "walk.ntx");
  std::unique_ptr<kebo::NtxReader> r;
  if (list.path.empty() || !kebo::NtxReader::Open(list.path, &r).ok()) {
    state.SkipWithError("no index");
    return;
  }
  for (auto _ : state) {
    uint32_t recno = 0;
    size_t n = 0;
    r->GoTop(&recno);
    while (recno != 0) {
      ++n;
      r->Next(&recno);
    }
    if (n != count) state.SkipWithError("walk lost keys");
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * count));
  ::unlink(list.path.c_str());
}
BENCHMARK(BM_NtxWalk)->Arg(5000000)->Unit(benchmark::kMillisecond);

// The same walk as one scan, each key handed to a visitor.
void BM_NtxScan(benchmark::State& state) {
  const size_t count = static_cast<size_t>(state.range(0));
  Built list = BuildList(count, 10, "scan.ntx");
  std::unique_ptr<kebo::NtxReader> r;
  if (list.path.empty() || !kebo::NtxReader::Open(list.path, &r).ok()) {
    state.SkipWithError("no index");
    return;
  }
  struct Counter : kebo::NtxReader::KeyVisitor {
    size_t n = 0;
    bool Visit(const uint8_t*, uint32_t) override {
      ++n;
      return true;
    }
  };
  for (auto _ : state) {
    Counter c;
    benchmark::DoNotOptimize(r->Scan(c));
    if (c.n != count) state.SkipWithError("scan lost keys");
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * count));
  ::unlink(list.path.c_str());
}
BENCHMARK(BM_NtxScan)->Arg(5000000)->Unit(benchmark::kMillisecond);

}  // namespace
