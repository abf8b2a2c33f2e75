#include "tables/file.h"

#include <fcntl.h>
#if defined(__linux__)
#include <linux/falloc.h>
#endif
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

namespace kebo::tables {

namespace {

// Remaining byte budget of the injected write fault (negative: no fault) and its errno.
int64_t g_fault_budget = -1;
int g_fault_errno = 0;

// Opens `path` with `flags`, makes sure it is a regular file (a directory or a device would
// make the byte loops misbehave, and a FIFO could block) and takes the lock `lock_op`.
// Returns the descriptor, or -1 with errno set; the lock failure of a held file is
// EWOULDBLOCK.
int OpenLocked(const std::string& path, int flags, int lock_op) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  struct stat st;
  int err = 0;
  if (::fstat(fd, &st) != 0) {
    err = errno;
  } else if (!S_ISREG(st.st_mode)) {
    err = S_ISDIR(st.st_mode) ? EISDIR : EACCES;
  }
  if (err != 0) {
    ::close(fd);
    errno = err;
    return -1;
  }
  // O_NONBLOCK only guarded the open itself.
  int fl = ::fcntl(fd, F_GETFL);
  if (fl >= 0) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  int rc;
  do {
    rc = ::flock(fd, lock_op | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    err = errno;
    ::close(fd);
    errno = err;
    return -1;
  }
  return fd;
}

ErrorRecord OsError(const std::string& path, int oscode) {
  ErrorRecord e;
  e.filename = path;
  e.oscode = oscode;
  return e;
}

// Completes a record of the copy operation.
Status CopyFailure(Status s, int gencode, int subcode) {
  Attribute(s.error(), "BASE", gencode, subcode, true, true);
  return s;
}

}  // namespace

int OsCodeFromErrno(int err, FileOp op) {
  switch (err) {
    case 0:
      return 0;
    case ENOENT:
      return 2;
    case ENOTDIR:
    case ELOOP:
      return 3;
    case EMFILE:
    case ENFILE:
      return 4;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
      return op == FileOp::kOpen ? 32 : 5;
    case EBADF:
      return 6;
    case ENOMEM:
      return 8;
    case EXDEV:
      return 17;
    case EIO:
      return op == FileOp::kWrite ? 29 : op == FileOp::kRead ? 30 : 31;
    case EWOULDBLOCK:
#if EAGAIN != EWOULDBLOCK
    case EAGAIN:
#endif
    case ETXTBSY:
    case EBUSY:
      return 32;
    case ENOSPC:
    case EDQUOT:
      return 39;
    case ENOSYS:
    case EOPNOTSUPP:
#if ENOTSUP != EOPNOTSUPP
    case ENOTSUP:
#endif
      return 50;
    case EEXIST:
      return 80;
    case EINVAL:
      return 87;
    case ENAMETOOLONG:
      return 206;
    case EFBIG:
      return 223;
    default:
      return err;
  }
}

int OsCodeFromErrno(int err, bool for_open) {
  return OsCodeFromErrno(err, for_open ? FileOp::kOpen : FileOp::kCreate);
}

// ---- File -----------------------------------------------------------------------------------

File::~File() { Close(); }

File::File(File&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) {
  other.fd_ = -1;
}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = other.fd_;
    path_ = std::move(other.path_);
    other.fd_ = -1;
  }
  return *this;
}

Status File::Failure(int err, FileOp op) const {
  return Status(OsError(path_, OsCodeFromErrno(err, op)));
}

Status File::OpenShared(const std::string& path, File* out) {
  int fd = OpenLocked(path, O_RDONLY, LOCK_SH);
  if (fd < 0) return Status(OsError(path, OsCodeFromErrno(errno, FileOp::kOpen)));
  *out = File(fd, path);
  return Status::OK();
}

Status File::OpenExclusive(const std::string& path, File* out) {
  int fd = OpenLocked(path, O_RDWR, LOCK_EX);
  if (fd < 0) return Status(OsError(path, OsCodeFromErrno(errno, FileOp::kOpen)));
  *out = File(fd, path);
  return Status::OK();
}

