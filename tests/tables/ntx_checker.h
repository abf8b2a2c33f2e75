// An independent checker for written NTX index files: it decodes the raw bytes on its own
// (sharing no code with the reader or the page codec) and reports the first rule the file
// breaks, or "" when the file is a correct, freshly built index of the expected entries.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace kebo::testing {

// Expected entries are put into index order and compared with what a raw decode of the file's
// bytes yields. The header is checked first, because that step sets the root offset and the
// per-page key limit that the recursive tree walk relies on. The walk marks pages as it enters
// them and gathers keys in order; afterwards unmarked pages, the key count and the single entries
// are checked. Each step returns a message, and the first one that is not empty ends the check.
struct NtxEntry {
  std::string key;  // exactly key_len bytes
  uint32_t recno;
};

// The entries in index order: keys by unsigned bytes, equal keys by ascending record number.
inline std::vector<NtxEntry> SortedEntries(const std::vector<NtxEntry>& entries) {
  // Sorts positions rather than entries, so no key strings move during the sort; the entries are
  // copied once at the end.
  std::vector<uint32_t> order(entries.size());
  for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&entries](uint32_t x, uint32_t y) {
    const NtxEntry& a = entries[x];
    const NtxEntry& b = entries[y];
    int c = std::memcmp(a.key.data(), b.key.data(), std::min(a.key.size(), b.key.size()));
    if (c != 0) return c < 0;
    if (a.key.size() != b.key.size()) return a.key.size() < b.key.size();
    // std::sort is not stable, so the record number has to settle the order of equal keys.
    return a.recno < b.recno;
  });
  std::vector<NtxEntry> out;
  out.reserve(entries.size());
  for (uint32_t i : order) out.push_back(entries[i]);
  return out;
}

class NtxChecker {
 public:
  // Keeps a reference to `bytes`, not a copy, so that string must outlive the checker.
  NtxChecker(const std::string& bytes, int key_len, std::string expression)
      : b_(bytes), key_len_(key_len), expression_(std::move(expression)) {}

  // Checks the header, the shape of the tree and that the keys read in order are `expected`
  // in index order. Returns "" or the first problem found.
  std::string Check(const std::vector<NtxEntry>& expected) {
    return CheckSorted(SortedEntries(expected));
  }

  // The same, for entries already in index order.
  std::string CheckSorted(const std::vector<NtxEntry>& want) {
    std::string why = CheckHeader();
    if (!why.empty()) return why;
    const size_t pages = b_.size() / kPage;
    std::vector<bool> seen(pages, false);
    std::vector<NtxEntry> got;
    int leaf_depth = -1;
    why = Walk(root_, 0, true, &seen, &leaf_depth, &got);
    if (!why.empty()) return why;
    // Page 0 is the header, which the walk refuses to enter, so the search starts at page 1.
    for (size_t p = 1; p < pages; ++p) {
      if (!seen[p]) return "page " + std::to_string(p) + " is not reachable";
    }
    // Equal counts are what allow `want` to be indexed by positions in `got` below.
    if (got.size() != want.size()) {
      return "index holds " + std::to_string(got.size()) + " keys, expected " +
             std::to_string(want.size());
    }
    for (size_t i = 0; i < got.size(); ++i) {
      if (got[i].key != want[i].key || got[i].recno != want[i].recno) {
        return "entry " + std::to_string(i) + " out of order or wrong: record " +
               std::to_string(got[i].recno) + ", expected " + std::to_string(want[i].recno);
      }
    }
    return "";
  }

  int max_items() const { return m_; }
  // Counts levels from 1: an index whose root is a leaf gives 1. It is 0 until a walk has reached
  // a leaf.
  int depth() const { return depth_; }

 private:
  static constexpr size_t kPage = 1024;

  uint32_t U16(size_t at) const {
    // The casts keep a byte above 127 from being sign-extended. The low byte comes first: 0x00
    // 0x04 reads as 1024.
    return static_cast<uint8_t>(b_[at]) | (static_cast<uint8_t>(b_[at + 1]) << 8);
  }
  uint32_t U32(size_t at) const { return U16(at) | (U16(at + 2) << 16); }
  // Whether bytes [from, to) are all zero; ranges never span more than one page.
  bool Zero(size_t from, size_t to) const {
    static const char kZeros[kPage] = {};
    return to <= from || std::memcmp(b_.data() + from, kZeros, to - from) == 0;
  }

