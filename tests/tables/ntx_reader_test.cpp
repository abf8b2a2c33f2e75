#include "tables/ntx_reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "ntx_checker.h"
#include "ntx_fixtures.h"
#include "tables/ntx_builder.h"
#include "tables/ntx_format.h"
#include "testutil.h"

namespace kebo {
namespace {

using testing::BuildIndex;
using testing::Key;
using testing::MakeEntries;
using testing::NtxEntry;
using testing::ReadFile;
using testing::ScratchDir;
using testing::SortedEntries;
using testing::WriteFile;

std::unique_ptr<NtxReader> OpenOk(const std::string& path,
                                  size_t cache = NtxReader::kDefaultCachePages) {
  std::unique_ptr<NtxReader> r;
  Status st = NtxReader::Open(path, &r, cache);
  EXPECT_TRUE(st.ok()) << st.error().description;
  return r;
}

std::vector<uint32_t> Walk(NtxReader* r) {
  std::vector<uint32_t> out;
  uint32_t recno = 0;
  EXPECT_TRUE(r->GoTop(&recno).ok());
  while (recno != 0) {
    out.push_back(recno);
    EXPECT_TRUE(r->Next(&recno).ok());
  }
  return out;
}

// The keys and record numbers of one Scan, and whether it ended well.
struct Scanned : NtxReader::KeyVisitor {
  int key_len = 0;
  std::vector<std::pair<std::string, uint32_t>> seen;
  bool Visit(const uint8_t* key, uint32_t recno) override {
    seen.emplace_back(std::string(reinterpret_cast<const char*>(key), key_len), recno);
    return true;
  }
};

struct ScanResult {
  bool ok = false;
  std::vector<std::pair<std::string, uint32_t>> seen;
};

ScanResult ScanAll(NtxReader* r) {
  Scanned v;
  v.key_len = r->key_len();
  ScanResult out;
  out.ok = r->Scan(v).ok();
  out.seen = std::move(v.seen);
  return out;
}

// The same as a walk with GoTop and Next, up to a failure.
ScanResult WalkAll(NtxReader* r) {
  ScanResult out;
  uint32_t recno = 0;
  Status st = r->GoTop(&recno);
  for (int steps = 0; st.ok() && recno != 0 && steps < 100000; ++steps) {
    out.seen.emplace_back(std::string(r->key()), recno);
    st = r->Next(&recno);
  }
  out.ok = st.ok();
  return out;
}

// The same walk cut into parts and scanned part by part, each part by a reader of its own:
// ok when every part was and no page was entered twice in all.
ScanResult SharedScanAll(NtxReader* r, size_t want) {
  ScanResult out;
  std::vector<NtxReader::ScanRange> parts;
  std::vector<uint32_t> split_log;
  if (!r->SplitForScan(want, &parts, &split_log).ok()) return out;
  std::vector<std::vector<uint32_t>> logs(parts.size());
  Scanned v;
  v.key_len = r->key_len();
  for (size_t i = 0; i < parts.size(); ++i) {
    std::unique_ptr<NtxReader> own;
    if (!r->Clone(&own, 1 + i % 3).ok() || !own->ScanPart(parts[i], v, &logs[i]).ok()) {
      out.seen = std::move(v.seen);
      return out;
    }
  }
  std::vector<const std::vector<uint32_t>*> all = {&split_log};
  for (const auto& log : logs) all.push_back(&log);
  out.ok = r->EnteredOnce(all);
  out.seen = std::move(v.seen);
  return out;
}

// A small list as the look-up tables hold it: width 5, a duplicate, a byte above 127.
class NtxSeekTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_ / "idoi3.ntx";
    NtxBuilder b(5, "cr");
    b.Add(Key("abc", 5), 5);
    b.Add(Key("b", 5), 3);
    b.Add(Key("\x80x", 5), 4);
    b.Add(Key("abd", 5), 2);
    b.Add(Key("abc", 5), 1);
    b.Add(Key("a", 5), 6);
    b.Add(Key("zz", 5), 7);
    ASSERT_TRUE(b.Finish(path_).ok());
    reader_ = OpenOk(path_);
    ASSERT_NE(reader_, nullptr);
  }

  ScratchDir dir_;
  std::string path_;
  std::unique_ptr<NtxReader> reader_;
};

