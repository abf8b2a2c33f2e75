#include "tables/ntx_builder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

#include "tables/cpus.h"
#include "tables/file.h"
#include "tables/ntx_format.h"
#include "tables/pipeline.h"

namespace kebo {

namespace {

using ntx::kPageSize;

// ---- Sorting ----------------------------------------------------------------------------------
//
// Entries are fixed-width byte strings compared as wholes. Large ranges are ordered in place
// by a most-significant-digit radix sort (American flag sort): one counting pass and one
// permuting pass per byte position that still separates entries. A range that has come down
// to a few entries is finished by insertion sort; one of narrow entries that fits a bounded
// scratch buffer by a least-significant-digit radix sort through that buffer, which moves
// each entry once per byte position instead of following chains of displaced entries. A byte
// position where every entry of a range holds the same byte (common key prefixes, runs of
// equal keys, the high bytes of record numbers) costs one counting pass only.

constexpr size_t kInsertionLimit = 24;
// Ranges sorted through a scratch buffer: entries of at most kLsdDigits bytes still to order,
// at most kLsdBytes in all (about what a processor's own cache holds).
constexpr size_t kLsdDigits = 16;
constexpr size_t kLsdBytes = size_t{2} << 20;
constexpr size_t kLsdFrom = 256;

struct Range {
  size_t first;
  size_t count;
  size_t depth;
};

void InsertionSort(uint8_t* base, size_t count, size_t stride, size_t depth, uint8_t* tmp) {
  const size_t tail = stride - depth;
  for (size_t i = 1; i < count; ++i) {
    uint8_t* cur = base + i * stride;
    if (std::memcmp(cur - stride + depth, cur + depth, tail) <= 0) continue;
    std::memcpy(tmp, cur, stride);
    size_t j = i;
    do {
      std::memcpy(base + j * stride, base + (j - 1) * stride, stride);
      --j;
    } while (j > 0 && std::memcmp(base + (j - 1) * stride + depth, tmp + depth, tail) > 0);
    std::memcpy(base + j * stride, tmp, stride);
  }
}

// Moves one entry of `Stride` bytes (a fixed size, so that the copy is a few moves), or of
// `stride` bytes when Stride is 0.
template <size_t Stride>
inline void MoveEntry(uint8_t* to, const uint8_t* from, size_t stride) {
  if constexpr (Stride != 0) {
    std::memcpy(to, from, Stride);
  } else {
    std::memcpy(to, from, stride);
  }
}

// Orders `count` entries by their bytes from `depth` on (those before are the same in all of
// them), one byte position at a time from the last, each pass stable, through `scratch` (room
// for as many entries).
template <size_t Stride>
void LsdSort(uint8_t* base, size_t count, size_t stride, size_t depth, uint8_t* scratch,
             std::vector<uint32_t>& hist) {
  const size_t digits = stride - depth;
  hist.assign(digits * 256, 0);
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* e = base + i * stride + depth;
    for (size_t d = 0; d < digits; ++d) ++hist[d * 256 + e[d]];
  }
  uint8_t* from = base;
  uint8_t* to = scratch;
  for (size_t d = digits; d-- > 0;) {
    uint32_t* h = &hist[d * 256];
    // A position where all entries hold one byte orders nothing.
    if (h[base[depth + d]] == count) continue;
    size_t next[256];
    size_t pos = 0;
    for (int c = 0; c < 256; ++c) {
      next[c] = pos;
      pos += h[c];
    }
    for (size_t i = 0; i < count; ++i) {
      const uint8_t* e = from + i * stride;
      MoveEntry<Stride>(to + next[e[depth + d]]++ * stride, e, stride);
    }
    std::swap(from, to);
  }
  if (from != base) std::memcpy(base, from, count * stride);
}

void LsdSortAny(uint8_t* base, size_t count, size_t stride, size_t depth, uint8_t* scratch,
                std::vector<uint32_t>& hist) {
  // The widths of the usual keys (NR of 10 to 12 bytes) with their record numbers.
  switch (stride) {
    case 14:
      return LsdSort<14>(base, count, stride, depth, scratch, hist);
    case 16:
      return LsdSort<16>(base, count, stride, depth, scratch, hist);
    default:
      return LsdSort<0>(base, count, stride, depth, scratch, hist);
  }
}

// What one sorting thread works with besides the entries.
struct SortSpace {
  explicit SortSpace(size_t stride) : tmp(stride), held(stride) {}
  std::vector<uint8_t> tmp, held;  // one entry each
  std::vector<uint8_t> scratch;    // kLsdBytes once a range is sorted through it
  std::vector<uint32_t> hist;
};

// Cycle leader permutation: picks up the first misplaced entry of a bucket, drops it into the
// next free place of its own bucket, carries on with the entry found there. The buckets of
// byte `depth` start at next[c] and end before end[c]; `tmp` and `held` hold one entry each.
template <size_t Stride>
void Permute(uint8_t* b, size_t stride, size_t depth, size_t* next, const size_t* end, uint8_t* tmp,
             uint8_t* held) {
  for (int c = 0; c < 256; ++c) {
    while (next[c] < end[c]) {
      uint8_t* slot = b + next[c] * stride;
      int d = slot[depth];
      if (d == c) {
        ++next[c];
        continue;
      }
      MoveEntry<Stride>(held, slot, stride);
      do {
        uint8_t* dest = b + next[d] * stride;
        ++next[d];
        MoveEntry<Stride>(tmp, dest, stride);
        MoveEntry<Stride>(dest, held, stride);
        std::swap(tmp, held);
        d = held[depth];
      } while (d != c);
      MoveEntry<Stride>(slot, held, stride);
      ++next[c];
    }
  }
}

// Whether a range of `count` entries still to order over `digits` bytes goes through the
// scratch buffer (fewer are ordered as quickly in place).
bool ByScratch(size_t count, size_t digits, size_t stride) {
  return count >= kLsdFrom && digits <= kLsdDigits && count * stride <= kLsdBytes;
}

// Orders one range by its byte at r.depth (after skipping the positions where all its entries
// agree) and appends the buckets of more than one entry to `out`; small ranges are finished
// by insertion sort or through `scratch` instead.
void PartitionRange(uint8_t* base, Range r, size_t stride, SortSpace& space,
                    std::vector<Range>* out) {
  uint8_t* b = base + r.first * stride;
  if (r.count < kInsertionLimit) {
    InsertionSort(b, r.count, stride, r.depth, space.tmp.data());
    return;
  }
  if (ByScratch(r.count, stride - r.depth, stride)) {
    if (space.scratch.size() < r.count * stride) space.scratch.resize(kLsdBytes);
    LsdSortAny(b, r.count, stride, r.depth, space.scratch.data(), space.hist);
    return;
  }
  std::vector<uint8_t>& tmp = space.tmp;
  std::vector<uint8_t>& held = space.held;
  // Skip the byte positions where every entry holds the first entry's bytes (a shared key
  // prefix, a run of equal keys): one pass, that mostly ends after a few entries.
  {
    const uint8_t* first = b + r.depth;
    size_t common = stride - r.depth;
    for (size_t i = 1; i < r.count && common > 0; ++i) {
      const uint8_t* e = b + i * stride + r.depth;
      size_t k = 0;
      while (k < common && e[k] == first[k]) ++k;
      common = k;
    }
    r.depth += common;
  }
  if (r.depth >= stride) return;  // every entry of the range is equal
  size_t counts[256] = {};
  size_t next[256];
  size_t end[256];
  for (size_t i = 0; i < r.count; ++i) ++counts[b[i * stride + r.depth]];
  size_t pos = 0;
  for (int c = 0; c < 256; ++c) {
    next[c] = pos;
    pos += counts[c];
    end[c] = pos;
  }
  switch (stride) {
    case 14:
      Permute<14>(b, stride, r.depth, next, end, tmp.data(), held.data());
      break;
    case 16:
      Permute<16>(b, stride, r.depth, next, end, tmp.data(), held.data());
      break;
    default:
      Permute<0>(b, stride, r.depth, next, end, tmp.data(), held.data());
      break;
  }
  size_t start = 0;
  for (int c = 0; c < 256; ++c) {
    if (counts[c] > 1) out->push_back({r.first + start, counts[c], r.depth + 1});
    start += counts[c];
  }
}

// Entries from which sorting is shared among threads, and the ranges worth handing to another
// thread.
constexpr size_t kParallelSortFrom = size_t{1} << 18;
constexpr size_t kShareFrom = size_t{1} << 14;

// Sorts the ranges on `work` and every range they split into. Ranges are disjoint, so threads
// sort ranges of their own side by side: ranges large enough go to the shared list, from which
// idle threads take them; the rest stay on the thread's own list. The order of the entries at
// the end does not depend on which thread did what.
void SortRanges(uint8_t* base, size_t stride, std::vector<Range> work, unsigned threads) {
  if (threads <= 1) {
    SortSpace space(stride);
    while (!work.empty()) {
      Range r = work.back();
      work.pop_back();
      PartitionRange(base, r, stride, space, &work);
    }
    return;
  }
  std::mutex mu;
  std::condition_variable cv;
  std::vector<Range> shared = std::move(work);
  unsigned busy = 0;
  auto worker = [&] {
    SortSpace space(stride);
    std::vector<Range> mine, parts;
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(mu);
        cv.wait(lock, [&] { return !shared.empty() || busy == 0; });
        if (shared.empty()) return;  // nothing left and nobody can add more
        mine.push_back(shared.back());
        shared.pop_back();
        ++busy;
      }
      while (!mine.empty()) {
        Range r = mine.back();
        mine.pop_back();
        parts.clear();
        PartitionRange(base, r, stride, space, &parts);
        bool handed = false;
        for (const Range& p : parts) {
          if (p.count >= kShareFrom) {
            std::lock_guard<std::mutex> lock(mu);
            shared.push_back(p);
            handed = true;
          } else {
            mine.push_back(p);
          }
        }
        if (handed) cv.notify_all();
      }
      std::lock_guard<std::mutex> lock(mu);
      --busy;
      cv.notify_all();
    }
  };
  std::vector<std::thread> pool;
  pool.reserve(threads);
  for (unsigned i = 0; i < threads; ++i) pool.emplace_back(worker);
  for (std::thread& t : pool) t.join();
}

