// Arbitrary bytes as an index file. The reader is compared with a plain recursive walk of the
// same bytes that applies the rules a readable file must meet (header fields, page bounds, slot
// offsets, child offsets, record numbers, each page reached once, a bounded depth):
//   - Open succeeds exactly when the header passes; otherwise "Corruption detected";
//   - the GoTop / Next walk yields exactly the keys of the reference walk, in its order, and
//     fails with "Corruption detected" exactly where the reference walk meets a broken page;
//     it always ends, within one step per key the file can hold;
//   - Seek with texts taken from the input and from the keys: on a readable tree whose keys
//     are in order it finds exactly the first key not less than the text; on any tree a hit
//     stands on a key that starts with the text.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "fuzz/fuzz_util.h"
#include "tables/ntx_reader.h"

namespace {

using kebo::NtxReader;
using kebo::Status;
using kebo::fuzz::AsView;
using kebo::fuzz::LoadLe;

constexpr size_t kPage = 1024;
constexpr size_t kMaxDepth = 64;

struct Entry {
  std::string key;
  uint32_t recno;
};

// The reference walk: the keys in reading order, up to the first rule a page breaks.
class Reference {
 public:
  explicit Reference(std::string_view b) : b_(b) {}

  // Header rules; fills key_len_ and m_.
  bool HeaderOk() {
    if (b_.size() < kPage) return false;
    if (U16(0) != 6) return false;
    key_len_ = U16(14);
    if (key_len_ < 1 || key_len_ > 256) return false;
    if (U16(12) != key_len_ + 8) return false;
    m_ = U16(18);
    if (m_ < 1 || 2 + (m_ + 1) * (2 + key_len_ + 8) > kPage) return false;
    root_ = static_cast<uint32_t>(LoadLe(b_, 4, 4));
    return root_ != 0 && root_ % kPage == 0 && uint64_t{root_} + kPage <= b_.size();
  }

  // Walks the whole tree; false when a page breaks a rule (entries holds what came before).
  bool Walk() {
    seen_.assign(b_.size() / kPage, false);
    return Visit(root_, 0);
  }

  size_t key_len() const { return key_len_; }
  size_t max_items() const { return m_; }
  const std::vector<Entry>& entries() const { return entries_; }

 private:
  uint32_t U16(size_t at) const { return static_cast<uint32_t>(LoadLe(b_, at, 2)); }
  uint32_t U32(size_t at) const { return static_cast<uint32_t>(LoadLe(b_, at, 4)); }

  bool Visit(uint32_t offset, size_t depth) {
    const size_t page_no = offset / kPage;
    if (page_no == 0 || page_no >= seen_.size() || depth >= kMaxDepth || seen_[page_no]) {
      return false;
    }
    seen_[page_no] = true;
    const size_t page = offset;
    const size_t n = U16(page);
    if (n > m_) return false;
    const size_t items_start = 2 + 2 * (m_ + 1);
    const size_t item = key_len_ + 8;
    std::vector<size_t> slot(n + 1);
    for (size_t s = 0; s <= n; ++s) {
      slot[s] = U16(page + 2 + 2 * s);
      if (slot[s] < items_start || slot[s] + item > kPage) return false;
    }
    const bool leaf = U32(page + slot[0]) == 0;
    for (size_t s = 0; s <= n; ++s) {
      const uint32_t child = U32(page + slot[s]);
      if (leaf ? child != 0
               : child == 0 || child % kPage != 0 || uint64_t{child} + kPage > b_.size()) {
        return false;
      }
      if (s < n && U32(page + slot[s] + 4) == 0) return false;
    }
    for (size_t s = 0; s <= n; ++s) {
      if (!leaf && !Visit(U32(page + slot[s]), depth + 1)) return false;
      if (s < n) {
        entries_.push_back(
            {std::string(b_.substr(page + slot[s] + 8, key_len_)), U32(page + slot[s] + 4)});
      }
    }
    return true;
  }

