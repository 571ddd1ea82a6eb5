/*
 * Replaces the global operator new and delete and, where the build allows it, the C allocator and
 * the blocking pthread locks, with versions that count a call and pass it on. Counting is on only
 * while g_depth is above zero, which AudioThreadGuard raises on construction and lowers on
 * destruction. The counters only grow, and a guard reports the difference from the values it saw
 * at its start, so guards can be nested. The largest block is a maximum and has no such
 * difference, so it is reset and merged back instead.
 */
#include "alloc_guard.h"

#ifdef _WIN32
#include <malloc.h>
#else
#include <dlfcn.h>
#include <pthread.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <new>

// The C allocator is counted too (libraries in C or with their own aligned allocators call it
// directly), except under the sanitizers, which own those functions.
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define QUORVANE_COUNT_C_HEAP 1
extern "C" {
// glibc's own entry points, declared by hand for use here. The replacements below must call these,
// since calling malloc or free by name would come back to themselves.
void* __libc_malloc(std::size_t);
void __libc_free(void*);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
}
#endif

namespace {

// One set per thread, so other threads neither add to a guard's counts nor need atomics. The zero
// initialisers are constants, so no set-up code has to run when an allocation first touches them.
thread_local int g_depth = 0;
thread_local std::size_t g_allocs = 0;
thread_local std::size_t g_frees = 0;
thread_local std::size_t g_locks = 0;
thread_local std::size_t g_c_allocs = 0;
thread_local std::size_t g_c_frees = 0;
thread_local std::size_t g_largest = 0;

void* raw_alloc(std::size_t n, std::size_t align) {
#ifdef QUORVANE_COUNT_C_HEAP
    // An alignment of 0, the default in the callers, takes the plain path. Where max_align_t is
    // aligned to 16, a request for 64 goes to memalign. Using the __libc_ functions also keeps an
    // operator new from being counted a second time as a C allocation.
    return align > alignof(std::max_align_t) ? __libc_memalign(align, n) : __libc_malloc(n);
#else
    void* p = nullptr;
    if (align > alignof(std::max_align_t)) {
#ifdef _WIN32
        p = _aligned_malloc(n, align);
#else
        // On failure the pointer's value is not to be relied on, so it is set to null, which the
        // callers test for.
        if (posix_memalign(&p, align, n) != 0) p = nullptr;
#endif
    } else {
        p = std::malloc(n);
    }
    return p;
#endif
}

// Has to mirror raw_alloc: blocks go back to the same allocator, again without passing through the
// counted free.
void raw_free(void* p) {
#ifdef QUORVANE_COUNT_C_HEAP
    __libc_free(p);
#else
    std::free(p);
#endif
}

// Counts the request before trying it, so a failed allocation is included. The size is recorded
// before zero is turned into one.
void* checked_alloc(std::size_t n, std::size_t align = 0) {
    if (g_depth > 0) {
        ++g_allocs;
        g_largest = std::max(g_largest, n);
    }
    // operator new must give a non-null pointer even for zero bytes, while malloc(0) may return
    // null, which alloc_or_throw would take for a lack of memory.
    if (n == 0) n = 1;
    return raw_alloc(n, align);
}

void* alloc_or_throw(std::size_t n, std::size_t align = 0) {
    void* p = checked_alloc(n, align);
    if (!p) throw std::bad_alloc();
    return p;
}

void release(void* p) noexcept {
    // Deleting null is allowed and frees nothing, so it is not counted.
    if (!p) return;
    if (g_depth > 0) ++g_frees;
    raw_free(p);
}

// Over-aligned blocks: Windows frees them with their own function.
void release_aligned(void* p) noexcept {
#ifdef _WIN32
    if (!p) return;
    if (g_depth > 0) ++g_frees;
    _aligned_free(p);
#else
    release(p);
#endif
}

}  // namespace

