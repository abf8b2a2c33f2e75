// The two lists (fp_core.dbf and fp_cr.dbf) as they are built from the citing records, and the
// look-up that decides which references kebo finds in them.
//
// Each list starts with the values of its works (the focal paper's own form and its references,
// or the lines of a link list's two files), then holds, work by work in that order, every
// reference of the citing records that names the work, in order of first appearance. A list
// holds each value once: values equal as stored (cut to the width) after lowering A to Z count
// as one, the first stays. Values longer than the largest width are cut the same way whatever
// the final width, so the sets can be kept before the width is known.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kebo::prep {

// The widest a CR field is made, and so the longest a stored value can be.
inline constexpr size_t kMaxWidth = 254;

// A value as far as sameness goes: its first kMaxWidth bytes.
inline std::string_view StoredPart(std::string_view v) { return v.substr(0, kMaxWidth); }

// Where a reference stands among the citing records: the record's number in input order and
// the reference's place in it.
struct RefPos {
  uint64_t record = 0;
  uint32_t ref = 0;
  auto operator<=>(const RefPos&) const = default;
};

struct ListValue {
  std::string text;   // converted, not yet cut
  uint64_t uses = 0;  // references of the citing records that name a work with this value
};

class ListBuilder {
 public:
  // Works 0 .. core.size() - 1 are the first list's, the rest the second's.
  ListBuilder(std::vector<std::string> core, std::vector<std::string> cr, bool exact);

  size_t work_count() const { return works_.size(); }
  size_t core_count() const { return core_count_; }

  // A reference of the citing records, `text` with HashLower(StoredPart(text)) `hash`, that
  // names `works` (increasing), found first at `pos` and `times` times in all.
  void AddNaming(RefPos pos, std::string_view text, uint64_t hash, const uint32_t* works,
                 size_t count, uint64_t times = 1);

  // How many references of the citing records name work `work`.
  uint64_t named(uint32_t work) const { return named_[work]; }

  // The spellings met under each work, in the order they were first met there: entry `e` is
  // spelling `EntryText(e)` under work `EntryWork(e)`. A new entry may bring a list a value it
  // did not hold.
  size_t entry_count() const { return entries_.size(); }
  uint32_t EntryWork(size_t e) const { return entries_[e].work; }
  std::string_view EntryText(size_t e) const { return Text(entries_[e].text); }

  // The lists, each value once. With `exact`, only the works' own values.
  std::vector<ListValue> BuildCore() const { return Build(0, core_count_); }
  std::vector<ListValue> BuildCr() const { return Build(core_count_, works_.size()); }

 private:
  struct Spelling {     // one value as far as sameness goes
    uint32_t text = 0;  // the first text met with it (index into texts_)
    uint64_t uses = 0;
    uint32_t next = kNone;     // the next spelling with the same hash
    uint32_t entries = kNone;  // its first entry
  };
  struct Entry {  // a spelling under one work
    uint32_t work = 0;
    RefPos pos;
    uint32_t text = 0;      // its earliest text under that work
    uint32_t next = kNone;  // the spelling's next entry
  };
  static constexpr uint32_t kNone = 0xFFFFFFFFu;

  uint32_t AddText(std::string_view t);
  std::string_view Text(uint32_t id) const;
  // The spelling of `text`, or kNone.
  uint32_t Find(std::string_view text, uint64_t hash) const;
  std::vector<ListValue> Build(size_t from, size_t to) const;

  std::vector<std::string> works_;
  size_t core_count_ = 0;
  bool exact_ = false;
  std::vector<uint64_t> named_;
  std::string arena_;
  std::vector<std::pair<uint64_t, uint32_t>> texts_;  // offset, size in arena_
  std::vector<Spelling> spellings_;
  std::vector<Entry> entries_;
  std::vector<std::vector<uint32_t>> by_work_;  // entries of each work
  std::unordered_map<uint64_t, uint32_t> by_hash_;
};

// kebo's look-up of a reference in one list: found when some entry, cut to the width and
// lowered, begins with the reference cut to the width, trimmed at the end and lowered.
class Lookup {
 public:
  Lookup() = default;
  Lookup(const std::vector<ListValue>& values, size_t width);
  // `probe`: the reference as kebo seeks it (see Probe).
  bool Found(std::string_view probe) const;
  // Whether `entry` (cut and lowered as the entries are) is one of the entries.
  bool Has(std::string_view entry) const;
  bool empty() const { return entries_.empty(); }

  // The text kebo seeks for reference `ref` in tables of width `width`, into *out.
  static void Probe(std::string_view ref, size_t width, std::string* out);

 private:
  static constexpr size_t kHead = 8;
  static uint64_t Head(const char* p) {
    uint64_t h = 0;
    for (size_t i = 0; i < kHead; ++i) h = h << 8 | static_cast<unsigned char>(p[i]);
    return h;
  }
  bool HasHead(uint64_t head) const;

  std::vector<std::string> entries_;  // sorted
  // The first kHead bytes of every entry at least that long, in a small open table: a probe of
  // that length or more can be found only when its own first bytes are among them, which most
  // references are not, so the search among the entries is spared for them.
  std::vector<uint64_t> heads_;  // 0: an empty slot (no entry begins with kHead zero bytes)
  bool zero_head_ = false;       // one does after all
};

// kebo's look-up of a reference in the lists of several jobs at once, each list cut to its own
// job's width: the entries of all the lists, each tagged with its list, sorted together, so that
// one seek finds the run of entries that begin with the reference as the narrowest width cuts it,
// and each entry of the run is held to the reference as its own job's width cuts it. Found in a
// list exactly when Lookup of that list alone finds it.
class MultiLookup {
 public:
  struct List {
    const std::vector<ListValue>* values = nullptr;
    size_t width = 1;  // its job's width
    uint32_t tag = 0;  // what Find reports for it
  };
  MultiLookup() = default;
  explicit MultiLookup(const std::vector<List>& lists);

  // The widest of the lists' widths: references need be held no longer than that.
  size_t max_width() const { return max_width_; }
  // Appends to *tags, increasing and each once, the tags of the lists in which kebo finds
  // reference `ref` (converted, not cut). `probe` is room for the look-up's own use.
  void Find(std::string_view ref, std::string* probe, std::vector<uint32_t>* tags) const;

 private:
  struct Entry {
    uint32_t offset = 0, size = 0;  // in arena_
    uint32_t tag = 0;
    uint32_t width = 0;  // its list's width
  };
  std::string_view Text(const Entry& e) const {
    return std::string_view(arena_).substr(e.offset, e.size);
  }
  bool HasHead(uint64_t head) const;

  std::string arena_;
  std::vector<Entry> entries_;  // by text
  size_t min_width_ = 0, max_width_ = 0;
  std::vector<uint64_t> heads_;  // as Lookup's
  bool zero_head_ = false;
};

}  // namespace kebo::prep