void RadixSort(uint8_t* base, size_t count, size_t stride) {
  const unsigned hw = tables::UsableCpus();
  const unsigned threads = count >= kParallelSortFrom ? std::min(hw, 8u) : 1;
  SortRanges(base, stride, {{0, count, 0}}, threads);
}

// ---- Tree shape -------------------------------------------------------------------------------
//
// Level 0 holds the leaves. A level with K keys to place is cut into p pages: the p - 1 keys
// between neighbouring pages go up to the next level, the other K - p + 1 are spread as evenly
// as possible (the first r pages hold one more). With the fewest pages that can hold them,
// p = ceil((K + 1) / (M + 1)), every page lies between M / 2 and M keys whenever K > M, so no
// last page is ever left short. A level whose keys fit one page is the root.

struct Level {
  uint32_t keys = 0;  // keys handed to this level
  uint32_t pages = 0;
  uint32_t base = 0;   // per-page key count
  uint32_t extra = 0;  // pages (the first ones) holding base + 1
  uint32_t first_page = 0;
  uint32_t PageKeys(uint32_t i) const { return base + (i < extra ? 1 : 0); }
};

std::vector<Level> PlanLevels(uint64_t count, int max_items, uint64_t* total_pages) {
  std::vector<Level> levels;
  uint64_t keys = count;
  uint64_t page_no = 1;
  const uint64_t m = static_cast<uint64_t>(max_items);
  while (true) {
    Level lv;
    lv.keys = static_cast<uint32_t>(keys);
    lv.first_page = static_cast<uint32_t>(page_no);
    if (keys <= m) {
      lv.pages = 1;
      lv.base = static_cast<uint32_t>(keys);
    } else {
      uint64_t p = (keys + 1 + m) / (m + 1);
      uint64_t spread = keys - (p - 1);
      lv.pages = static_cast<uint32_t>(p);
      lv.base = static_cast<uint32_t>(spread / p);
      lv.extra = static_cast<uint32_t>(spread % p);
    }
    levels.push_back(lv);
    page_no += lv.pages;
    if (lv.pages == 1) break;
    keys = lv.pages - 1;
  }
  *total_pages = page_no;  // header page included
  return levels;
}

