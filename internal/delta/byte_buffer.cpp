/*
 * Implements a move-only owner of one malloc block, whose free storage lies between size_ and
 * capacity_. Extend hands out that storage and calls Reserve when it runs short; growth may move
 * the block, so earlier pointers and views end there.
 */
#include "internal/delta/byte_buffer.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace tavoro::delta {

ByteBuffer::~ByteBuffer() { std::free(data_); }

ByteBuffer::ByteBuffer(ByteBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

ByteBuffer& ByteBuffer::operator=(ByteBuffer&& other) noexcept {
  if (this != &other) {
    std::free(data_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

bool ByteBuffer::Reserve(size_t capacity) {
  if (capacity <= capacity_) return true;
  void* grown = std::realloc(data_, capacity);
  // A failed realloc leaves the old block allocated, so data_ stays valid and owned.
  if (grown == nullptr) return false;
  data_ = static_cast<char*>(grown);
  capacity_ = capacity;
  return true;
}

char* ByteBuffer::Extend(size_t n, size_t limit) {
  const size_t needed = size_ + n;
  if (needed > capacity_) {
    // With 4 MiB full and a limit of 5 MiB, doubling is cut to 5 MiB.
    size_t next = std::max(needed, std::min(std::max<size_t>(capacity_ * 2, 4096), limit));
    if (!Reserve(next)) return nullptr;
  }
  char* at = data_ + size_;
  size_ = needed;
  return at;
}

}  // namespace tavoro::delta
