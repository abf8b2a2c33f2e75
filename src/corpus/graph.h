// The citation graph kebo-corpus computes on: every paper numbered densely in time order, its
// references and its citers as sorted arrays (compressed rows), its year and date.
//
// Papers are numbered by year, then date, then the order of the rows (papers without a year
// last, papers with a year but no date first in their year), so the citers of a paper, sorted
// by number, are sorted by time, and the papers of a window are a range of numbers. A paper
// that cites a reference twice is its citer twice, as a link list that names the pair twice
// holds it twice; the references of a paper are kept with their repeats and sorted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "prep/rules/window.h"

namespace kebo::corpus {

// A missing or unreadable time, as the window rule has it.
using prep::kNoTime;

template <typename T>
struct View {
  const T* data = nullptr;
  size_t size = 0;
  const T& operator[](size_t i) const { return data[i]; }
  const T* begin() const { return data; }
  const T* end() const { return data + size; }
};

template <typename T>
View<T> ViewOf(const std::vector<T>& v) {
  return View<T>{v.data(), v.size()};
}

struct Graph {
  uint32_t nodes = 0;         // papers, numbered in time order
  uint32_t rows = 0;          // the papers that get a row, in row order: row k is paper row_node[k]
  uint64_t links = 0;         // citations (each row of a link list that was kept)
  bool openalex = false;      // IDs are OpenAlex work IDs (W and the number)
  View<uint64_t> id_offsets;  // nodes + 1
  View<char> id_bytes;
  View<int32_t> year;          // kNoTime: none
  View<int32_t> day;           // days since 1970-01-01; kNoTime: no date
  View<uint64_t> ref_offsets;  // nodes + 1
  View<uint32_t> refs;
  View<uint64_t> citer_offsets;  // nodes + 1
  View<uint32_t> citers;
  View<uint32_t> row_node;              // rows
  std::shared_ptr<const void> storage;  // what the views point into

  std::string_view Id(uint32_t n) const {
    return std::string_view(id_bytes.data + id_offsets[n], id_offsets[n + 1] - id_offsets[n]);
  }
  View<uint32_t> Refs(uint32_t n) const {
    return View<uint32_t>{refs.data + ref_offsets[n], ref_offsets[n + 1] - ref_offsets[n]};
  }
  View<uint32_t> Citers(uint32_t n) const {
    return View<uint32_t>{citers.data + citer_offsets[n], citer_offsets[n + 1] - citer_offsets[n]};
  }
};

// Citations read, in the numbering of the rows (papers in row order, then those without a
// row), as runs of rows with one citing paper.
struct LinkBlock {
  std::vector<uint32_t> run_citing;
  std::vector<uint32_t> run_length;
  std::vector<uint32_t> cited;
};

// What the readers hand to the builder, in the numbering of the rows.
struct GraphInput {
  uint32_t rows = 0;  // the first `rows` papers get a row
  bool openalex = false;
  std::string id_bytes;
  std::vector<uint64_t> id_offsets;  // papers + 1
  std::vector<int32_t> year, day;    // per paper
  std::vector<LinkBlock> links;      // emptied as they are built in
};

// Numbers the papers in time order and lays out the arrays, on `threads` threads.
Graph BuildGraph(GraphInput input, unsigned threads);

}  // namespace kebo::corpus