// ---- Writing ----------------------------------------------------------------------------------

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int Release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// Opens `filename` for writing, creating it when missing but never truncating on open; takes
// the exclusive lock without waiting; then cuts the file to length 0. Returns the errno of the
// step that failed, or 0.
int CreateLocked(const std::string& filename, int* fd_out) {
  // O_NONBLOCK keeps the open from hanging on a FIFO; it means nothing for a regular file.
  int fd = ::open(filename.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666);
  if (fd < 0) return errno;
  Fd guard(fd);
  struct stat st;
  if (::fstat(fd, &st) != 0) return errno;
  if (!S_ISREG(st.st_mode)) return EISDIR;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return errno;
  if (::ftruncate(fd, 0) != 0) return errno;
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  *fd_out = guard.Release();
  return 0;
}

// Collects pages into a large buffer and writes it out whenever it is full.
// 96 KiB a write: as quick as a larger one, and kinder to the page cache.
constexpr size_t kWriteBufferPages = 96;
// Leaf pages from which a few threads fill them, and the pages each fills at a time.
constexpr uint32_t kSharedLeavesFrom = 4096;
constexpr size_t kSharedBatchPages = 1024;

class PageWriter {
 public:
  PageWriter(int fd, size_t buffer_pages) : fd_(fd), buffer_(buffer_pages * kPageSize) {}

