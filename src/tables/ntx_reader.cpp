#include "tables/ntx_reader.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace kebo {

namespace {

using ntx::kPageSize;

// Reads `len` bytes at `offset`. Returns 0, -1 when the file ends first, or the errno.
int ReadAt(int fd, uint8_t* buf, size_t len, uint64_t offset) {
  size_t done = 0;
  while (done < len) {
    ssize_t n = ::pread(fd, buf + done, len - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return -1;
    done += static_cast<size_t>(n);
  }
  return 0;
}

// Whether the first n bytes of `key` sort before `want` (never for n = 0).
bool PrefixLess(const uint8_t* key, const uint8_t* want, size_t n) {
  // Keys mostly differ within their first eight bytes: compare those as one big-endian word
  // and leave the rest to memcmp.
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  if (n >= 8) {
    uint64_t a, b;
    std::memcpy(&a, key, 8);
    std::memcpy(&b, want, 8);
    if (a != b) return __builtin_bswap64(a) < __builtin_bswap64(b);
  }
#endif
  return n != 0 && std::memcmp(key, want, n) < 0;
}

bool PrefixEqual(const uint8_t* key, const uint8_t* want, size_t n) {
  if (n >= 8) {
    uint64_t a, b;
    std::memcpy(&a, key, 8);
    std::memcpy(&b, want, 8);
    if (a != b) return false;
  }
  return n == 0 || std::memcmp(key, want, n) == 0;
}

// The highest page number that a 32-bit offset can address, plus one.
constexpr uint64_t kAddressablePages = (uint64_t{1} << 32) / kPageSize;

}  // namespace

Status NtxReader::Open(const std::string& filename, std::unique_ptr<NtxReader>* out,
                       size_t cache_pages) {
  out->reset();
  // O_NONBLOCK keeps the open from hanging on a FIFO; it means nothing for a regular file.
  int fd = ::open(filename.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return Status(ntx::OpenError(filename, ntx::OsCode(errno, true)));
  std::unique_ptr<NtxReader> r(new NtxReader());
  r->fd_ = fd;
  r->filename_ = filename;
  struct stat st;
  if (::fstat(fd, &st) != 0) return Status(ntx::OpenError(filename, ntx::OsCode(errno, true)));
  if (!S_ISREG(st.st_mode)) return Status(ntx::OpenError(filename, 5));
  ::flock(fd, LOCK_SH | LOCK_NB);  // best effort: reading works without it
  r->file_size_ = static_cast<uint64_t>(st.st_size);

  uint8_t page[kPageSize];
  int err = ReadAt(fd, page, kPageSize, 0);
  if (err > 0) return Status(ntx::ReadError(filename, ntx::OsCode(err)));
  if (err < 0) return Status(ntx::CorruptionError(filename));
  r->header_ = ntx::DecodeHeader(page);
  if (!ntx::CheckHeader(r->header_, r->file_size_, nullptr)) {
    return Status(ntx::CorruptionError(filename));
  }
  r->key_len_ = r->header_.key_len;
  r->max_items_ = r->header_.max_items;
  r->page_count_ =
      static_cast<uint32_t>(std::min<uint64_t>(r->file_size_ / kPageSize, kAddressablePages));
  r->page_of_.assign(r->page_count_, nullptr);
  r->entered_in_.assign(r->page_count_, 0);
  r->capacity_ = std::max<size_t>(cache_pages, kMaxDepth + 2);
  r->key_.reserve(static_cast<size_t>(r->key_len_));
  r->stack_.reserve(kMaxDepth + 1);
  *out = std::move(r);
  return Status::OK();
}

Status NtxReader::Clone(std::unique_ptr<NtxReader>* out, size_t cache_pages) const {
  out->reset();
  int fd = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return Status(ntx::OpenError(filename_, ntx::OsCode(errno, true)));
  std::unique_ptr<NtxReader> r(new NtxReader());
  r->fd_ = fd;
  r->filename_ = filename_;
  r->header_ = header_;
  r->key_len_ = key_len_;
  r->max_items_ = max_items_;
  r->file_size_ = file_size_;
  r->page_count_ = page_count_;
  r->page_of_.assign(page_count_, nullptr);
  r->entered_in_.assign(page_count_, 0);
  r->capacity_ = std::max<size_t>(cache_pages, kMaxDepth + 2);
  r->key_.reserve(static_cast<size_t>(key_len_));
  r->stack_.reserve(kMaxDepth + 1);
  *out = std::move(r);
  return Status::OK();
}

void NtxReader::KeepBuiltOrder(std::unique_ptr<NtxBuilder> built) { built_ = std::move(built); }

const NtxBuilder* NtxReader::BuiltOrder() const {
  if (!built_) return nullptr;
  tables::FileStamp now;
  if (!tables::StampOf(fd_, &now) || now.inode == 0 || !(now == built_->written()) ||
      now.size != file_size_) {
    return nullptr;
  }
  return built_.get();
}

NtxReader::~NtxReader() {
  if (fd_ >= 0) ::close(fd_);
}

std::string_view NtxReader::key() const {
  if (recno_ == 0) return std::string_view();
  if (!key_copied_) {
    // The page may have left the cache since: fetch it again (it was read and checked before).
    const Page* p = nullptr;
    if (const_cast<NtxReader*>(this)->Fetch(key_page_, &p) != 0) return std::string_view();
    key_.assign(reinterpret_cast<const char*>(ntx::ItemKey(p->raw, key_idx_)),
                static_cast<size_t>(key_len_));
    key_copied_ = true;
  }
  return key_;
}

int NtxReader::Fetch(uint32_t page_no, const Page** out) {
  if (Page* held = page_of_[page_no]) {
    held->referenced = true;
    *out = held;
    return 0;
  }
  Page* p;
  if (pages_.size() < capacity_) {
    p = &pages_.emplace_back();
  } else {
    // Clock: pass over recently used pages once, take the first one not used since.
    while (pages_[hand_].referenced) {
      pages_[hand_].referenced = false;
      hand_ = (hand_ + 1) % pages_.size();
    }
    p = &pages_[hand_];
    page_of_[p->page_no] = nullptr;
    hand_ = (hand_ + 1) % pages_.size();
  }
  int err = ReadPage(page_no, p->raw);
  bool leaf = false;
  if (err == 0 && !ntx::CheckNodePage(p->raw, max_items_, key_len_, file_size_, &leaf, nullptr)) {
    err = kCorrupt;
  }
  if (err != 0) {
    // The slot stays free: page 0 (the header) is never looked up through the cache.
    p->page_no = 0;
    p->referenced = false;
    return err;
  }
  p->page_no = page_no;
  p->leaf = leaf;
  p->n = ntx::KeyCount(p->raw);
  p->referenced = true;
  page_of_[page_no] = p;
  *out = p;
  return 0;
}

int NtxReader::LoadAhead(uint32_t page_no) {
  if (page_no >= ahead_first_ && page_no - ahead_first_ < ahead_count_) return 0;
  const uint32_t n = std::min(kReadAheadPages, page_count_ - std::min(page_count_, page_no));
  if (n == 0) return kCorrupt;  // past the pages the file held when it was opened
  if (ahead_.size() == 0) {
    ahead_ = tables::IoBuffer(size_t{std::min(kReadAheadPages, page_count_)} * kPageSize);
  }
  ahead_count_ = 0;
  int err = ReadAt(fd_, AheadBytes(), size_t{n} * kPageSize, uint64_t{page_no} * kPageSize);
  if (err != 0) return err;
  ahead_first_ = page_no;
  ahead_count_ = n;
  return 0;
}

int NtxReader::ReadPage(uint32_t page_no, uint8_t* out) {
  if (page_no >= page_count_) return ReadAt(fd_, out, kPageSize, uint64_t{page_no} * kPageSize);
  if (int err = LoadAhead(page_no); err != 0) return err;
  std::memcpy(out, AheadBytes() + size_t{page_no - ahead_first_} * kPageSize, kPageSize);
  return 0;
}

void NtxReader::NewWalk() {
  if (++walk_ == 0) {
    std::fill(entered_in_.begin(), entered_in_.end(), 0u);
    walk_ = 1;
  }
  stack_.clear();
}

void NtxReader::SetEnd() {
  stack_.clear();
  recno_ = 0;
  key_.clear();
}

Status NtxReader::Fail(int code) {
  SetEnd();
  if (code > 0) return Status(ntx::ReadError(filename_, ntx::OsCode(code)));
  return Status(ntx::CorruptionError(filename_));
}

// Checks a page offset met on the way down (already known page-aligned and inside the file)
// and refuses a page entered twice in one walk or a descent deeper than any real tree.
int NtxReader::Enter(uint32_t offset, uint32_t* page_no) {
  uint32_t no = offset / kPageSize;
  if (no == 0 || no >= page_count_ || stack_.size() + depth_base_ >= kMaxDepth ||
      entered_in_[no] == walk_) {
    return kCorrupt;
  }
  entered_in_[no] = walk_;
  if (entered_log_ != nullptr) entered_log_->push_back(no);
  *page_no = no;
  return 0;
}

int NtxReader::DescendLeft(uint32_t offset) {
  while (true) {
    uint32_t no;
    if (int rc = Enter(offset, &no); rc != 0) return rc;
    const Page* p;
    if (int rc = Fetch(no, &p); rc != 0) return rc;
    stack_.push_back({no, 0});
    if (p->leaf) return 0;
    offset = ntx::ItemChild(p->raw, 0);
  }
}

// From the frame on top, climbs past every page whose keys are used up and stands on the
// next key (recno_ and key_), or past the end (recno_ 0) when there is none.
int NtxReader::Settle() {
  while (!stack_.empty()) {
    const Frame f = stack_.back();
    const Page* p;
    if (int rc = Fetch(f.page_no, &p); rc != 0) return rc;
    if (f.idx < p->n) {
      key_page_ = f.page_no;
      key_idx_ = f.idx;
      key_copied_ = false;
      recno_ = ntx::ItemRecno(p->raw, f.idx);
      return 0;
    }
    stack_.pop_back();
  }
  SetEnd();
  return 0;
}

Status NtxReader::GoTop(uint32_t* recno) {
  *recno = 0;
  NewWalk();
  if (int rc = DescendLeft(header_.root); rc != 0) return Fail(rc);
  if (int rc = Settle(); rc != 0) return Fail(rc);
  *recno = recno_;
  return Status::OK();
}

Status NtxReader::Next(uint32_t* recno) {
  *recno = 0;
  if (stack_.empty()) return Status::OK();
  Frame& top = stack_.back();
  const Page* p;
  if (int rc = Fetch(top.page_no, &p); rc != 0) return Fail(rc);
  ++top.idx;
  if (!p->leaf) {
    if (int rc = DescendLeft(ntx::ItemChild(p->raw, top.idx)); rc != 0) return Fail(rc);
  }
  if (int rc = Settle(); rc != 0) return Fail(rc);
  *recno = recno_;
  return Status::OK();
}

int NtxReader::Peek(uint32_t page_no, const uint8_t** raw, bool* leaf, int* n) {
  if (const Page* held = page_of_[page_no]) {
    *raw = held->raw;
    *leaf = held->leaf;
    *n = held->n;
    return 0;
  }
  if (int err = LoadAhead(page_no); err != 0) return err;
  const uint8_t* p = AheadBytes() + size_t{page_no - ahead_first_} * kPageSize;
  if (!ntx::CheckNodePage(p, max_items_, key_len_, file_size_, leaf, nullptr)) return kCorrupt;
  *raw = p;
  *n = ntx::KeyCount(p);
  return 0;
}

Status NtxReader::Scan(KeyVisitor& visitor) {
  NewWalk();
  bool ended = false;
  if (int rc = ScanFrom(header_.root, visitor, &ended); rc != 0) return Fail(rc);
  SetEnd();
  return Status::OK();
}

// The keys of the subtree at `offset` in order; *ended when the visitor stopped the scan.
int NtxReader::ScanFrom(uint32_t offset, KeyVisitor& visitor, bool* ended) {
  // Leaves are read in place in the read-ahead buffer and never cached: a scan meets each
  // once. Inner pages go on the stack (and into the cache) to be come back to.
  const size_t bottom = stack_.size();
  while (true) {
    // Down the leftmost path from `offset`, visiting the leaf at its end.
    while (true) {
      uint32_t no;
      if (int rc = Enter(offset, &no); rc != 0) return rc;
      const uint8_t* raw;
      bool leaf;
      int n;
      if (int rc = Peek(no, &raw, &leaf, &n); rc != 0) return rc;
      if (leaf) {
        for (int i = 0; i < n; ++i) {
          if (!visitor.Visit(ntx::ItemKey(raw, i), ntx::ItemRecno(raw, i))) {
            *ended = true;
            return 0;
          }
        }
        break;
      }
      // Cached now, while the page is still in the read-ahead buffer.
      const Page* p;
      if (int rc = Fetch(no, &p); rc != 0) return rc;
      offset = ntx::ItemChild(p->raw, 0);
      stack_.push_back({no, 0});
    }
    // Up to the nearest inner page with a key left: that key, then the subtree right of it.
    bool more = false;
    while (stack_.size() > bottom) {
      Frame& top = stack_.back();
      const Page* p;
      if (int rc = Fetch(top.page_no, &p); rc != 0) return rc;
      if (top.idx < p->n) {
        if (!visitor.Visit(ntx::ItemKey(p->raw, top.idx), ntx::ItemRecno(p->raw, top.idx))) {
          *ended = true;
          return 0;
        }
        ++top.idx;
        offset = ntx::ItemChild(p->raw, top.idx);
        more = true;
        break;
      }
      stack_.pop_back();
    }
    if (!more) return 0;
  }
}

Status NtxReader::SplitForScan(size_t want, std::vector<ScanRange>* parts,
                               std::vector<uint32_t>* entered) {
  parts->clear();
  NewWalk();
  entered_log_ = entered;
  // The parts in order. A part whose subtree's root is an inner page is cut into one part for
  // each child, the key after each child but the last, and the part's own key after the last
  // child. A page is entered only when it is cut; the scan of a part enters its own root.
  std::vector<ScanRange> level = {ScanRange{header_.root, 0, 0, 0}};
  int rc = 0;
  while (rc == 0 && level.size() < want) {
    std::vector<ScanRange> next;
    bool cut = false;
    for (const ScanRange& part : level) {
      const uint32_t at = part.subtree / kPageSize;
      const Page* p = nullptr;
      if (at == 0 || at >= page_count_) {
        rc = kCorrupt;
      } else {
        rc = Fetch(at, &p);
      }
      if (rc != 0) break;
      if (p->leaf) {
        next.push_back(part);
        continue;
      }
      uint32_t no = 0;
      depth_base_ = part.depth;
      rc = Enter(part.subtree, &no);
      depth_base_ = 0;
      if (rc != 0) break;
      // The page may have left the cache while others were fetched: fetch it again.
      if ((rc = Fetch(no, &p)) != 0) break;
      cut = true;
      for (int i = 0; i <= p->n; ++i) {
        ScanRange child{ntx::ItemChild(p->raw, i), part.depth + 1, no, i};
        if (i == p->n) {
          child.key_page = part.key_page;
          child.key_idx = part.key_idx;
        }
        next.push_back(child);
      }
    }
    if (rc != 0) break;
    level = std::move(next);
    if (!cut) break;
  }
  entered_log_ = nullptr;
  if (rc != 0) return Fail(rc);
  *parts = std::move(level);
  SetEnd();
  return Status::OK();
}

bool NtxReader::EnteredOnce(const std::vector<const std::vector<uint32_t>*>& logs) const {
  std::vector<bool> seen(page_count_, false);
  for (const std::vector<uint32_t>* log : logs) {
    for (uint32_t no : *log) {
      if (no >= page_count_ || seen[no]) return false;
      seen[no] = true;
    }
  }
  return true;
}

Status NtxReader::ScanPart(const ScanRange& part, KeyVisitor& visitor,
                           std::vector<uint32_t>* entered) {
  NewWalk();
  depth_base_ = part.depth;
  entered_log_ = entered;
  bool ended = false;
  int rc = ScanFrom(part.subtree, visitor, &ended);
  depth_base_ = 0;
  entered_log_ = nullptr;
  if (rc != 0) return Fail(rc);
  if (!ended && part.key_page != 0) {
    const Page* p;
    if (int err = Fetch(part.key_page, &p); err != 0) return Fail(err);
    if (part.key_idx < 0 || part.key_idx >= p->n) return Fail(kCorrupt);
    visitor.Visit(ntx::ItemKey(p->raw, part.key_idx), ntx::ItemRecno(p->raw, part.key_idx));
  }
  SetEnd();
  return Status::OK();
}

Status NtxReader::Seek(std::string_view s, bool* found, uint32_t* recno) {
  *found = false;
  *recno = 0;
  const size_t n = std::min(s.size(), static_cast<size_t>(key_len_));
  const uint8_t* want = reinterpret_cast<const uint8_t*>(s.data());
  NewWalk();
  uint32_t offset = header_.root;
  while (true) {
    uint32_t no;
    if (int rc = Enter(offset, &no); rc != 0) return Fail(rc);
    const Page* p;
    if (int rc = Fetch(no, &p); rc != 0) return Fail(rc);
    // First key on the page whose first n bytes are not less than s.
    int lo = 0, hi = p->n;
    while (lo < hi) {
      int mid = lo + (hi - lo) / 2;
      if (PrefixLess(ntx::ItemKey(p->raw, mid), want, n)) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    stack_.push_back({no, lo});
    if (p->leaf) {
      if (lo < p->n) {
        // The key stands on this leaf: no need to climb.
        key_page_ = no;
        key_idx_ = lo;
        key_copied_ = false;
        recno_ = ntx::ItemRecno(p->raw, lo);
        if (PrefixEqual(ntx::ItemKey(p->raw, lo), want, n)) {
          *found = true;
          *recno = recno_;
        } else {
          SetEnd();
        }
        return Status::OK();
      }
      break;
    }
    offset = ntx::ItemChild(p->raw, lo);
  }
  if (int rc = Settle(); rc != 0) return Fail(rc);
  const Page* leaf = nullptr;
  if (recno_ != 0 && Fetch(key_page_, &leaf) == 0 &&
      PrefixEqual(ntx::ItemKey(leaf->raw, key_idx_), want, n)) {
    *found = true;
    *recno = recno_;
  } else {
    SetEnd();
  }
  return Status::OK();
}

}  // namespace kebo
