/*
 * Buffers text, encodes it as asked and writes it to a file, through zlib when gzip is on. Write
 * encodes into buffer_, and Flush hands that on once it reaches kBufferBytes. Close sends the
 * rest, ends the gzip stream and closes the file, so the output is complete only after Close or
 * the destructor.
 */
#include "sink.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/cp437.h"

namespace kebo::gen {

namespace {
constexpr size_t kBufferBytes = 1 << 20;
}

Sink::Sink(const std::string& path, Encoding encoding, bool gzip, int level)
    : path_(path), encoding_(encoding), gzip_(gzip) {
  file_ = std::fopen(path.c_str(), "wb");
  if (!file_) Fail("cannot create");
  if (gzip_) {
    // Adding 16 to the window bits makes zlib write a gzip wrapper instead of its own.
    if (deflateInit2(&z_, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
      Fail("cannot start compressing");
    // zlib reads the header while it compresses, so it lives as long as the stream.
    header_.os = 3;  // Unix, whatever the machine
    deflateSetHeader(&z_, &header_);
  }
  buffer_.reserve(kBufferBytes + 4096);
}

Sink::~Sink() {
  if (!closed_) Close();
}

void Sink::Fail(const char* what) {
  std::fprintf(stderr, "kebo_export_gen: %s %s: %s\n", what, path_.c_str(), std::strerror(errno));
  std::exit(1);
}

// For UTF-16 output each call must hold whole characters: decoding starts afresh with every call,
// so a sequence cut between two calls can't be joined.
void Sink::Write(std::string_view utf8) {
  bytes_in_ += utf8.size();
  if (encoding_ == Encoding::kUtf8) {
    buffer_.append(utf8);
  } else {
    size_t pos = 0;
    while (pos < utf8.size()) {
      char32_t cp = 0;
      if (!DecodeUtf8(utf8, &pos, &cp)) cp = 0xFFFD;
      auto unit = [&](uint32_t u) {
        buffer_ += static_cast<char>(u & 0xFF);
        buffer_ += static_cast<char>(u >> 8);
      };
      if (cp >= 0x10000) {
        // A character above U+FFFF becomes two surrogates: U+1F600 leaves v = 0xF600, which gives
        // 0xD83D and 0xDE00.
        uint32_t v = static_cast<uint32_t>(cp) - 0x10000;
        unit(0xD800 + (v >> 10));
        unit(0xDC00 + (v & 0x3FF));
      } else {
        unit(static_cast<uint32_t>(cp));
      }
    }
  }
  if (buffer_.size() >= kBufferBytes) Flush(false);
}

void Sink::Flush(bool finish) {
  if (!gzip_) {
    if (!buffer_.empty() && std::fwrite(buffer_.data(), 1, buffer_.size(), file_) != buffer_.size())
      Fail("cannot write");
    buffer_.clear();
    return;
  }
  z_.next_in = reinterpret_cast<Bytef*>(buffer_.data());
  z_.avail_in = static_cast<uInt>(buffer_.size());
  out_.resize(kBufferBytes);
  int rc;
  // A full output buffer may mean that deflate holds more, so it runs again; when finishing, only
  // Z_STREAM_END shows that the gzip trailer is out.
  do {
    z_.next_out = reinterpret_cast<Bytef*>(out_.data());
    z_.avail_out = static_cast<uInt>(out_.size());
    rc = deflate(&z_, finish ? Z_FINISH : Z_NO_FLUSH);
    if (rc == Z_STREAM_ERROR) Fail("cannot compress");
    size_t have = out_.size() - z_.avail_out;
    if (have && std::fwrite(out_.data(), 1, have, file_) != have) Fail("cannot write");
  } while (z_.avail_out == 0 || (finish && rc != Z_STREAM_END));
  buffer_.clear();
}

void Sink::Close() {
  if (closed_) return;
  closed_ = true;
  Flush(true);
  if (gzip_) deflateEnd(&z_);
  if (std::fclose(file_) != 0) Fail("cannot close");
  file_ = nullptr;
}

}  // namespace kebo::gen