TEST_F(NtxSeekTest, PrefixLookUpRule) {
  struct Case {
    std::string s;
    bool found;
    uint32_t recno;
  } cases[] = {
      {"ab", true, 1},         // a prefix finds the first entry it begins
      {"abc", true, 1},        // equal keys: the lowest record number
      {"abc  ", true, 1},      // trailing blanks of the entry match exactly
      {"abd", true, 2},        //
      {"abe", false, 0},       // between keys
      {"abcdefgh", false, 0},  // cut to "abcde", which no entry begins with
      {"b    xyz", true, 3},   // cut to the key width, then equal
      {"", true, 6},           // empty: the first key
      {" ", false, 0},         // a leading blank is significant
      {"a", true, 6},          // "a    " sorts before "abc  "
      {"A", false, 0},         // no case folding
      {"\x80", true, 4},       // bytes above 127 sort after 'z' (unsigned)
      {"zz", true, 7},         //
      {"zzz", false, 0},       // past the last key
      {std::string("\x7f"), false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.s);
    bool found = !c.found;
    uint32_t recno = 99;
    ASSERT_TRUE(reader_->Seek(c.s, &found, &recno).ok());
    EXPECT_EQ(found, c.found);
    EXPECT_EQ(recno, c.recno);
    EXPECT_EQ(reader_->recno(), c.recno);
    if (!c.found) {
      EXPECT_TRUE(reader_->key().empty());
    }
  }
}

TEST_F(NtxSeekTest, WalkFollowsUnsignedOrderAndContinuesAfterASeek) {
  EXPECT_EQ(Walk(reader_.get()), (std::vector<uint32_t>{6, 1, 5, 2, 3, 7, 4}));
  EXPECT_EQ(reader_->key_len(), 5);
  EXPECT_EQ(reader_->expression(), "cr");

  bool found = false;
  uint32_t recno = 0;
  ASSERT_TRUE(reader_->Seek("abc", &found, &recno).ok());
  ASSERT_EQ(recno, 1u);
  EXPECT_EQ(reader_->key(), "abc  ");
  std::vector<uint32_t> rest;
  while (recno != 0) {
    ASSERT_TRUE(reader_->Next(&recno).ok());
    rest.push_back(recno);
  }
  EXPECT_EQ(rest, (std::vector<uint32_t>{5, 2, 3, 7, 4, 0}));
  // Past the end stays past the end.
  ASSERT_TRUE(reader_->Next(&recno).ok());
  EXPECT_EQ(recno, 0u);

  // After a failed look-up the reader is past the end.
  ASSERT_TRUE(reader_->Seek("abe", &found, &recno).ok());
  ASSERT_TRUE(reader_->Next(&recno).ok());
  EXPECT_EQ(recno, 0u);
}

TEST(NtxReaderTest, EmptyIndexFailsEveryLookUp) {
  ScratchDir dir;
  ASSERT_TRUE(BuildIndex(dir / "e.ntx", 10, {}, "cr").ok());
  std::unique_ptr<NtxReader> r = OpenOk(dir / "e.ntx");
  ASSERT_NE(r, nullptr);
  uint32_t recno = 7;
  ASSERT_TRUE(r->GoTop(&recno).ok());
  EXPECT_EQ(recno, 0u);
  for (const std::string s : {"", " ", "a", "0123456789abc"}) {
    bool found = true;
    recno = 7;
    ASSERT_TRUE(r->Seek(s, &found, &recno).ok());
    EXPECT_FALSE(found) << s;
    EXPECT_EQ(recno, 0u);
  }
}

TEST(NtxReaderTest, BlankSearchFindsEveryNonEmptyIndex) {
  ScratchDir dir;
  for (size_t count : {1, 2, 51, 3000}) {
    std::vector<NtxEntry> entries = MakeEntries(count, 10, static_cast<uint32_t>(count));
    ASSERT_TRUE(BuildIndex(dir / "b.ntx", 10, entries).ok());
    std::unique_ptr<NtxReader> r = OpenOk(dir / "b.ntx");
    ASSERT_NE(r, nullptr);
    bool found = false;
    uint32_t recno = 0;
    ASSERT_TRUE(r->Seek("", &found, &recno).ok());
    EXPECT_TRUE(found);
    EXPECT_EQ(recno, SortedEntries(entries).front().recno);
  }
}

