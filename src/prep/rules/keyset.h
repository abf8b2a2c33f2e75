// The record keys met in the inputs, to tell a record from a later copy of it (the same record
// in two files, or twice in one). Every read of the inputs is a new round: a key counts as met
// in a round once a record with it was delivered in that round, so each read makes the same
// decisions in the same order without a set of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kebo::prep {

class KeySet {
 public:
  // Starts the next round (the first call starts round 1).
  void NewRound();
  // Marks `key` met in this round. True when it was not met in this round before.
  bool Meet(std::string_view key) { return Meet(key, Hash(key)); }
  // The same with the key's Hash, made beforehand (on another thread, say).
  bool Meet(std::string_view key, uint64_t hash);
  static uint64_t Hash(std::string_view key);
  // Brings the place of a key with this hash into the cache, a while before it is met.
  void Prefetch(uint64_t hash) const {
    if (!slots_.empty()) __builtin_prefetch(&slots_[hash & (slots_.size() - 1)], 1);
  }
  // Room for this many keys in all, so that the set does not grow by steps meanwhile.
  void Reserve(size_t keys);
  // Whether `key` was met in any round.
  bool Contains(std::string_view key) const;
  size_t size() const { return count_; }

 private:
  struct Slot {
    uint64_t hash = 0;
    uint64_t offset = 0;
    uint32_t size = 0;  // 0: empty slot (keys are never empty)
    uint8_t round = 0;  // the last round its key was met in
  };
  size_t FindSlot(std::string_view key, uint64_t hash) const;
  void Grow(size_t slots);

  std::string arena_;
  std::vector<Slot> slots_;
  size_t count_ = 0;
  uint8_t round_ = 0;
};

}  // namespace kebo::prep
