/*
 * Renumbers the input papers into time order and lays out their IDs, times, references and citers
 * as flat arrays. BuildGraph first derives the permutation, then copies the per-paper data through
 * it, then builds the reference lists from the link blocks and the citer lists from the finished
 * references. Both lists are built in the same way: count, turn counts into offsets, let threads
 * claim places through atomic cursors, and sort each list. The result is a Graph of views into one
 * shared Storage.
 */
#include "corpus/graph.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <numeric>

#include "corpus/parallel.h"

namespace kebo::corpus {

namespace {

// An array whose pages are not touched before it is filled, so that the memory of the parsed
// rows, freed as they are placed, and the arrays they are placed in are not all held at once.
struct Array {
  std::unique_ptr<uint32_t[]> data;
  size_t size = 0;
  void Allocate(size_t n) {
    // At least one element is allocated, so the pointer is not null even for a graph without
    // links. The values are left uninitialized.
    data.reset(new uint32_t[n > 0 ? n : 1]);
    size = n;
  }
  uint32_t& operator[](size_t i) { return data[i]; }
  View<uint32_t> view() const { return View<uint32_t>{data.get(), size}; }
};

// Owns every array the finished Graph looks at. The views are taken only after the last resize or
// append, because a later reallocation would leave them dangling.
struct Storage {
  std::string id_bytes;
  std::vector<uint64_t> id_offsets;
  std::vector<int32_t> year, day;
  std::vector<uint64_t> ref_offsets, citer_offsets;
  Array refs, citers;
  std::vector<uint32_t> row_node;
};

// Sorts each list of a compressed-row array, lists taken in groups as threads come free.
void SortLists(const std::vector<uint64_t>& offsets, Array* values, unsigned threads) {
  const size_t n = offsets.size() - 1;
  constexpr size_t kGroup = 4096;
  // The group count rounds up: 10000 lists make 3 groups, and the last one stops at list 10000
  // instead of 12288.
  ParallelFor(threads, (n + kGroup - 1) / kGroup, [&](size_t g, unsigned) {
    const size_t end = std::min(n, (g + 1) * kGroup);
    for (size_t i = g * kGroup; i < end; ++i) {
      uint32_t* b = values->data.get() + offsets[i];
      uint32_t* e = values->data.get() + offsets[i + 1];
      if (e - b > 1 && !std::is_sorted(b, e)) std::sort(b, e);
    }
  });
}

// Makes one more offset than there are counts, so list i is always offsets[i] to offsets[i + 1].
// Counts 2, 0, 3 give 0, 2, 2, 5; the empty list has equal ends.
void PrefixSums(const std::vector<uint32_t>& counts, std::vector<uint64_t>* offsets) {
  offsets->resize(counts.size() + 1);
  uint64_t sum = 0;
  for (size_t i = 0; i < counts.size(); ++i) {
    (*offsets)[i] = sum;
    sum += counts[i];
  }
  offsets->back() = sum;
}

}  // namespace

Graph BuildGraph(GraphInput input, unsigned threads) {
  auto st = std::make_shared<Storage>();
  const uint32_t n = static_cast<uint32_t>(input.year.size());

  // The time order: year (none last), date (none first), row order.
  std::vector<uint32_t> order(n);
  std::iota(order.begin(), order.end(), 0u);
  auto key = [&](uint32_t e) {
    // Flipping the sign bit makes unsigned comparison follow signed order: -1 becomes 0x7FFFFFFF
    // and 2000 becomes 0x800007D0, so -1 still comes first.
    const uint32_t y =
        input.year[e] == kNoTime ? 0xFFFFFFFFu : static_cast<uint32_t>(input.year[e]) ^ 0x80000000u;
    const uint32_t d = static_cast<uint32_t>(input.day[e]) ^ 0x80000000u;
    return static_cast<uint64_t>(y) << 32 | d;
  };
  {
    std::vector<uint64_t> keys(n);
    bool sorted = true;
    for (uint32_t e = 0; e < n; ++e) {
      keys[e] = key(e);
      if (e > 0 && keys[e] < keys[e - 1]) sorted = false;
    }
    // Input already in time order keeps the identity permutation. Otherwise the sort has to be
    // stable, since equal keys must stay in row order.
    if (!sorted)
      std::stable_sort(order.begin(), order.end(),
                       [&](uint32_t a, uint32_t b) { return keys[a] < keys[b]; });
  }
  // The inverse of order: order maps a new number to an input number, node_of maps back. Order 2,
  // 0, 1 gives node_of 1, 2, 0.
  std::vector<uint32_t> node_of(n);
  for (uint32_t i = 0; i < n; ++i) node_of[order[i]] = i;

  // IDs and times in the new order.
  st->id_offsets.resize(size_t{n} + 1);
  st->id_bytes.reserve(input.id_bytes.size());
  st->year.resize(n);
  st->day.resize(n);
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t e = order[i];
    st->id_offsets[i] = st->id_bytes.size();
    st->id_bytes.append(input.id_bytes, input.id_offsets[e],
                        input.id_offsets[e + 1] - input.id_offsets[e]);
    st->year[i] = input.year[e];
    st->day[i] = input.day[e];
  }
  st->id_offsets[n] = st->id_bytes.size();
  // Swapping with an empty string gives the memory back now, where clear() could keep the
  // capacity.
  std::string().swap(input.id_bytes);
  std::vector<uint64_t>().swap(input.id_offsets);
  st->row_node.resize(input.rows);
  for (uint32_t k = 0; k < input.rows; ++k) st->row_node[k] = node_of[k];

