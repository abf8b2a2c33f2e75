/*
 * Holds strings in an open-addressed hash table whose slots point into one shared arena, with the
 * round of each key's last meeting in a parallel array. Meet adds or restamps a key and tells
 * whether this is its first meeting in the current round; NewRound starts another round without
 * clearing anything.
 */
#include "prep/keyset.h"

#include <cstring>

#include "prep/text.h"

namespace kebo::prep {
namespace {

uint64_t HashKey(std::string_view key) {
  uint64_t h = 0x9E3779B97F4A7C15ULL ^ key.size();
  for (unsigned char c : key) {
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  h ^= h >> 32;
  h *= 0xd6e8feb86659fd93ULL;
  h ^= h >> 32;
  return h;
}

}  // namespace

void KeySet::NewRound() { ++round_; }

size_t KeySet::FindSlot(std::string_view key, uint64_t hash) const {
  // The mask stands in for a modulo, which needs a power-of-two slot count: Grow starts at 1024
  // and doubles.
  const size_t mask = slots_.size() - 1;
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    const Slot& s = slots_[i];
    if (s.size == 0) return i;
    if (s.hash == hash && s.size == key.size() &&
        std::memcmp(arena_.data() + s.offset, key.data(), key.size()) == 0) {
      return i;
    }
  }
}

void KeySet::Grow() {
  std::vector<Slot> old = std::move(slots_);
  std::vector<uint8_t> old_rounds = std::move(rounds_);
  slots_.assign(old.empty() ? 1024 : old.size() * 2, Slot{});
  rounds_.assign(slots_.size(), 0);
  const size_t mask = slots_.size() - 1;
  for (size_t k = 0; k < old.size(); ++k) {
    if (old[k].size == 0) continue;
    size_t i = old[k].hash & mask;
    while (slots_[i].size != 0) i = (i + 1) & mask;
    slots_[i] = old[k];
    rounds_[i] = old_rounds[k];
  }
}

bool KeySet::Meet(std::string_view key) {
  // Growing at half full keeps an empty slot for FindSlot's loop to end on: with 1024 slots, the
  // 513th key doubles them first.
  if ((count_ + 1) * 2 > slots_.size()) Grow();
  const uint64_t hash = HashKey(key);
  const size_t i = FindSlot(key, hash);
  Slot& s = slots_[i];
  if (s.size == 0) {
    s.hash = hash;
    s.offset = arena_.size();
    s.size = static_cast<uint32_t>(key.size());
    arena_.append(key);
    ++count_;
    rounds_[i] = round_;
    return true;
  }
  if (rounds_[i] == round_) return false;
  rounds_[i] = round_;
  return true;
}

bool KeySet::Contains(std::string_view key) const {
  if (slots_.empty()) return false;
  return slots_[FindSlot(key, HashKey(key))].size != 0;
}

}  // namespace kebo::prep
