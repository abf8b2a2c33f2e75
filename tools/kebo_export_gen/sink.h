// A file the generator writes: buffered, in UTF-8 or UTF-16 little-endian (transcoded from
// the UTF-8 it is given), optionally gzip-compressed (one member, no file name, time 0, so the
// same text always gives the same bytes). A write that fails ends the program with a message.
#pragma once

#include <zlib.h>

#include <cstdio>
#include <string>
#include <string_view>

namespace kebo::gen {

class Sink {
 public:
  enum class Encoding { kUtf8, kUtf16le };
  Sink(const std::string& path, Encoding encoding, bool gzip, int level = 6);
  ~Sink();
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;

  void Write(std::string_view utf8);
  void Close();
  uint64_t bytes_in() const { return bytes_in_; }  // text given, before encoding

 private:
  void Flush(bool finish);
  [[noreturn]] void Fail(const char* what);

  std::string path_;
  Encoding encoding_;
  bool gzip_;
  FILE* file_ = nullptr;
  z_stream z_{};
  gz_header header_{};
  std::string buffer_;  // encoded text waiting to be written (or compressed)
  std::string out_;     // compressed bytes
  uint64_t bytes_in_ = 0;
  bool closed_ = false;
};

}  // namespace kebo::gen
