// The in-memory key set answers every prefix look-up as a Seek on the file does, on valid
// indexes of any shape and on damaged ones; it refuses what it cannot answer that way.
#include "tables/ntx_key_set.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "ntx_fixtures.h"
#include "tables/ntx_format.h"
#include "tables/ntx_reader.h"
#include "testutil.h"

namespace kebo {
namespace {

using testing::BuildIndex;
using testing::MakeEntries;
using testing::NtxEntry;
using testing::ReadFile;
using testing::ScratchDir;
using testing::WriteFile;

// Search texts for an index of keys `entries`: random ones from the keys' alphabet, empty
// and over-long ones, and cut keys (prefixes, with and without their trailing blanks).
std::vector<std::string> Probes(const std::vector<NtxEntry>& entries, int key_len, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<std::string> out = {"", " ", "a", "\xff", std::string(key_len + 5, 'a')};
  for (int i = 0; i < 600; ++i) {
    std::string s(rng() % (key_len + 4), 'a');
    for (char& ch : s) ch = "ab \x80"[rng() % 4];
    out.push_back(s);
    if (!entries.empty()) {
      const std::string& k = entries[rng() % entries.size()].key;
      out.push_back(k.substr(0, rng() % (k.size() + 1)));
      out.push_back(k + "b");
    }
  }
  return out;
}

// Each probe's answer from the key set and from a Seek on a reader of its own.
void ExpectSameAnswers(const std::string& path, const NtxKeySet& set,
                       const std::vector<std::string>& probes) {
  std::unique_ptr<NtxReader> r;
  ASSERT_TRUE(NtxReader::Open(path, &r, 2).ok());
  for (const std::string& s : probes) {
    bool found = false;
    uint32_t recno = 0;
    ASSERT_TRUE(r->Seek(s, &found, &recno).ok()) << "a loaded set means every seek works";
    ASSERT_EQ(set.Found(s), found) << "'" << s << "'";
  }
}

TEST(NtxKeySetTest, AnswersAsSeekOnIndexesOfAnyShape) {
  ScratchDir dir;
  const std::string path = dir / "k.ntx";
  struct Case {
    int key_len;
    size_t count;
    int distinct;
  } cases[] = {{10, 0, 0},   {1, 30, 0},   {3, 200, 7},  {7, 500, 0},
               {8, 500, 40}, {9, 2000, 0}, {254, 40, 0}, {254, 300, 12}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.key_len) + "/" + std::to_string(c.count));
    std::vector<NtxEntry> entries = MakeEntries(c.count, c.key_len, 7, c.distinct);
    // A small alphabet with blanks, so that keys share prefixes and end in blank runs.
    for (NtxEntry& e : entries) {
      for (char& ch : e.key) ch = "ab \x80"[static_cast<uint8_t>(ch) % 4];
    }
    ASSERT_TRUE(BuildIndex(path, c.key_len, entries).ok());
    std::unique_ptr<NtxReader> r;
    ASSERT_TRUE(NtxReader::Open(path, &r).ok());
    std::unique_ptr<NtxKeySet> set = NtxKeySet::Load(*r, size_t{1} << 20);
    ASSERT_TRUE(set);
    EXPECT_EQ(set->size(), c.count);
    ExpectSameAnswers(path, *set, Probes(entries, c.key_len, 3));
    // Keys beyond the allowance are not held.
    if (c.count > 0) {
      std::unique_ptr<NtxReader> again;
      ASSERT_TRUE(r->Clone(&again).ok());
      EXPECT_FALSE(NtxKeySet::Load(*again, c.count * c.key_len - 1));
      EXPECT_TRUE(NtxKeySet::Load(*again, c.count * c.key_len));
    }
  }
}

// Whether the keys of a walk rise.
struct Rising : NtxReader::KeyVisitor {
  std::string last;
  bool rises = true;
  bool Visit(const uint8_t* key, uint32_t) override {
    std::string k(reinterpret_cast<const char*>(key), 20);
    if (!last.empty() && last > k) rises = false;
    last = k;
    return true;
  }
};

// Damaged files: a set is made only when every key of the walk rises, and then it answers as
// Seek does; keys out of order, or a walk that fails, give no set.
TEST(NtxKeySetTest, DamagedFilesGiveTheSeeksAnswersOrNoSet) {
  ScratchDir dir;
  const std::string path = dir / "d.ntx";
  std::vector<NtxEntry> entries = MakeEntries(60, 20, 5, 25);
  for (NtxEntry& e : entries) {
    for (char& ch : e.key) ch = "ab \x80"[static_cast<uint8_t>(ch) % 4];
  }
  ASSERT_TRUE(BuildIndex(path, 20, entries).ok());
  const std::string good = ReadFile(path);
  const std::vector<std::string> probes = Probes(entries, 20, 9);
  std::mt19937 rng(2);
  int loaded = 0, refused = 0;
  for (int round = 0; round < 400; ++round) {
    std::string bytes = good;
    for (int k = 1 + static_cast<int>(rng() % 3); k > 0; --k) {
      const size_t page = 1 + rng() % (bytes.size() / ntx::kPageSize - 1);
      auto* raw = reinterpret_cast<uint8_t*>(bytes.data()) + page * ntx::kPageSize;
      const int n = ntx::KeyCount(raw);
      if (rng() % 4 != 0 && n > 0 && n <= 40) {
        // A byte of a key in use, which mostly breaks the order of the keys.
        // (An earlier change may have moved the slot: only a key inside the page is touched.)
        const size_t at = ntx::SlotOffset(raw, static_cast<int>(rng() % n)) + ntx::kItemKey;
        if (at + 20 <= size_t{ntx::kPageSize}) {
          raw[at + rng() % 20] = static_cast<uint8_t>("ab \x80\x01"[rng() % 5]);
        }
      } else {
        // Anywhere in the page: counts, slot tables, child offsets.
        raw[rng() % ntx::kPageSize] = static_cast<uint8_t>(rng());
      }
    }
    WriteFile(path, bytes);
    std::unique_ptr<NtxReader> r;
    if (!NtxReader::Open(path, &r).ok()) continue;
    SCOPED_TRACE("round " + std::to_string(round));
    std::unique_ptr<NtxReader> walker;
    ASSERT_TRUE(r->Clone(&walker).ok());
    Rising rising;
    const bool walked = walker->Scan(rising).ok();
    std::unique_ptr<NtxKeySet> set = NtxKeySet::Load(*r, size_t{1} << 20);
    ASSERT_EQ(set != nullptr, walked && rising.rises);
    if (!set) {
      ++refused;
      continue;
    }
    ++loaded;
    ExpectSameAnswers(path, *set, probes);
  }
  EXPECT_GT(loaded, 20);
  EXPECT_GT(refused, 20);
}

}  // namespace
}  // namespace kebo
