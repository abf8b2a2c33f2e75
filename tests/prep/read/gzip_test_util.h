// Gzip members made in the tests (zlib's deflate with the gzip wrapper).
#pragma once

#include <zlib.h>

#include <stdexcept>
#include <string>
#include <string_view>

namespace kebo::testing {

// One gzip member holding `data`.
inline std::string GzipMember(std::string_view data, int level = 6) {
  z_stream z{};
  if (deflateInit2(&z, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2");
  }
  std::string out;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    const size_t old = out.size();
    out.resize(old + (1 << 20));
    z.next_out = reinterpret_cast<Bytef*>(out.data() + old);
    z.avail_out = 1 << 20;
    rc = deflate(&z, Z_FINISH);
    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) throw std::runtime_error("deflate");
    out.resize(old + (1 << 20) - z.avail_out);
  }
  deflateEnd(&z);
  return out;
}

}  // namespace kebo::testing