  // The references: counted, placed, sorted.
  std::vector<uint32_t> counts(n, 0);
  // The same citing paper can occur in several blocks, so its count is added to atomically.
  // Relaxed order is enough because the totals are read only after the loop.
  ParallelFor(threads, input.links.size(), [&](size_t b, unsigned) {
    const LinkBlock& block = input.links[b];
    for (size_t r = 0; r < block.run_citing.size(); ++r)
      std::atomic_ref<uint32_t>(counts[node_of[block.run_citing[r]]])
          .fetch_add(block.run_length[r], std::memory_order_relaxed);
  });
  PrefixSums(counts, &st->ref_offsets);
  const uint64_t m = st->ref_offsets[n];
  st->refs.Allocate(m);
  {
    // Each cursor starts at the first place of its paper's list. fetch_add claims len places at
    // once, so no two runs write to the same element.
    std::vector<uint64_t> cursor(st->ref_offsets.begin(), st->ref_offsets.end() - 1);
    ParallelFor(threads, input.links.size(), [&](size_t b, unsigned) {
      LinkBlock& block = input.links[b];
      size_t at = 0;
      for (size_t r = 0; r < block.run_citing.size(); ++r) {
        const uint32_t len = block.run_length[r];
        const uint64_t to = std::atomic_ref<uint64_t>(cursor[node_of[block.run_citing[r]]])
                                .fetch_add(len, std::memory_order_relaxed);
        for (uint32_t k = 0; k < len; ++k) st->refs[to + k] = node_of[block.cited[at + k]];
        at += len;
      }
      std::vector<uint32_t>().swap(block.run_citing);
      std::vector<uint32_t>().swap(block.run_length);
      std::vector<uint32_t>().swap(block.cited);
    });
  }
  input.links.clear();
  // The order in which runs claimed their places depends on thread timing; sorting makes the
  // result the same for every run.
  SortLists(st->ref_offsets, &st->refs, threads);

  // The citers, from the references.
  std::fill(counts.begin(), counts.end(), 0);
  constexpr size_t kGroup = 4096;
  const size_t groups = (size_t{n} + kGroup - 1) / kGroup;
  ParallelFor(threads, groups, [&](size_t g, unsigned) {
    const size_t end = std::min<size_t>(n, (g + 1) * kGroup);
    // The lists of neighbouring papers adjoin, so one pass over the flat range covers the whole
    // group.
    for (uint64_t i = st->ref_offsets[g * kGroup]; i < st->ref_offsets[end]; ++i)
      std::atomic_ref<uint32_t>(counts[st->refs[i]]).fetch_add(1, std::memory_order_relaxed);
  });
  PrefixSums(counts, &st->citer_offsets);
  // Each link appears once in refs and once in citers, so both arrays have m elements.
  st->citers.Allocate(m);
  {
    std::vector<uint64_t> cursor(st->citer_offsets.begin(), st->citer_offsets.end() - 1);
    ParallelFor(threads, groups, [&](size_t g, unsigned) {
      const size_t end = std::min<size_t>(n, (g + 1) * kGroup);
      for (size_t f = g * kGroup; f < end; ++f)
        for (uint64_t i = st->ref_offsets[f]; i < st->ref_offsets[f + 1]; ++i) {
          const uint64_t to = std::atomic_ref<uint64_t>(cursor[st->refs[i]])
                                  .fetch_add(1, std::memory_order_relaxed);
          st->citers[to] = static_cast<uint32_t>(f);
        }
    });
  }
  SortLists(st->citer_offsets, &st->citers, threads);

  Graph g;
  g.nodes = n;
  g.rows = input.rows;
  g.links = m;
  g.openalex = input.openalex;
  g.id_offsets = ViewOf(st->id_offsets);
  g.id_bytes = View<char>{st->id_bytes.data(), st->id_bytes.size()};
  g.year = ViewOf(st->year);
  g.day = ViewOf(st->day);
  g.ref_offsets = ViewOf(st->ref_offsets);
  g.refs = st->refs.view();
  g.citer_offsets = ViewOf(st->citer_offsets);
  g.citers = st->citers.view();
  g.row_node = ViewOf(st->row_node);
  // Every copy of the Graph shares this pointer, which keeps the arrays behind its views alive.
  g.storage = st;
  return g;
}

}  // namespace kebo::corpus
