#include "corpus/compute.h"

#include <algorithm>
#include <chrono>
#include <memory>

#include "corpus/parallel.h"
#include "prep/rules/window.h"

namespace kebo::corpus {

namespace {

constexpr size_t kChunk = 64;

// Where each window's papers lie: the papers are numbered in time order, so a window is a range
// of numbers [lo, hi). In days, papers with a year but no date lie among them and are passed
// over one by one (`dated`); should the dates not rise with the numbers (a date in another
// year than the paper's year), every citer's date is looked at instead (`by_date`).
class Windows {
 public:
  Windows(const Graph& g, const WindowRule& w) : g_(g), w_(w) {
    if (!w.on) return;
    if (!w.days()) {
      years_.resize(g.nodes);
      for (uint32_t i = 0; i < g.nodes; ++i)
        years_[i] = g.year[i] == kNoTime ? INT32_MAX : g.year[i];
      return;
    }
    int32_t last = kNoTime;
    for (uint32_t i = 0; i < g.nodes; ++i) {
      if (g.day[i] == kNoTime) {
        undated_ = true;
        continue;
      }
      if (g.day[i] < last) by_date_ = true;
      last = g.day[i];
      dated_days_.push_back(g.day[i]);
      dated_nodes_.push_back(i);
    }
    if (undated_) {
      dated_.assign(g.nodes, 0);
      for (uint32_t i : dated_nodes_) dated_[i] = 1;
    }
  }

  // False when the focal paper has no time the window can count from.
  bool Range(uint32_t f, uint32_t* lo, uint32_t* hi, prep::WindowBounds* bounds) const {
    if (!w_.on) {
      *lo = 0;
      *hi = g_.nodes;
      return true;
    }
    const int32_t tf = w_.days() ? g_.day[f] : g_.year[f];
    if (tf == kNoTime) return false;
    *bounds = prep::MakeBounds(w_.length, w_.same_year, tf);
    const int64_t lo_t = bounds->lo, hi_t = bounds->hi;
    if (!w_.days()) {
      *lo = static_cast<uint32_t>(std::upper_bound(years_.begin(), years_.end(), lo_t) -
                                  years_.begin());
      *hi = static_cast<uint32_t>(std::upper_bound(years_.begin(), years_.end(), hi_t) -
                                  years_.begin());
      return true;
    }
    if (by_date_) {
      *lo = 0;
      *hi = g_.nodes;
      return true;
    }
    auto node_after = [&](int64_t day) {
      const size_t k = static_cast<size_t>(
          std::upper_bound(dated_days_.begin(), dated_days_.end(), day) - dated_days_.begin());
      return k < dated_nodes_.size() ? dated_nodes_[k] : g_.nodes;
    };
    *lo = node_after(lo_t);
    *hi = std::max(*lo, node_after(hi_t));
    return true;
  }

  bool filtered() const { return w_.on && w_.days() && undated_ && !by_date_; }
  bool by_date() const { return w_.on && w_.days() && by_date_; }
  bool Dated(uint32_t p) const { return dated_[p] != 0; }

