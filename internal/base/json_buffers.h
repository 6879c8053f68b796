// The buffers of the JSON tree's containers (array elements and object members) come from a cache
// per thread: lines read one after another have the same few shapes, so the next tree takes most
// of its containers' buffers from the last one instead of from the heap. std::allocator is
// specialised for the two element types, so the containers stay plain std::vector.
#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <utility>

namespace tavoro::base::json {

class Key;
class Value;

namespace detail {

// A buffer of at least `bytes` bytes, aligned for any element; from the cache when it holds one of
// that size.
void* TakeBuffer(std::size_t bytes);
// Gives back a buffer that TakeBuffer made for `bytes`; the cache keeps a bounded number per size.
void GiveBuffer(void* buffer, std::size_t bytes) noexcept;

template <class T>
struct TreeAllocator {
  using value_type = T;
  using size_type = std::size_t;
  using difference_type = std::ptrdiff_t;
  using propagate_on_container_move_assignment = std::true_type;
  using is_always_equal = std::true_type;

  T* allocate(std::size_t n) {
    if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
    return static_cast<T*>(TakeBuffer(n * sizeof(T)));
  }
  void deallocate(T* p, std::size_t n) noexcept { GiveBuffer(p, n * sizeof(T)); }
};

}  // namespace detail
}  // namespace tavoro::base::json

template <>
class std::allocator<tavoro::base::json::Value>
    : public tavoro::base::json::detail::TreeAllocator<tavoro::base::json::Value> {
 public:
  constexpr allocator() noexcept = default;
  template <class U>
  constexpr allocator(const allocator<U>&) noexcept {}
  friend constexpr bool operator==(const allocator&, const allocator&) noexcept { return true; }
};

template <>
class std::allocator<std::pair<tavoro::base::json::Key, tavoro::base::json::Value>>
    : public tavoro::base::json::detail::TreeAllocator<std::pair<tavoro::base::json::Key, tavoro::base::json::Value>> {
 public:
  constexpr allocator() noexcept = default;
  template <class U>
  constexpr allocator(const allocator<U>&) noexcept {}
  friend constexpr bool operator==(const allocator&, const allocator&) noexcept { return true; }
};
