/*
 * Serves a file through one buffer, in_, which Fill tops up and both readers consume. Open looks
 * at the first bytes and thereby settles whether Read goes to ReadPlain or ReadGzip. The plain
 * path keeps its place in in_pos_, but the inflater keeps its own in next_in, so ReadGzip has to
 * copy that place back before it calls Fill or StartMember, and next_in must be set anew after the
 * buffer moves. Once finished_ is set, further reads deliver nothing.
 */
#include "prep/read/gzip_stream.h"

#include <fcntl.h>
#include <isa-l/igzip_lib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kebo::prep {

namespace {

// isa-l counts output in 32 bits: larger reads are served in parts.
constexpr size_t kMaxInflateOut = size_t{1} << 30;

// err is the errno of a failed system call; it stays 0 when the data itself is at fault.
Status Fail(int gencode, const std::string& path, const std::string& description, int err = 0) {
  ErrorRecord e;
  e.subsystem = "PREP";
  e.gencode = gencode;
  e.filename = path;
  e.description = description;
  e.oscode = err;
  return Status(std::move(e));
}

}  // namespace

// A head shorter than the magic compares unequal, so callers must gather three bytes before they
// trust a false.
bool IsGzip(std::string_view head) { return head.substr(0, kGzipMagic.size()) == kGzipMagic; }

ByteStream::~ByteStream() {
  if (fd_ >= 0) ::close(fd_);
}

Status ByteStream::Failure(const std::string& what) const {
  return Fail(kGenCorruption, path_, path_ + ": " + what);
}

uint64_t ByteStream::InputPosition() const {
  // While inflating, in_pos_ lags behind and next_in marks the real place; in the other cases
  // in_pos_ is current.
  if (compressed_ && state_ != nullptr && !finished_) {
    return buffer_start_ +
           static_cast<uint64_t>(reinterpret_cast<const char*>(state_->next_in) - in_.get());
  }
  return buffer_start_ + in_pos_;
}

// The stream is owned by s until the end, so every failing return closes the descriptor through
// the destructor and leaves *out alone.
Status ByteStream::Open(const std::string& path, std::unique_ptr<ByteStream>* out) {
  std::unique_ptr<ByteStream> s(new ByteStream());
  s->path_ = path;
  s->fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (s->fd_ < 0) {
    // Saved first, since building the message may change errno.
    int err = errno;
    return Fail(kGenOpen, path, "cannot open " + path + ": " + std::strerror(err), err);
  }
  struct stat st;
  if (::fstat(s->fd_, &st) != 0) {
    int err = errno;
    return Fail(kGenOpen, path, "cannot open " + path + ": " + std::strerror(err), err);
  }
  // Opening a directory read-only succeeds on Linux, so it has to be turned away here.
  if (S_ISDIR(st.st_mode)) {
    return Fail(kGenOpen, path, "cannot read " + path + ": it is a directory", EISDIR);
  }
  if (S_ISREG(st.st_mode)) {
    s->file_size_ = static_cast<uint64_t>(st.st_size);
    ::posix_fadvise(s->fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
  }
  s->in_.reset(new char[kStreamChunk]);
  // Enough of the head to see the magic bytes, even from a pipe that delivers a byte at a time.
  while (s->in_size_ < kGzipMagic.size() && !s->at_eof_) {
    Status st2 = s->Fill();
    if (!st2.ok()) return st2;
  }
  if (IsGzip(std::string_view(s->in_.get(), s->in_size_))) {
    s->compressed_ = true;
    s->state_ = std::make_unique<inflate_state>();
    isal_inflate_init(s->state_.get());
    // With this flag the inflater parses the gzip header and checks the trailer itself, so it is
    // given the buffer from the magic bytes on.
    s->state_->crc_flag = ISAL_GZIP;
    s->state_->next_in = reinterpret_cast<uint8_t*>(s->in_.get());
    s->state_->avail_in = static_cast<uint32_t>(s->in_size_);
    s->member_ = 1;
  }
  *out = std::move(s);
  return Status::OK();
}

// Keeps the unread bytes in_[in_pos_, in_size_), moved to the front, and reads more after them.
Status ByteStream::Fill() {
  if (in_pos_ > 0) {
    std::memmove(in_.get(), in_.get() + in_pos_, in_size_ - in_pos_);
    // Keeps buffer_start_ + in_pos_ at the same file offset. With 3 bytes unread at in_pos_ 262141
    // of a full first buffer, they move to the front, buffer_start_ becomes 262141 and 262141
    // bytes of room follow.
    buffer_start_ += in_pos_;
    in_size_ -= in_pos_;
    in_pos_ = 0;
  }
  while (in_size_ < kStreamChunk) {
    ssize_t n = ::read(fd_, in_.get() + in_size_, kStreamChunk - in_size_);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      return Fail(kGenRead, path_, "cannot read " + path_ + ": " + std::strerror(err), err);
    }
    if (n == 0) {
      at_eof_ = true;
      break;
    }
    in_size_ += static_cast<size_t>(n);
    // A pipe hands out what it has: use it rather than wait for a full buffer.
    if (file_size_ == 0) break;
  }
  // Counts what was read from the file, which may run ahead of what has been decoded.
  stored_done_ = buffer_start_ + in_size_;
  return Status::OK();
}

Status ByteStream::Read(char* dst, size_t n, size_t* got) {
  *got = 0;
  if (finished_ || n == 0) return Status::OK();
  Status s = compressed_ ? ReadGzip(dst, n, got) : ReadPlain(dst, n, got);
  decoded_done_ += *got;
  return s;
}

