#pragma once
// Large blocks straight from the system's virtual memory (mmap, VirtualAlloc), for buffers of
// a whole track: pages are given on first touch (already zero), the unused end of a block is
// given back in place without copying, and growth moves pages rather than bytes where the
// system can. Elsewhere the C allocator stands in. Every function here is safe to call from
// any thread but may enter the kernel: never from the audio thread.
#include <cstddef>

namespace quorvane {

// A new block of at least `bytes` (more than 0). nullptr when the system refuses.
void* page_reserve(std::size_t bytes) noexcept;

// Changes the size of a block from `old_bytes` to `new_bytes` (both more than 0). Shrinking
// keeps the address and gives back the pages past the new end; growing may move the block
// (its first `old_bytes` bytes are kept). nullptr when growth fails: the old block is then
// still valid and unchanged.
void* page_resize(void* block, std::size_t old_bytes, std::size_t new_bytes) noexcept;

// Gives a block back; `bytes` its current size. Nothing for nullptr.
void page_release(void* block, std::size_t bytes) noexcept;

// The largest size asked of page_reserve or page_resize (granted or not) since the last
// call, over all threads: how the tests see what a decode reserves up front.
std::size_t page_take_largest_request() noexcept;

}  // namespace quorvane
