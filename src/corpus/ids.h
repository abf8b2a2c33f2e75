// Paper IDs interned to dense numbers: the text of every ID once, and a hash table over them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "corpus/parallel.h"

namespace kebo::corpus {

constexpr uint32_t kNoId = 0xFFFFFFFFu;

class IdTable {
 public:
  IdTable() { Rehash(1024); }
  void Reserve(size_t ids, size_t bytes);

  size_t size() const { return offsets_.size() - 1; }
  std::string_view Get(uint32_t id) const {
    return std::string_view(bytes_.data() + offsets_[id], offsets_[id + 1] - offsets_[id]);
  }
  // The number of `id`, or kNoId. `hash` is HashBytes(id). Safe on several threads at once
  // while nothing is inserted.
  uint32_t Find(std::string_view id, uint64_t hash) const {
    const uint32_t tag = static_cast<uint32_t>(hash >> 32);
    for (size_t i = hash & mask_;; i = (i + 1) & mask_) {
      const uint64_t slot = slots_[i];
      if (slot == 0) return kNoId;
      if (static_cast<uint32_t>(slot >> 32) == tag) {
        const uint32_t n = static_cast<uint32_t>(slot) - 1;
        if (Get(n) == id) return n;
      }
    }
  }
  // The number of `id`, given the next one when it is new (then *added is set).
  uint32_t Insert(std::string_view id, uint64_t hash, bool* added);

  // The texts, one after another, and where each starts (size() + 1 offsets).
  const std::string& bytes() const { return bytes_; }
  const std::vector<uint64_t>& offsets() const { return offsets_; }
  // Hands the texts over and empties the table.
  void Release(std::string* bytes, std::vector<uint64_t>* offsets);

 private:
  void Rehash(size_t slots);
  std::vector<uint64_t> slots_;  // hash's high half << 32 | number + 1; 0: empty
  size_t mask_ = 0;
  std::string bytes_;
  std::vector<uint64_t> offsets_{0};
  std::vector<uint64_t> hashes_;
};

}  // namespace kebo::corpus