  // The next page to fill; valid until the next call.
  uint8_t* NextPage() {
    if (used_ == buffer_.size()) Flush();
    uint8_t* page = buffer_.data() + used_;
    used_ += kPageSize;
    return page;
  }

  // Writes what the buffer holds. Returns false (errno in error()) once a write has failed;
  // later calls do nothing.
  bool Flush() {
    const size_t n = used_;
    used_ = 0;
    return Write(buffer_.data(), n);
  }

  // Writes `n` bytes of pages made elsewhere after what the buffer holds.
  bool WritePages(const uint8_t* pages, size_t n) { return Flush() && Write(pages, n); }

  int error() const { return err_; }

 private:
  bool Write(const uint8_t* p, size_t len) {
    if (err_ != 0) return false;
    size_t done = 0;
    while (done < len) {
      // At most a write buffer's worth at a time, as the page cache takes it best.
      const size_t piece = std::min(len - done, kWriteBufferPages * kPageSize);
      ssize_t n = ::write(fd_, p + done, piece);
      if (n < 0) {
        if (errno == EINTR) continue;
        err_ = errno;
        break;
      }
      if (n == 0) {
        err_ = ENOSPC;
        break;
      }
      done += static_cast<size_t>(n);
    }
    CheckInterrupts();
    return err_ == 0;
  }

 public:
 private:
  int fd_;
  std::vector<uint8_t> buffer_;
  size_t used_ = 0;
  int err_ = 0;
};

// The record number stored big-endian behind an entry's key.
void PutEntryRecno(uint8_t* entry, int key_len, uint32_t recno) {
  uint8_t* p = entry + key_len;
  p[0] = static_cast<uint8_t>(recno >> 24);
  p[1] = static_cast<uint8_t>(recno >> 16);
  p[2] = static_cast<uint8_t>(recno >> 8);
  p[3] = static_cast<uint8_t>(recno);
}