Status ByteStream::ReadPlain(char* dst, size_t n, size_t* got) {
  for (;;) {
    if (in_pos_ < in_size_) {
      size_t take = std::min(n, in_size_ - in_pos_);
      std::memcpy(dst, in_.get() + in_pos_, take);
      in_pos_ += take;
      *got = take;
      return Status::OK();
    }
    // The end is declared only once the buffer is drained as well, so the last bytes are delivered
    // first.
    if (at_eof_) {
      finished_ = true;
      return Status::OK();
    }
    Status s = Fill();
    if (!s.ok()) return s;
  }
}

Status ByteStream::ReadGzip(char* dst, size_t n, size_t* got) {
  inflate_state* st = state_.get();
  const size_t want = std::min(n, kMaxInflateOut);
  for (;;) {
    if (st->avail_in == 0 && !at_eof_) {
      // Marks the whole buffer as consumed, so that Fill refills it from the front.
      in_pos_ = in_size_;
      Status s = Fill();
      if (!s.ok()) return s;
      st->next_in = reinterpret_cast<uint8_t*>(in_.get());
      st->avail_in = static_cast<uint32_t>(in_size_);
    }
    // Starting at dst on each pass overwrites nothing, because the loop goes round only when no
    // output was produced.
    st->next_out = reinterpret_cast<uint8_t*>(dst);
    st->avail_out = static_cast<uint32_t>(want);
    const uint32_t avail_before = st->avail_in;
    const int rc = isal_inflate(st);
    const size_t produced = want - st->avail_out;
    if (rc != ISAL_DECOMP_OK) {
      const std::string where = std::to_string(InputPosition());
      const std::string member = std::to_string(member_);
      switch (rc) {
        case ISAL_INCORRECT_CHECKSUM:
          return Failure("the checksum or length of gzip member " + member +
                         " does not match its data (ending at byte " + where +
                         "): the file is corrupt");
        case ISAL_INVALID_WRAPPER:
        case ISAL_UNSUPPORTED_METHOD:
          return Failure("gzip member " + member + " has an invalid header (near byte " + where +
                         ")");
        default:
          return Failure("corrupt compressed data in gzip member " + member + " near byte " +
                         where);
      }
    }
    // The member is complete, trailer included; next_in now points at whatever follows it.
    if (st->block_state == ISAL_BLOCK_FINISH) {
      in_pos_ = static_cast<size_t>(reinterpret_cast<char*>(st->next_in) - in_.get());
      Status s = StartMember();
      if (!s.ok()) return s;
      // An empty member yields no bytes. Returning then would look like the end of the stream, so
      // the loop goes on to the next member.
      if (produced > 0 || finished_) {
        *got = produced;
        return Status::OK();
      }
      continue;
    }
    if (produced > 0) {
      *got = produced;
      return Status::OK();
    }
    if (st->avail_in == avail_before && st->avail_in > 0 && !at_eof_) {
      // Nothing taken from a partly filled buffer: give the inflater more of the file.
      in_pos_ = static_cast<size_t>(reinterpret_cast<char*>(st->next_in) - in_.get());
      Status s = Fill();
      if (!s.ok()) return s;
      st->next_in = reinterpret_cast<uint8_t*>(in_.get());
      st->avail_in = static_cast<uint32_t>(in_size_);
      continue;
    }
    // No input is left, or none that the inflater can use, and the member has not finished.
    if (at_eof_ && (st->avail_in == 0 || st->avail_in == avail_before)) {
      return Failure("the gzip stream ends early, inside member " + std::to_string(member_) +
                     " (the file has " + std::to_string(buffer_start_ + in_size_) +
                     " bytes): the file is incomplete");
    }
  }
}

// After a member: another member, zero bytes of padding to the end of the file, or the end.
Status ByteStream::StartMember() {
  for (;;) {
    // The next member's magic may be split across two reads, so at least three bytes are gathered
    // unless the file ends first.
    if (in_size_ - in_pos_ < kGzipMagic.size() && !at_eof_) {
      Status s = Fill();
      if (!s.ok()) return s;
      continue;
    }
    std::string_view rest(in_.get() + in_pos_, in_size_ - in_pos_);
    if (rest.empty()) {
      finished_ = true;
      return Status::OK();
    }
    if (IsGzip(rest)) {
      isal_inflate_reset(state_.get());
      state_->crc_flag = ISAL_GZIP;
      state_->next_in = reinterpret_cast<uint8_t*>(in_.get() + in_pos_);
      state_->avail_in = static_cast<uint32_t>(rest.size());
      ++member_;
      return Status::OK();
    }
    // Padding: only zero bytes up to the end of the file.
    const uint64_t start = buffer_start_ + in_pos_;
    for (;;) {
      std::string_view part(in_.get() + in_pos_, in_size_ - in_pos_);
      // A leftover shorter than the magic lands here too: a lone 1f at the end of the file is an
      // error, a lone zero is padding.
      size_t bad = part.find_first_not_of('\0');
      if (bad != std::string_view::npos) {
        return Failure("the bytes after gzip member " + std::to_string(member_) + " (at byte " +
                       std::to_string(start) + ") are not a gzip member");
      }
      in_pos_ = in_size_;
      if (at_eof_) break;
      Status s = Fill();
      if (!s.ok()) return s;
    }
    finished_ = true;
    return Status::OK();
  }
}

}  // namespace kebo::prep
