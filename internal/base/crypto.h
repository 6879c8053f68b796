// SHA-256 and random bytes. Both are written here rather than taken from libcrypto: linking
// libcrypto statically costs about half a millisecond of relocations at every start of `tavoro hook`.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tavoro::base {

// n bytes from the kernel's cryptographic random source (getrandom); should that ever fail, n zero
// bytes, never an exception.
std::string RandomBytes(size_t n);

// Lower-case hexadecimal, two digits per byte.
std::string HexEncode(std::string_view bytes);

// Incremental SHA-256 for data that arrives in pieces (files, streams).
class Sha256Hasher {
 public:
  Sha256Hasher();
  void Update(std::string_view data);
  // The 32-byte digest; the hasher is spent afterwards.
  std::string Final();

 private:
  void block(const unsigned char* p);
  std::array<uint32_t, 8> state_;
  std::array<unsigned char, 64> buffer_{};
  size_t buffered_ = 0;
  uint64_t total_ = 0;
};

// The 32-byte SHA-256 digest, and the same as 64 lower-case hexadecimal digits.
std::string Sha256(std::string_view data);
std::string Sha256Hex(std::string_view data);

}  // namespace tavoro::base
