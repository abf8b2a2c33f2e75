// The NTX index file: 1024-byte pages, a header page at offset 0 and B-tree node pages after
// it, all integers unsigned little-endian. This unit holds the byte layout (named offsets and
// sizes), the paired encode / decode functions for both page kinds, and the error records that
// the index builder and reader report. It knows nothing of tables or of the console.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "base/error.h"

namespace kebo::ntx {

// ---- Sizes ----------------------------------------------------------------------------------

inline constexpr int kPageSize = 1024;
inline constexpr int kMaxKeyLen = 256;
inline constexpr int kItemOverhead = 8;  // u32 child offset + u32 record number
inline constexpr uint16_t kSignature = 6;
inline constexpr uint16_t kVersion = 1;

// ---- Header page ----------------------------------------------------------------------------

inline constexpr int kHdrSignature = 0;     // u16
inline constexpr int kHdrVersion = 2;       // u16
inline constexpr int kHdrRoot = 4;          // u32, byte offset of the root page
inline constexpr int kHdrFreeList = 8;      // u32, first free page (0: none)
inline constexpr int kHdrItemSize = 12;     // u16, key length + 8
inline constexpr int kHdrKeyLen = 14;       // u16
inline constexpr int kHdrKeyDecimals = 16;  // u16
inline constexpr int kHdrMaxItems = 18;     // u16, M
inline constexpr int kHdrHalfItems = 20;    // u16, M / 2
inline constexpr int kHdrExpression = 22;   // 256 bytes, zero-filled
inline constexpr int kHdrExpressionSize = 256;
inline constexpr int kHdrUnique = 278;      // u8
inline constexpr int kHdrDescending = 280;  // u8
inline constexpr int kHdrCondition = 282;   // 256 bytes, zero-filled
inline constexpr int kHdrConditionSize = 256;
inline constexpr int kHdrOrderName = 538;  // 12 bytes, zero-filled
inline constexpr int kHdrOrderNameSize = 12;

// ---- Node page ------------------------------------------------------------------------------

inline constexpr int kNodeCount = 0;      // u16, number of keys n
inline constexpr int kNodeSlotTable = 2;  // u16 per slot, M + 1 slots
// Within an item: child page offset, record number, then the key bytes.
inline constexpr int kItemChild = 0;
inline constexpr int kItemRecno = 4;
inline constexpr int kItemKey = 8;

// The most keys a page holds for a key of `key_len` bytes: the largest M for which the count,
// M + 1 slot offsets and M + 1 items fit in one page.
int MaxItems(int key_len);
inline int ItemSize(int key_len) { return key_len + kItemOverhead; }
// Offset within a page of slot i as a fresh page lays the slots out.
inline int FreshSlotOffset(int max_items, int key_len, int slot) {
  return kNodeSlotTable + 2 * (max_items + 1) + slot * ItemSize(key_len);
}

// ---- Little-endian access -------------------------------------------------------------------

inline uint16_t GetU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t GetU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline void PutU16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void PutU32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

// ---- Header codec ---------------------------------------------------------------------------

struct Header {
  uint16_t signature = kSignature;
  uint16_t version = kVersion;
  uint32_t root = 0;
  uint32_t free_list = 0;
  uint16_t item_size = 0;
  uint16_t key_len = 0;
  uint16_t key_decimals = 0;
  uint16_t max_items = 0;
  uint16_t half_items = 0;
  std::string expression;  // up to the first zero byte
  uint8_t unique = 0;
  uint8_t descending = 0;
  std::string condition;
  std::string order_name;
};

// The header a fresh build writes for a key of `key_len` bytes (1..256).
Header MakeHeader(int key_len, std::string_view expression, uint32_t root);

// Writes the whole page (kPageSize bytes); texts are cut so that a zero byte always ends them.
void EncodeHeader(const Header& h, uint8_t* page);
// Reads the fields back; checks nothing (see CheckHeader).
Header DecodeHeader(const uint8_t* page);

// Whether a decoded header describes a file this project can walk: signature, key length
// 1..256, item size = key length + 8, M at least 1 and fitting one page, root offset
// page-aligned and inside a file of `file_size` bytes. On failure `why` says what is wrong.
bool CheckHeader(const Header& h, uint64_t file_size, std::string* why);

// ---- Node page codec ------------------------------------------------------------------------

// Clears `page`, writes the slot offset table in fresh order and sets n = 0.
void InitNodePage(uint8_t* page, int max_items, int key_len);
inline void SetKeyCount(uint8_t* page, int n) {
  PutU16(page + kNodeCount, static_cast<uint16_t>(n));
}
inline int KeyCount(const uint8_t* page) { return GetU16(page + kNodeCount); }
inline int SlotOffset(const uint8_t* page, int slot) {
  return GetU16(page + kNodeSlotTable + 2 * slot);
}
// Writes one item into slot `slot` (at the offset the slot table gives); `key` holds key_len
// bytes, or is null for the right-most child slot of an inner page (key and record number 0).
void PutItem(uint8_t* page, int key_len, int slot, uint32_t child, uint32_t recno,
             const uint8_t* key);

// Checks a node page read from a file of `file_size` bytes before anything walks it: n <= M,
// the n + 1 used slots lie inside the page behind the slot table, every child offset is 0 on a
// leaf and page-aligned inside the file on an inner page (never both kinds on one page), and
// every key carries a record number from 1. Sets `*leaf`. On failure `why` says what is wrong.
bool CheckNodePage(const uint8_t* page, int max_items, int key_len, uint64_t file_size, bool* leaf,
                   std::string* why);

// Item accessors for a page that passed CheckNodePage.
inline const uint8_t* Item(const uint8_t* page, int slot) { return page + SlotOffset(page, slot); }
inline uint32_t ItemChild(const uint8_t* page, int slot) {
  return GetU32(Item(page, slot) + kItemChild);
}
inline uint32_t ItemRecno(const uint8_t* page, int slot) {
  return GetU32(Item(page, slot) + kItemRecno);
}
inline const uint8_t* ItemKey(const uint8_t* page, int slot) { return Item(page, slot) + kItemKey; }

// ---- Errors ---------------------------------------------------------------------------------

// The operating-system number carried by a failed file operation, from errno: 2 not found,
// 3 path not found, 4 too many open files, 5 access denied, 8 out of memory, 29 write fault /
// 30 read fault (EIO), 32 in use by another process (lock held), 112 disk full, 206 name too
// long; any other errno is carried as it is. An open (not a create) refused for denied access
// reports 32.
int OsCode(int err, bool opening = false, bool writing = false);

ErrorRecord CreateError(const std::string& filename, int oscode);  // 20 / 1006
ErrorRecord OpenError(const std::string& filename, int oscode);    // 21 / 1003
ErrorRecord ReadError(const std::string& filename, int oscode);    // 23 / 1010
ErrorRecord WriteError(const std::string& filename, int oscode);   // 24 / 1011
ErrorRecord CorruptionError(const std::string& filename);          // 32 / 1012

}  // namespace kebo::ntx