 private:
  const Graph& g_;
  WindowRule w_;
  std::vector<int32_t> years_;
  std::vector<int32_t> dated_days_;
  std::vector<uint32_t> dated_nodes_;
  std::vector<uint8_t> dated_;
  bool undated_ = false;
  bool by_date_ = false;
};

// One thread's counters: A1 in the top bit, A2 below it, for every paper; the papers touched
// for the focal paper at hand, so that only they are read and cleared again. Counters of 16
// bits serve when no paper has more references than 15 bits count (so A2 cannot overflow):
// half the memory, and more of them in the caches.
struct Tally {
  std::unique_ptr<uint16_t[]> narrow;
  std::unique_ptr<uint32_t[]> wide;
  std::vector<uint32_t> touched;
};

enum class Mode { kRange, kFiltered, kByDate };

template <Mode kMode, typename C>
void CountFocal(const Graph& g, const Windows& win, uint32_t f, uint32_t lo, uint32_t hi,
                const prep::WindowBounds& bounds, const std::vector<uint32_t>& thresholds, Tally& t,
                uint32_t* out) {
  constexpr C kA1 = static_cast<C>(C{1} << (sizeof(C) * 8 - 1));
  constexpr C kA2 = static_cast<C>(kA1 - 1);
  C* const c = [&] {
    if constexpr (sizeof(C) == 2)
      return t.narrow.get();
    else
      return t.wide.get();
  }();
  std::vector<uint32_t>& touched = t.touched;
  auto slice = [&](View<uint32_t> list, const uint32_t** b, const uint32_t** e) {
    *b = list.begin();
    *e = list.end();
    if constexpr (kMode != Mode::kByDate) {
      if (lo > 0) *b = std::lower_bound(*b, *e, lo);
      if (hi < g.nodes) *e = std::lower_bound(*b, *e, hi);
    }
  };
  auto keep = [&](uint32_t p) {
    if constexpr (kMode == Mode::kFiltered) return win.Dated(p);
    if constexpr (kMode == Mode::kByDate) {
      return prep::InWindow(bounds, g.day[p]);
    }
    (void)p;
    return true;
  };
  const uint32_t *b, *e;
  slice(g.Citers(f), &b, &e);
  for (; b < e; ++b) {
    const uint32_t p = *b;
    if (!keep(p)) continue;
    if (c[p] == 0) touched.push_back(p);
    c[p] |= kA1;
  }
  const View<uint32_t> refs = g.Refs(f);
  uint32_t distinct = 0;
  for (size_t i = 0; i < refs.size; ++i) {
    const uint32_t r = refs[i];
    if (i > 0 && refs[i - 1] == r) continue;
    ++distinct;
    slice(g.Citers(r), &b, &e);
    for (; b < e; ++b) {
      const uint32_t p = *b;
      if (!keep(p)) continue;
      if (c[p] == 0) touched.push_back(p);
      ++c[p];
    }
  }
  uint32_t nb = 0, nf = 0, nr0 = 0, nb5 = 0;
  const size_t nt = thresholds.size();
  uint32_t* nbl = out + kFixedCounts;
  for (size_t k = 0; k < nt; ++k) nbl[k] = 0;
  for (const uint32_t p : touched) {
    const C v = c[p];
    c[p] = 0;
    if (p == f) continue;  // the focal paper is no citing paper of its own
    const uint32_t a2 = v & kA2;
    if (v & kA1) {
      if (a2 > 0) {
        ++nb;
        nb5 += a2 >= 5;
        for (size_t k = 0; k < nt; ++k) nbl[k] += a2 >= thresholds[k];
      } else {
        ++nf;
      }
    } else {
      ++nr0;
    }
  }
  touched.clear();
  out[kNB] = nb;
  out[kNF] = nf;
  out[kNR0] = nr0;
  out[kNB5] = nb5;
  out[kRefs] = distinct;
}

template <typename C>
void CountIn(const Graph& g, const Windows& win, uint32_t f, uint32_t lo, uint32_t hi,
             const prep::WindowBounds& bounds, const std::vector<uint32_t>& thresholds, Tally& t,
             uint32_t* out) {
  if (win.by_date())
    CountFocal<Mode::kByDate, C>(g, win, f, lo, hi, bounds, thresholds, t, out);
  else if (win.filtered())
    CountFocal<Mode::kFiltered, C>(g, win, f, lo, hi, bounds, thresholds, t, out);
  else
    CountFocal<Mode::kRange, C>(g, win, f, lo, hi, bounds, thresholds, t, out);
}

}  // namespace

uint64_t PapersWithoutWindowTime(const Graph& g, const WindowRule& w) {
  if (!w.on) return 0;
  uint64_t n = 0;
  for (uint32_t k = 0; k < g.rows; ++k) {
    const uint32_t p = g.row_node[k];
    n += (w.days() ? g.day[p] : g.year[p]) == kNoTime;
  }
  return n;
}

bool ComputeCounts(const Graph& g, const std::vector<uint32_t>& focal, const ComputeOptions& o,
                   Counts* out) {
  const Windows win(g, o.window);
  uint64_t longest = 0;
  for (uint32_t p = 0; p < g.nodes; ++p)
    longest = std::max(longest, g.ref_offsets[p + 1] - g.ref_offsets[p]);
  const bool narrow = longest < 0x8000;
  out->width = kFixedCounts + static_cast<uint32_t>(o.thresholds.size());
  out->values.assign(focal.size() * out->width, 0);
  out->computed.assign(focal.size(), 0);
  const unsigned threads = std::max(1u, o.threads);
  std::vector<Tally> tallies(threads);
  const size_t chunks = (focal.size() + kChunk - 1) / kChunk;
  std::atomic<uint64_t> done{0};
  std::atomic<bool> stopped{false};
  auto last = std::chrono::steady_clock::now();
  ParallelFor(threads, chunks, [&](size_t chunk, unsigned th) {
    if (stopped.load(std::memory_order_relaxed)) return;
    if (o.stop && o.stop->load(std::memory_order_relaxed)) {
      stopped.store(true);
      return;
    }
    Tally& t = tallies[th];
    if (narrow && !t.narrow) t.narrow = std::make_unique<uint16_t[]>(g.nodes);
    if (!narrow && !t.wide) t.wide = std::make_unique<uint32_t[]>(g.nodes);
    const size_t end = std::min(focal.size(), (chunk + 1) * kChunk);
    for (size_t i = chunk * kChunk; i < end; ++i) {
      const uint32_t f = focal[i];
      uint32_t lo = 0, hi = 0;
      prep::WindowBounds bounds;
      if (!win.Range(f, &lo, &hi, &bounds)) continue;
      out->computed[i] = 1;
      uint32_t* row = out->values.data() + i * out->width;
      if (narrow)
        CountIn<uint16_t>(g, win, f, lo, hi, bounds, o.thresholds, t, row);
      else
        CountIn<uint32_t>(g, win, f, lo, hi, bounds, o.thresholds, t, row);
    }
    done.fetch_add(end - chunk * kChunk, std::memory_order_relaxed);
    if (th == 0 && o.progress) {
      const auto now = std::chrono::steady_clock::now();
      if (now - last > std::chrono::milliseconds(250)) {
        last = now;
        o.progress(done.load(), focal.size());
      }
    }
  });
  return !stopped.load();
}

}  // namespace kebo::corpus
