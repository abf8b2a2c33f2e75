// Key sets and small helpers shared by the NTX index tests.
#pragma once

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "ntx_checker.h"
#include "tables/ntx_builder.h"
#include "tables/ntx_format.h"

namespace kebo::testing {

// `count` entries with record numbers 1..count in a shuffled order. Random keys use every byte
// value; duplicate-heavy keys take one of `distinct` values.
inline std::vector<NtxEntry> MakeEntries(size_t count, int key_len, uint32_t seed,
                                         int distinct = 0) {
  std::mt19937 rng(seed);
  // Key bytes come from a cheap generator, eight at a time.
  uint64_t x = 0x9E3779B97F4A7C15ull ^ seed;
  auto fill = [&x](std::string& k) {
    for (size_t i = 0; i < k.size(); i += 8) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      uint64_t v = x;
      for (size_t j = i; j < k.size() && j < i + 8; ++j, v >>= 8) k[j] = static_cast<char>(v);
    }
  };
  std::vector<uint32_t> recnos(count);
  std::iota(recnos.begin(), recnos.end(), 1u);
  std::shuffle(recnos.begin(), recnos.end(), rng);
  std::vector<std::string> pool;
  for (int i = 0; i < distinct; ++i) {
    std::string k(static_cast<size_t>(key_len), ' ');
    fill(k);
    pool.push_back(k);
  }
  std::vector<NtxEntry> out;
  out.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    std::string k;
    if (distinct > 0) {
      k = pool[rng() % pool.size()];
    } else {
      k.assign(static_cast<size_t>(key_len), ' ');
      fill(k);
    }
    out.push_back({k, recnos[i]});
  }
  return out;
}

inline Status BuildIndex(const std::string& path, int key_len, const std::vector<NtxEntry>& entries,
                         const std::string& expression = "nr") {
  NtxBuilder b(key_len, expression);
  b.Reserve(entries.size());
  for (const NtxEntry& e : entries) b.Add(e.key, e.recno);
  return b.Finish(path);
}

// Blank-filled key of `key_len` bytes.
inline std::string Key(std::string text, int key_len) {
  text.resize(static_cast<size_t>(key_len), ' ');
  return text;
}

}  // namespace kebo::testing
