/*
 * Gets a buffer's memory from either aligned_alloc or new[], and carries a flag through moves so
 * that Release gives it back the matching way.
 */
#include "tables/io_buffer.h"

#include <sys/mman.h>

#include <cstdlib>
#include <new>
#include <utility>

namespace kebo::tables {

IoBuffer::IoBuffer(size_t n, Pages pages) : size_(n) {
  if (pages == kHuge && n > 0) {
    // aligned_alloc wants a multiple of the alignment: 3 MiB becomes 4 MiB here, while size_ stays
    // at 3 MiB.
    const size_t rounded = (n + kHugePage - 1) / kHugePage * kHugePage;
    data_ = static_cast<char*>(std::aligned_alloc(kHugePage, rounded));
    if (data_ == nullptr) throw std::bad_alloc();
    aligned_ = true;
#ifdef MADV_HUGEPAGE
    (void)::madvise(data_, rounded, MADV_HUGEPAGE);  // a hint: ordinary pages work as well
#endif
  } else if (n > 0) {
    data_ = new char[n];
  }
}

IoBuffer::~IoBuffer() { Release(); }

// The source is left empty, so its destructor frees nothing.
IoBuffer::IoBuffer(IoBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      aligned_(std::exchange(other.aligned_, false)) {}

IoBuffer& IoBuffer::operator=(IoBuffer&& other) noexcept {
  if (this != &other) {
    Release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    aligned_ = std::exchange(other.aligned_, false);
  }
  return *this;
}

void IoBuffer::Release() {
  if (aligned_) {
    std::free(data_);
  } else {
    delete[] data_;
  }
  // Back to the empty state, so that releasing again is a delete[] of null, which does nothing.
  data_ = nullptr;
  size_ = 0;
  aligned_ = false;
}

}  // namespace kebo::tables