uint32_t EntryRecno(const uint8_t* entry, int key_len) {
  const uint8_t* p = entry + key_len;
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

}  // namespace

NtxBuilder::NtxBuilder(int key_len, std::string key_expression)
    : key_len_(std::clamp(key_len, 1, ntx::kMaxKeyLen)),
      stride_(static_cast<size_t>(key_len_) + 4),
      expression_(std::move(key_expression)) {}

void NtxBuilder::Reserve(size_t count) { entries_.reserve(count * stride_); }

void NtxBuilder::Add(std::string_view key, uint32_t recno) {
  Expand();
  const size_t at = entries_.size();
  entries_.resize(at + stride_, RawByte(' '));
  uint8_t* e = bytes() + at;
  std::memcpy(e, key.data(), std::min(key.size(), static_cast<size_t>(key_len_)));
  PutEntryRecno(e, key_len_, recno);
  if (recno == 0) zero_recno_ = true;
  // Entries that arrive in order (a table already grouped by its key) need no sort at all.
  if (in_order_ && count_ > 0 && std::memcmp(e - stride_, e, stride_) > 0) in_order_ = false;
  ++count_;
  sorted_ = in_order_;
}

void NtxBuilder::PrepareSlots(size_t count) {
  std::vector<RawByte>().swap(entries_);
  entries_.reserve(count * stride_);
#ifdef MADV_HUGEPAGE
  // The entries are filled at once: on huge pages that is a few faults instead of one a page.
  constexpr uintptr_t kHuge = uintptr_t{2} << 20;
  const uintptr_t lo = (reinterpret_cast<uintptr_t>(bytes()) + kHuge - 1) & ~(kHuge - 1);
  const uintptr_t hi = (reinterpret_cast<uintptr_t>(bytes()) + count * stride_) & ~(kHuge - 1);
  if (hi > lo) (void)::madvise(reinterpret_cast<void*>(lo), hi - lo, MADV_HUGEPAGE);
#endif
  entries_.resize(count * stride_);  // left unwritten: every key is placed next
  count_ = count;
  compact_ = true;
}

void NtxBuilder::Place(size_t i, std::string_view key) {
  uint8_t* e = bytes() + i * static_cast<size_t>(key_len_);
  const size_t n = std::min(key.size(), static_cast<size_t>(key_len_));
  std::memcpy(e, key.data(), n);
  std::memset(e + n, ' ', static_cast<size_t>(key_len_) - n);
}

void NtxBuilder::PlacePart(size_t i, size_t at, std::string_view part) {
  if (at >= static_cast<size_t>(key_len_)) return;
  uint8_t* e = bytes() + i * static_cast<size_t>(key_len_);
  std::memcpy(e + at, part.data(), std::min(part.size(), static_cast<size_t>(key_len_) - at));
}

void NtxBuilder::Expand() {
  if (!compact_) return;
  // From the last entry back, each moves to a place at or after its own and after every
  // entry before it, so none is overwritten before it has moved.
  const size_t key_len = static_cast<size_t>(key_len_);
  uint8_t* base = bytes();
  for (size_t i = count_; i-- > 0;) {
    std::memmove(base + i * stride_, base + i * key_len, key_len);
    PutEntryRecno(base + i * stride_, key_len_, static_cast<uint32_t>(i + 1));
  }
  compact_ = false;
}