Status File::CreateExclusive(const std::string& path, File* out) {
  int fd = OpenLocked(path, O_RDWR | O_CREAT, LOCK_EX);
  if (fd < 0) return Status(OsError(path, OsCodeFromErrno(errno, FileOp::kCreate)));
  File f(fd, path);
  // The lock is ours: only now may the old content go.
  int rc;
  do {
    rc = ::ftruncate(fd, 0);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return Status(OsError(path, OsCodeFromErrno(errno, FileOp::kCreate)));
  *out = std::move(f);
  return Status::OK();
}

Status File::CreateNew(const std::string& path, File* out) {
  int fd = OpenLocked(path, O_RDWR | O_CREAT | O_EXCL, LOCK_EX);
  if (fd < 0) return Status(OsError(path, OsCodeFromErrno(errno, FileOp::kCreate)));
  *out = File(fd, path);
  return Status::OK();
}

Status File::OpenForOverwrite(const std::string& path, File* out) {
  int fd = OpenLocked(path, O_RDWR | O_CREAT, LOCK_EX);
  if (fd < 0) return Status(OsError(path, OsCodeFromErrno(errno, FileOp::kCreate)));
  *out = File(fd, path);
  return Status::OK();
}

Status File::ReadAt(uint64_t offset, void* buf, size_t n, size_t* got) const {
  char* p = static_cast<char*>(buf);
  size_t done = 0;
  while (done < n) {
    ssize_t r = ::pread(fd_, p + done, n - done, static_cast<off_t>(offset + done));
    if (r < 0) {
      if (errno == EINTR) continue;
      *got = done;
      return Failure(errno, FileOp::kRead);
    }
    if (r == 0) break;
    done += static_cast<size_t>(r);
  }
  *got = done;
  return Status::OK();
}

Status File::WriteAt(uint64_t offset, const void* buf, size_t n) {
  const char* p = static_cast<const char*>(buf);
  size_t limit = n;
  bool fault = false;
  if (g_fault_budget >= 0 && static_cast<uint64_t>(g_fault_budget) < n) {
    limit = static_cast<size_t>(g_fault_budget);
    fault = true;
  }
  // Large writes go down in pieces: the kernel sizes the page-cache memory it takes for a
  // write by the write, and very large ones can stall the writer while it gathers that memory.
  constexpr size_t kPiece = size_t{256} << 10;
  size_t done = 0;
  while (done < limit) {
    ssize_t w =
        ::pwrite(fd_, p + done, std::min(kPiece, limit - done), static_cast<off_t>(offset + done));
    if (w < 0) {
      if (errno == EINTR) continue;
      return Failure(errno, FileOp::kWrite);
    }
    // A write that stores nothing and reports no error: the device is full.
    if (w == 0) return Failure(ENOSPC, FileOp::kWrite);
    done += static_cast<size_t>(w);
    if (g_fault_budget >= 0) g_fault_budget -= w;
  }
  if (fault) return Failure(g_fault_errno, FileOp::kWrite);
  return Status::OK();
}

Status File::CopyAllFrom(const File& src, uint64_t* copied, bool* unsupported) {
  *copied = 0;
  *unsupported = false;
  loff_t in = 0, out = 0;
  for (;;) {
    ssize_t n = ::copy_file_range(src.fd_, &in, fd_, &out, size_t{64} << 20, 0);
    if (n > 0) {
      *copied += static_cast<uint64_t>(n);
      continue;
    }
    if (n == 0) return Status::OK();
    if (errno == EINTR) continue;
    if (*copied == 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS ||
                         errno == EOPNOTSUPP || errno == EBADF || errno == ETXTBSY)) {
      *unsupported = true;
      return Status::OK();
    }
    return Failure(errno, FileOp::kWrite);
  }
}

bool File::Preallocate(uint64_t size) {
  if (WriteFaultArmed()) return false;  // the tests' writes go through WriteAt alone
  uint64_t before = 0;
  if (!Size(&before).ok()) return false;
  // The system call itself: the library's fallback where it is missing would write zeros.
  int rc;
  do {
    rc = ::fallocate(fd_, 0, 0, static_cast<off_t>(size));
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) return true;
  // Whatever it managed to set aside goes again.
  (void)Truncate(before);
  return false;
}

void File::Reserve(uint64_t size) { PreallocateFile(fd_, size); }

void File::ReleaseUnwritten() const { tables::ReleaseUnwritten(fd_); }

void PreallocateFile(int fd, uint64_t size) {
#if defined(__linux__)
  // The file's size stays as it is; a file system that cannot do it writes as before.
  if (fd >= 0 && size > 0) (void)::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size));
#else
  (void)fd;
  (void)size;
#endif
}

void ReleaseUnwritten(int fd) {
  struct stat st;
  if (fd >= 0 && ::fstat(fd, &st) == 0) (void)::ftruncate(fd, st.st_size);
}

