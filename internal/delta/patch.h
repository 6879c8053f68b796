// The "TVD1" delta patch: a 108-byte header and three gzip sections (control tuples, difference
// bytes, extra bytes) that turn one exact old file into one exact new file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "internal/base/error.h"
#include "internal/delta/byte_buffer.h"

namespace tavoro::delta {

inline constexpr size_t kHeaderSize = 108;
inline constexpr uint64_t kMaxNewSize = uint64_t{512} << 20;

// Base errors; every detailed error wraps one of them, so callers test with base::Is.
const base::Error& ErrTruncated();        // "delta: patch data is truncated"
const base::Error& ErrBadMagic();         // "delta: invalid patch magic (expected TVD1)"
const base::Error& ErrCorrupt();          // "delta: patch framing or payload is corrupt"
const base::Error& ErrOldSize();          // "delta: old file size mismatch"
const base::Error& ErrOldDigest();        // "delta: old file sha256 mismatch"
const base::Error& ErrTooLarge();         // "delta: patch output exceeds safety limit"
const base::Error& ErrNewSize();          // "delta: reconstructed file size mismatch"
const base::Error& ErrNewDigest();        // "delta: reconstructed file sha256 mismatch"

// The new file made from the whole old file and the whole patch. Every check of the header and of the
// control tuples passes before any output is made; on error nothing is returned.
base::Result<ByteBuffer> Apply(std::string_view old_file, std::string_view patch);

struct Applied {
  ByteBuffer bytes;
  std::string sha256;  // of bytes, lower-case hexadecimal, checked against the patch's header
};
// Apply for a caller that has already hashed the old file: old_sha256 (lower-case hexadecimal)
// stands for its digest instead of hashing it again. The new file comes back with its checked digest.
base::Result<Applied> ApplyHashed(std::string_view old_file, std::string_view old_sha256, std::string_view patch);

}  // namespace tavoro::delta
