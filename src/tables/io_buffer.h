// Buffers for reads and writes. Where address translation is dear (virtual machines above
// all), copying between the page cache and a large buffer of ordinary 4 KiB pages costs several
// times what it costs into huge pages; a buffer of up to about 100 KiB is as quick on ordinary
// pages. So large buffers ask for huge pages (placed on 2 MiB boundaries and rounded up to
// whole ones, which costs memory) and small ones are ordinary allocations.
#pragma once

#include <cstddef>

namespace kebo::tables {

class IoBuffer {
 public:
  static constexpr size_t kHugePage = size_t{2} << 20;
  // The largest buffer that is as quick on ordinary pages.
  static constexpr size_t kSmall = size_t{96} << 10;
  enum Pages { kOrdinary, kHuge };

  IoBuffer() = default;
  explicit IoBuffer(size_t n, Pages pages = kOrdinary);
  ~IoBuffer();
  IoBuffer(IoBuffer&& other) noexcept;
  IoBuffer& operator=(IoBuffer&& other) noexcept;
  IoBuffer(const IoBuffer&) = delete;
  IoBuffer& operator=(const IoBuffer&) = delete;

  char* data() { return data_; }
  const char* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  void Release();

  char* data_ = nullptr;
  size_t size_ = 0;
  bool aligned_ = false;
};

}  // namespace kebo::tables
