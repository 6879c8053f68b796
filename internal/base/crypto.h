// Hashes and random bytes from OpenSSL's libcrypto.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tavoro::base {

// n bytes from the system's cryptographic random source; should that ever fail, n zero bytes (the
// caller's buffer left as it was), never an exception.
std::string RandomBytes(size_t n);

// Lower-case hexadecimal, two digits per byte.
std::string HexEncode(std::string_view bytes);

// The 32-byte SHA-256 digest, and the same as 64 lower-case hexadecimal digits (both empty only when
// libcrypto cannot allocate).
std::string Sha256(std::string_view data);
std::string Sha256Hex(std::string_view data);

}  // namespace tavoro::base
