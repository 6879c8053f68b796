// How the C library's allocator sizes the heaps of a command that reads a whole history on many
// threads.
#pragma once

namespace tavoro::base {

// Each thread's heap is made its full size when it is first needed, and freed memory is kept rather
// than handed back a little at a time: a scan then changes the process's memory maps a few dozen
// times instead of once every few pages of growth (each change stops the process's other
// processors). The memory stays with the process until it exits, so short commands only.
void SizeHeapsOnce();

}  // namespace tavoro::base
