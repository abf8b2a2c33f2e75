/*
 * Gathers the spellings under which citing records name each work, builds the two lists from them,
 * and tells which references kebo finds in such lists. ListBuilder takes namings in any order and
 * keeps the earliest position of each spelling under each work, which Build sorts by. Lookup and
 * MultiLookup are made from finished lists: they cut, lower and sort the values, then seek a
 * reference as a prefix by binary search, after a small table of eight-byte heads has turned away
 * references that cannot be there.
 */
#include "prep/rules/lists.h"

#include <algorithm>

#include "prep/rules/text.h"

namespace kebo::prep {

ListBuilder::ListBuilder(std::vector<std::string> core, std::vector<std::string> cr, bool exact)
    : core_count_(core.size()), exact_(exact) {
  // core_count_ was taken in the initializer list, before core is moved from here.
  works_ = std::move(core);
  works_.insert(works_.end(), std::make_move_iterator(cr.begin()),
                std::make_move_iterator(cr.end()));
  named_.assign(works_.size(), 0);
  by_work_.resize(works_.size());
}

// Ids stay good for the builder's life, but a view from Text lasts only until the next AddText,
// which may move arena_.
uint32_t ListBuilder::AddText(std::string_view t) {
  texts_.emplace_back(arena_.size(), static_cast<uint32_t>(t.size()));
  arena_.append(t);
  return static_cast<uint32_t>(texts_.size() - 1);
}

std::string_view ListBuilder::Text(uint32_t id) const {
  return std::string_view(arena_).substr(texts_[id].first, texts_[id].second);
}

uint32_t ListBuilder::Find(std::string_view text, uint64_t hash) const {
  const auto it = by_hash_.find(hash);
  if (it == by_hash_.end()) return kNone;
  // Different spellings can share a hash, so the chain is walked and the text itself decides.
  for (uint32_t s = it->second; s != kNone; s = spellings_[s].next) {
    if (EqualLower(StoredPart(Text(spellings_[s].text)), StoredPart(text))) return s;
  }
  return kNone;
}

// Finds or makes the spelling, then finds or makes its entry under each work named. A reference
// met 3 times that names works 2 and 5 adds 3 to the spelling's uses once, and 3 to named_ of both
// works.
void ListBuilder::AddNaming(RefPos pos, std::string_view text, uint64_t hash, const uint32_t* works,
                            size_t count, uint64_t times) {
  uint32_t s = Find(text, hash);
  if (s == kNone) {
    s = static_cast<uint32_t>(spellings_.size());
    Spelling sp;
    sp.text = AddText(text);
    const auto [it, fresh] = by_hash_.emplace(hash, s);
    if (!fresh) {
      // The new spelling goes to the head of the chain; order within it does not matter, as at
      // most one member can match.
      sp.next = it->second;
      it->second = s;
    }
    spellings_.push_back(sp);
  }
  spellings_[s].uses += times;
  for (size_t k = 0; k < count; ++k) {
    const uint32_t w = works[k];
    named_[w] += times;
    uint32_t e = spellings_[s].entries;
    while (e != kNone && entries_[e].work != w) e = entries_[e].next;
    if (e == kNone) {
      Entry entry;
      entry.work = w;
      entry.pos = pos;
      // The texts of one spelling may differ in case or beyond kMaxWidth, so the entry gets a text
      // of its own unless it equals the spelling's byte for byte.
      entry.text = Text(spellings_[s].text) == text ? spellings_[s].text : AddText(text);
      entry.next = spellings_[s].entries;
      spellings_[s].entries = static_cast<uint32_t>(entries_.size());
      by_work_[w].push_back(static_cast<uint32_t>(entries_.size()));
      entries_.push_back(entry);
    } else if (pos < entries_[e].pos) {
      // Met earlier than the text held so far (a later read of records before it).
      entries_[e].pos = pos;
      if (Text(entries_[e].text) != text) entries_[e].text = AddText(text);
    }
  }
}

// Own values come first, then the references work by work. A value already in the list is dropped
// by add, so one that names two works stands under the first.
std::vector<ListValue> ListBuilder::Build(size_t from, size_t to) const {
  std::vector<ListValue> out;
  std::unordered_map<uint64_t, std::vector<size_t>> held;  // hash -> values in out
  const auto add = [&](std::string_view text) {
    const uint64_t h = HashLower(StoredPart(text));
    std::vector<size_t>& same = held[h];
    for (size_t v : same) {
      if (EqualLower(StoredPart(out[v].text), StoredPart(text))) return;
    }
    same.push_back(out.size());
    const uint32_t s = Find(text, h);
    // The uses are those of the spelling as a whole, under whatever work it was met; an own value
    // that no reference used gets 0.
    out.push_back(ListValue{std::string(text), s == kNone ? 0 : spellings_[s].uses});
  };
  for (size_t w = from; w < to; ++w) {
    if (!works_[w].empty()) add(works_[w]);
  }
  if (exact_) return out;
  std::vector<uint32_t> order;
  for (size_t w = from; w < to; ++w) {
    order = by_work_[w];
    // Entries were added in order of arrival and their positions may have been lowered since, so
    // the order of first appearance is made here.
    std::sort(order.begin(), order.end(),
              [&](uint32_t a, uint32_t b) { return entries_[a].pos < entries_[b].pos; });
    for (uint32_t e : order) add(Text(entries_[e].text));
  }
  return out;
}

Lookup::Lookup(const std::vector<ListValue>& values, size_t width) {
  entries_.reserve(values.size());
  for (const ListValue& v : values) {
    std::string e;
    AppendLower(std::string_view(v.text).substr(0, width), &e);
    entries_.push_back(std::move(e));
  }
  // Sorted for the binary search; values that differ only beyond the width have become equal by
  // the cut and are merged.
  std::sort(entries_.begin(), entries_.end());
  entries_.erase(std::unique(entries_.begin(), entries_.end()), entries_.end());
  size_t slots = 16;
  while (slots < 4 * entries_.size()) slots *= 2;
  // At most a quarter of the slots fill, so a search in HasHead ends soon at an empty one: 100
  // entries get 512 slots.
  heads_.assign(slots, 0);
  for (const std::string& e : entries_) {
    // A shorter entry cannot begin with a probe of kHead bytes or more, so leaving it out loses no
    // match.
    if (e.size() < kHead) continue;
    const uint64_t h = Head(e.data());
    if (h == 0) {
      zero_head_ = true;
      continue;
    }
    // HasHead must start from the same slot by the same formula, or stored heads would not be
    // found.
    size_t i = (h * 0x9E3779B97F4A7C15ULL) >> 40 & (slots - 1);
    while (heads_[i] != 0 && heads_[i] != h) i = (i + 1) & (slots - 1);
    heads_[i] = h;
  }
}

bool Lookup::HasHead(uint64_t h) const {
  if (h == 0) return zero_head_;
  const size_t mask = heads_.size() - 1;
  for (size_t i = (h * 0x9E3779B97F4A7C15ULL) >> 40 & mask;; i = (i + 1) & mask) {
    if (heads_[i] == h) return true;
    if (heads_[i] == 0) return false;
  }
}

bool Lookup::Found(std::string_view probe) const {
  if (entries_.empty()) return false;
  // Shorter probes have no full head and go straight to the search.
  if (probe.size() >= kHead && !HasHead(Head(probe.data()))) return false;
  const auto it = std::lower_bound(
      entries_.begin(), entries_.end(), probe,
      [](const std::string& e, std::string_view p) { return std::string_view(e) < p; });
  // Entries that begin with the probe sort together from the first one not below it, so looking at
  // that one is enough. An empty probe is found in any list that has entries.
  return it != entries_.end() && std::string_view(*it).starts_with(probe);
}

bool Lookup::Has(std::string_view entry) const {
  const auto it = std::lower_bound(
      entries_.begin(), entries_.end(), entry,
      [](const std::string& e, std::string_view p) { return std::string_view(e) < p; });
  return it != entries_.end() && *it == entry;
}

void Lookup::Probe(std::string_view ref, size_t width, std::string* out) {
  out->clear();
  // Cut first, trimmed after: at width 6 "SMITH J" becomes "SMITH " and then "smith".
  std::string_view s = ref.substr(0, width);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  AppendLower(s, out);
}

namespace {

constexpr size_t kMultiHead = 8;

uint64_t MultiHead(const char* p) {
  uint64_t h = 0;
  for (size_t i = 0; i < kMultiHead; ++i) h = h << 8 | static_cast<unsigned char>(p[i]);
  return h;
}

size_t HeadSlot(uint64_t h, size_t mask) { return (h * 0x9E3779B97F4A7C15ULL) >> 40 & mask; }

}  // namespace

MultiLookup::MultiLookup(const std::vector<List>& lists) {
  size_t count = 0;
  for (const List& l : lists) {
    count += l.values->size();
    // A minimum of 0 means that no list has been seen yet.
    if (min_width_ == 0 || l.width < min_width_) min_width_ = l.width;
    max_width_ = std::max(max_width_, l.width);
  }
  entries_.reserve(count);
  std::string e;
  for (const List& l : lists) {
    for (const ListValue& v : *l.values) {
      e.clear();
      AppendLower(std::string_view(v.text).substr(0, l.width), &e);
      Entry en;
      en.offset = static_cast<uint32_t>(arena_.size());
      en.size = static_cast<uint32_t>(e.size());
      en.tag = l.tag;
      en.width = static_cast<uint32_t>(l.width);
      arena_.append(e);
      entries_.push_back(en);
    }
  }
  std::sort(entries_.begin(), entries_.end(), [this](const Entry& a, const Entry& b) {
    const int c = Text(a).compare(Text(b));
    // The tag breaks ties so that equal entries of one list stand side by side for unique; the
    // same text in two lists keeps both entries.
    return c != 0 ? c < 0 : a.tag < b.tag;
  });
  entries_.erase(std::unique(entries_.begin(), entries_.end(),
                             [this](const Entry& a, const Entry& b) {
                               return a.tag == b.tag && Text(a) == Text(b);
                             }),
                 entries_.end());
  size_t slots = 16;
  while (slots < 4 * entries_.size()) slots *= 2;
  heads_.assign(slots, 0);
  for (const Entry& en : entries_) {
    if (en.size < kMultiHead) continue;
    const uint64_t h = MultiHead(arena_.data() + en.offset);
    if (h == 0) {
      zero_head_ = true;
      continue;
    }
    size_t i = HeadSlot(h, slots - 1);
    while (heads_[i] != 0 && heads_[i] != h) i = (i + 1) & (slots - 1);
    heads_[i] = h;
  }
}

bool MultiLookup::HasHead(uint64_t h) const {
  if (h == 0) return zero_head_;
  const size_t mask = heads_.size() - 1;
  for (size_t i = HeadSlot(h, mask);; i = (i + 1) & mask) {
    if (heads_[i] == h) return true;
    if (heads_[i] == 0) return false;
  }
}

// Narrows the entries to the run that begins with the narrowest cut, then checks each by its own
// list's width. With widths 6 and 10, "SMITH J, 1990" seeks "smith" in the first list and "smith
// j, 1" in the second.
void MultiLookup::Find(std::string_view ref, std::string* probe,
                       std::vector<uint32_t>* tags) const {
  if (entries_.empty()) return;
  // The reference as the widest list seeks it; as a narrower one seeks it, that cut to its
  // width and trimmed again, which always begins with the narrowest one's.
  Lookup::Probe(ref, max_width_, probe);
  const std::string_view wide(*probe);
  const auto cut = [&](size_t width) {
    size_t n = std::min(wide.size(), width);
    while (n > 0 && wide[n - 1] == ' ') --n;
    return wide.substr(0, n);
  };
  const std::string_view narrow = cut(min_width_);
  // Every wider cut begins with this one, so a missing head rules out all the lists at once.
  if (narrow.size() >= kMultiHead && !HasHead(MultiHead(narrow.data()))) return;
  auto it = std::lower_bound(entries_.begin(), entries_.end(), narrow,
                             [this](const Entry& e, std::string_view p) { return Text(e) < p; });
  const size_t from = tags->size();
  for (; it != entries_.end(); ++it) {
    const std::string_view text = Text(*it);
    // The run is unbroken in sorted order, so the first entry without the prefix ends it.
    if (!text.starts_with(narrow)) break;
    if (it->width == min_width_ || text.starts_with(cut(it->width))) tags->push_back(it->tag);
  }
  // Several entries of one list may match and give its tag more than once. Only the tags added by
  // this call are sorted and thinned; those the caller already had stay as they are.
  if (tags->size() - from > 1) {
    std::sort(tags->begin() + static_cast<std::ptrdiff_t>(from), tags->end());
    tags->erase(std::unique(tags->begin() + static_cast<std::ptrdiff_t>(from), tags->end()),
                tags->end());
  }
}

}  // namespace kebo::prep
