#include "tables/table_copy.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "table_test_helpers.h"
#include "tables/dbf_format.h"
#include "tables/dbf_table.h"
#include "tables/ntx_builder.h"
#include "testutil.h"

namespace kebo::tables {
namespace {

using kebo::testing::ReadFile;
using kebo::testing::ScratchDir;
using kebo::testing::WriteFile;

size_t Trimmed(const char* p, size_t n) {
  while (n > 0 && p[n - 1] == ' ') --n;
  return n;
}

size_t Lower(char* p, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (p[i] >= 'A' && p[i] <= 'Z') p[i] = static_cast<char>(p[i] + 32);
  }
  return Trimmed(p, n);
}

// What the plain way leaves: the byte copy, then the field lowered record by record in it.
std::string CopyThenLower(const std::string& from, const std::string& to,
                          const std::string& field) {
  EXPECT_TRUE(CopyFile(from, to).ok());
  std::unique_ptr<DbfTable> t;
  if (DbfTable::Open(to, &t).ok()) {
    const int f = t->FieldIndex(field);
    if (f >= 0 && t->fields()[static_cast<size_t>(f)].type == 'C') {
      const size_t width = static_cast<size_t>(t->fields()[static_cast<size_t>(f)].length);
      for (uint32_t r = 1; r <= t->record_count(); ++r) {
        EXPECT_TRUE(t->GoTo(r).ok());
        Lower(t->MutableFieldBytes(f), width);
      }
    }
    EXPECT_TRUE(t->Close().ok());
  }
  return ReadFile(to);
}

// A link table of `records` records in mixed case, some deleted; `padded`: each CR holds text
// of any length, then blanks.
std::string LinkTable(uint32_t records, int cr_len, bool cr_last, unsigned seed,
                      bool padded = false) {
  std::vector<FieldDef> fields = {{"NR", 'C', 7, 0}, {"CR", 'C', cr_len, 0}, {"PY", 'N', 4, 0}};
  if (!cr_last) std::swap(fields[1], fields[2]);
  std::string s = EncodeTableHead(fields, records, 2025, 3, 4);
  std::mt19937 rng(seed);
  const size_t rec_len = RecordLength(fields);
  const size_t cr_at = FieldOffsets(fields)[cr_last ? 1 : 2];
  for (uint32_t r = 0; r < records; ++r) {
    std::string rec(rec_len, ' ');
    rec[0] = rng() % 9 == 0 ? '*' : ' ';
    for (size_t i = 1; i < rec_len; ++i) {
      static const char kPool[] = "AbCdEfGhIjKlMnOpQrStUvWxYz 0123456789,.-ÄÖ";
      rec[i] = kPool[rng() % (sizeof kPool - 1)];
    }
    if (padded) {
      const size_t text = rng() % (static_cast<size_t>(cr_len) + 1);
      std::fill(rec.begin() + static_cast<std::ptrdiff_t>(cr_at + text),
                rec.begin() + static_cast<std::ptrdiff_t>(cr_at + cr_len), ' ');
    }
    s += rec;
  }
  s.push_back(kEofByte);
  return s;
}

TEST(CopyTableRewritingFieldTest, LeavesWhatTheCopyAndTheLoweringLeave) {
  ScratchDir dir;
  struct Case {
    const char* what;
    std::function<std::string()> source;
    const char* field;
    bool rewritten;
  } cases[] = {
      // Several chunks, with records across every chunk boundary (265 does not divide 1 MiB).
      {"large, CR last", [] { return LinkTable(40000, 253, true, 1); }, "CR", true},
      {"large, CR inside", [] { return LinkTable(30000, 250, false, 2); }, "cr", true},
      {"one record", [] { return LinkTable(1, 20, true, 3); }, "Cr", true},
      {"no records", [] { return LinkTable(0, 20, true, 4); }, "CR", true},
      {"no end byte",
       [] {
         std::string s = LinkTable(500, 30, true, 5);
         s.pop_back();
         return s;
       },
       "CR", true},
      {"a cut record after the end byte", [] { return LinkTable(500, 30, true, 6) + "ABCDEFGHIJ"; },
       "CR", true},
      {"the count says more than the file holds",
       [] {
         std::string s = LinkTable(500, 30, true, 7);
         s[4] = '\xFF';
         return s;
       },
       "CR", true},
      // Where the copy cannot know what the lowering would do, it is a plain copy.
      {"no such field", [] { return LinkTable(100, 30, true, 8); }, "TI", false},
      {"not a character field", [] { return LinkTable(100, 30, true, 9); }, "PY", false},
      {"a memo file declared",
       [] {
         std::string s = LinkTable(100, 30, true, 10);
         s[0] = '\x83';
         return s;
       },
       "CR", false},
      {"a damaged header",
       [] {
         std::string s = LinkTable(100, 30, true, 11);
         s[8] = 7;  // header length inside the fixed header
         s[9] = 0;
         return s;
       },
       "CR", false},
      {"not a table", [] { return std::string("just some text, Not A Table"); }, "CR", false},
      {"empty", [] { return std::string(); }, "CR", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string source = c.source();
    WriteFile(dir / "cr.dbf", source);
    const std::string want = CopyThenLower(dir / "cr.dbf", dir / "plain.dbf", c.field);
    // An older, longer target is replaced.
    WriteFile(dir / "cr_ting.dbf", std::string(source.size() + 5000, 'x'));
    CopiedTable copied;
    ASSERT_TRUE(
        CopyTableRewritingField(dir / "cr.dbf", dir / "cr_ting.dbf", c.field, Lower, &copied).ok());
    EXPECT_EQ(copied.rewritten, c.rewritten);
    EXPECT_EQ(ReadFile(dir / "cr_ting.dbf"), c.rewritten ? want : source);
    EXPECT_EQ(ReadFile(dir / "cr.dbf"), source);
    if (c.rewritten) {
      EXPECT_EQ(copied.field, "CR");
      EXPECT_EQ(copied.size, source.size());
      std::unique_ptr<DbfTable> t;
      ASSERT_TRUE(DbfTable::Open(dir / "cr_ting.dbf", &t).ok());
      uint64_t device = 0, inode = 0;
      t->Identity(&device, &inode);
      EXPECT_EQ(device, copied.device);
      EXPECT_EQ(inode, copied.inode);
    }
  }
}

// The keys gathered on the way are the key field's bytes of every whole record, as the copy
// holds them: the index built from them is the index built by reading the copy.
TEST(CopyTableRewritingFieldTest, GathersTheKeysOfEveryRecord) {
  ScratchDir dir;
  struct Case {
    const char* what;
    std::string source;
    const char* key;
    int width;  // 0: no keys
  } cases[] = {
      // A key across the chunk boundary at 2 MiB: with CR 219 wide a record is 231 bytes
      // and the boundary falls 5 bytes into a record, inside its NR (bytes 1 to 7).
      {"NR of a large table", LinkTable(40000, 219, true, 21), "nr", 7},
      {"the lowered field itself", LinkTable(3000, 40, true, 22), "CR", 40},
      {"a numeric field", LinkTable(300, 40, true, 23), "PY", 0},
      {"a field too wide for a key", LinkTable(300, 300, true, 24), "CR", 0},
      {"no such field", LinkTable(300, 40, true, 25), "XX", 0},
      {"a cut record at the end", LinkTable(300, 40, true, 26) + "1234567", "NR", 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(dir / "cr.dbf", c.source);
    CopiedTable copied;
    ASSERT_TRUE(
        CopyTableRewritingField(dir / "cr.dbf", dir / "cr_ting.dbf", "CR", Lower, &copied, c.key)
            .ok());
    ASSERT_TRUE(copied.rewritten);
    if (c.width == 0) {
      EXPECT_EQ(copied.keys, nullptr);
      continue;
    }
    ASSERT_NE(copied.keys, nullptr);
    EXPECT_EQ(copied.keys->key_len(), c.width);
    std::unique_ptr<DbfTable> t;
    ASSERT_TRUE(DbfTable::Open(dir / "cr_ting.dbf", &t).ok());
    ASSERT_EQ(copied.keys->size(), t->record_count());
    const int f = t->FieldIndex(c.key);
    EXPECT_EQ(copied.key_field, t->fields()[static_cast<size_t>(f)].name);
    NtxBuilder read(c.width, "nr");
    for (uint32_t r = 1; r <= t->record_count(); ++r) {
      ASSERT_TRUE(t->GoTo(r).ok());
      read.Add(t->FieldBytes(f), r);
    }
    ASSERT_TRUE(read.Finish(dir / "read.ntx").ok());
    copied.keys->set_expression("nr");
    ASSERT_TRUE(copied.keys->Finish(dir / "gathered.ntx").ok());
    EXPECT_TRUE(ReadFile(dir / "gathered.ntx") == ReadFile(dir / "read.ntx"));
  }
}

// The lengths of the rewritten field without trailing blanks, record by record, also where a
// chunk's start cuts the field (in its text or in its blanks), and none for a wide field.
TEST(CopyTableRewritingFieldTest, MeasuresTheFieldOfEveryRecord) {
  ScratchDir dir;
  for (int width : {253, 219, 180, 120, 255, 256}) {
    for (unsigned seed : {31u, 32u}) {
      SCOPED_TRACE(std::to_string(width) + "/" + std::to_string(seed));
      WriteFile(dir / "cr.dbf", LinkTable(40000, width, seed % 2 == 0, seed, true));
      CopiedTable copied;
      ASSERT_TRUE(
          CopyTableRewritingField(dir / "cr.dbf", dir / "cr_ting.dbf", "CR", Lower, &copied).ok());
      ASSERT_TRUE(copied.rewritten);
      if (width > 255) {
        EXPECT_TRUE(copied.lengths.empty());
        continue;
      }
      std::unique_ptr<DbfTable> t;
      ASSERT_TRUE(DbfTable::Open(dir / "cr_ting.dbf", &t).ok());
      ASSERT_EQ(copied.lengths.size(), t->record_count());
      FileStamp stamp;
      ASSERT_TRUE(t->Stamp(&stamp));
      EXPECT_TRUE(stamp == copied.stamp);
      const int f = t->FieldIndex("CR");
      for (uint32_t r = 1; r <= t->record_count(); ++r) {
        ASSERT_TRUE(t->GoTo(r).ok());
        const std::string_view cr = t->FieldBytes(f);
        ASSERT_EQ(copied.lengths[r - 1], Trimmed(cr.data(), cr.size())) << r;
      }
    }
  }
}

// Every failure is the plain copy's own: the same record, the same bytes left on disk.
TEST(CopyTableRewritingFieldTest, FailuresAreThoseOfThePlainCopy) {
  ScratchDir dir;
  const std::string source = LinkTable(20000, 253, true, 12);
  WriteFile(dir / "cr.dbf", source);
  auto expect_same = [](const Status& a, const Status& b) {
    ASSERT_EQ(a.ok(), b.ok());
    if (a.ok()) return;
    EXPECT_EQ(a.error().subsystem, b.error().subsystem);
    EXPECT_EQ(a.error().gencode, b.error().gencode);
    EXPECT_EQ(a.error().subcode, b.error().subcode);
    EXPECT_EQ(a.error().oscode, b.error().oscode);
    EXPECT_EQ(a.error().filename, b.error().filename);
    EXPECT_EQ(a.error().can_retry, b.error().can_retry);
    EXPECT_EQ(a.error().can_default, b.error().can_default);
  };
  CopiedTable copied;
  // Sources and targets that cannot be opened.
  for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
           {dir / "missing.dbf", dir / "t.dbf"}, {dir / "cr.dbf", dir / "nodir/t.dbf"}}) {
    SCOPED_TRACE(from + " -> " + to);
    expect_same(CopyTableRewritingField(from, to, "CR", Lower, &copied), CopyFile(from, to));
    EXPECT_FALSE(copied.rewritten);
  }
  // A file size limit halfway: the run of the copy stops where the plain copy stops.
  const rlim_t limit = source.size() / 2 + 777;
  std::string plain_left, left;
  auto limited = [&](const std::function<Status()>& copy, std::string* bytes) {
    const int rc = InChild([&] {
      std::signal(SIGXFSZ, SIG_IGN);
      struct rlimit rl = {limit, limit};
      setrlimit(RLIMIT_FSIZE, &rl);
      Status s = copy();
      if (s.ok()) return 1;
      return s.error().subcode == 2016 && s.error().oscode == 223 ? 0 : 2;
    });
    EXPECT_EQ(rc, 0);
    *bytes = ReadFile(dir / "out.dbf");
  };
  limited([&] { return CopyFile(dir / "cr.dbf", dir / "out.dbf"); }, &plain_left);
  ::unlink((dir / "out.dbf").c_str());
  limited(
      [&] {
        CopiedTable c;
        return CopyTableRewritingField(dir / "cr.dbf", dir / "out.dbf", "CR", Lower, &c);
      },
      &left);
  EXPECT_EQ(left.size(), plain_left.size());
  EXPECT_TRUE(left == plain_left);
  EXPECT_EQ(source.compare(0, left.size(), left), 0) << "a prefix of the source, not lowered";
  // An armed write fault: the plain copy runs, and fails as it does.
  {
    WriteFaultGuard fault(source.size() / 3, ENOSPC);
    Status s = CopyTableRewritingField(dir / "cr.dbf", dir / "out.dbf", "CR", Lower, &copied);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().oscode, 39);
    EXPECT_FALSE(copied.rewritten);
  }
  EXPECT_EQ(source.compare(0, ReadFile(dir / "out.dbf").size(), ReadFile(dir / "out.dbf")), 0);
}

}  // namespace
}  // namespace kebo::tables