  std::string_view b_;
  size_t key_len_ = 0;
  size_t m_ = 0;
  uint32_t root_ = 0;
  std::vector<bool> seen_;
  std::vector<Entry> entries_;
};

bool PrefixLess(const std::string& key, std::string_view s) {
  return key.compare(0, s.size(), s) < 0;
}

void CheckCorruption(const Status& s, const std::string& path) {
  FUZZ_CHECK(!s.ok(), "expected a failure");
  const kebo::ErrorRecord& e = s.error();
  FUZZ_CHECK(e.subsystem == "DBFNTX" && e.gencode == kebo::kGenCorruption && e.subcode == 1012,
             e.subsystem + " " + std::to_string(e.gencode) + "/" + std::to_string(e.subcode));
  FUZZ_CHECK(e.description == "Corruption detected" && e.filename == path, e.description);
}

const kebo::fuzz::ScratchDir& Dir() {
  static const kebo::fuzz::ScratchDir* dir = new kebo::fuzz::ScratchDir();
  return *dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes = AsView(data, size);
  const std::string path = Dir().Write("t.ntx", bytes);
  Reference ref(bytes);
  const bool header_ok = ref.HeaderOk();

  std::unique_ptr<NtxReader> r;
  Status s = NtxReader::Open(path, &r);
  FUZZ_CHECK(s.ok() == header_ok, "open result differs from the header rules");
  if (!s.ok()) {
    CheckCorruption(s, path);
    return 0;
  }
  const size_t key_len = ref.key_len();
  FUZZ_CHECK(static_cast<size_t>(r->key_len()) == key_len, "key length");
  FUZZ_CHECK(r->recno() == 0 && r->key().empty(), "a fresh reader stands past the end");

  // The walk, compared entry by entry with the reference.
  const bool tree_ok = ref.Walk();
  const std::vector<Entry>& want = ref.entries();
  const size_t bound = (size / kPage) * (ref.max_items() + 1) + 1;
  uint32_t recno = 0;
  s = r->GoTop(&recno);
  size_t got = 0;
  while (s.ok() && recno != 0) {
    FUZZ_CHECK(got < want.size() && got < bound, "the walk yields more keys than the file has");
    FUZZ_CHECK(recno == want[got].recno && r->recno() == recno, "record number in the walk");
    FUZZ_CHECK(r->key() == want[got].key, "key in the walk");
    ++got;
    s = r->Next(&recno);
  }
  FUZZ_CHECK(got == want.size(), "the walk ends early or late");
  if (tree_ok) {
    FUZZ_CHECK(s.ok(), "a readable tree failed: " + s.error().description);
  } else {
    CheckCorruption(s, path);
  }
  FUZZ_CHECK(r->recno() == 0 && r->key().empty(), "past the end after the walk");
  FUZZ_CHECK(r->Next(&recno).ok() && recno == 0, "Next past the end stays there");

  // Seek texts: the empty text, a piece of the input's tail, keys of the walk and their
  // prefixes, and texts just beside a key.
  std::vector<std::string> texts = {""};
  texts.emplace_back(bytes.substr(bytes.size() - std::min<size_t>(bytes.size(), key_len)));
  texts.emplace_back(bytes.substr(bytes.size() - std::min<size_t>(bytes.size(), 3)));
  if (!want.empty()) {
    for (size_t i : {size_t{0}, want.size() / 2, want.size() - 1}) {
      const std::string& k = want[i].key;
      texts.push_back(k);
      texts.push_back(k.substr(0, (k.size() + 1) / 2));
      std::string beside = k;
      beside.back() = static_cast<char>(static_cast<uint8_t>(beside.back()) + 1);
      texts.push_back(beside);
      texts.push_back(k + "longer than the key");
    }
  }
  const bool ordered =
      tree_ok && std::is_sorted(want.begin(), want.end(), [](const Entry& a, const Entry& b) {
        return a.key < b.key;  // unsigned byte order: std::string compares as unsigned char
      });
  for (const std::string& text : texts) {
    bool found = false;
    s = r->Seek(text, &found, &recno);
    const std::string_view cut = std::string_view(text).substr(0, key_len);
    if (!s.ok()) {
      FUZZ_CHECK(!tree_ok, "a seek in a readable tree failed");
      CheckCorruption(s, path);
      FUZZ_CHECK(!found && recno == 0 && r->recno() == 0, "a failed seek stands past the end");
      continue;
    }
    FUZZ_CHECK(found == (recno != 0) && r->recno() == recno, "found flag and record number");
    if (found) FUZZ_CHECK(r->key().substr(0, cut.size()) == cut, "a hit starts with the text");
    if (!found) FUZZ_CHECK(r->key().empty(), "a miss stands past the end");
    if (!ordered) continue;
    size_t at = 0;
    while (at < want.size() && PrefixLess(want[at].key, cut)) ++at;
    const bool hit = at < want.size() && want[at].key.compare(0, cut.size(), cut) == 0;
    FUZZ_CHECK(found == hit, "found flag differs from the keys in order");
    if (!hit) continue;
    FUZZ_CHECK(recno == want[at].recno, "seek stands on the first key not less than the text");
    // The walk goes on from the hit.
    for (size_t k = at + 1; k < want.size() && k < at + 3; ++k) {
      FUZZ_CHECK(r->Next(&recno).ok() && recno == want[k].recno, "walk after a seek");
    }
  }
  return 0;
}