void NtxBuilder::Placed() {
  // Whether every entry comes after the one before it, looked at by a few threads when there
  // are many.
  // Placed keys stand in record order, so keys in order are entries in order.
  const uint8_t* base = bytes();
  const size_t key_len = static_cast<size_t>(key_len_);
  auto in_order = [base, key_len](size_t from, size_t to) {
    for (size_t i = std::max<size_t>(from, 1); i < to; ++i) {
      const uint8_t* e = base + i * key_len;
      if (std::memcmp(e - key_len, e, key_len) > 0) return false;
    }
    return true;
  };
  const unsigned hw = tables::UsableCpus();
  const unsigned n = count_ >= kParallelSortFrom ? std::min(hw, 8u) : 1;
  if (n == 1) {
    in_order_ = in_order(0, count_);
  } else {
    std::vector<char> ok(n, 1);
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < n; ++t) {
      pool.emplace_back([&, t] { ok[t] = in_order(count_ * t / n, count_ * (t + 1) / n); });
    }
    for (std::thread& t : pool) t.join();
    in_order_ = std::all_of(ok.begin(), ok.end(), [](char c) { return c != 0; });
  }
  sorted_ = in_order_;
  // Record numbers run from 1 (an index past 2^32 - 1 records cannot be placed).
  if (count_ > 0xFFFFFFFFu) zero_recno_ = true;
}

void NtxBuilder::Sort() {
  if (sorted_) return;
  Expand();
  RadixSort(bytes(), count_, stride_);
  sorted_ = true;
}

