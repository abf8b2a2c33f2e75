// Real write faults at the table layer: a file size limit (RLIMIT_FSIZE, with SIGXFSZ ignored
// the kernel answers EFBIG) set in a child process, so writes below the limit still succeed
// and writes across it store what fits and then fail.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <memory>
#include <string>

#include "tables/dbf_table.h"
#include "testutil.h"

namespace kebo::tables {
namespace {

using kebo::testing::ReadFile;
using kebo::testing::ScratchDir;

// Runs `body` in a child whose files may not grow past `limit` bytes; its exit code.
int WithSizeLimit(uint64_t limit, const std::function<int()>& body) {
  pid_t pid = fork();
  if (pid == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit rl{limit, limit};
    if (setrlimit(RLIMIT_FSIZE, &rl) != 0) _exit(100);
    _exit(body());
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

uint32_t Le32(const std::string& s, size_t at) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= uint32_t{static_cast<uint8_t>(s[at + i])} << (8 * i);
  return v;
}

const std::vector<FieldDef> kRows = {{"NR", 'C', 10, 0}, {"A1", 'N', 10, 0}};
constexpr uint32_t kHeader = 32 * 2 + 34;  // 98
constexpr uint32_t kRecord = 21;

// Appends `n` rows numbered from 1 and closes. Returns 0 when a write failed as the limit makes
// it: a write error 1011 with code 223 and no answer but Quit, met again by Close.
int AppendRows(const std::string& path, uint32_t n) {
  std::unique_ptr<DbfTable> t;
  if (!DbfTable::Create(path, kRows, &t).ok()) return 1;
  Status failed;
  for (uint32_t i = 1; i <= n && failed.ok(); ++i) {
    failed = t->Append();
    if (failed.ok()) failed = t->PutValue(1, Value::Integer(i));
  }
  Status closed = t->Close();
  if (failed.ok()) failed = closed;
  if (failed.ok()) return 2;
  const ErrorRecord& e = failed.error();
  if (e.gencode != kGenWrite || e.subcode != 1011 || e.oscode != 223) return 3;
  if (e.can_retry || e.can_default) return 4;
  return closed.ok() ? 5 : 0;
}

TEST(DbfFaultTest, AppendsPastASizeLimitKeepEveryWholeRowThatReachedTheDisk) {
  struct Case {
    const char* what;
    uint32_t rows;
    uint64_t limit;
  } cases[] = {
      // Everything waits for the close; the write there crosses the limit inside a row.
      {"fault at close", 400, kHeader + 150 * kRecord + 7},
      // More rows than the record window holds: the fault comes at an append, in the middle
      // of a run of rows; closing afterwards meets it again.
      {"fault at an append", 80000, kHeader + 30000 * kRecord + 20},
      // The limit falls right after a whole row: no room for the end byte.
      {"no room for the end byte", 400, kHeader + 200 * kRecord},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    const std::string path = dir / "results13.dbf";
    ASSERT_EQ(WithSizeLimit(c.limit, [&] { return AppendRows(path, c.rows); }), 0) << c.what;
    const std::string bytes = ReadFile(path);
    const uint32_t whole = static_cast<uint32_t>((c.limit - kHeader) / kRecord);
    const bool room = kHeader + uint64_t{whole} * kRecord < c.limit;
    EXPECT_EQ(Le32(bytes, 4), whole) << c.what;
    ASSERT_EQ(bytes.size(), kHeader + whole * kRecord + (room ? 1 : 0)) << c.what;
    if (room) {
      EXPECT_EQ(bytes.back(), kEofByte) << c.what;
    }
    // The rows kept are the first ones, each whole.
    std::unique_ptr<DbfTable> t;
    ASSERT_TRUE(DbfTable::Open(path, &t).ok()) << c.what;
    ASSERT_EQ(t->record_count(), whole) << c.what;
    for (uint32_t i = 1; i <= whole; i += whole / 7 + 1) {
      ASSERT_TRUE(t->GoTo(i).ok());
      EXPECT_EQ(t->GetValue(1).integer(), i) << c.what;
    }
    ASSERT_TRUE(t->GoTo(whole).ok());
    EXPECT_EQ(t->GetValue(1).integer(), whole) << c.what;
  }
}

TEST(DbfFaultTest, InPlaceChangesPastASizeLimitLeaveTheFileWhole) {
  // A table larger than the limit: rewriting its records changes those below the limit and
  // fails on the first one across it; the header, the size and the end byte stay.
  ScratchDir dir;
  const std::string path = dir / "fp_core.dbf";
  {
    std::unique_ptr<DbfTable> t;
    ASSERT_TRUE(DbfTable::Create(path, {{"CR", 'C', 20, 0}}, &t).ok());
    for (int i = 0; i < 1000; ++i) {
      ASSERT_TRUE(t->Append().ok());
      t->PutFieldBytes(0, "REF");
    }
    ASSERT_TRUE(t->Close().ok());
  }
  const std::string before = ReadFile(path);
  const uint64_t limit = 66 + 400 * 21 + 5;
  int rc = WithSizeLimit(limit, [&] {
    std::unique_ptr<DbfTable> t;
    if (!DbfTable::Open(path, &t).ok()) return 1;
    Status s;
    while (!t->eof() && s.ok()) {
      t->PutFieldBytes(0, "ref");
      s = t->GoTo(t->recno() + 1);
    }
    if (s.ok() || s.error().oscode != 223) return 2;
    return t->Close().ok() ? 3 : 0;
  });
  ASSERT_EQ(rc, 0);
  const std::string after = ReadFile(path);
  ASSERT_EQ(after.size(), before.size());
  EXPECT_EQ(after.substr(0, 66), before.substr(0, 66));
  EXPECT_EQ(after.back(), kEofByte);
  for (uint64_t at = 66; at + 21 <= after.size() - 1; at += 21) {
    // The write across the limit stores what fits, so a record may be changed in part.
    const std::string want = at + 4 <= limit ? " ref" : " REF";
    EXPECT_EQ(after.substr(at, 4), want) << at;
  }
}

}  // namespace
}  // namespace kebo::tables
