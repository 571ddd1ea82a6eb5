#include "core/page_memory.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#if defined(_WIN32)
#include <windows.h>
#elif defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace quorvane {

namespace {
std::atomic<std::size_t> largest_request{0};

void note_request(std::size_t bytes) {
    std::size_t seen = largest_request.load(std::memory_order_relaxed);
    while (bytes > seen && !largest_request.compare_exchange_weak(seen, bytes, std::memory_order_relaxed)) {
    }
}
}  // namespace

std::size_t page_take_largest_request() noexcept {
    return largest_request.exchange(0, std::memory_order_relaxed);
}

#if defined(_WIN32) || defined(__linux__)
namespace {
std::size_t page_size() {
#if defined(_WIN32)
    static const std::size_t size = [] {
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        return static_cast<std::size_t>(info.dwPageSize);
    }();
#else
    static const std::size_t size = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
#endif
    return size;
}
std::size_t whole_pages(std::size_t bytes) { return (bytes + page_size() - 1) / page_size() * page_size(); }
}  // namespace
#endif

#if defined(_WIN32)

namespace {
// Committed memory is still only given a physical page when first touched.
void* commit_pages(std::size_t size) { return VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE); }
}  // namespace

void* page_reserve(std::size_t bytes) noexcept {
    note_request(bytes);
    return commit_pages(whole_pages(bytes));
}

namespace {
// The address range stays reserved until the whole block is released; only its memory goes
// back.
void give_back_tail(void* tail, std::size_t bytes) { VirtualFree(tail, bytes, MEM_DECOMMIT); }

void* grow(void* block, std::size_t old_bytes, std::size_t, std::size_t new_size) {
    void* grown = commit_pages(new_size);
    if (!grown) return nullptr;
    std::memcpy(grown, block, old_bytes);
    page_release(block, old_bytes);
    return grown;
}
}  // namespace

void page_release(void* block, std::size_t) noexcept {
    if (block) VirtualFree(block, 0, MEM_RELEASE);
}

#elif defined(__linux__)

namespace {
// Blocks from this size on start on a 2 MiB boundary and ask for transparent huge pages
// (given where the system offers them on request): one fault per 2 MiB instead of one per
// 4 KiB page. The first touch of a track is most of a plain decode's time where faults are
// dear, as in a virtual machine: 106 MB of plain pages took 340-450 ms there, every time,
// huge pages 8-10 ms, and 220-290 ms when the system first had to gather them.
constexpr std::size_t HUGE_PAGE = std::size_t{2} << 20;

// The whole mapping is advised, unaligned ends included (the kernel uses huge pages only on
// the aligned part): advice on part of it would split the mapping in several, and mremap
// refuses to move a range that spans more than one.
void advise_huge_pages(void* block, std::size_t bytes) {
    if (bytes >= HUGE_PAGE) madvise(block, bytes, MADV_HUGEPAGE);
}
}  // namespace

void* page_reserve(std::size_t bytes) noexcept {
    note_request(bytes);
    const std::size_t size = whole_pages(bytes);
    if (size < HUGE_PAGE) {
        void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        return p == MAP_FAILED ? nullptr : p;
    }
    // Over-map by one huge page, then cut the unaligned head and tail.
    const std::size_t mapped = size + HUGE_PAGE;
    void* p = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    const auto at = reinterpret_cast<std::uintptr_t>(p);
    const auto aligned = (at + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
    if (aligned > at) munmap(p, aligned - at);
    const std::size_t tail = at + mapped - (aligned + size);
    if (tail > 0) munmap(reinterpret_cast<void*>(aligned + size), tail);
    advise_huge_pages(reinterpret_cast<void*>(aligned), size);
    return reinterpret_cast<void*>(aligned);
}

namespace {
void give_back_tail(void* tail, std::size_t bytes) { munmap(tail, bytes); }

// The kernel moves the page tables; nothing is copied.
void* grow(void* block, std::size_t, std::size_t old_size, std::size_t new_size) {
    void* p = mremap(block, old_size, new_size, MREMAP_MAYMOVE);
    if (p == MAP_FAILED) return nullptr;
    advise_huge_pages(p, new_size);
    return p;
}
}  // namespace

void page_release(void* block, std::size_t bytes) noexcept {
    if (block) munmap(block, whole_pages(bytes));
}
#endif

#if defined(_WIN32) || defined(__linux__)
void* page_resize(void* block, std::size_t old_bytes, std::size_t new_bytes) noexcept {
    note_request(new_bytes);
    const std::size_t old_size = whole_pages(old_bytes);
    const std::size_t new_size = whole_pages(new_bytes);
    if (new_size == old_size) return block;
    if (new_size < old_size) {
        give_back_tail(static_cast<char*>(block) + new_size, old_size - new_size);
        return block;
    }
    return grow(block, old_bytes, old_size, new_size);
}

#else

void* page_reserve(std::size_t bytes) noexcept {
    note_request(bytes);
    return std::malloc(bytes);
}

void* page_resize(void* block, std::size_t, std::size_t new_bytes) noexcept {
    note_request(new_bytes);
    return std::realloc(block, new_bytes);
}

void page_release(void* block, std::size_t) noexcept { std::free(block); }

#endif

}  // namespace quorvane
