// Every focal paper's counts: the papers other than it that cite it or one of its references,
// within its window, each counted once by how many times it cites the focal paper (A1) and how
// many of its references are references of the focal paper (A2).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include "corpus/graph.h"
#include "prep/rules/window.h"

namespace kebo::corpus {

// A citation window: citing papers of time t with t_f < t <= t_f + length (also t = t_f with
// same_year), t in years or in days.
struct WindowRule {
  bool on = false;
  prep::WindowLength length;
  bool same_year = false;
  bool days() const { return length.unit == prep::WindowUnit::kDays; }
};

// The counts of one focal paper, in this order, then NB_L for each threshold L.
enum CountIndex : uint32_t { kNB, kNF, kNR0, kNB5, kRefs, kFixedCounts };

struct Counts {
  uint32_t width = kFixedCounts;  // values per focal paper
  std::vector<uint32_t> values;   // width per focal paper
  std::vector<uint8_t> computed;  // 0: the paper has no time under a window, so no row
  const uint32_t* Of(size_t i) const { return values.data() + i * width; }
};

struct ComputeOptions {
  WindowRule window;
  std::vector<uint32_t> thresholds;
  unsigned threads = 1;
  const std::atomic<bool>* stop = nullptr;
  // Called now and then on the calling thread with the focal papers done and in all.
  std::function<void(uint64_t, uint64_t)> progress;
};

// Counts for each paper of `focal` (paper numbers). False when stopped.
bool ComputeCounts(const Graph& g, const std::vector<uint32_t>& focal, const ComputeOptions& o,
                   Counts* out);

// What the window leaves out: papers without the time it needs.
uint64_t PapersWithoutWindowTime(const Graph& g, const WindowRule& w);

}  // namespace kebo::corpus
