/*
 * Keeps each key once, its bytes in one growing string and its place in an open hash table,
 * stamped with the round it was last met in. Meet grows the table before it seeks, so at most half
 * the slots are taken and FindSlot always reaches an empty one; keys are never removed, so no
 * probe run is broken.
 */
#include "prep/rules/keyset.h"

#include <cstring>

#include "prep/rules/text.h"

namespace kebo::prep {
namespace {

uint64_t HashKeyBytes(std::string_view key) {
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

uint64_t KeySet::Hash(std::string_view key) { return HashKeyBytes(key); }

void KeySet::NewRound() { ++round_; }

void KeySet::Reserve(size_t keys) {
  size_t slots = slots_.empty() ? 1024 : slots_.size();
  while ((keys + 1) * 2 > slots) slots *= 2;
  // Slots stay a power of two, as the masks need: 1000 keys ask for 2002 slots and get 2048.
  if (slots > slots_.size()) Grow(slots);
}

size_t KeySet::FindSlot(std::string_view key, uint64_t hash) const {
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

void KeySet::Grow(size_t slots) {
  std::vector<Slot> old = std::move(slots_);
  slots_.assign(slots, Slot{});
  const size_t mask = slots_.size() - 1;
  for (const Slot& o : old) {
    if (o.size == 0) continue;
    // The held keys all differ, so the first empty slot will do without comparing; arena offsets
    // stay valid.
    size_t i = o.hash & mask;
    while (slots_[i].size != 0) i = (i + 1) & mask;
    slots_[i] = o;
  }
}

bool KeySet::Meet(std::string_view key, uint64_t hash) {
  if ((count_ + 1) * 2 > slots_.size()) Grow(slots_.empty() ? 1024 : slots_.size() * 2);
  const size_t i = FindSlot(key, hash);
  Slot& s = slots_[i];
  if (s.size == 0) {
    s.hash = hash;
    s.offset = arena_.size();
    s.size = static_cast<uint32_t>(key.size());
    arena_.append(key);
    ++count_;
    s.round = round_;
    return true;
  }
  // Known from an earlier round counts as new once in this one.
  if (s.round == round_) return false;
  s.round = round_;
  return true;
}

bool KeySet::Contains(std::string_view key) const {
  if (slots_.empty()) return false;
  return slots_[FindSlot(key, HashKeyBytes(key))].size != 0;
}

}  // namespace kebo::prep