// Look-ups in a deep tree against a plain search of the sorted entries, with a cache big
// enough for the whole file and with the smallest cache the reader accepts.
TEST(NtxReaderTest, SeeksAgreeWithASortedListAtAnyCacheSize) {
  ScratchDir dir;
  struct Case {
    int key_len;
    size_t count;
    int distinct;
  } cases[] = {{10, 100000, 0},
               {10, 30000, 500},
               {254, 3000, 0},
               // Enough keys that the builder sorts them on several threads.
               {12, 300000, 20000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.key_len) + "/" + std::to_string(c.count));
    // Keys from a small alphabet so that prefixes are shared and look-ups hit and miss.
    std::vector<NtxEntry> entries = MakeEntries(c.count, c.key_len, 11, c.distinct);
    for (NtxEntry& e : entries) {
      for (char& ch : e.key) ch = static_cast<char>('a' + (static_cast<uint8_t>(ch) % 4));
    }
    ASSERT_TRUE(BuildIndex(dir / "s.ntx", c.key_len, entries).ok());
    const std::vector<NtxEntry> sorted = SortedEntries(entries);
    std::unique_ptr<NtxReader> big = OpenOk(dir / "s.ntx");
    std::unique_ptr<NtxReader> small = OpenOk(dir / "s.ntx", 1);
    ASSERT_TRUE(big && small);
    std::vector<uint32_t> want;
    for (const NtxEntry& e : sorted) want.push_back(e.recno);
    ASSERT_EQ(Walk(small.get()), want);
    // A scan, and one by a clone of either reader, visits the same keys in the same order.
    std::unique_ptr<NtxReader> clone;
    ASSERT_TRUE(small->Clone(&clone, 1).ok());
    for (size_t want : {1, 2, 7, 50, 5000}) {
      ScanResult shared = SharedScanAll(big.get(), want);
      ASSERT_TRUE(shared.ok) << want;
      ASSERT_EQ(shared.seen.size(), sorted.size()) << want;
      for (size_t i = 0; i < sorted.size(); ++i) {
        ASSERT_EQ(shared.seen[i].second, sorted[i].recno) << i;
      }
    }
    for (NtxReader* r : {big.get(), small.get(), clone.get()}) {
      ScanResult scan = ScanAll(r);
      ASSERT_TRUE(scan.ok);
      ASSERT_EQ(scan.seen.size(), sorted.size());
      for (size_t i = 0; i < sorted.size(); ++i) {
        ASSERT_EQ(scan.seen[i].first, sorted[i].key) << i;
        ASSERT_EQ(scan.seen[i].second, sorted[i].recno) << i;
      }
    }

    std::mt19937 rng(5);
    for (int i = 0; i < 3000; ++i) {
      std::string s(rng() % (c.key_len + 3), 'a');
      for (char& ch : s) ch = static_cast<char>('a' + rng() % 4);
      if (i % 3 == 0) s = sorted[rng() % sorted.size()].key.substr(0, rng() % (c.key_len + 1));
      const std::string cut = s.substr(0, std::min<size_t>(s.size(), c.key_len));
      auto it = std::lower_bound(sorted.begin(), sorted.end(), cut,
                                 [&](const NtxEntry& e, const std::string& v) {
                                   return e.key.compare(0, v.size(), v) < 0;
                                 });
      const bool want_found = it != sorted.end() && it->key.compare(0, cut.size(), cut) == 0;
      for (NtxReader* r : {big.get(), small.get()}) {
        bool found = false;
        uint32_t recno = 0;
        ASSERT_TRUE(r->Seek(s, &found, &recno).ok());
        ASSERT_EQ(found, want_found) << s;
        ASSERT_EQ(recno, want_found ? it->recno : 0u) << s;
      }
    }
  }
}

// ---- Damaged files ----------------------------------------------------------------------------

// A valid file to damage: key width 254 (two keys a page), 40 keys, four levels.
std::string ValidDeepFile(const ScratchDir& dir) {
  const std::string path = dir / "valid.ntx";
  EXPECT_TRUE(BuildIndex(path, 254, MakeEntries(40, 254, 3)).ok());
  return ReadFile(path);
}

void PutU16(std::string* b, size_t at, uint16_t v) {
  ntx::PutU16(reinterpret_cast<uint8_t*>(b->data()) + at, v);
}
void PutU32(std::string* b, size_t at, uint32_t v) {
  ntx::PutU32(reinterpret_cast<uint8_t*>(b->data()) + at, v);
}
uint32_t GetU32(const std::string& b, size_t at) {
  return ntx::GetU32(reinterpret_cast<const uint8_t*>(b.data()) + at);
}

