// Reads an NTX index file on disk: the in-order walk and the prefix look-up. Pages are read
// on demand, checked once and kept in a bounded cache; nothing trusts the file's bytes, so a
// damaged file gives "Corruption detected", never a crash, a hang or a huge allocation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "tables/io_buffer.h"
#include "tables/ntx_builder.h"
#include "tables/ntx_format.h"

namespace kebo {

class NtxReader {
 public:
  // Pages kept in memory by default: about 68 MB at most, enough to hold the whole index of a
  // list of about two million 20-byte keys. The cache fills only as pages are read.
  static constexpr size_t kDefaultCachePages = 65536;
  // Deeper than any tree of 2^32 keys: a longer descent means a cycle or a damaged file.
  static constexpr size_t kMaxDepth = 64;

  // Opens `filename` for reading (a shared lock is taken when it can be had, so that a
  // builder elsewhere cannot cut the file while it is read) and checks its header.
  //   cannot open                     DBFNTX 21/1003 "Open error" (denied access: code 32)
  //   a read fails                    DBFNTX 23/1010 "Read error"
  //   short, or the header is wrong   DBFNTX 32/1012 "Corruption detected"
  // The reader starts past the end; call GoTop or Seek.
  static Status Open(const std::string& filename, std::unique_ptr<NtxReader>* out,
                     size_t cache_pages = kDefaultCachePages);

  // A second reader of the same open file, with its own position and page cache, for a
  // thread of its own (readers share nothing once made). Fails only when the descriptor
  // cannot be duplicated (DBFNTX 21/1003).
  Status Clone(std::unique_ptr<NtxReader>* out, size_t cache_pages = kDefaultCachePages) const;

  ~NtxReader();
  NtxReader(const NtxReader&) = delete;
  NtxReader& operator=(const NtxReader&) = delete;

  int key_len() const { return key_len_; }
  const std::string& expression() const { return header_.expression; }
  const std::string& filename() const { return filename_; }
  int max_items() const { return max_items_; }
  // Pages the file holds (the header page included).
  uint32_t page_count() const { return page_count_; }

  // Positions on the first key in index order; *recno = its record number, 0 when empty.
  Status GoTop(uint32_t* recno);
  // Moves to the next key; *recno = 0 past the end (and stays there).
  Status Next(uint32_t* recno);
  // Receives the keys of a Scan in index order: `key` (key_len bytes, valid during the call)
  // and its record number; returning false ends the scan early.
  class KeyVisitor {
   public:
    virtual ~KeyVisitor() = default;
    virtual bool Visit(const uint8_t* key, uint32_t recno) = 0;
  };
  // Walks every key in index order, as GoTop and Next one by one would, with the same checks
  // of every page and the same failures; the reader is past the end afterwards.
  Status Scan(KeyVisitor& visitor);

  // One part of the index in key order: the subtree whose root page is at offset `subtree`
  // (at `depth` below the root), then, when `key_page` is not 0, the key `key_idx` of that
  // page. Consecutive parts, scanned one after the other, visit the keys of a Scan.
  struct ScanRange {
    uint32_t subtree = 0;
    uint32_t depth = 0;
    uint32_t key_page = 0;
    int key_idx = 0;
  };
  // Cuts the index into consecutive parts, going down from the root level by level until there
  // are at least `want` of them or the pages reached are leaves. The numbers of the pages it
  // enters are appended to `entered`.
  Status SplitForScan(size_t want, std::vector<ScanRange>* parts, std::vector<uint32_t>* entered);
  // Visits the keys of one part, with the checks of a Scan, appending the numbers of the pages
  // it enters to `entered`. Parts of one split may be scanned by different readers of the file
  // at once; the walk they make together is the Scan's when no page was entered twice in all.
  Status ScanPart(const ScanRange& part, KeyVisitor& visitor, std::vector<uint32_t>* entered);
  // Whether no page number appears twice in all of `logs` (and each is below page_count()).
  bool EnteredOnce(const std::vector<const std::vector<uint32_t>*>& logs) const;

