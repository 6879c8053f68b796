// The SHA-256 compression function over whole 64-byte blocks: a portable version and one on the
// processor's SHA extensions (x86-64), chosen once at run time.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tavoro::base {

using Sha256BlockFunc = void (*)(uint32_t state[8], const unsigned char* data, size_t blocks);

void Sha256BlocksPortable(uint32_t state[8], const unsigned char* data, size_t blocks);

// True when this processor has the SHA extensions (with SSSE3 and SSE4.1, which the code also uses).
bool HasSha256Extensions();
// Only to be called when HasSha256Extensions() is true.
void Sha256BlocksExtensions(uint32_t state[8], const unsigned char* data, size_t blocks);

// The extensions when present, else the portable code.
Sha256BlockFunc FastestSha256Blocks();

}  // namespace tavoro::base
