// Builds an NTX index file from (key, record number) pairs in one go: collect, sort, then write
// the B-tree bottom-up in one sequential pass.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "tables/file.h"

namespace kebo {

class NtxBuilder {
 public:
  // `key_len` is the key width in bytes, 1..256 (a value outside is brought to the nearest
  // bound); `key_expression` is stored in the header as given ("nr", "cr").
  NtxBuilder(int key_len, std::string key_expression);

  // Makes room for `count` keys up front, so that collecting them never reallocates.
  void Reserve(size_t count);

  // Adds one key of exactly key_len bytes (a shorter one is filled with blanks, a longer one
  // cut) for record number `recno` (from 1).
  void Add(std::string_view key, uint32_t recno);

  // The same as Add for records 1 to `count` in turn, with the keys placed in any order and
  // from several threads at once: PrepareSlots(count) makes the room, Place(i, key) sets the key
  // of record i + 1 (each i once, by one thread), Placed() then takes stock.
  void PrepareSlots(size_t count);
  void Place(size_t i, std::string_view key);
  // Part of the key of record i + 1: `part` at offset `at` inside it. Parts of one key may come
  // from different threads; the part at offset 0 also stores the record number. Every byte of
  // every key must be placed by one part or another.
  void PlacePart(size_t i, size_t at, std::string_view part);
  void Placed();

  int key_len() const { return key_len_; }
  void set_expression(std::string expression) { expression_ = std::move(expression); }
  size_t size() const { return count_; }

  // Sorts the keys (ascending by unsigned bytes, equal keys by ascending record number) and
  // writes the index file `filename`, replacing any file of that name. The file is created
  // without truncation, locked exclusively (a file that another process holds is left alone
  // and reported with operating-system code 32) and only then cut to length 0. May be called
  // again after a failure (a retry): the same bytes are written.
  //   cannot create / lock / cut    DBFNTX 20/1006 "Create error", retry and default
  //   a write fails                 DBFNTX 24/1011 "Write error", neither
  //   a record number 0 was added   DBFNTX  1/1006 "Argument error", neither
  //   the tree would not fit 32-bit page offsets: "Write error" with code 112, before the file
  //   is touched.
  Status Finish(const std::string& filename);

  // After a Finish that succeeded: the file as it was written (a stamp taken after the last
  // write), and the entries in the order of the index, whose walk in key order meets them
  // just so.
  const tables::FileStamp& written() const { return written_; }
  std::string_view SortedKey(size_t i) const {
    return std::string_view(
        reinterpret_cast<const char*>(bytes()) + i * (compact_ ? key_len_ : stride_),
        static_cast<size_t>(key_len_));
  }
  uint32_t SortedRecno(size_t i) const;

 private:
  void Sort();
  // Gives placed keys their record numbers, each entry at its full width.
  void Expand();

  int key_len_;
  size_t stride_;  // key bytes, then the record number as 4 big-endian bytes
  std::string expression_;
  // One contiguous buffer of (key, record number) entries. The record number is stored
  // big-endian behind the key so that comparing whole entries as bytes gives exactly the
  // index order: key bytes first, then ascending record number.
  // A byte that a vector leaves as it is when it grows without a value: room made for entries
  // that are all written next costs no pass over the memory.
  struct RawByte {
    uint8_t v;
    RawByte() {}                  // NOLINT: deliberately leaves v as it is
    RawByte(uint8_t x) : v(x) {}  // NOLINT: implicit, as the vector's fill value
  };
  std::vector<RawByte> entries_;
  uint8_t* bytes() { return reinterpret_cast<uint8_t*>(entries_.data()); }
  const uint8_t* bytes() const { return reinterpret_cast<const uint8_t*>(entries_.data()); }
  size_t count_ = 0;
  bool sorted_ = true;
  bool in_order_ = true;  // every entry so far came after the one before it
  bool zero_recno_ = false;
  // Keys placed by PrepareSlots and Place stand key_len bytes apart with their record numbers
  // left out (slot i is record i + 1) until a sort needs them: keys that arrive in order, as
  // a table grouped by its key gives them, then never take the room of their numbers.
  bool compact_ = false;
  tables::FileStamp written_;
};

}  // namespace kebo
