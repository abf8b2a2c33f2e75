/*
 * Turns NTX header and node pages into bytes and back, and checks pages read from a file before
 * their offsets are followed. For writing, a header is made and then encoded, while a node page is
 * first laid out with its slot table and then filled item by item through that table. For reading,
 * the decoded header is checked first, because its key length and page capacity bound the checks
 * on every node page. The functions keep no state between calls; the caller owns the page buffers
 * of kPageSize bytes. The last part maps errno values and builds the DBFNTX error records.
 */
#include "tables/ntx_format.h"

#include <cerrno>

#include "tables/file.h"

namespace kebo::ntx {

// Solves 2 + (M + 1) * (ItemSize + 2) <= 1024 for M. For a 10-byte key that is 1022 / 20 = 51
// slots, so M = 50; the last slot is kept for the right-most child. A 256-byte key still gives M =
// 2.
int MaxItems(int key_len) { return 1022 / (ItemSize(key_len) + 2) - 1; }

Header MakeHeader(int key_len, std::string_view expression, uint32_t root) {
  Header h;
  h.root = root;
  h.item_size = static_cast<uint16_t>(ItemSize(key_len));
  h.key_len = static_cast<uint16_t>(key_len);
  h.max_items = static_cast<uint16_t>(MaxItems(key_len));
  // Rounds down for an odd maximum: 91 gives 45.
  h.half_items = static_cast<uint16_t>(h.max_items / 2);
  h.expression = std::string(expression);
  return h;
}

namespace {

// Copies at most size - 1 bytes of `text` (so a zero byte always follows) into a zeroed field.
void PutText(uint8_t* field, int size, const std::string& text) {
  // A 256-byte field takes at most 255 bytes of text. The closing zero is not written here but
  // comes from the cleared page.
  size_t n = text.size() < static_cast<size_t>(size - 1) ? text.size() : size - 1;
  std::memcpy(field, text.data(), n);
}

std::string GetText(const uint8_t* field, int size) {
  const void* end = std::memchr(field, 0, static_cast<size_t>(size));
  // A field with no zero byte is taken at its full width, so the read never runs past it.
  size_t n = end == nullptr ? static_cast<size_t>(size)
                            : static_cast<size_t>(static_cast<const uint8_t*>(end) - field);
  return std::string(reinterpret_cast<const char*>(field), n);
}

}  // namespace

void EncodeHeader(const Header& h, uint8_t* page) {
  // Must come before the fields: it supplies the zero bytes that end the texts and fills the gaps,
  // such as offsets 279 and 281 and the rest of the page from 550.
  std::memset(page, 0, kPageSize);
  PutU16(page + kHdrSignature, h.signature);
  PutU16(page + kHdrVersion, h.version);
  PutU32(page + kHdrRoot, h.root);
  PutU32(page + kHdrFreeList, h.free_list);
  PutU16(page + kHdrItemSize, h.item_size);
  PutU16(page + kHdrKeyLen, h.key_len);
  PutU16(page + kHdrKeyDecimals, h.key_decimals);
  PutU16(page + kHdrMaxItems, h.max_items);
  PutU16(page + kHdrHalfItems, h.half_items);
  PutText(page + kHdrExpression, kHdrExpressionSize, h.expression);
  page[kHdrUnique] = h.unique;
  page[kHdrDescending] = h.descending;
  PutText(page + kHdrCondition, kHdrConditionSize, h.condition);
  PutText(page + kHdrOrderName, kHdrOrderNameSize, h.order_name);
}

Header DecodeHeader(const uint8_t* page) {
  Header h;
  h.signature = GetU16(page + kHdrSignature);
  h.version = GetU16(page + kHdrVersion);
  h.root = GetU32(page + kHdrRoot);
  h.free_list = GetU32(page + kHdrFreeList);
  h.item_size = GetU16(page + kHdrItemSize);
  h.key_len = GetU16(page + kHdrKeyLen);
  h.key_decimals = GetU16(page + kHdrKeyDecimals);
  h.max_items = GetU16(page + kHdrMaxItems);
  h.half_items = GetU16(page + kHdrHalfItems);
  h.expression = GetText(page + kHdrExpression, kHdrExpressionSize);
  h.unique = page[kHdrUnique];
  h.descending = page[kHdrDescending];
  h.condition = GetText(page + kHdrCondition, kHdrConditionSize);
  h.order_name = GetText(page + kHdrOrderName, kHdrOrderNameSize);
  return h;
}

bool CheckHeader(const Header& h, uint64_t file_size, std::string* why) {
  auto fail = [why](const char* text) {
    if (why != nullptr) *why = text;
    return false;
  };
  if (h.signature != kSignature) return fail("bad signature");
  if (h.key_len < 1 || h.key_len > kMaxKeyLen) return fail("key length outside 1..256");
  if (h.item_size != ItemSize(h.key_len)) return fail("item size does not match key length");
  int m = h.max_items;
  // M may be smaller than MaxItems gives, as long as its M + 1 slots and items fit the page.
  if (m < 1 || kNodeSlotTable + (m + 1) * (2 + h.item_size) > kPageSize) {
    return fail("item count per page does not fit a page");
  }
  // The sum is made in 64 bits; in 32 bits a root of 0xFFFFFC00 plus 1024 would wrap to 0 and
  // pass.
  if (h.root == 0 || h.root % kPageSize != 0 || uint64_t{h.root} + kPageSize > file_size) {
    return fail("root page offset outside the file");
  }
  return true;
}

// Lays out max_items + 1 slots, the extra one for the child right of the last key. With a 10-byte
// key and M = 50, slot 0 is at 104, slot 1 at 122, and slot 50 ends at 1022.
void InitNodePage(uint8_t* page, int max_items, int key_len) {
  std::memset(page, 0, kPageSize);
  for (int slot = 0; slot <= max_items; ++slot) {
    PutU16(page + kNodeSlotTable + 2 * slot,
           static_cast<uint16_t>(FreshSlotOffset(max_items, key_len, slot)));
  }
}

// Finds its place through the slot table, so InitNodePage must have run on the page. The key count
// is left alone; the caller sets it with SetKeyCount.
void PutItem(uint8_t* page, int key_len, int slot, uint32_t child, uint32_t recno,
             const uint8_t* key) {
  uint8_t* item = page + SlotOffset(page, slot);
  PutU32(item + kItemChild, child);
  PutU32(item + kItemRecno, recno);
  if (key != nullptr) {
    std::memcpy(item + kItemKey, key, static_cast<size_t>(key_len));
  } else {
    // Clears key bytes that an earlier item may have left in this slot.
    std::memset(item + kItemKey, 0, static_cast<size_t>(key_len));
  }
}

// The order of the steps matters: the count bounds the slot table reads, and the offsets are
// proved before an item is read through them. `max_items` and `key_len` must come from a header
// that passed CheckHeader. `*leaf` is set only on success.
bool CheckNodePage(const uint8_t* page, int max_items, int key_len, uint64_t file_size, bool* leaf,
                   std::string* why) {
  auto fail = [why](const char* text) {
    if (why != nullptr) *why = text;
    return false;
  };
  int n = KeyCount(page);
  if (n > max_items) return fail("page holds more keys than a page may");
  const int items_start = kNodeSlotTable + 2 * (max_items + 1);
  const int item_size = ItemSize(key_len);
  for (int slot = 0; slot <= n; ++slot) {
    int off = SlotOffset(page, slot);
    if (off < items_start || off + item_size > kPageSize) return fail("slot offset outside page");
  }
  // Slot 0 exists even on a page with no keys, so its child can decide the kind of the page.
  const bool is_leaf = ItemChild(page, 0) == 0;
  for (int slot = 0; slot <= n; ++slot) {
    uint32_t child = ItemChild(page, slot);
    if (is_leaf) {
      if (child != 0) return fail("leaf and inner items mixed on one page");
    } else if (child == 0 || child % kPageSize != 0 || uint64_t{child} + kPageSize > file_size) {
      return fail("child page offset outside the file");
    }
    // Slot n holds only a child, so its record number is not looked at.
    if (slot < n && ItemRecno(page, slot) == 0) return fail("key without record number");
  }
  *leaf = is_leaf;
  return true;
}

// `opening` wins when both flags are set; with neither set the failure counts as a read.
int OsCode(int err, bool opening, bool writing) {
  // One mapping for every file of the table layer.
  return tables::OsCodeFromErrno(err, opening   ? tables::FileOp::kOpen
                                      : writing ? tables::FileOp::kWrite
                                                : tables::FileOp::kRead);
}

namespace {

ErrorRecord Record(int gencode, int subcode, const std::string& filename, int oscode,
                   bool can_retry, bool can_default) {
  ErrorRecord e;
  e.filename = filename;
  e.oscode = oscode;
  Attribute(e, "DBFNTX", gencode, subcode, can_retry, can_default);
  return e;
}

}  // namespace

ErrorRecord CreateError(const std::string& filename, int oscode) {
  return Record(kGenCreate, 1006, filename, oscode, true, true);
}
ErrorRecord OpenError(const std::string& filename, int oscode) {
  return Record(kGenOpen, 1003, filename, oscode, true, true);
}
ErrorRecord ReadError(const std::string& filename, int oscode) {
  return Record(kGenRead, 1010, filename, oscode, true, true);
}
// Unlike the other errors here, this one offers neither retry nor default.
ErrorRecord WriteError(const std::string& filename, int oscode) {
  return Record(kGenWrite, 1011, filename, oscode, false, false);
}
ErrorRecord CorruptionError(const std::string& filename) {
  // The code is 0 because the page contents are at fault, not an operating-system call.
  return Record(kGenCorruption, 1012, filename, 0, true, true);
}

}  // namespace kebo::ntx
