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
    const uint32_t tag = Tag(id, hash);
    const uint64_t head = Head(id);
    for (size_t i = hash & mask_;; i = (i + 1) & mask_) {
      const Slot& slot = slots_[i];
      if (slot.id == 0) return kNoId;
      if (slot.tag == tag && slot.head == head && (id.size() <= 8 || Get(slot.id - 1) == id))
        return slot.id - 1;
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
  // A slot holds an ID's first 8 bytes and its length (up to 255) with part of its hash, so
  // that an ID of up to 8 bytes is told apart without reading its text.
  struct Slot {
    uint64_t head;
    uint32_t tag;
    uint32_t id;  // the number + 1; 0: empty
  };
  static uint32_t Tag(std::string_view id, uint64_t hash) {
    return (static_cast<uint32_t>(hash >> 32) & 0xFFFFFF00u) |
           static_cast<uint32_t>(id.size() < 255 ? id.size() : 255);
  }
  static uint64_t Head(std::string_view id) {
    uint64_t h = 0;
    const size_t n = id.size() < 8 ? id.size() : 8;
    for (size_t i = 0; i < n; ++i)
      h |= static_cast<uint64_t>(static_cast<unsigned char>(id[i])) << (8 * i);
    return h;
  }
  void Rehash(size_t slots);
  std::vector<Slot> slots_;
  size_t mask_ = 0;
  std::string bytes_;
  std::vector<uint64_t> offsets_{0};
  std::vector<uint64_t> hashes_;
};

}  // namespace kebo::corpus