Status File::Truncate(uint64_t size) {
  int rc;
  do {
    rc = ::ftruncate(fd_, static_cast<off_t>(size));
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return Failure(errno, FileOp::kWrite);
  return Status::OK();
}

Status File::Size(uint64_t* size) const {
  struct stat st;
  if (::fstat(fd_, &st) != 0) return Failure(errno, FileOp::kRead);
  *size = static_cast<uint64_t>(st.st_size);
  return Status::OK();
}

bool StampOf(int fd, FileStamp* out) {
  *out = FileStamp();
  struct stat st;
  if (fd < 0 || ::fstat(fd, &st) != 0) return false;
  out->device = static_cast<uint64_t>(st.st_dev);
  out->inode = static_cast<uint64_t>(st.st_ino);
  out->size = static_cast<uint64_t>(st.st_size);
  out->mtime_ns = int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
  out->ctime_ns = int64_t{st.st_ctim.tv_sec} * 1000000000 + st.st_ctim.tv_nsec;
  return true;
}

void File::Identity(uint64_t* device, uint64_t* inode) const {
  struct stat st;
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) {
    *device = *inode = 0;
    return;
  }
  *device = static_cast<uint64_t>(st.st_dev);
  *inode = static_cast<uint64_t>(st.st_ino);
}

Status File::Close() {
  if (fd_ < 0) return Status::OK();
  int fd = fd_;
  fd_ = -1;
  // The descriptor is gone after close() whatever it reports, so EINTR is not retried.
  if (::close(fd) != 0 && errno != EINTR) return Failure(errno, FileOp::kWrite);
  return Status::OK();
}

void SetWriteFaultForTesting(int64_t after_n_bytes, int errno_value) {
  g_fault_budget = after_n_bytes < 0 ? -1 : after_n_bytes;
  g_fault_errno = errno_value;
}

// ---- Copy and erase -------------------------------------------------------------------------

bool WriteFaultArmed() { return g_fault_budget >= 0; }

Status CopyFile(const std::string& from, const std::string& to) {
  // Large chunks keep the copy at the speed of the disk; the bytes and the failures are the
  // same whatever the chunk size.
  constexpr size_t kChunk = 1 << 20;
  File src;
  Status s = File::OpenShared(from, &src);
  if (!s.ok()) return CopyFailure(std::move(s), kGenOpen, 2012);
  File dst;
  s = File::OpenForOverwrite(to, &dst);
  if (!s.ok()) return CopyFailure(std::move(s), kGenCreate, 2012);

  // The target is overwritten from the start and then cut to the bytes copied; when the copy
  // stops early it is cut there too, so it always holds exactly the bytes copied so far, as a
  // target emptied first would.
  // The kernel copies between the two files directly where it can, without the bytes passing
  // through this process. Where it cannot (another kind of file system), and while a test has
  // armed a write fault, the chunked read and write below does the same.
  if (g_fault_budget < 0) {
    uint64_t copied = 0;
    bool unsupported = false;
    s = dst.CopyAllFrom(src, &copied, &unsupported);
    if (!s.ok()) {
      (void)dst.Truncate(copied);
      return CopyFailure(std::move(s), kGenWrite, 2016);
    }
    if (!unsupported) {
      s = dst.Truncate(copied);
      if (!s.ok()) return CopyFailure(std::move(s), kGenWrite, 2016);
      s = dst.Close();
      if (!s.ok()) return CopyFailure(std::move(s), kGenWrite, 2016);
      src.Close();
      return Status::OK();
    }
  }

  std::unique_ptr<char[]> buf(new char[kChunk]);
  uint64_t offset = 0;
  for (;;) {
    size_t got = 0;
    s = src.ReadAt(offset, buf.get(), kChunk, &got);
    if (!s.ok()) {
      (void)dst.Truncate(offset);
      return CopyFailure(std::move(s), kGenRead, 2016);
    }
    if (got == 0) break;
    s = dst.WriteAt(offset, buf.get(), got);
    if (!s.ok()) {
      (void)dst.Truncate(offset);
      return CopyFailure(std::move(s), kGenWrite, 2016);
    }
    offset += got;
  }
  s = dst.Truncate(offset);
  if (!s.ok()) return CopyFailure(std::move(s), kGenWrite, 2016);
  s = dst.Close();
  if (!s.ok()) return CopyFailure(std::move(s), kGenWrite, 2016);
  src.Close();
  return Status::OK();
}

void EraseFile(const std::string& path) {
  // A file that another process holds locked is in use and stays, as it would on a system
  // that refuses to delete open files.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd >= 0) {
    bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    if (held) return;
  }
  ::unlink(path.c_str());
}

}  // namespace kebo::tables
