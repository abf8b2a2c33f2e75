#include "tables/ntx_builder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "ntx_checker.h"
#include "ntx_fixtures.h"
#include "table_test_helpers.h"
#include "tables/cpus.h"
#include "tables/ntx_format.h"
#include "tables/ntx_reader.h"
#include "testutil.h"

namespace kebo {
namespace {

using testing::BuildIndex;
using testing::MakeEntries;
using testing::NtxChecker;
using testing::NtxEntry;
using testing::ReadFile;
using testing::ScratchDir;
using testing::SortedEntries;

TEST(NtxFormatTest, MaxItemsFollowsTheKeyWidth) {
  struct Case {
    int key_len, m;
  } cases[] = {{1, 91}, {10, 50}, {20, 33}, {100, 8}, {254, 2}, {256, 2}};
  for (const Case& c : cases) EXPECT_EQ(ntx::MaxItems(c.key_len), c.m) << c.key_len;
}

TEST(NtxFormatTest, OperatingSystemCodes) {
  struct Case {
    int err;
    bool opening;
    int code;
  } cases[] = {{ENOENT, false, 2}, {ENOTDIR, false, 3}, {EACCES, false, 5},
               {EPERM, false, 5},  {EROFS, false, 5},   {EWOULDBLOCK, false, 32},
               {EACCES, true, 32}, {ENOSPC, false, 39}, {EMFILE, false, 4}};
  for (const Case& c : cases) EXPECT_EQ(ntx::OsCode(c.err, c.opening), c.code) << c.err;
}

// Walks the file with the reader and returns what it yields, in order.
std::vector<uint32_t> WalkRecnos(const std::string& path) {
  std::unique_ptr<NtxReader> r;
  EXPECT_TRUE(NtxReader::Open(path, &r).ok());
  std::vector<uint32_t> out;
  if (!r) return out;
  uint32_t recno = 0;
  EXPECT_TRUE(r->GoTop(&recno).ok());
  while (recno != 0) {
    out.push_back(recno);
    EXPECT_TRUE(r->Next(&recno).ok());
  }
  return out;
}

// Counts where the tree gains a level or a level's pages are just at their fill bounds:
// every count up to a few full pages, then (M+1)^h - 2 .. (M+1)^h + 1, and the largest one.
std::vector<size_t> BoundaryCounts(int m, size_t largest) {
  std::set<size_t> counts;
  for (size_t n = 0; n <= 3 * static_cast<size_t>(m + 1) + 2; ++n) counts.insert(n);
  for (size_t p = static_cast<size_t>(m + 1) * (m + 1); p <= largest + 1; p *= (m + 1)) {
    for (size_t n = p - 2; n <= p + 1; ++n) {
      if (n <= largest) counts.insert(n);
    }
  }
  counts.insert(largest);
  return {counts.begin(), counts.end()};
}

TEST(NtxBuilderTest, TreeShapeHoldsAtEveryLevelBoundary) {
  ScratchDir dir;
  const std::string path = dir / "x.ntx";
  // The widest keys (three items a page) reach many levels early: 3^9 keys already make ten.
  for (int key_len : {1, 10, 254, 256}) {
    const int m = ntx::MaxItems(key_len);
    for (size_t count : BoundaryCounts(m, key_len > 200 ? 20000 : 100000)) {
      SCOPED_TRACE("key_len " + std::to_string(key_len) + ", count " + std::to_string(count));
      std::vector<NtxEntry> entries = MakeEntries(count, key_len, static_cast<uint32_t>(count));
      ASSERT_TRUE(BuildIndex(path, key_len, entries).ok());
      const std::string bytes = ReadFile(path);
      const std::vector<NtxEntry> sorted = SortedEntries(entries);
      ASSERT_EQ(NtxChecker(bytes, key_len, "nr").CheckSorted(sorted), "");
      if (count == 0) {
        EXPECT_EQ(bytes.size(), 2048u);
      }
      // The reader agrees with the checker's order on the same file.
      std::vector<uint32_t> want;
      for (const NtxEntry& e : sorted) want.push_back(e.recno);
      ASSERT_EQ(WalkRecnos(path), want);
    }
  }
}

TEST(NtxBuilderTest, DuplicateHeavyKeysFollowRecordNumbers) {
  ScratchDir dir;
  const std::string path = dir / "d.ntx";
  struct Case {
    int key_len;
    size_t count;
    int distinct;
  } cases[] = {{1, 100000, 1},  {10, 100000, 3}, {10, 2602, 2},
               {254, 10000, 5}, {256, 244, 1},   {256, 19684, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE("key_len " + std::to_string(c.key_len) + ", count " + std::to_string(c.count));
    std::vector<NtxEntry> entries = MakeEntries(c.count, c.key_len, 7, c.distinct);
    ASSERT_TRUE(BuildIndex(path, c.key_len, entries).ok());
    EXPECT_EQ(NtxChecker(ReadFile(path), c.key_len, "nr").Check(entries), "");
    // Added in record-number order, as a table is read (the sort may then go by the keys
    // alone).
    std::sort(entries.begin(), entries.end(),
              [](const NtxEntry& a, const NtxEntry& b) { return a.recno < b.recno; });
    ASSERT_TRUE(BuildIndex(path, c.key_len, entries).ok());
    EXPECT_EQ(NtxChecker(ReadFile(path), c.key_len, "nr").Check(entries), "");
  }
}

TEST(NtxBuilderTest, EmptyIndexIsOneEmptyRootLeaf) {
  ScratchDir dir;
  ASSERT_TRUE(BuildIndex(dir / "e.ntx", 10, {}, "cr").ok());
  const std::string bytes = ReadFile(dir / "e.ntx");
  ASSERT_EQ(bytes.size(), 2048u);
  EXPECT_EQ(ntx::GetU32(reinterpret_cast<const uint8_t*>(bytes.data()) + ntx::kHdrRoot), 1024u);
  EXPECT_EQ(bytes.substr(22, 3), std::string("cr\0", 3));
  EXPECT_EQ(NtxChecker(bytes, 10, "cr").Check({}), "");
}

TEST(NtxBuilderTest, KeysOfTheWrongWidthAreFilledOrCut) {
  ScratchDir dir;
  NtxBuilder b(4, "cr");
  b.Add("ab", 1);
  b.Add("abcdef", 2);
  b.Add("", 3);
  ASSERT_TRUE(b.Finish(dir / "w.ntx").ok());
  EXPECT_EQ(
      NtxChecker(ReadFile(dir / "w.ntx"), 4, "cr").Check({{"ab  ", 1}, {"abcd", 2}, {"    ", 3}}),
      "");
}

TEST(NtxBuilderTest, SameInputGivesSameBytesWhateverTheAddOrder) {
  ScratchDir dir;
  std::vector<NtxEntry> entries = MakeEntries(5000, 10, 3, 40);
  ASSERT_TRUE(BuildIndex(dir / "a.ntx", 10, entries).ok());
  std::reverse(entries.begin(), entries.end());
  ASSERT_TRUE(BuildIndex(dir / "b.ntx", 10, entries).ok());
  const std::string a = ReadFile(dir / "a.ntx");
  EXPECT_EQ(a, ReadFile(dir / "b.ntx"));
  // Building again over the same file gives the same bytes too.
  ASSERT_TRUE(BuildIndex(dir / "a.ntx", 10, entries).ok());
  EXPECT_EQ(a, ReadFile(dir / "a.ntx"));
}

// Keys placed by record in any order, as threads place them, give the bytes of adding them
// record by record: keys out of order (sorted then), in order, and shorter than the key.
TEST(NtxBuilderTest, PlacedKeysGiveTheBytesOfAddedKeys) {
  ScratchDir dir;
  struct Case {
    const char* what;
    std::vector<std::string> keys;  // by record number from 1
  } cases[5];
  cases[0].what = "out of order";
  cases[1].what = "in order";
  cases[2].what = "short keys";
  // Enough keys that the order is checked by several threads: one pair out of order, at the
  // very end, must still be seen.
  cases[3].what = "many, in order";
  cases[4].what = "many, the last two swapped";
  for (int i = 0; i < 300000; ++i) {
    char k[16];
    std::snprintf(k, sizeof k, "K%08d", i);
    cases[3].keys.push_back(k);
  }
  cases[4].keys = cases[3].keys;
  std::swap(cases[4].keys[299998], cases[4].keys[299999]);
  for (const NtxEntry& e : MakeEntries(3000, 10, 9, 200)) cases[0].keys.push_back(e.key);
  cases[1].keys = cases[0].keys;
  std::sort(cases[1].keys.begin(), cases[1].keys.end());
  for (int i = 0; i < 500; ++i) cases[2].keys.push_back(std::to_string((i * 37) % 101));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NtxBuilder added(10, "nr");
    for (size_t i = 0; i < c.keys.size(); ++i) added.Add(c.keys[i], static_cast<uint32_t>(i + 1));
    ASSERT_TRUE(added.Finish(dir / "added.ntx").ok());
    NtxBuilder placed(10, "nr");
    placed.PrepareSlots(c.keys.size());
    for (size_t i = c.keys.size(); i-- > 0;) placed.Place(i, c.keys[i]);
    placed.Placed();
    ASSERT_TRUE(placed.Finish(dir / "placed.ntx").ok());
    EXPECT_EQ(ReadFile(dir / "placed.ntx"), ReadFile(dir / "added.ntx"));
  }
}

// Built on one processor (a child process pinned to it) and on all of them, the same keys give
// the same file: the sort, the order check and the leaves are shared among threads only where
// there are processors for them, and the sharing must not show.
TEST(NtxBuilderTest, TheFileDoesNotDependOnTheProcessors) {
  ScratchDir dir;
  std::vector<NtxEntry> entries = MakeEntries(400000, 10, 17, 30000);
  ASSERT_TRUE(BuildIndex(dir / "all.ntx", 10, entries).ok());
  const int rc = tables::InChild([&] {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu() >= 0 ? sched_getcpu() : 0, &one);
    if (sched_setaffinity(0, sizeof one, &one) != 0) return 3;
    if (tables::UsableCpus() != 1) return 4;
    return BuildIndex(dir / "one.ntx", 10, entries).ok() ? 0 : 5;
  });
  ASSERT_EQ(rc, 0);
  EXPECT_TRUE(ReadFile(dir / "one.ntx") == ReadFile(dir / "all.ntx"));
}

TEST(NtxBuilderTest, ReplacesALongerOldFileWithoutLeftovers) {
  ScratchDir dir;
  const std::string path = dir / "old.ntx";
  testing::WriteFile(path, std::string(300000, '\xAA'));
  std::vector<NtxEntry> entries = MakeEntries(60, 10, 5);
  ASSERT_TRUE(BuildIndex(path, 10, entries).ok());
  const std::string bytes = ReadFile(path);
  EXPECT_EQ(bytes.size(), 4u * 1024);  // header, two leaves, root
  EXPECT_EQ(NtxChecker(bytes, 10, "nr").Check(entries), "");
}

TEST(NtxBuilderTest, CreateFailuresCarryTheOperatingSystemCode) {
  ScratchDir dir;
  testing::WriteFile(dir / "plain", "x");
  ASSERT_EQ(::mkdir((dir / "sub.ntx").c_str(), 0755), 0);
  struct Case {
    std::string path;
    int oscode;
  } cases[] = {
      {dir / "missing/x.ntx", 2},  // no such directory
      {dir / "plain/x.ntx", 3},    // a file where a directory should be
      {dir / "sub.ntx", 5},        // a directory of that name
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Status st = BuildIndex(c.path, 10, MakeEntries(3, 10, 1));
    ASSERT_FALSE(st.ok());
    const ErrorRecord& e = st.error();
    EXPECT_EQ(e.subsystem, "DBFNTX");
    EXPECT_EQ(e.gencode, kGenCreate);
    EXPECT_EQ(e.subcode, 1006);
    EXPECT_EQ(e.description, "Create error");
    EXPECT_EQ(e.filename, c.path);
    EXPECT_EQ(e.oscode, c.oscode);
    EXPECT_TRUE(e.can_retry);
    EXPECT_TRUE(e.can_default);
  }
}

TEST(NtxBuilderTest, FileHeldByAnotherOwnerIsNeitherCutNorWritten) {
  ScratchDir dir;
  const std::string path = dir / "held.ntx";
  testing::WriteFile(path, "someone else's bytes");
  int other = ::open(path.c_str(), O_RDWR);
  ASSERT_GE(other, 0);
  ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);