Status NtxBuilder::Finish(const std::string& filename) {
  written_ = tables::FileStamp();
  if (zero_recno_) {
    ErrorRecord e;
    e.subsystem = "DBFNTX";
    e.gencode = kGenArgument;
    e.subcode = 1006;
    e.description = std::string(GenCodeText(kGenArgument));
    e.filename = filename;
    return Status(std::move(e));
  }
  const int m = ntx::MaxItems(key_len_);
  uint64_t total_pages = 0;
  std::vector<Level> levels = PlanLevels(count_, m, &total_pages);
  if (total_pages * kPageSize > (uint64_t{1} << 32)) {
    return Status(ntx::WriteError(filename, ntx::OsCode(EFBIG, false, true)));
  }

  int raw_fd = -1;
  if (int err = CreateLocked(filename, &raw_fd); err != 0) {
    return Status(
        ntx::CreateError(filename, tables::OsCodeFromErrno(err, tables::FileOp::kCreate)));
  }
  Fd fd(raw_fd);
  // Sorting after the create keeps a failed create cheap; a retry finds the keys sorted.
  Sort();

  tables::PreallocateFile(fd.get(), total_pages * kPageSize);
  PageWriter out(fd.get(), kWriteBufferPages);
  const uint32_t root = levels.back().first_page * static_cast<uint32_t>(kPageSize);
  ntx::EncodeHeader(ntx::MakeHeader(key_len_, expression_, root), out.NextPage());

  const uint8_t* entries = bytes();
  const size_t width = compact_ ? static_cast<size_t>(key_len_) : stride_;  // bytes an entry
  const size_t items_base = static_cast<size_t>(ntx::FreshSlotOffset(m, key_len_, 0));
  const size_t item_size = static_cast<size_t>(ntx::ItemSize(key_len_));

  // The leaves. Leaf pi holds the keys from LeafStart(pi) on; the key after it goes up.
  const Level& leaves = levels[0];
  auto leaf_start = [&leaves](uint32_t pi) {
    return size_t{pi} * (leaves.base + 1) + std::min(pi, leaves.extra);
  };
  auto fill_leaf = [&](uint8_t* page, uint32_t pi) {
    ntx::InitNodePage(page, m, key_len_);
    const uint32_t n = leaves.PageKeys(pi);
    ntx::SetKeyCount(page, static_cast<int>(n));
    // A fresh page's slots point at its items in order, so item s is written in place.
    uint8_t* item = page + items_base;
    const size_t first = leaf_start(pi);
    const uint8_t* e = entries + first * width;
    for (uint32_t s = 0; s < n; ++s, item += item_size, e += width) {
      ntx::PutU32(item + ntx::kItemChild, 0);
      ntx::PutU32(item + ntx::kItemRecno,
                  compact_ ? static_cast<uint32_t>(first + s + 1) : EntryRecno(e, key_len_));
      std::memcpy(item + ntx::kItemKey, e, static_cast<size_t>(key_len_));
    }
  };
  // The pages are filled on the processors the writer (this thread) leaves.
  const unsigned cpus = tables::UsableCpus();
  const unsigned threads = std::clamp(cpus - 1, 1u, 4u);
  if (leaves.pages >= kSharedLeavesFrom && cpus > 1) {
    // Filled by a few threads a megabyte at a time, written in order (smaller batches cost
    // more in handing them over than the threads save).
    const uint64_t batches = (leaves.pages + kSharedBatchPages - 1) / kSharedBatchPages;
    auto batch_pages = [&](uint64_t b) {
      return static_cast<uint32_t>(
          std::min<uint64_t>(kSharedBatchPages, leaves.pages - b * kSharedBatchPages));
    };
    tables::RunOrdered(
        batches, threads, kSharedBatchPages * kPageSize, tables::IoBuffer::kHuge,
        [&](uint64_t b, char* buf) {
          for (uint32_t k = 0; k < batch_pages(b); ++k) {
            fill_leaf(reinterpret_cast<uint8_t*>(buf) + size_t{k} * kPageSize,
                      static_cast<uint32_t>(b * kSharedBatchPages) + k);
          }
          return true;
        },
        [&](uint64_t b, const char* buf) {
          return out.WritePages(reinterpret_cast<const uint8_t*>(buf),
                                size_t{batch_pages(b)} * kPageSize);
        });
  } else {
    for (uint32_t pi = 0; pi < leaves.pages && out.error() == 0; ++pi)
      fill_leaf(out.NextPage(), pi);
  }
  // Positions (in sorted order) of the keys handed up from the level below.
  std::vector<uint32_t> items, up;
  items.reserve(leaves.pages > 0 ? leaves.pages - 1 : 0);
  for (uint32_t pi = 0; pi + 1 < leaves.pages; ++pi) {
    items.push_back(static_cast<uint32_t>(leaf_start(pi) + leaves.PageKeys(pi)));
  }
  // The inner levels, each from the keys the level below handed up.
  for (size_t li = 1; li < levels.size() && out.error() == 0; ++li) {
    const Level& lv = levels[li];
    const uint32_t child_base = levels[li - 1].first_page;
    size_t next_item = 0;  // index into `items`
    uint32_t next_child = 0;
    up.clear();
    up.reserve(lv.pages > 0 ? lv.pages - 1 : 0);
    for (uint32_t pi = 0; pi < lv.pages && out.error() == 0; ++pi) {
      uint8_t* page = out.NextPage();
      ntx::InitNodePage(page, m, key_len_);
      const uint32_t n = lv.PageKeys(pi);
      ntx::SetKeyCount(page, static_cast<int>(n));
      for (uint32_t s = 0; s < n; ++s) {
        const size_t at = items[next_item++];
        const uint32_t child = (child_base + next_child++) * static_cast<uint32_t>(kPageSize);
        ntx::PutItem(page, key_len_, static_cast<int>(s), child, SortedRecno(at),
                     entries + at * width);
      }
      const uint32_t child = (child_base + next_child++) * static_cast<uint32_t>(kPageSize);
      ntx::PutItem(page, key_len_, static_cast<int>(n), child, 0, nullptr);
      if (pi + 1 < lv.pages) up.push_back(items[next_item++]);
    }
    std::swap(items, up);
  }
  out.Flush();
  if (out.error() != 0) {
    // The room set aside past what was written goes back to the disk.
    tables::ReleaseUnwritten(fd.get());
    return Status(ntx::WriteError(filename, ntx::OsCode(out.error(), false, true)));
  }
  tables::FileStamp stamp;
  tables::StampOf(fd.get(), &stamp);
  if (::close(fd.Release()) != 0) {
    return Status(ntx::WriteError(filename, ntx::OsCode(errno, false, true)));
  }
  written_ = stamp;
  return Status::OK();
}

uint32_t NtxBuilder::SortedRecno(size_t i) const {
  if (compact_) return static_cast<uint32_t>(i + 1);
  return EntryRecno(bytes() + i * stride_, key_len_);
}

}  // namespace kebo
