// Buffers for large reads and writes. Where address translation is dear (virtual machines
// above all), copying between the page cache and a buffer of ordinary 4 KiB pages costs
// several times what it costs into huge pages, so a large buffer is placed on 2 MiB boundaries
// and offered to the kernel for huge pages; small ones are ordinary allocations.
#pragma once

#include <cstddef>

namespace kebo::tables {

class IoBuffer {
 public:
  // From this size on a buffer is rounded up to whole huge pages.
  static constexpr size_t kHugeFrom = size_t{128} << 10;
  static constexpr size_t kHugePage = size_t{2} << 20;

  IoBuffer() = default;
  explicit IoBuffer(size_t n);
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