  std::vector<NtxEntry> entries = MakeEntries(200, 10, 9);
  NtxBuilder b(10, "nr");
  for (const NtxEntry& e : entries) b.Add(e.key, e.recno);
  Status st = b.Finish(path);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().subcode, 1006);
  EXPECT_EQ(st.error().oscode, 32);
  EXPECT_EQ(ReadFile(path), "someone else's bytes");

  // Retried once the file is free, the same builder writes the full index.
  ::close(other);
  ASSERT_TRUE(b.Finish(path).ok());
  EXPECT_EQ(NtxChecker(ReadFile(path), 10, "nr").Check(entries), "");
}

TEST(NtxBuilderTest, WriteFailureIsAWriteErrorWithoutRetry) {
  ScratchDir dir;
  const std::string path = dir / "big.ntx";
  // A file size limit makes the writes fail part-way, as a full disk would.
  struct sigaction ignore = {}, old = {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &old), 0);
  struct rlimit saved;
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct rlimit small = saved;
  small.rlim_cur = 64 * 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  Status st = BuildIndex(path, 10, MakeEntries(20000, 10, 2));
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::sigaction(SIGXFSZ, &old, nullptr);

  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().subsystem, "DBFNTX");
  EXPECT_EQ(st.error().gencode, kGenWrite);
  EXPECT_EQ(st.error().subcode, 1011);
  EXPECT_EQ(st.error().description, "Write error");
  EXPECT_EQ(st.error().oscode, 223);  // EFBIG: the file grew past the limit
  EXPECT_FALSE(st.error().can_retry);
  EXPECT_FALSE(st.error().can_default);
  // What did reach the disk is not taken for an index.
  std::unique_ptr<NtxReader> r;
  uint32_t recno = 0;
  Status open = NtxReader::Open(path, &r);
  if (open.ok()) open = r->GoTop(&recno);
  EXPECT_FALSE(open.ok());
}

TEST(NtxBuilderTest, RecordNumberZeroIsRefused) {
  ScratchDir dir;
  NtxBuilder b(3, "nr");
  b.Add("abc", 1);
  b.Add("abd", 0);
  Status st = b.Finish(dir / "z.ntx");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().gencode, kGenArgument);
  EXPECT_FALSE(testing::FileExists(dir / "z.ntx"));
}

}  // namespace
}  // namespace kebo
