#include "internal/base/json_buffers.h"

#include <cstdint>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define TAVORO_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define TAVORO_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define TAVORO_POISON(p, n) ((void)(p), (void)(n))
#define TAVORO_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace tavoro::base::json::detail {

namespace {

// Sizes are kept in steps of 8 bytes up to 2 KiB (a container of a few dozen values), at most
// kPerSize of each and kMaxBytes in all, so a thread never keeps much.
constexpr std::size_t kStep = 8;
constexpr std::size_t kSizes = 256;
constexpr uint16_t kPerSize = 16;
constexpr std::size_t kMaxBytes = std::size_t{256} << 10;

struct FreeBuffer {
  FreeBuffer* next;
};

// Trivially destructible, so it stays usable while the thread's other objects are destroyed; the
// drain below empties it when the thread ends, and from then on buffers go straight back.
enum class CacheState : uint8_t { kNew, kOpen, kClosed };  // kOpen: the drain is registered
struct Cache {
  FreeBuffer* heads[kSizes];
  uint16_t counts[kSizes];
  std::size_t bytes;
  CacheState state;
};

thread_local constinit Cache cache{};

struct Drain {
  ~Drain() {
    cache.state = CacheState::kClosed;
    for (std::size_t i = 0; i < kSizes; ++i) {
      while (FreeBuffer* buffer = cache.heads[i]) {
        TAVORO_UNPOISON(buffer, (i + 1) * kStep);
        cache.heads[i] = buffer->next;
        ::operator delete(buffer);
      }
      cache.counts[i] = 0;
    }
    cache.bytes = 0;
  }
};

// The slot of a size, or kSizes when it is not kept.
std::size_t slotOf(std::size_t bytes) {
  if (bytes == 0 || bytes > kSizes * kStep || bytes % kStep != 0) return kSizes;
  return bytes / kStep - 1;
}

}  // namespace

void* TakeBuffer(std::size_t bytes) {
  const std::size_t slot = slotOf(bytes);
  if (slot < kSizes) {
    if (FreeBuffer* buffer = cache.heads[slot]) {
      TAVORO_UNPOISON(buffer, bytes);
      cache.heads[slot] = buffer->next;
      --cache.counts[slot];
      cache.bytes -= bytes;
      return buffer;
    }
  }
  return ::operator new(bytes);
}

namespace {

bool kept(std::size_t slot, std::size_t bytes) {
  return slot < kSizes && cache.counts[slot] < kPerSize && cache.bytes + bytes <= kMaxBytes;
}

void keep(void* buffer, std::size_t slot, std::size_t bytes) noexcept {
  auto* free_buffer = static_cast<FreeBuffer*>(buffer);
  free_buffer->next = cache.heads[slot];
  cache.heads[slot] = free_buffer;
  ++cache.counts[slot];
  cache.bytes += bytes;
  TAVORO_POISON(buffer, bytes);
}

// The thread's first buffer registers the drain; a buffer the cache does not keep goes back to the
// heap. Out of line, so the everyday path saves no registers.
[[gnu::noinline]] void giveRarely(void* buffer, std::size_t slot, std::size_t bytes) noexcept {
  if (cache.state == CacheState::kClosed || !kept(slot, bytes)) {
    ::operator delete(buffer, bytes);
    return;
  }
  if (cache.state == CacheState::kNew) {
    cache.state = CacheState::kOpen;
    thread_local Drain drain;
    (void)drain;
  }
  keep(buffer, slot, bytes);
}

}  // namespace

void GiveBuffer(void* buffer, std::size_t bytes) noexcept {
  const std::size_t slot = slotOf(bytes);
  if (cache.state == CacheState::kOpen && kept(slot, bytes)) [[likely]] {
    keep(buffer, slot, bytes);
    return;
  }
  giveRarely(buffer, slot, bytes);
}

}  // namespace tavoro::base::json::detail
