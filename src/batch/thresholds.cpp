/*
 * Counts, for each threshold L, the rows of the results table with A1 above 0 and A2 at least L.
 * The header is read in two steps to learn the layout, then the records are streamed in pieces of
 * whole records, so memory use doesn't grow with the row count. All reads give explicit offsets
 * and share no file position.
 */
#include "batch/thresholds.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "batch/table_layout.h"
#include "tables/numeric.h"

namespace kebo::batch {
namespace {

// How much of the table is read at a time.
constexpr size_t kPieceBytes = 1 << 20;

// Reads exactly `size` bytes at `offset`, or fewer at the end of the file. Returns the count,
// or -1 with errno set.
ssize_t ReadAt(int fd, char* buf, size_t size, uint64_t offset) {
  // pread may return less than asked, so the loop goes on from `done` until the request is filled
  // or the file ends.
  size_t done = 0;
  while (done < size) {
    const ssize_t n = pread(fd, buf + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

// Owns the descriptor, so each early return below closes it; copying is deleted because two owners
// would close it twice.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

std::string CountAtThresholds(int dirfd, const std::vector<uint64_t>& thresholds,
                              std::vector<uint64_t>* counts) {
  // Sized before anything can fail, so there is one count per threshold even on error. A read
  // failure midway leaves partial counts, which count only when "" is returned.
  counts->assign(thresholds.size(), 0);
  Fd fd(openat(dirfd, kResultsFile, O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return errno == ENOENT ? "not written" : std::strerror(errno);
  struct stat st;
  if (fstat(fd.get(), &st) != 0) return std::strerror(errno);
  if (!S_ISREG(st.st_mode)) return "not a file";
  const uint64_t size = static_cast<uint64_t>(st.st_size);

  std::string head(tables::kHeaderSize, '\0');
  ssize_t n = ReadAt(fd.get(), head.data(), head.size(), 0);
  if (n < 0) return std::strerror(errno);
  head.resize(static_cast<size_t>(n));
  // The first 32 bytes tell how long the header is; the buffer is then resized and the header read
  // again from offset 0, whole.
  const uint32_t header_length = HeaderLength(head);
  if (header_length == 0 || header_length > size) return "damaged header";
  head.resize(header_length);
  n = ReadAt(fd.get(), head.data(), head.size(), 0);
  if (n < 0) return std::strerror(errno);
  // Fewer bytes than fstat promised means the file shrank in between.
  if (static_cast<size_t>(n) != head.size()) return "damaged header";
  TableLayout layout;
  if (std::string why = DecodeLayout(head, size, &layout); !why.empty()) return why;
  const int ia1 = layout.Find("A1");
  const int ia2 = layout.Find("A2");
  if (ia1 < 0) return "no field A1";
  if (ia2 < 0) return "no field A2";
  const tables::FieldDef& f1 = layout.fields[ia1];
  const tables::FieldDef& f2 = layout.fields[ia2];
  const uint32_t at1 = layout.offsets[ia1], at2 = layout.offsets[ia2];

  // Whole records only, so no row straddles two pieces: with 100-byte records a piece holds 10485
  // rows, and 25000 rows take pieces of 10485, 10485 and 4030. A record longer than a piece is
  // read singly.
  const size_t per_piece = std::max<size_t>(kPieceBytes / layout.record_length, 1);
  std::string piece(per_piece * layout.record_length, '\0');
  for (uint32_t first = 0; first < layout.count;) {
    const uint32_t rows =
        static_cast<uint32_t>(std::min<uint64_t>(per_piece, layout.count - first));
    const size_t bytes = static_cast<size_t>(rows) * layout.record_length;
    n = ReadAt(fd.get(), piece.data(), bytes,
               layout.header_length + static_cast<uint64_t>(first) * layout.record_length);
    if (n < 0) return std::strerror(errno);
    if (static_cast<size_t>(n) != bytes) return "shorter than its header says";
    for (uint32_t r = 0; r < rows; ++r) {
      const std::string_view rec(piece.data() + static_cast<size_t>(r) * layout.record_length,
                                 layout.record_length);
      const double a1 = tables::ParseNumber(rec.substr(at1, f1.length), f1.decimals).number();
      // Written as a negation so that a NaN would be skipped as well.
      if (!(a1 > 0)) continue;
      const double a2 = tables::ParseNumber(rec.substr(at2, f2.length), f2.decimals).number();
      // Thresholds are tested independently and may come in any order: A2 = 5 with thresholds 10,
      // 1, 5 raises the second and third counts. Values up to the command line's limit of
      // 9999999999 convert to double exactly.
      for (size_t i = 0; i < thresholds.size(); ++i) {
        if (a2 >= static_cast<double>(thresholds[i])) ++(*counts)[i];
      }
    }
    first += rows;
  }
  return "";
}

}  // namespace kebo::batch
