/*
 * Hashes data with SHA-256, writes bytes as hexadecimal and fetches random bytes from the kernel.
 * A hasher carries its state, up to 63 waiting bytes and a running length from one Update to the
 * next, and hands whole 64-byte blocks to the block function it was built with. Final pads through
 * Update itself, which changes that state, so it has to come last and only once.
 */
#include "internal/base/crypto.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

namespace tavoro::base {

std::string RandomBytes(size_t n) {
  std::string out(n, '\0');
  for (size_t done = 0; done < n;) {
    // The kernel may deliver fewer bytes than asked, so done advances by what arrived and the rest
    // is asked for again.
    ssize_t got = getrandom(out.data() + done, n - done, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::string(n, '\0');
    }
    done += static_cast<size_t>(got);
  }
  return out;
}

std::string HexEncode(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char byte : bytes) {
    out.push_back(kDigits[byte >> 4]);
    out.push_back(kDigits[byte & 0x0f]);
  }
  return out;
}

Sha256Hasher::Sha256Hasher() : Sha256Hasher(FastestSha256Blocks()) {}

Sha256Hasher::Sha256Hasher(Sha256BlockFunc blocks)
    : blocks_(blocks),
      state_{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19} {}

void Sha256Hasher::Update(std::string_view data) {
  auto p = reinterpret_cast<const unsigned char*>(data.data());
  size_t n = data.size();
  if (n == 0) return;
  total_ += n;
  if (buffered_ > 0) {
    size_t take = std::min(n, buffer_.size() - buffered_);
    std::memcpy(buffer_.data() + buffered_, p, take);
    buffered_ += take;
    p += take;
    n -= take;
    if (buffered_ < buffer_.size()) return;
    blocks_(state_.data(), buffer_.data(), 1);
    buffered_ = 0;
  }
  if (const size_t whole = n / 64; whole > 0) {
    blocks_(state_.data(), p, whole);
    p += whole * 64;
    n -= whole * 64;
  }
  // An empty view may carry no pointer at all, which memcpy must not see.
  if (n > 0) std::memcpy(buffer_.data(), p, n);
  buffered_ = n;
}

std::string Sha256Hasher::Final() {
  // Taken before padding, because Update adds the pad's own bytes to total_.
  uint64_t bits = total_ * 8;
  unsigned char pad[72] = {0x80};
  // Stops 8 bytes short of a block border, leaving room for the length: 3 waiting bytes get 53 of
  // padding, while 56 get 64 and spill into a second block.
  size_t pad_len = (buffered_ < 56 ? 56 : 120) - buffered_;
  for (int i = 0; i < 8; ++i) pad[pad_len + i] = static_cast<unsigned char>(bits >> (56 - 8 * i));
  Update(std::string_view(reinterpret_cast<const char*>(pad), pad_len + 8));
  std::string out(32, '\0');
  for (int i = 0; i < 8; ++i) {
    for (int j = 0; j < 4; ++j) out[4 * i + j] = static_cast<char>(state_[i] >> (24 - 8 * j));
  }
  return out;
}

std::string Sha256(std::string_view data) {
  Sha256Hasher h;
  h.Update(data);
  return h.Final();
}

std::string Sha256Hex(std::string_view data) { return HexEncode(Sha256(data)); }

}  // namespace tavoro::base
