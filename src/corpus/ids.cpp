/*
 * Numbers IDs in order of first insertion and finds them by open addressing with linear probing.
 * Texts, offsets and hashes are indexed by number; slots store number + 1, so 0 means empty. The
 * slot count stays a power of two, because mask_ replaces a division.
 */
#include "corpus/ids.h"

namespace kebo::corpus {

void IdTable::Reserve(size_t ids, size_t bytes) {
  bytes_.reserve(bytes);
  offsets_.reserve(ids + 1);
  hashes_.reserve(ids);
  size_t want = 1024;
  while (want < ids * 2) want *= 2;
  if (want > slots_.size()) Rehash(want);
}

void IdTable::Rehash(size_t slots) {
  slots_.assign(slots, Slot{0, 0, 0});
  mask_ = slots - 1;
  for (size_t n = 0; n < hashes_.size(); ++n) {
    const uint64_t h = hashes_[n];
    const std::string_view id = Get(static_cast<uint32_t>(n));
    size_t i = h & mask_;
    while (slots_[i].id != 0) i = (i + 1) & mask_;
    slots_[i] = Slot{Head(id), Tag(id, h), static_cast<uint32_t>(n) + 1};
  }
}

uint32_t IdTable::Insert(std::string_view id, uint64_t hash, bool* added) {
  const uint32_t tag = Tag(id, hash);
  const uint64_t head = Head(id);
  size_t i = hash & mask_;
  for (;; i = (i + 1) & mask_) {
    const Slot& slot = slots_[i];
    if (slot.id == 0) break;
    if (slot.tag == tag && slot.head == head && (id.size() <= 8 || Get(slot.id - 1) == id)) {
      *added = false;
      return slot.id - 1;
    }
  }
  const uint32_t n = static_cast<uint32_t>(size());
  bytes_.append(id);
  offsets_.push_back(bytes_.size());
  hashes_.push_back(hash);
  slots_[i] = Slot{head, tag, n + 1};
  *added = true;
  // Keeping the table at most half full guarantees an empty slot, which is what ends a probe for
  // an absent ID.
  if (hashes_.size() * 2 > slots_.size()) Rehash(slots_.size() * 2);
  return n;
}

void IdTable::Release(std::string* bytes, std::vector<uint64_t>* offsets) {
  *bytes = std::move(bytes_);
  *offsets = std::move(offsets_);
  bytes_.clear();
  // size() subtracts one from the offset count, so an empty table still needs the leading 0.
  offsets_.assign(1, 0);
  hashes_.clear();
  hashes_.shrink_to_fit();
  Rehash(1024);
}

}  // namespace kebo::corpus
