/*
 * Loads a file whole through a directory descriptor, so the name is looked up in that directory
 * wherever its path now leads. `why` both carries the failure and ends the loop, and any failure
 * empties *bytes, so partial contents are never handed back.
 */
#include "batch/dir_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kebo::batch {

std::string ReadDirFile(int dirfd, const char* name, size_t max_bytes, std::string* bytes,
                        bool* missing) {
  bytes->clear();
  *missing = false;
  // Not blocking on a FIFO left where a file should be.
  const int fd = openat(dirfd, name, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) {
      *missing = true;
      return "";
    }
    return std::strerror(errno);
  }
  std::string why;
  struct stat st;
  if (fstat(fd, &st) == 0 && !S_ISREG(st.st_mode)) why = "not a file";
  char buf[16384];
  while (why.empty()) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      why = std::strerror(errno);
      break;
    }
    if (n == 0) break;
    bytes->append(buf, static_cast<size_t>(n));
    // Tested after the append, so exactly max_bytes passes and the excess held is at most one
    // buffer.
    if (bytes->size() > max_bytes) why = "too large";
  }
  close(fd);
  if (!why.empty()) bytes->clear();
  return why;
}

}  // namespace kebo::batch
