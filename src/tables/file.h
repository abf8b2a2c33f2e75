// POSIX file access for the table layer: RAII descriptors with whole-file advisory locks,
// positioned reads and writes, and the two plain file operations of the run (byte copy, erase).
//
// Every failure comes back as a Status whose ErrorRecord carries the file name and the
// operating-system code (see OsCodeFromErrno); the subsystem, codes and allowed answers are
// filled in by the layer that knows which operation failed, except for CopyFile, which is an
// operation of its own and fills its record completely.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "base/error.h"

namespace kebo::tables {

// What a failed system call was doing; decides the code of an ambiguous errno.
enum class FileOp { kOpen, kCreate, kRead, kWrite, kOther };

// Maps an errno value to the operating-system code that error records carry. The mapping
// (codes follow the numbering the error records use for file failures):
//   0                          -> 0
//   ENOENT                     -> 2   file not found
//   ENOTDIR, ELOOP             -> 3   path not found
//   EMFILE, ENFILE             -> 4   too many open files
//   EACCES, EPERM, EROFS,
//   EISDIR                     -> 5   access denied; an open (not a create) refused this way
//                                     is reported as 32
//   EBADF                      -> 6   invalid handle
//   ENOMEM                     -> 8   not enough memory
//   EXDEV                      -> 17  not the same device
//   EIO                        -> 29  on a write, 30 on a read, 31 otherwise
//   EWOULDBLOCK/EAGAIN (a lock
//   held elsewhere), ETXTBSY,
//   EBUSY                      -> 32  file in use by another process
//   ENOSPC, EDQUOT             -> 39  disk full
//   ENOSYS, EOPNOTSUPP         -> 50  not supported
//   EEXIST                     -> 80  file exists
//   EINVAL                     -> 87  invalid parameter
//   ENAMETOOLONG               -> 206 file name too long
//   EFBIG                      -> 223 file too large
//   anything else              -> the errno value itself
int OsCodeFromErrno(int err, FileOp op);
// Shorthand used by the open and create paths: `for_open` true is an open, false a create.
int OsCodeFromErrno(int err, bool for_open);

// What fstat tells of an open file that changes whenever its bytes are written: which file
// it is, its size, and its modification and status-change times (to the nanosecond).
struct FileStamp {
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t size = 0;
  int64_t mtime_ns = 0;
  int64_t ctime_ns = 0;
  bool operator==(const FileStamp&) const = default;
};
// Makes room on disk for the first `size` bytes of the file open on `fd` that is about to be
// written whole, without changing its size: its blocks are then set aside at once instead of
// page by page as the writes come (much the cheaper way for a large file). Best effort: where
// the file system cannot, or the disk has no room, nothing happens and the writes meet
// whatever they meet.
void PreallocateFile(int fd, uint64_t size);
// Gives back the room set aside past the end of what was written (the file cut to its own
// size), when writing stopped early.
void ReleaseUnwritten(int fd);

// The stamp of the file open on `fd`; false (and a zero stamp) when fstat fails.
bool StampOf(int fd, FileStamp* out);

// An open file descriptor with its lock; closing (or destruction) releases both.
class File {
 public:
  File() = default;
  ~File();
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Opens an existing regular file for reading without denying others read access: takes a
  // shared lock, so a file another process holds exclusively is refused with code 32.
  static Status OpenShared(const std::string& path, File* out);
  // Opens an existing regular file for reading and writing, held exclusively (code 32 when
  // another descriptor holds any lock on it, in this process or another).
  static Status OpenExclusive(const std::string& path, File* out);
  // Creates the file, or opens the existing one, takes the exclusive lock and only then cuts
  // it to length 0, so a file that someone else holds is never truncated.
  static Status CreateExclusive(const std::string& path, File* out);
  // Creates a file that must not exist yet (a name that is there already fails with code 80)
  // and holds it exclusively: for files written under a name of their own and renamed later.
  static Status CreateNew(const std::string& path, File* out);
  // As CreateExclusive, but keeps the old bytes: for a writer that overwrites the file from
  // the start and cuts it to its new length at the end, which spares the file system from
  // freeing and reallocating every block of a large file that is written again.
  static Status OpenForOverwrite(const std::string& path, File* out);

  // Reads up to `n` bytes at `offset`; `*got` is less than `n` only at end of file.
  Status ReadAt(uint64_t offset, void* buf, size_t n, size_t* got) const;
  // Writes all `n` bytes at `offset`, or fails.
  Status WriteAt(uint64_t offset, const void* buf, size_t n);
  Status Truncate(uint64_t size);
  // Sets aside disk space for the first `size` bytes (the file grows to that size), so that
  // writing them later need not find room block by block. False when the file system cannot,
  // or has no room: the file is then as it was, and writing it works as ever.
  bool Preallocate(uint64_t size);
  // Makes room on disk for the first `size` bytes ahead of writing them all (see
  // PreallocateFile).
  void Reserve(uint64_t size);
  // Gives back what Reserve set aside past the end of what was written (see ReleaseUnwritten).
  void ReleaseUnwritten() const;
  // Copies the whole of `src` from its start into this file from its start, inside the kernel.
  // *copied counts the bytes copied. When the kernel cannot copy between these two files,
  // returns ok with *unsupported set and nothing copied.
  Status CopyAllFrom(const File& src, uint64_t* copied, bool* unsupported);
  Status Size(uint64_t* size) const;
  // The file's device and inode numbers; both 0 when fstat fails.
  void Identity(uint64_t* device, uint64_t* inode) const;
  // The file's stamp (see FileStamp); false when fstat fails.
  bool Stamp(FileStamp* out) const { return StampOf(fd_, out); }
  // Closes the descriptor (releasing the lock). Closing a closed File does nothing.
  Status Close();

  bool is_open() const { return fd_ >= 0; }
  const std::string& path() const { return path_; }

 private:
  File(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  Status Failure(int err, FileOp op) const;

  int fd_ = -1;
  std::string path_;
};

// Fault injection for tests, process wide: after `after_n_bytes` more bytes have been written
// through File::WriteAt, writes fail with `errno_value`, as a filling disk would: the write
// that crosses the limit stores the bytes up to it and then fails, and every later write fails
// at once. A negative `after_n_bytes` switches the fault off.
void SetWriteFaultForTesting(int64_t after_n_bytes, int errno_value);
// Whether a test has armed that fault (writes then go through File::WriteAt only).
bool WriteFaultArmed();

// The byte copy of `__COPYFILE`: the source opened shared, the target created exclusively
// (replacing it), 8192-byte chunks until a read returns nothing, then the target closed and
// then the source. Only the bytes are carried over. Failures (subsystem "BASE", retry and
// default allowed, with the OS code):
//   the source cannot be opened        21 "Open error"   subcode 2012, file = source
//   the target cannot be created       20 "Create error" subcode 2012, file = target
//   a chunk cannot be written whole    24 "Write error"  subcode 2016, file = target
//   a chunk cannot be read             23 "Read error"   subcode 2016, file = source
// After a failure the copy stops; a retry starts it again from the beginning.
Status CopyFile(const std::string& from, const std::string& to);

// `FERASE`: deletes the file. A missing file, a file another process holds locked, or one that
// cannot be deleted is passed over without any report.
void EraseFile(const std::string& path);

}  // namespace kebo::tables