  std::string CheckHeader() {
    if (b_.size() < 2 * kPage) return "file shorter than two pages";
    if (b_.size() % kPage != 0) return "file size not a multiple of the page size";
    const int item = key_len_ + 8;
    // A page has a 2-byte count and M + 1 slots, each costing one item plus its 2-byte table
    // entry. For key_len 10 an item is 18 bytes, so 1022 / 20 = 51 slots and M = 50; for key_len
    // 254, 1022 / 264 = 3 slots and M = 2.
    m_ = 1022 / (item + 2) - 1;
    if (U16(0) != 6) return "signature";
    if (U16(2) != 1) return "version";
    root_ = U32(4);
    if (root_ == 0 || root_ % kPage != 0 || root_ + kPage > b_.size()) return "root offset";
    if (U32(8) != 0) return "free list";
    if (U16(12) != static_cast<uint32_t>(item)) return "item size";
    if (U16(14) != static_cast<uint32_t>(key_len_)) return "key length";
    if (U16(16) != 0) return "key decimals";
    if (U16(18) != static_cast<uint32_t>(m_)) return "max items";
    if (U16(20) != static_cast<uint32_t>(m_ / 2)) return "half items";
    if (b_.compare(22, expression_.size(), expression_) != 0) return "key expression";
    if (!Zero(22 + expression_.size(), 1024)) return "header bytes after the expression";
    return "";
  }

  std::string Walk(uint32_t offset, int depth, bool is_root, std::vector<bool>* seen,
                   int* leaf_depth, std::vector<NtxEntry>* got) {
    const std::string at = "page at " + std::to_string(offset) + ": ";
    if (offset == 0 || offset % kPage != 0 || offset + kPage > b_.size()) {
      return at + "offset outside the file";
    }
    // Refusing a second visit also keeps the recursion finite when child offsets form a loop.
    if ((*seen)[offset / kPage]) return at + "reached twice";
    (*seen)[offset / kPage] = true;
    const int item = key_len_ + 8;
    const int n = static_cast<int>(U16(offset));
    if (n > m_) return at + "more than M keys";
    if (!is_root && n < m_ / 2) return at + "fewer than M/2 keys";
    const size_t first_item = offset + 2 + 2 * (m_ + 1);
    for (int s = 0; s <= m_; ++s) {
      // For key_len 10 the first item lies 2 + 2 * 51 = 104 bytes into the page, so the table must
      // read 104, 122, 140 and so on.
      if (U16(offset + 2 + 2 * s) != static_cast<uint32_t>(first_item - offset + s * item)) {
        return at + "slot table not in fresh order";
      }
    }
    if (!Zero(first_item + (m_ + 1) * item, offset + kPage)) return at + "tail not zero";
    auto slot = [&](int s) { return first_item + static_cast<size_t>(s) * item; };
    // An empty root counts as a leaf, since its slot 0 has no child.
    const bool leaf = U32(slot(0)) == 0;
    if (leaf) {
      // The first leaf reached sets the depth that later leaves must share.
      if (*leaf_depth < 0) *leaf_depth = depth;
      if (*leaf_depth != depth) return at + "leaves at different depths";
      depth_ = depth + 1;
    }
    for (int s = 0; s <= m_; ++s) {
      const uint32_t child = U32(slot(s));
      const uint32_t recno = U32(slot(s) + 4);
      // The n keys fill slots 0 to n - 1. An inner page also uses slot n, for the child to the
      // right of its last key; in a leaf that slot must be zero like the rest.
      if (s > n || (leaf && s == n)) {
        if (!Zero(slot(s), slot(s) + item)) return at + "unused slot not zero";
        continue;
      }
      if (leaf && child != 0) return at + "leaf with a child";
      if (!leaf) {
        if (child == 0) return at + "inner page missing a child";
        // The subtree is read before the key in the same slot, which puts `got` in index order.
        // Keys on inner pages are entries of their own, not copies of leaf keys.
        std::string why = Walk(child, depth + 1, false, seen, leaf_depth, got);
        if (!why.empty()) return why;
      }
      if (s == n) {
        if (recno != 0 || !Zero(slot(s) + 8, slot(s) + item)) {
          return at + "right-most child slot carries a key";
        }
        continue;
      }
      if (recno == 0) return at + "key without record number";
      got->push_back({b_.substr(slot(s) + 8, static_cast<size_t>(key_len_)), recno});
    }
    return "";
  }

  const std::string& b_;
  int key_len_;
  std::string expression_;
  int m_ = 0;
  uint32_t root_ = 0;
  int depth_ = 0;
};

}  // namespace kebo::testing
