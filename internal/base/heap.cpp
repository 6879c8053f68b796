#include "internal/base/heap.h"

#if __has_include(<malloc.h>)
#include <malloc.h>
#endif

namespace tavoro::base {

void SizeHeapsOnce() {
#if defined(M_TOP_PAD)
  // A thread's heap is at most 64 MiB; a pad that large makes it whole from its first allocation.
  constexpr int kHeapPad = 64 << 20;
  (void)mallopt(M_TOP_PAD, kHeapPad);
#endif
}

}  // namespace tavoro::base
