/*
 * Loads an index's keys into one sorted, contiguous string and answers prefix look-ups from it.
 * Load runs a scan through a visitor that appends each key, then derives from the finished string
 * a number for the first bytes of each key and, for wider keys, a hashed bit filter. Search does a
 * lower-bound binary search on those numbers and reads the key bytes only to settle ties.
 */
#include "tables/ntx_key_set.h"

#include <algorithm>
#include <cstring>

namespace kebo {

namespace {

// The first min(n, 8) bytes of `p` as a big-endian number, the rest zero: comparing two such
// numbers compares those bytes as unsigned values, in order.
uint64_t Head(const uint8_t* p, size_t n) {
  if (n >= 8) {
    uint64_t v;
    std::memcpy(&v, p, 8);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    v = __builtin_bswap64(v);
#endif
    return v;
  }
  uint64_t v = 0;
  // For the two bytes 0x41 0x42 this gives 0x4142000000000000.
  for (size_t i = 0; i < n; ++i) v |= uint64_t{p[i]} << (56 - 8 * i);
  return v;
}

class Collector : public NtxReader::KeyVisitor {
 public:
  Collector(size_t key_len, size_t max_bytes, std::string* keys)
      : key_len_(key_len), max_bytes_(max_bytes), keys_(keys) {}

  bool Visit(const uint8_t* key, uint32_t) override {
    const char* k = reinterpret_cast<const char*>(key);
    if (keys_->size() + key_len_ > max_bytes_) {
      refused_ = true;
      return false;
    }
    // Compares with the last key appended; equal neighbours pass, so duplicate keys are kept.
    if (!keys_->empty() && std::memcmp(keys_->data() + keys_->size() - key_len_, k, key_len_) > 0) {
      refused_ = true;
      return false;
    }
    keys_->append(k, key_len_);
    return true;
  }
  bool refused() const { return refused_; }

 private:
  size_t key_len_;
  size_t max_bytes_;
  std::string* keys_;
  bool refused_ = false;
};

}  // namespace

std::unique_ptr<NtxKeySet> NtxKeySet::Load(NtxReader& reader, size_t max_bytes) {
  std::unique_ptr<NtxKeySet> set(new NtxKeySet());
  set->key_len_ = static_cast<size_t>(reader.key_len());
  if (set->key_len_ == 0) return nullptr;
  Collector collect(set->key_len_, max_bytes, &set->keys_);
  // A visitor that stops the scan still leaves its status OK, so a refusal has to be asked for
  // separately.
  if (!reader.Scan(collect).ok() || collect.refused()) return nullptr;
  set->count_ = set->keys_.size() / set->key_len_;
  set->heads_.resize(set->count_);
  const auto* bytes = reinterpret_cast<const uint8_t*>(set->keys_.data());
  for (size_t i = 0; i < set->count_; ++i) {
    set->heads_[i] = Head(bytes + i * set->key_len_, set->key_len_);
  }
  if (set->key_len_ >= 8 && set->count_ > 0) {
    // About 64 bits a key, from 4096 to 2^24 bits.
    int log2 = 12;
    while (log2 < 24 && (size_t{1} << log2) < set->count_ * 64) ++log2;
    // The shift keeps the top log2 bits of the hash, so a bit number stays below the filter's
    // size: 100 keys need 6400 bits, giving log2 = 13, a shift of 51 and 128 words.
    set->filter_shift_ = 64 - log2;
    set->filter_.assign((size_t{1} << log2) / 64, 0);
    for (uint64_t head : set->heads_) {
      const size_t bit = FilterBit(head, set->filter_shift_);
      set->filter_[bit / 64] |= uint64_t{1} << (bit % 64);
    }
  }
  return set;
}

bool NtxKeySet::Search(std::string_view s) const {
  if (count_ == 0) return false;
  const size_t n = std::min(s.size(), key_len_);
  if (n == 0) return true;
  const auto* want = reinterpret_cast<const uint8_t*>(s.data());
  const size_t h = std::min<size_t>(n, 8);
  const uint64_t head = Head(want, h);
  // Keeps the top h bytes of a head: h = 3 shifts by 40. As n is not 0 here, the shift is at most
  // 56.
  const uint64_t mask = h == 8 ? ~uint64_t{0} : ~uint64_t{0} << (64 - 8 * h);
  const auto* bytes = reinterpret_cast<const uint8_t*>(keys_.data());
  // Whether the first n bytes of key i sort before s. The keys rise, so this holds for a
  // first stretch of them and then never again.
  auto less = [&](size_t i) {
    const uint64_t k = heads_[i] & mask;
    if (k != head) return k < head;
    return n > 8 && std::memcmp(bytes + i * key_len_ + 8, want + 8, n - 8) < 0;
  };
  size_t first = 0;
  for (size_t len = count_; len > 0;) {
    const size_t half = len / 2;
    if (less(first + half)) {
      first += half + 1;
      len -= half + 1;
    } else {
      len = half;
    }
  }
  // The masked heads must match before the tail is compared, since the first key not less than s
  // may differ already in its first eight bytes.
  if (first == count_ || (heads_[first] & mask) != head) return false;
  return n <= 8 || std::memcmp(bytes + first * key_len_ + 8, want + 8, n - 8) == 0;
}

}  // namespace kebo
