// A growable byte buffer on malloc/realloc: large blocks grow by remapping their pages, so building a
// file of n bytes never holds two copies of it.
#pragma once

#include <cstddef>
#include <string_view>

namespace tavoro::delta {

class ByteBuffer {
 public:
  ByteBuffer() = default;
  ~ByteBuffer();
  ByteBuffer(ByteBuffer&& other) noexcept;
  ByteBuffer& operator=(ByteBuffer&& other) noexcept;
  ByteBuffer(const ByteBuffer&) = delete;
  ByteBuffer& operator=(const ByteBuffer&) = delete;

  // Room for `capacity` bytes in all; false when memory runs out.
  bool Reserve(size_t capacity);
  // n more bytes at the end, uninitialised; nullptr when memory runs out. Growth doubles the
  // capacity, but never past `limit` unless the bytes need it.
  char* Extend(size_t n, size_t limit);

  const char* data() const { return data_; }
  size_t size() const { return size_; }
  std::string_view view() const { return {data_, size_}; }

 private:
  char* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

}  // namespace tavoro::delta
