// One input file read front to back as a stream of bytes: as stored, or inflated when the file
// is gzip-compressed (recognised by its magic bytes, never by its name).
//
// Inflating streams through a fixed input buffer and the caller's output buffer, so memory does
// not depend on the size of the file or of a member. A file of several gzip members (as `cat
// a.gz b.gz` or block compressors write them) reads as their concatenation; zero bytes after
// the last member (padding) are ignored. A stream that ends inside a member, data that does not
// inflate, a checksum or length that does not match, and bytes after a member that start no
// new member are failures naming the file and the byte where it went wrong.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

struct inflate_state;

namespace kebo::prep {

// Bytes read from the file at a time.
constexpr size_t kStreamChunk = size_t{256} << 10;
// The first bytes of every gzip member: magic 1f 8b and compression method 8 (deflate).
constexpr std::string_view kGzipMagic = "\x1f\x8b\x08";

// True when `head` (the first bytes of a file) starts a gzip member.
bool IsGzip(std::string_view head);

class ByteStream {
 public:
  ~ByteStream();
  ByteStream(const ByteStream&) = delete;
  ByteStream& operator=(const ByteStream&) = delete;

  // Opens `path` for reading. A file that cannot be opened, or that is a directory, is a
  // failed status naming it.
  static Status Open(const std::string& path, std::unique_ptr<ByteStream>* out);

  // Reads up to `n` bytes of the stream into `dst`; *got is 0 only at the end of the stream.
  Status Read(char* dst, size_t n, size_t* got);

  const std::string& path() const { return path_; }
  bool compressed() const { return compressed_; }
  // The size of the file as stored (0 when it is not a regular file), and how much of it has
  // been consumed so far: the measure of progress.
  uint64_t file_size() const { return file_size_; }
  uint64_t stored_done() const { return stored_done_; }
  // Bytes of the stream handed out so far.
  uint64_t decoded_done() const { return decoded_done_; }

 private:
  ByteStream() = default;
  Status Fill();  // refills the input buffer
  Status ReadPlain(char* dst, size_t n, size_t* got);
  Status ReadGzip(char* dst, size_t n, size_t* got);
  Status StartMember();                           // after a member: the next, padding or end
  Status Failure(const std::string& what) const;  // "PATH: what"
  uint64_t InputPosition() const;                 // file offset of the next unread byte

  std::string path_;
  int fd_ = -1;
  bool compressed_ = false;
  bool at_eof_ = false;    // the file has no more bytes to read into the buffer
  bool finished_ = false;  // the stream has ended
  uint64_t file_size_ = 0;
  uint64_t stored_done_ = 0;
  uint64_t decoded_done_ = 0;
  uint64_t buffer_start_ = 0;  // file offset of in_[0]
  std::unique_ptr<char[]> in_;
  size_t in_size_ = 0;  // bytes in in_
  size_t in_pos_ = 0;   // next unread byte of in_ (plain, and between gzip members)
  std::unique_ptr<inflate_state> state_;
  uint64_t member_ = 0;  // 1-based number of the member being inflated
};

}  // namespace kebo::prep
