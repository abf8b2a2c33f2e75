// Deterministic random numbers for the export generator. Everything the generator writes is a
// function of the seed and of what is drawn: every record draws from a stream of its own
// (seed, kind of stream, index), so records can be made on several threads, in any order, and
// twice (once for the lists, once for the files) with the same result. No standard-library
// distribution is used: their results differ between library implementations.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kebo::gen {

inline uint64_t Mix64(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// The streams records and works draw from.
enum class Stream : uint64_t {
  kWorld = 1,   // the focal paper's references
  kPool,        // works that are not part of the focal paper's world
  kCiting,      // the citing records: who they cite and how they spell it
  kPaper,       // the citing records' own fields (authors, title, abstract ...)
  kIrrelevant,  // OpenAlex works that cite none of the world
  kJournal,     // the invented journals (fixed: not from the seed)
  kLayout,      // where extra entries go
};

class Rng {
 public:
  explicit Rng(uint64_t seed) : state_(Mix64(seed)) {}
  Rng(uint64_t seed, Stream stream, uint64_t index)
      : state_(Mix64(
            seed ^ Mix64(static_cast<uint64_t>(stream) * 0xD6E8FEB86659FD93ull ^ Mix64(index)))) {}

  uint64_t Next() {
    state_ += 0x9E3779B97F4A7C15ull;
    uint64_t z = state_;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Uniform in [0, n); 0 when n is 0.
  uint64_t Below(uint64_t n) {
    return static_cast<uint64_t>((static_cast<unsigned __int128>(Next()) * n) >> 64);
  }
  // Uniform in [lo, hi].
  int Range(int lo, int hi) {
    return lo + static_cast<int>(Below(static_cast<uint64_t>(hi - lo) + 1));
  }
  // Uniform in [0, 1).
  double Unit() { return static_cast<double>(Next() >> 11) * 0x1.0p-53; }
  bool Chance(double p) { return Unit() < p; }
  // Failures before the first success with success probability 1 / (mean + 1): mean `mean`.
  int Geometric(double mean, int cap) {
    double q = mean / (mean + 1.0);
    int n = 0;
    while (n < cap && Chance(q)) ++n;
    return n;
  }
  template <typename T, size_t N>
  const T& Pick(const T (&items)[N]) {
    return items[Below(N)];
  }

 private:
  uint64_t state_;
};

}  // namespace kebo::gen
