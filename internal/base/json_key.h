// An object member's key. Keys are names: up to kInline bytes are kept in the key itself (a
// std::string keeps 15, and agents' keys such as "cache_creation_input_tokens" are longer), so a
// read object needs no heap block per key; a longer key has a block of its own. It reads as a
// std::string_view and converts to a std::string.
#pragma once

#include <compare>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace tavoro::base::json {

class Key {
 public:
  static constexpr std::size_t kInline = 31;

  Key() noexcept { bytes_[kInline] = 0; }
  Key(std::string_view text) { assign(text); }
  Key(const std::string& text) : Key(std::string_view(text)) {}
  Key(const char* text) : Key(std::string_view(text)) {}
  Key(const Key& other) {
    if (other.onHeap()) {
      assign(other.view());
    } else {
      std::memcpy(bytes_, other.bytes_, sizeof bytes_);
    }
  }
  // The moved-from key is empty.
  Key(Key&& other) noexcept {
    std::memcpy(bytes_, other.bytes_, sizeof bytes_);
    other.bytes_[kInline] = 0;
  }
  Key& operator=(const Key& other) {
    if (this != &other) *this = Key(other);
    return *this;
  }
  Key& operator=(Key&& other) noexcept {
    if (this != &other) {
      release();
      std::memcpy(bytes_, other.bytes_, sizeof bytes_);
      other.bytes_[kInline] = 0;
    }
    return *this;
  }
  ~Key() { release(); }

  std::string_view view() const noexcept {
    if (onHeap()) [[unlikely]] return {heapData(), heapSize()};
    return {bytes_, static_cast<unsigned char>(bytes_[kInline])};
  }
  const char* data() const noexcept { return view().data(); }
  std::size_t size() const noexcept { return view().size(); }
  bool empty() const noexcept { return size() == 0; }
  operator std::string_view() const noexcept { return view(); }
  operator std::string() const { return std::string(view()); }

  // One overload per text type: each would reach the others through a conversion.
  friend bool operator==(const Key& a, const Key& b) noexcept { return a.view() == b.view(); }
  friend bool operator==(const Key& a, std::string_view b) noexcept { return a.view() == b; }
  friend bool operator==(const Key& a, const std::string& b) noexcept { return a.view() == b; }
  friend bool operator==(const Key& a, const char* b) noexcept { return a.view() == b; }
  friend std::strong_ordering operator<=>(const Key& a, const Key& b) noexcept { return a.view() <=> b.view(); }
  friend std::strong_ordering operator<=>(const Key& a, std::string_view b) noexcept { return a.view() <=> b; }
  friend std::strong_ordering operator<=>(const Key& a, const std::string& b) noexcept { return a.view() <=> b; }
  friend std::strong_ordering operator<=>(const Key& a, const char* b) noexcept { return a.view() <=> b; }

 private:
  // The reader sets keys straight from its input.
  friend class Parser;
  static constexpr unsigned char kOnHeap = 0x80;  // in the size byte; an inline size is at most 31

  bool onHeap() const noexcept { return static_cast<unsigned char>(bytes_[kInline]) == kOnHeap; }
  char* heapData() const noexcept {
    char* data;
    std::memcpy(&data, bytes_, sizeof data);
    return data;
  }
  std::size_t heapSize() const noexcept {
    std::size_t size;
    std::memcpy(&size, bytes_ + sizeof(char*), sizeof size);
    return size;
  }
  void release() noexcept {
    if (onHeap()) [[unlikely]] delete[] heapData();
  }
  // Sets a key that holds no block.
  void assign(std::string_view text) {
    if (text.size() <= kInline) {
      std::memcpy(bytes_, text.data(), text.size());
      bytes_[kInline] = static_cast<char>(text.size());
      return;
    }
    char* data = new char[text.size()];
    std::memcpy(data, text.data(), text.size());
    const std::size_t size = text.size();
    std::memcpy(bytes_, &data, sizeof data);
    std::memcpy(bytes_ + sizeof data, &size, sizeof size);
    bytes_[kInline] = static_cast<char>(kOnHeap);
  }
  // Sets a key that holds no block to the n bytes at s, inside a text that ends at end: a short key
  // with room behind it in the text is copied as two fixed 16-byte words, with no branch on its
  // length (the bytes past n are never read as the key).
  [[gnu::always_inline]] void assignFrom(const char* s, std::size_t n, const char* end) {
    if (n <= kInline && end - s >= static_cast<std::ptrdiff_t>(sizeof bytes_)) [[likely]] {
      std::memcpy(bytes_, s, 16);
      std::memcpy(bytes_ + 16, s + 16, 16);
      bytes_[kInline] = static_cast<char>(n);
      return;
    }
    assign({s, n});
  }

  alignas(sizeof(char*)) char bytes_[kInline + 1];
};

}  // namespace tavoro::base::json
