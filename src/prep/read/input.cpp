/*
 * Opens input files, reads them at given offsets and turns their bytes into UTF-8 text. A caller
 * opens an InputFile, passes its first bytes to DetectEncoding, skips the mark measured there and,
 * for UTF-16, sends the rest through AppendUtf16AsUtf8. LineEndOf then works on the decoded text.
 * Failures come back as a Status built by InputError, which names the file.
 */
#include "prep/read/input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include "tables/file.h"

namespace kebo::prep {

Status InputError(const std::string& path, const std::string& what, int gencode, int oscode) {
  ErrorRecord e;
  e.subsystem = "PREP";
  e.gencode = gencode;
  e.filename = path;
  e.oscode = oscode;
  e.description = path + ": " + what;
  return Status(std::move(e));
}

namespace {

// The caller passes errno as a value, because a call made in between, such as close, may overwrite
// it.
Status ErrnoError(const std::string& path, const char* doing, int err, tables::FileOp op) {
  return InputError(path, std::string(doing) + ": " + std::strerror(err),
                    op == tables::FileOp::kOpen ? kGenOpen : kGenRead,
                    tables::OsCodeFromErrno(err, op));
}

}  // namespace

InputFile::~InputFile() {
  if (fd_ >= 0) ::close(fd_);
}

// The source is left with -1, so its destructor closes nothing and the descriptor has one owner.
InputFile::InputFile(InputFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(other.size_), path_(std::move(other.path_)) {}

InputFile& InputFile::operator=(InputFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    size_ = other.size_;
    path_ = std::move(other.path_);
  }
  return *this;
}

Status InputFile::Open(const std::string& path, InputFile* out) {
  int fd;
  do {
    // Opening a pipe that has no writer would block; with O_NONBLOCK the call returns, and the
    // check for a regular file below refuses it.
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return ErrnoError(path, "cannot open", errno, tables::FileOp::kOpen);
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return ErrnoError(path, "cannot open", err, tables::FileOp::kOpen);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return InputError(path,
                      S_ISDIR(st.st_mode)
                          ? "is a directory"
                          : "is not a regular file (inputs are read more than once: save it "
                            "to a file first)",
                      kGenOpen);
  }
  InputFile f;
  f.fd_ = fd;
  f.size_ = static_cast<uint64_t>(st.st_size);
  f.path_ = path;
  *out = std::move(f);
  return Status::OK();
}

// pread takes its offset as an argument and leaves the descriptor's position alone, so concurrent
// calls do not disturb each other. A short read goes on from `done`: for 4 bytes at offset 8 of a
// 10-byte file, the first call gives 2, the next 0, and `*got` is 2 with an OK status.
Status InputFile::ReadAt(uint64_t offset, void* buf, size_t n, size_t* got) const {
  size_t done = 0;
  char* p = static_cast<char*>(buf);
  while (done < n) {
    const ssize_t r = ::pread(fd_, p + done, n - done, static_cast<off_t>(offset + done));
    if (r < 0) {
      if (errno == EINTR) continue;
      *got = done;
      return ErrnoError(path_, "cannot read", errno, tables::FileOp::kRead);
    }
    if (r == 0) break;
    done += static_cast<size_t>(r);
  }
  *got = done;
  return Status::OK();
}

Status InputFile::ReadExact(uint64_t offset, size_t n, std::string* out) const {
  out->resize(n);
  size_t got = 0;
  Status s = ReadAt(offset, out->data(), n, &got);
  if (!s.ok()) return s;
  if (got != n) {
    out->resize(got);
    return InputError(path_, "the file became shorter while it was read", kGenRead);
  }
  return Status::OK();
}

Encoding DetectEncoding(std::string_view head, size_t* bom_bytes) {
  *bom_bytes = 0;
  if (head.size() >= 2 && head[0] == '\xFF' && head[1] == '\xFE') {
    *bom_bytes = 2;
    // Repeated marks are counted too: FF FE FF FE 41 00 gives 4, and the text starts at 41.
    while (head.size() >= *bom_bytes + 2 && head[*bom_bytes] == '\xFF' &&
           head[*bom_bytes + 1] == '\xFE') {
      *bom_bytes += 2;
    }
    return Encoding::kUtf16Le;
  }
  if (head.size() >= 2 && head[0] == '\xFE' && head[1] == '\xFF') {
    *bom_bytes = 2;
    while (head.size() >= *bom_bytes + 2 && head[*bom_bytes] == '\xFE' &&
           head[*bom_bytes + 1] == '\xFF') {
      *bom_bytes += 2;
    }
    return Encoding::kUtf16Be;
  }
  while (head.substr(*bom_bytes, 3) == kUtf8Bom) *bom_bytes += 3;
  return Encoding::kUtf8;
}

namespace {

// Writes one code point in one to four bytes. U+20AC takes three: 0xE0 | 2, 0x80 | 2 and 0x80 |
// 0x2C, which is E2 82 AC.
void PutUtf8(uint32_t c, std::string* out) {
  char b[4];
  size_t n;
  if (c < 0x80) {
    out->push_back(static_cast<char>(c));
    return;
  } else if (c < 0x800) {
    b[0] = static_cast<char>(0xC0 | (c >> 6));
    b[1] = static_cast<char>(0x80 | (c & 0x3F));
    n = 2;
  } else if (c < 0x10000) {
    b[0] = static_cast<char>(0xE0 | (c >> 12));
    b[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    b[2] = static_cast<char>(0x80 | (c & 0x3F));
    n = 3;
  } else {
    b[0] = static_cast<char>(0xF0 | (c >> 18));
    b[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    b[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    b[3] = static_cast<char>(0x80 | (c & 0x3F));
    n = 4;
  }
  out->append(b, n);
}

constexpr uint32_t kReplacement = 0xFFFD;

}  // namespace

// `*cut_char` is set here but not cleared, so the caller starts it at false. With `final` false
// the caller keeps the bytes from the returned offset on and puts them before the next stretch.
size_t AppendUtf16AsUtf8(const char* data, size_t n, bool little_endian, bool final,
                         std::string* out, bool* cut_char) {
  const auto* p = reinterpret_cast<const unsigned char*>(data);
  auto unit = [&](size_t i) -> uint32_t {
    return little_endian ? (p[i] | (p[i + 1] << 8)) : ((p[i] << 8) | p[i + 1]);
  };
  out->reserve(out->size() + n / 2 + n / 8);
  size_t i = 0;
  while (i + 2 <= n) {
    const uint32_t u = unit(i);
    if (u < 0x80) {
      out->push_back(static_cast<char>(u));
      i += 2;
    } else if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 4 > n) {
        if (!final) return i;
        // The file ends inside a surrogate pair.
        PutUtf8(kReplacement, out);
        *cut_char = true;
        i = n;
        return n;
      }
      const uint32_t low = unit(i + 2);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        // For D83D DE00, 0x3D << 10 is 0xF400 and the low half adds 0x200; with 0x10000 the result
        // is U+1F600.
        PutUtf8(0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00), out);
        i += 4;
      } else {
        PutUtf8(kReplacement, out);
        // Steps over the high half alone; the unit after it is decoded for itself in the next
        // round.
        i += 2;
      }
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      PutUtf8(kReplacement, out);
      i += 2;
    } else {
      PutUtf8(u, out);
      i += 2;
    }
  }
  if (i < n) {  // one byte of a unit
    if (!final) return i;
    PutUtf8(kReplacement, out);
    *cut_char = true;
    i = n;
  }
  return i;
}

char LineEndOf(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') return '\n';
    // A CR at the very end of `text` counts as LF style, because what follows it is unknown:
    // "a\rb" gives CR, while "a\r\nb" and "a\r" give LF.
    if (text[i] == '\r') return i + 1 < text.size() && text[i + 1] != '\n' ? '\r' : '\n';
  }
  return '\n';
}

// `max` counts bytes of `text`, not of the result, where a control byte takes four characters.
std::string Quote(std::string_view text, size_t max) {
  std::string q;
  if (text.size() > max) {
    // Not in the middle of a UTF-8 sequence.
    while (max > 0 && (static_cast<unsigned char>(text[max]) & 0xC0) == 0x80) --max;
  }
  for (size_t i = 0; i < text.size() && i < max; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) {
      char b[8];
      std::snprintf(b, sizeof b, "\\x%02X", c);
      q += b;
    } else {
      q.push_back(static_cast<char>(c));
    }
  }
  if (text.size() > max) q += "...";
  return "\"" + q + "\"";
}

}  // namespace kebo::prep