void* operator new(std::size_t n) { return alloc_or_throw(n); }
void* operator new[](std::size_t n) { return alloc_or_throw(n); }
// The nothrow forms hand a null result to the caller. Being noexcept, they must not go through
// alloc_or_throw, whose exception would end the program.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return checked_alloc(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return checked_alloc(n); }
void* operator new(std::size_t n, std::align_val_t a) { return alloc_or_throw(n, static_cast<std::size_t>(a)); }
void* operator new[](std::size_t n, std::align_val_t a) { return alloc_or_throw(n, static_cast<std::size_t>(a)); }
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
    return checked_alloc(n, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
    return checked_alloc(n, static_cast<std::size_t>(a));
}
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
// The size is not needed: the allocator knows the block from its pointer.
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, std::align_val_t) noexcept { release_aligned(p); }
void operator delete[](void* p, std::align_val_t) noexcept { release_aligned(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { release_aligned(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { release_aligned(p); }

#ifdef QUORVANE_COUNT_C_HEAP
// Sizes are not recorded here, so largest_allocation speaks of operator new only.
extern "C" void* malloc(std::size_t n) {
    if (g_depth > 0) ++g_c_allocs;
    return __libc_malloc(n);
}
extern "C" void* calloc(std::size_t n, std::size_t size) {
    if (g_depth > 0) ++g_c_allocs;
    return __libc_calloc(n, size);
}
// One allocation whether the block moves, grows in place or shrinks; the release of an old block
// is not counted as a free.
extern "C" void* realloc(void* p, std::size_t n) {
    if (g_depth > 0) ++g_c_allocs;
    return __libc_realloc(p, n);
}
extern "C" void free(void* p) {
    if (p && g_depth > 0) ++g_c_frees;
    __libc_free(p);
}
extern "C" void* memalign(std::size_t align, std::size_t n) {
    if (g_depth > 0) ++g_c_allocs;
    return __libc_memalign(align, n);
}
extern "C" void* aligned_alloc(std::size_t align, std::size_t n) {
    if (g_depth > 0) ++g_c_allocs;
    return __libc_memalign(align, n);
}
// Reports failure through its return value and then leaves *out untouched, unlike the other
// aligned forms, which return null.
extern "C" int posix_memalign(void** out, std::size_t align, std::size_t n) {
    if (g_depth > 0) ++g_c_allocs;
    void* p = __libc_memalign(align, n);
    if (!p) return ENOMEM;
    *out = p;
    return 0;
}
#endif

#if !defined(__SANITIZE_THREAD__) && !defined(_WIN32)
// Interpose the blocking lock entry points; the real ones are found with RTLD_NEXT.
// glibc's own internal calls do not come through here, so dlsym cannot recurse.
namespace {
template <typename Fn>
Fn next_symbol(const char* name) {
    // RTLD_NEXT searches the objects after this one, so it finds the library's function. An
    // ordinary lookup could find the replacement itself, which would then call itself forever.
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}
}  // namespace

extern "C" int pthread_mutex_lock(pthread_mutex_t* m) {
    using Fn = int (*)(pthread_mutex_t*);
    // Looked up on the first call and kept for later ones.
    static Fn real = next_symbol<Fn>("pthread_mutex_lock");
    // Counts every call, even when the lock is free and nothing waits. A trylock is not replaced
    // here and goes uncounted.
    if (g_depth > 0) ++g_locks;
    return real(m);
}

extern "C" int pthread_rwlock_rdlock(pthread_rwlock_t* l) {
    using Fn = int (*)(pthread_rwlock_t*);
    static Fn real = next_symbol<Fn>("pthread_rwlock_rdlock");
    if (g_depth > 0) ++g_locks;
    return real(l);
}

extern "C" int pthread_rwlock_wrlock(pthread_rwlock_t* l) {
    using Fn = int (*)(pthread_rwlock_t*);
    static Fn real = next_symbol<Fn>("pthread_rwlock_wrlock");
    if (g_depth > 0) ++g_locks;
    return real(l);
}
#endif

namespace quorvane::testing {

AudioThreadGuard::AudioThreadGuard()
    : start_allocs_(g_allocs), start_frees_(g_frees), start_locks_(g_locks),
      start_c_allocs_(g_c_allocs), start_c_frees_(g_c_frees), outer_largest_(g_largest) {
    // Example: an outer guard has seen 4096 bytes. The inner one starts from 0, sees 100 and
    // reports 100; its destructor then restores max(100, 4096) = 4096 for the outer guard.
    g_largest = 0;
    ++g_depth;
}

AudioThreadGuard::~AudioThreadGuard() {
    --g_depth;
    g_largest = std::max(g_largest, outer_largest_);
}

// Must be read on the thread that made the guard, since the counters are per thread. What happens
// under a nested guard counts for the outer one too.
std::size_t AudioThreadGuard::allocations() const { return g_allocs - start_allocs_; }
std::size_t AudioThreadGuard::frees() const { return g_frees - start_frees_; }
std::size_t AudioThreadGuard::blocking_locks() const { return g_locks - start_locks_; }
std::size_t AudioThreadGuard::c_allocations() const { return g_c_allocs - start_c_allocs_; }
std::size_t AudioThreadGuard::c_frees() const { return g_c_frees - start_c_frees_; }
std::size_t AudioThreadGuard::largest_allocation() const { return g_largest; }

// Where this is false the C counters stay at zero, so a test has to ask before it expects a count
// above zero.
bool AudioThreadGuard::counts_c_heap() {
#ifdef QUORVANE_COUNT_C_HEAP
    return true;
#else
    return false;
#endif
}

bool AudioThreadGuard::counts_locks() {
    // The static Windows thread library cannot be interposed.
#if defined(__SANITIZE_THREAD__) || defined(_WIN32)
    return false;
#else
    return true;
#endif
}

}  // namespace quorvane::testing
