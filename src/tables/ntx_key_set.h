// The keys of a small index file held in memory in index order, to answer many prefix
// look-ups without walking the tree each time. The set is made by one full walk of the file
// and only when the keys it meets rise (each no less than the one before, by unsigned bytes):
// over such a tree the descent of NtxReader::Seek ends on the first key in index order whose
// prefix is not less than the search text, which is what a binary search over the keys in
// that order finds. Found(s) is therefore exactly the `found` of a Seek(s) on the same file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tables/ntx_reader.h"

namespace kebo {

class NtxKeySet {
 public:
  // Walks every key of `reader` (which ends past the end, as after a Scan) and keeps them.
  // Returns null, keeping nothing, when the walk fails (a read error, a damaged file), when
  // the keys would take more than `max_bytes`, or when they do not rise: the caller then
  // looks up with Seek, which meets each of these cases the way it always has.
  static std::unique_ptr<NtxKeySet> Load(NtxReader& reader, size_t max_bytes);

  // Whether some key begins with `s` cut to the key width (an empty `s`: whether any key
  // exists), as Seek's `found` says.
  bool Found(std::string_view s) const {
    // Eight bytes or more whose hash finds a clear bit begin no key.
    if (s.size() >= 8 && !filter_.empty()) {
      uint64_t head;
      std::memcpy(&head, s.data(), 8);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
      head = __builtin_bswap64(head);
#endif
      const size_t bit = FilterBit(head, filter_shift_);
      if ((filter_[bit / 64] >> (bit % 64) & 1) == 0) return false;
    }
    return Search(s);
  }

  size_t size() const { return count_; }
  int key_len() const { return static_cast<int>(key_len_); }

 private:
  NtxKeySet() = default;

  // The filter's bit for the first eight bytes of a text, read as a big-endian number.
  static size_t FilterBit(uint64_t head, int shift) {
    return static_cast<size_t>((head * 0x9E3779B97F4A7C15ull) >> shift);
  }
  // Found, by a binary search over the keys.
  bool Search(std::string_view s) const;

  size_t key_len_ = 0;
  size_t count_ = 0;
  std::string keys_;             // count_ keys of key_len_ bytes, in index order
  std::vector<uint64_t> heads_;  // the first eight bytes of each key, big-endian, zero-filled
  // One bit for each hashed head of a key (none when keys are shorter than eight bytes): a
  // search text of eight bytes or more whose first eight bytes hash to a clear bit begins no
  // key (most texts, for a short list).
  std::vector<uint64_t> filter_;
  int filter_shift_ = 64;
};

}  // namespace kebo