void ExpectCorruption(const Status& st, const std::string& path) {
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().subsystem, "DBFNTX");
  EXPECT_EQ(st.error().gencode, kGenCorruption);
  EXPECT_EQ(st.error().subcode, 1012);
  EXPECT_EQ(st.error().description, "Corruption detected");
  EXPECT_EQ(st.error().filename, path);
}

TEST(NtxReaderTest, DamagedHeaderIsRefusedAtOpen) {
  ScratchDir dir;
  const std::string good = ValidDeepFile(dir);
  const int item = 254 + 8;
  struct Case {
    const char* what;
    std::function<void(std::string*)> damage;
  } cases[] = {
      {"empty file", [](std::string* b) { b->clear(); }},
      {"truncated header", [](std::string* b) { b->resize(500); }},
      {"header only", [](std::string* b) { b->resize(1024); }},
      {"bad signature", [](std::string* b) { PutU16(b, 0, 7); }},
      {"key length 0", [](std::string* b) { PutU16(b, 14, 0); }},
      {"key length 300", [](std::string* b) { PutU16(b, 14, 300); }},
      {"item size", [item](std::string* b) { PutU16(b, 12, item + 1); }},
      {"M too big for a page", [](std::string* b) { PutU16(b, 18, 40); }},
      {"M of 0", [](std::string* b) { PutU16(b, 18, 0); }},
      {"root outside the file",
       [](std::string* b) { PutU32(b, 4, static_cast<uint32_t>(b->size())); }},
      {"root not page-aligned", [](std::string* b) { PutU32(b, 4, 1025); }},
      {"root is the header", [](std::string* b) { PutU32(b, 4, 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string bytes = good;
    c.damage(&bytes);
    const std::string path = dir / "bad.ntx";
    WriteFile(path, bytes);
    std::unique_ptr<NtxReader> r;
    ExpectCorruption(NtxReader::Open(path, &r), path);
    EXPECT_EQ(r, nullptr);
  }
}

TEST(NtxReaderTest, DamagedPagesAreRefusedWhenReached) {
  ScratchDir dir;
  const std::string good = ValidDeepFile(dir);
  const uint32_t root = GetU32(good, 4);
  const int m = ntx::MaxItems(254);
  const size_t slot0 = root + 2 + 2 * (m + 1);  // first item of the root
  const size_t slot1 = slot0 + 254 + 8;
  const uint32_t child0 = GetU32(good, slot0);
  const size_t leaf = 1024;  // the first leaf
  struct Case {
    const char* what;
    std::function<void(std::string*)> damage;
  } cases[] = {
      {"root holds more than M keys", [&](std::string* b) { PutU16(b, root, m + 1); }},
      {"slot offset past the page", [&](std::string* b) { PutU16(b, root + 2, 1000); }},
      {"slot offset inside the slot table", [&](std::string* b) { PutU16(b, root + 2, 2); }},
      {"child points at its own page", [&](std::string* b) { PutU32(b, slot0, root); }},
      {"child points at the header", [&](std::string* b) { PutU32(b, slot0 + 0, 0); }},
      {"child not page-aligned", [&](std::string* b) { PutU32(b, slot0, child0 + 3); }},
      {"child outside the file",
       [&](std::string* b) { PutU32(b, slot0, static_cast<uint32_t>(b->size())); }},
      {"two parents share a child", [&](std::string* b) { PutU32(b, slot1, child0); }},
      {"leaf key without a record number",
       [&](std::string* b) { PutU32(b, leaf + 2 + 2 * (m + 1) + 4, 0); }},
      {"leaf item with a child",
       [&](std::string* b) { PutU32(b, leaf + 2 + 2 * (m + 1) + 254 + 8, 2048); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string bytes = good;
    c.damage(&bytes);
    const std::string path = dir / "bad.ntx";
    WriteFile(path, bytes);
    std::unique_ptr<NtxReader> r = OpenOk(path);
    ASSERT_NE(r, nullptr);
    // Walking the whole tree meets the damage, whatever the position of the damaged page.
    uint32_t recno = 0;
    Status st = r->GoTop(&recno);
    for (int steps = 0; st.ok() && recno != 0 && steps < 1000; ++steps) st = r->Next(&recno);
    ExpectCorruption(st, path);
    EXPECT_EQ(r->recno(), 0u);
    // So does a scan, after the same keys as the walk, by a fresh reader or a clone.
    std::unique_ptr<NtxReader> fresh = OpenOk(path), clone;
    ASSERT_TRUE(fresh && r->Clone(&clone).ok());
    const ScanResult walked = WalkAll(fresh.get());
    for (NtxReader* s : {fresh.get(), clone.get()}) {
      Scanned v;
      v.key_len = 254;
      ExpectCorruption(s->Scan(v), path);
      EXPECT_EQ(v.seen, walked.seen);
    }
    // Cut into parts, the walk fails too, whichever part meets the damage.
    for (size_t want : {2, 4, 16}) EXPECT_FALSE(SharedScanAll(fresh.get(), want).ok) << want;
  }
}

TEST(NtxReaderTest, OverlyDeepChainIsRefused) {
  // 70 inner pages of one child each above one leaf: deeper than any real tree.
  const int key_len = 10, m = ntx::MaxItems(key_len), chain = 70;
  std::string bytes(static_cast<size_t>(chain + 2) * 1024, '\0');
  uint8_t* b = reinterpret_cast<uint8_t*>(bytes.data());
  ntx::EncodeHeader(ntx::MakeHeader(key_len, "nr", 1024), b);
  for (int i = 1; i <= chain + 1; ++i) {
    uint8_t* page = b + i * 1024;
    ntx::InitNodePage(page, m, key_len);
    if (i <= chain) {
      ntx::PutItem(page, key_len, 0, static_cast<uint32_t>(i + 1) * 1024, 0, nullptr);
    } else {
      ntx::SetKeyCount(page, 1);
      ntx::PutItem(page, key_len, 0, 0, 1, reinterpret_cast<const uint8_t*>("0123456789"));
    }
  }
  ScratchDir dir;
  WriteFile(dir / "deep.ntx", bytes);
  std::unique_ptr<NtxReader> r = OpenOk(dir / "deep.ntx");
  ASSERT_NE(r, nullptr);
  uint32_t recno = 0;
  ExpectCorruption(r->GoTop(&recno), dir / "deep.ntx");
  bool found = false;
  ExpectCorruption(r->Seek("0", &found, &recno), dir / "deep.ntx");
  EXPECT_FALSE(found);
}

TEST(NtxReaderTest, FileCutShortAfterOpeningIsCorruption) {
  ScratchDir dir;
  const std::string path = dir / "cut.ntx";
  ASSERT_TRUE(BuildIndex(path, 10, MakeEntries(5000, 10, 4)).ok());
  std::unique_ptr<NtxReader> r = OpenOk(path);
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(::truncate(path.c_str(), 2048), 0);
  uint32_t recno = 0;
  ExpectCorruption(r->GoTop(&recno), path);
}

TEST(NtxReaderTest, RandomByteDamageNeverCrashesOrHangs) {
  ScratchDir dir;
  const std::string good = ValidDeepFile(dir);
  const std::string path = dir / "fuzz.ntx";
  std::mt19937 rng(1);
  int refused = 0;
  for (int round = 0; round < 1500; ++round) {
    std::string bytes = good;
    for (int k = 1 + static_cast<int>(rng() % 4); k > 0; --k) {
      // Mostly the counts, slot tables and child offsets, where damage matters most.
      size_t page = rng() % (bytes.size() / 1024);
      size_t at = page * 1024 + (rng() % 2 ? rng() % 16 : rng() % 1024);
      bytes[at] = static_cast<char>(rng());
    }
    WriteFile(path, bytes);
    std::unique_ptr<NtxReader> r;
    if (!NtxReader::Open(path, &r, 1 + rng() % 8).ok()) {
      ++refused;
      continue;
    }
    uint32_t recno = 0;
    Status st = r->GoTop(&recno);
    int steps = 0;
    while (st.ok() && recno != 0) {
      st = r->Next(&recno);
      ASSERT_LT(++steps, 10000) << "walk does not end, round " << round;
    }
    if (!st.ok()) ++refused;
    // A scan ends the same way as the walk, over the same keys.
    std::unique_ptr<NtxReader> again;
    ASSERT_TRUE(r->Clone(&again, 1 + rng() % 8).ok());
    const ScanResult walked = WalkAll(again.get());
    const ScanResult scanned = ScanAll(again.get());
    ASSERT_EQ(scanned.ok, walked.ok) << "round " << round;
    ASSERT_EQ(scanned.seen, walked.seen) << "round " << round;
    // Cut into parts it ends well exactly when the walk does, over the same keys.
    const ScanResult shared = SharedScanAll(again.get(), 2 + round % 9);
    ASSERT_EQ(shared.ok, walked.ok) << "round " << round;
    if (shared.ok) {
      ASSERT_EQ(shared.seen, walked.seen) << "round " << round;
    }
    bool found = false;
    for (const char* s : {"", "a", "\xff"}) {
      if (!r->Seek(s, &found, &recno).ok()) ++refused;
    }
  }
  EXPECT_GT(refused, 0);
}

TEST(NtxReaderTest, OpenFailuresCarryTheOperatingSystemCode) {
  ScratchDir dir;
  ASSERT_EQ(::mkdir((dir / "d.ntx").c_str(), 0755), 0);
  struct Case {
    std::string path;
    int oscode;
  } cases[] = {{dir / "missing.ntx", 2}, {dir / "nodir/x.ntx", 2}, {dir / "d.ntx", 5}};
  for (const Case& c : cases) {
    std::unique_ptr<NtxReader> r;
    Status st = NtxReader::Open(c.path, &r);
    ASSERT_FALSE(st.ok()) << c.path;
    EXPECT_EQ(st.error().gencode, kGenOpen);
    EXPECT_EQ(st.error().subcode, 1003);
    EXPECT_EQ(st.error().oscode, c.oscode);
    EXPECT_EQ(st.error().filename, c.path);
  }
}

}  // namespace
}  // namespace kebo

namespace kebo {
namespace {

// The entries an index was built from stand for its walk only while the open file is the one
// written: not after its bytes are rewritten in place (same size), not after its times change,
// not for a second reader made from the first.
TEST(NtxReaderTest, TheBuiltOrderIsGivenOnlyWhileTheFileIsAsWritten) {
  ScratchDir dir;
  const std::string path = dir / "b.ntx";
  const std::vector<NtxEntry> entries = MakeEntries(3000, 10, 4, 300);
  auto build = [&](bool* ok) {
    auto b = std::make_unique<NtxBuilder>(10, "nr");
    for (const NtxEntry& e : entries) b->Add(e.key, e.recno);
    *ok = b->Finish(path).ok();
    return b;
  };
  bool ok = false;
  std::unique_ptr<NtxBuilder> built = build(&ok);
  ASSERT_TRUE(ok);
  const NtxBuilder* kept = built.get();
  std::unique_ptr<NtxReader> r = OpenOk(path);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->BuiltOrder(), nullptr) << "nothing handed over yet";
  r->KeepBuiltOrder(std::move(built));
  ASSERT_EQ(r->BuiltOrder(), kept);
  // The kept entries are the walk of the file.
  const ScanResult scan = ScanAll(r.get());
  ASSERT_TRUE(scan.ok);
  ASSERT_EQ(scan.seen.size(), kept->size());
  for (size_t i = 0; i < kept->size(); ++i) {
    ASSERT_EQ(scan.seen[i].first, kept->SortedKey(i)) << i;
    ASSERT_EQ(scan.seen[i].second, kept->SortedRecno(i)) << i;
  }
  std::unique_ptr<NtxReader> clone;
  ASSERT_TRUE(r->Clone(&clone).ok());
  EXPECT_EQ(clone->BuiltOrder(), nullptr);

  // The same bytes written over the file in place.
  const std::string bytes = ReadFile(path);
  {
    FILE* f = std::fopen(path.c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    ASSERT_EQ(std::fclose(f), 0);
  }
  EXPECT_EQ(r->BuiltOrder(), nullptr);

  // A fresh build and reader (the readers' locks let go first), then only the file's times
  // changed.
  clone.reset();
  r.reset();
  built = build(&ok);
  ASSERT_TRUE(ok);
  r = OpenOk(path);
  r->KeepBuiltOrder(std::move(built));
  ASSERT_NE(r->BuiltOrder(), nullptr);
  const struct timespec times[2] = {{1, 0}, {1, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  EXPECT_EQ(r->BuiltOrder(), nullptr);
}

}  // namespace
}  // namespace kebo
