// Work spread over threads, and the failures of kebo-corpus's units.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/error.h"

namespace kebo::corpus {

// A failed status whose description is `what` (what the user reads).
Status Failure(std::string what);
// The description of a failed status, or "" when it is ok.
std::string_view Describe(const Status& s);

// Runs fn(item, thread) for every item in [0, count) on `threads` threads (the calling thread
// is one of them). Items are taken in turn as threads come free, so a thread held up on a
// busy processor holds up only the items it took. `thread` is in [0, threads).
template <typename Fn>
void ParallelFor(unsigned threads, size_t count, Fn&& fn) {
  if (threads <= 1 || count <= 1) {
    for (size_t i = 0; i < count; ++i) fn(i, 0u);
    return;
  }
  if (threads > count) threads = static_cast<unsigned>(count);
  std::atomic<size_t> next{0};
  auto body = [&](unsigned t) {
    for (;;) {
      const size_t i = next.fetch_add(1, std::memory_order_relaxed);
      if (i >= count) return;
      fn(i, t);
    }
  };
  std::vector<std::thread> pool;
  pool.reserve(threads - 1);
  for (unsigned t = 1; t < threads; ++t) pool.emplace_back(body, t);
  body(0);
  for (std::thread& th : pool) th.join();
}

// A fast 64-bit hash of a byte string (IDs: short text, hashed many millions of times).
inline uint64_t HashBytes(std::string_view s) {
  constexpr uint64_t kMul = 0x9E3779B97F4A7C15ull;
  uint64_t h = 0x243F6A8885A308D3ull ^ (s.size() * kMul);
  const char* p = s.data();
  size_t n = s.size();
  auto load = [](const char* q, size_t k) {
    uint64_t v = 0;
    for (size_t i = 0; i < k; ++i)
      v |= static_cast<uint64_t>(static_cast<unsigned char>(q[i])) << (8 * i);
    return v;
  };
  auto mix = [](uint64_t a, uint64_t b) {
    const __uint128_t r =
        static_cast<__uint128_t>(a ^ 0xA0761D6478BD642Full) * (b ^ 0xE7037ED1A0B428DBull);
    return static_cast<uint64_t>(r) ^ static_cast<uint64_t>(r >> 64);
  };
  while (n >= 16) {
    uint64_t a, b;
    __builtin_memcpy(&a, p, 8);
    __builtin_memcpy(&b, p + 8, 8);
    h = mix(a ^ h, b ^ kMul);
    p += 16;
    n -= 16;
  }
  if (n >= 8) {
    uint64_t a;
    __builtin_memcpy(&a, p, 8);
    h = mix(a ^ h, load(p + 8, n - 8) ^ kMul);
  } else {
    h = mix(load(p, n) ^ h, kMul);
  }
  return mix(h, 0x8EBC6AF09C88C6E3ull);
}

}  // namespace kebo::corpus
