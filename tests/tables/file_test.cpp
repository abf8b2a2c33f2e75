/*
 * Checks how files are opened, held, copied and erased, and above all how failures are reported.
 * An errno becomes a code that depends on the operation, and failed opens, creates and copies
 * return it in their Status. Holds are tested between processes: the parent keeps a File open
 * while a child tries the same path and hands back the code it got. Copies over longer targets
 * show up leftover bytes, and an injected write failure stops one copy midway.
 */
#include "tables/file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>

#include "table_test_helpers.h"
#include "testutil.h"

namespace kebo::tables {
namespace {

using kebo::testing::FileExists;
using kebo::testing::ReadFile;
using kebo::testing::ScratchDir;
using kebo::testing::WriteFile;

// Without i / 7 the bytes would repeat every 256, and a block copied to the wrong place could go
// unseen. With it, bytes 0 and 256 are 0 and 36, and data shifted by 8192 bytes or 1 MiB differs
// too.
std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
  return s;
}

TEST(OsCodeTest, Mapping) {
  // The operation matters as much as the errno: EACCES is 32 when opening but 5 when creating, and
  // EIO is 29, 30 or 31 for write, read and open. EHOSTDOWN shows an errno that comes back
  // unchanged.
  struct Case {
    int err;
    FileOp op;
    int code;
  } cases[] = {
      {0, FileOp::kOpen, 0},
      {ENOENT, FileOp::kOpen, 2},
      {ENOENT, FileOp::kCreate, 2},
      {ENOTDIR, FileOp::kCreate, 3},
      {EMFILE, FileOp::kOpen, 4},
      {ENFILE, FileOp::kCreate, 4},
      {EACCES, FileOp::kOpen, 32},
      {EACCES, FileOp::kCreate, 5},
      {EPERM, FileOp::kOpen, 32},
      {EROFS, FileOp::kCreate, 5},
      {EISDIR, FileOp::kOpen, 32},
      {EISDIR, FileOp::kCreate, 5},
      {EWOULDBLOCK, FileOp::kOpen, 32},
      {EWOULDBLOCK, FileOp::kCreate, 32},
      {ENOSPC, FileOp::kWrite, 39},
      {EDQUOT, FileOp::kWrite, 39},
      {EIO, FileOp::kWrite, 29},
      {EIO, FileOp::kRead, 30},
      {EIO, FileOp::kOpen, 31},
      {ENAMETOOLONG, FileOp::kOpen, 206},
      {EFBIG, FileOp::kWrite, 223},
      {EINVAL, FileOp::kWrite, 87},
      {EXDEV, FileOp::kOther, 17},
      {EHOSTDOWN, FileOp::kRead, EHOSTDOWN},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(OsCodeFromErrno(c.err, c.op), c.code) << "errno " << c.err;
  }
  EXPECT_EQ(OsCodeFromErrno(EACCES, true), 32);
  EXPECT_EQ(OsCodeFromErrno(EACCES, false), 5);
}

TEST(FileTest, OpenFailuresCarryNameAndCode) {
  ScratchDir dir;
  WriteFile(dir / "plain", "x");
  struct Case {
    std::string path;
    int code;
  } cases[] = {
      {dir / "missing.dbf", 2},
      {dir / "plain/below.dbf", 3},  // a path through a file
      {dir.path(), 32},              // a directory is refused like denied access
  };
  // Both kinds of open must refuse a path with the same code, and the File passed in must stay
  // closed.
  for (const Case& c : cases) {
    File f;
    Status s = File::OpenExclusive(c.path, &f);
    ASSERT_FALSE(s.ok()) << c.path;
    EXPECT_EQ(s.error().oscode, c.code) << c.path;
    EXPECT_EQ(s.error().filename, c.path);
    s = File::OpenShared(c.path, &f);
    ASSERT_FALSE(s.ok()) << c.path;
    EXPECT_EQ(s.error().oscode, c.code) << c.path;
    EXPECT_FALSE(f.is_open());
  }
}

// Another process holding a file exclusively: every open, create and copy of it is refused
// with code 32, and the held file is neither truncated nor deleted.
TEST(FileTest, ExclusiveHoldRefusesOtherProcesses) {
  ScratchDir dir;
  const std::string path = dir / "held.dbf";
  WriteFile(path, "content");
  File held;
  ASSERT_TRUE(File::OpenExclusive(path, &held).ok());

  EXPECT_EQ(InChild([&] {
              File f;
              return File::OpenExclusive(path, &f).error().oscode;
            }),
            32);
  EXPECT_EQ(InChild([&] {
              File f;
              return File::OpenShared(path, &f).error().oscode;
            }),
            32);
  // A create empties an existing file, so the hold has to be checked before anything is cut; the
  // content is compared further down.
  EXPECT_EQ(InChild([&] {
              File f;
              return File::CreateExclusive(path, &f).error().oscode;
            }),
            32);
  // One number carries the whole verdict: 0 if the copy went through, 1 if a field of the error is
  // wrong, otherwise the code. The error must name the source, which is refused before a target is
  // made.
  EXPECT_EQ(InChild([&] {
              Status s = CopyFile(path, dir / "copy.dbf");
              if (s.ok()) return 0;
              const ErrorRecord& e = s.error();
              bool right = e.subsystem == "BASE" && e.gencode == kGenOpen && e.subcode == 2012 &&
                           e.filename == path && e.can_retry && e.can_default;
              return right ? e.oscode : 1;
            }),
            32);
  // EraseFile reports nothing, so 0 only shows that the child ran to its end. Whether the file
  // survived is seen from its content below.
  EXPECT_EQ(InChild([&] {
              EraseFile(path);
              return 0;
            }),
            0);
  EXPECT_EQ(ReadFile(path), "content");
  EXPECT_FALSE(FileExists(dir / "copy.dbf"));

  // A shared hold lets others read but not take the file.
  held.Close();
  File reader;
  ASSERT_TRUE(File::OpenShared(path, &reader).ok());
  EXPECT_EQ(InChild([&] {
              File f;
              return File::OpenShared(path, &f).ok() ? 0 : 1;
            }),
            0);
  EXPECT_EQ(InChild([&] {
              File f;
              return File::OpenExclusive(path, &f).error().oscode;
            }),
            32);
}

TEST(FileTest, ReadWriteTruncateSize) {
  ScratchDir dir;
  File f;
  ASSERT_TRUE(File::CreateExclusive(dir / "f", &f).ok());
  ASSERT_TRUE(f.WriteAt(0, "hello world", 11).ok());
  // Leaves a gap from 11 to 19, so the size becomes 20 + 1 = 21, not the 12 bytes written.
  ASSERT_TRUE(f.WriteAt(20, "!", 1).ok());
  uint64_t size = 0;
  ASSERT_TRUE(f.Size(&size).ok());
  EXPECT_EQ(size, 21u);
  char buf[32];
  size_t got = 0;
  // Asks for 32 bytes from offset 6 of 21, so 21 - 6 = 15 arrive.
  ASSERT_TRUE(f.ReadAt(6, buf, 32, &got).ok());
  EXPECT_EQ(got, 15u);  // short only at end of file
  EXPECT_EQ(std::string(buf, 5), "world");
  ASSERT_TRUE(f.Truncate(5).ok());
  ASSERT_TRUE(f.Close().ok());
  // Closing a File that is already closed succeeds.
  ASSERT_TRUE(f.Close().ok());
  EXPECT_EQ(ReadFile(dir / "f"), "hello");
}

TEST(CopyFileTest, CopiesBytesAndReplacesLongerTarget) {
  ScratchDir dir;
  for (size_t n : {size_t{0}, size_t{1}, size_t{8192}, size_t{8193}, size_t{50000}}) {
    const std::string src = Pattern(n);
    WriteFile(dir / "cr.dbf", src);
    WriteFile(dir / "cr_ting.dbf", std::string(n + 20000, 'Z'));  // an older, longer copy
    ASSERT_TRUE(CopyFile(dir / "cr.dbf", dir / "cr_ting.dbf").ok()) << n;
    EXPECT_EQ(ReadFile(dir / "cr_ting.dbf"), src) << n;
    EXPECT_EQ(ReadFile(dir / "cr.dbf"), src) << n;
  }
  // Only bytes are carried over: the copy does not take the source's permissions.
  chmod((dir / "cr.dbf").c_str(), 0400);
  // An existing target would keep its own mode and prove nothing about the copy, so it is removed
  // and the copy has to create a new file.
  EraseFile(dir / "cr_ting.dbf");
  ASSERT_TRUE(CopyFile(dir / "cr.dbf", dir / "cr_ting.dbf").ok());
  struct stat st;
  ASSERT_EQ(stat((dir / "cr_ting.dbf").c_str(), &st), 0);
  EXPECT_NE(st.st_mode & 0777, 0400u);
}

TEST(CopyFileTest, Failures) {
  ScratchDir dir;
  WriteFile(dir / "cr.dbf", Pattern(30000));
  WriteFile(dir / "plain", "x");
  // The gencode tells the two sides apart: kGenOpen comes with the source's name, kGenCreate with
  // the target's, both under subcode 2012.
  struct Case {
    std::string from, to;
    int gencode, subcode, oscode;
    std::string file;
  } cases[] = {
      {dir / "none.dbf", dir / "t.dbf", kGenOpen, 2012, 2, dir / "none.dbf"},
      {dir / "cr.dbf", dir / "plain/t.dbf", kGenCreate, 2012, 3, dir / "plain/t.dbf"},
      {dir / "cr.dbf", dir / "nodir/t.dbf", kGenCreate, 2012, 2, dir / "nodir/t.dbf"},
      {dir / "cr.dbf", dir.path(), kGenCreate, 2012, 5, dir.path()},
      // A copy onto itself: the source's own hold refuses the target, nothing is cut.
      {dir / "cr.dbf", dir / "cr.dbf", kGenCreate, 2012, 32, dir / "cr.dbf"},
  };
  for (const Case& c : cases) {
    Status s = CopyFile(c.from, c.to);
    ASSERT_FALSE(s.ok()) << c.to;
    const ErrorRecord& e = s.error();
    EXPECT_EQ(e.subsystem, "BASE");
    EXPECT_EQ(e.gencode, c.gencode) << c.to;
    EXPECT_EQ(e.subcode, c.subcode);
    EXPECT_EQ(e.oscode, c.oscode) << c.to;
    EXPECT_EQ(e.filename, c.file);
    EXPECT_EQ(e.description, GenCodeText(c.gencode));
    EXPECT_TRUE(e.can_retry);
    EXPECT_TRUE(e.can_default);
    EXPECT_TRUE(e.operation.empty());
  }
  EXPECT_EQ(ReadFile(dir / "cr.dbf"), Pattern(30000));
}

TEST(CopyFileTest, WriteFailureStopsTheCopyAndRetryStartsOver) {
  ScratchDir dir;
  const size_t kMiB = 1 << 20;
  WriteFile(dir / "cr.dbf", Pattern(3 * kMiB));
  // An old, longer target: none of its bytes may survive behind the copied ones.
  WriteFile(dir / "cr_ting.dbf", std::string(5 * kMiB, 'x'));
  {
    // The limit is 1.5 MiB, which falls inside the second chunk of 1 MiB. The guard lives in this
    // block so that the fault is gone before the retry below.
    WriteFaultGuard fault(static_cast<int64_t>(kMiB + kMiB / 2), ENOSPC);
    Status s = CopyFile(dir / "cr.dbf", dir / "cr_ting.dbf");
    ASSERT_FALSE(s.ok());
    const ErrorRecord& e = s.error();
    EXPECT_EQ(e.subsystem, "BASE");
    EXPECT_EQ(e.gencode, kGenWrite);
    EXPECT_EQ(e.subcode, 2016);
    EXPECT_EQ(e.description, "Write error");
    EXPECT_EQ(e.oscode, 39);
    EXPECT_EQ(e.filename, dir / "cr_ting.dbf");
    EXPECT_TRUE(e.can_retry && e.can_default);
  }
  // The disk filled during the second chunk: the target holds the chunk copied before it and
  // nothing else.
  EXPECT_EQ(ReadFile(dir / "cr_ting.dbf"), Pattern(3 * kMiB).substr(0, kMiB));
  // The retry finds a target of 1 MiB and must copy from the first byte again, not append to it.
  ASSERT_TRUE(CopyFile(dir / "cr.dbf", dir / "cr_ting.dbf").ok());
  EXPECT_EQ(ReadFile(dir / "cr_ting.dbf"), Pattern(3 * kMiB));
}

// EraseFile has no result to look at, so each outcome is read from the file system.
TEST(EraseFileTest, DeletesOrPassesOverSilently) {
  ScratchDir dir;
  WriteFile(dir / "di.dbf", "old");
  EraseFile(dir / "di.dbf");
  EXPECT_FALSE(FileExists(dir / "di.dbf"));
  EraseFile(dir / "di.dbf");  // missing: nothing happens
  mkdir((dir / "sub").c_str(), 0755);
  EraseFile(dir / "sub");  // cannot be deleted: passed over
  EXPECT_TRUE(FileExists(dir / "sub"));
}

}  // namespace
}  // namespace kebo::tables