  // Prefix look-up: `s` cut to key_len bytes (n of them) finds the first key whose first n
  // bytes are not less than s; *found when they equal s (n = 0: whenever a key exists). On a
  // hit the reader stands on that key; otherwise it is past the end with *recno = 0.
  Status Seek(std::string_view s, bool* found, uint32_t* recno);

  // The builder that wrote this file, handed over with its entries (see BuiltOrder).
  void KeepBuiltOrder(std::unique_ptr<NtxBuilder> built);
  // The entries the file was built from, in index order, as a walk in key order would meet
  // them; only while the open file is still the one the builder wrote (the same file, size
  // and times as right after its last write), null otherwise. A reader made by Clone has none.
  const NtxBuilder* BuiltOrder() const;

  // The current key (key_len bytes) and record number; empty and 0 past the end.
  std::string_view key() const;
  uint32_t recno() const { return recno_; }

 private:
  struct Page {
    uint32_t page_no = 0;
    bool leaf = false;
    bool referenced = false;
    int n = 0;
    uint8_t raw[ntx::kPageSize];
  };
  struct Frame {
    uint32_t page_no;
    int idx;  // the key we stand on, or the child we went down through
  };

  NtxReader() = default;

  // Internal steps return 0 on success, kCorrupt for a damaged file, or the errno of a
  // failed read; only the public calls turn that into a Status.
  static constexpr int kCorrupt = -1;
  int Fetch(uint32_t page_no, const Page** out);
  // Reads one page through the read-ahead buffer: a page outside it loads the next run of
  // pages with one read, so a walk in key order costs one read per run of leaves.
  int ReadPage(uint32_t page_no, uint8_t* out);
  // Makes sure page `page_no` (below page_count_) is in the read-ahead buffer.
  int LoadAhead(uint32_t page_no);
  // A checked page without caching it: the cached copy, or the page in the read-ahead buffer
  // (valid until the next read).
  int Peek(uint32_t page_no, const uint8_t** raw, bool* leaf, int* n);
  int Enter(uint32_t offset, uint32_t* page_no);
  int ScanFrom(uint32_t offset, KeyVisitor& visitor, bool* ended);
  int DescendLeft(uint32_t offset);
  int Settle();
  void NewWalk();
  void SetEnd();
  Status Fail(int code);

  int fd_ = -1;
  std::string filename_;
  ntx::Header header_;
  int key_len_ = 0;
  int max_items_ = 0;
  uint64_t file_size_ = 0;
  uint32_t page_count_ = 0;

  // Read-ahead: a run of whole pages as read from the file.
  static constexpr uint32_t kReadAheadPages =
      static_cast<uint32_t>(tables::IoBuffer::kSmall / ntx::kPageSize);
  tables::IoBuffer ahead_;
  uint8_t* AheadBytes() { return reinterpret_cast<uint8_t*>(ahead_.data()); }
  uint32_t ahead_first_ = 0;
  uint32_t ahead_count_ = 0;

  // Page cache: the cached copy of each page number (null when not held), clock eviction over
  // the slots.
  std::vector<Page*> page_of_;  // a deque keeps its elements in place as it grows
  std::deque<Page> pages_;
  size_t capacity_ = 0;
  size_t hand_ = 0;

  // Pages entered since the last GoTop / Seek, to refuse a page met twice (a cycle, or two
  // parents sharing a child) instead of walking it again.
  std::vector<uint32_t> entered_in_;
  uint32_t walk_ = 0;
  // While a part is split off or scanned: the depth of its first page, and where the numbers
  // of the pages entered go.
  size_t depth_base_ = 0;
  std::vector<uint32_t>* entered_log_ = nullptr;

  std::vector<Frame> stack_;
  // The key we stand on is copied out of its page only when asked for.
  mutable std::string key_;
  mutable bool key_copied_ = true;
  uint32_t key_page_ = 0;
  int key_idx_ = 0;
  uint32_t recno_ = 0;

  std::unique_ptr<NtxBuilder> built_;
};

}  // namespace kebo
