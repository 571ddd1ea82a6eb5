#include "alloc_guard.h"

#ifdef _WIN32
#include <malloc.h>
#else
#include <dlfcn.h>
#include <pthread.h>
#endif

#include <cstdlib>
#include <new>

namespace {

thread_local int g_depth = 0;
thread_local std::size_t g_allocs = 0;
thread_local std::size_t g_frees = 0;
thread_local std::size_t g_locks = 0;

void* checked_alloc(std::size_t n, std::size_t align = 0) {
    if (g_depth > 0) ++g_allocs;
    if (n == 0) n = 1;
    void* p = nullptr;
    if (align > alignof(std::max_align_t)) {
#ifdef _WIN32
        p = _aligned_malloc(n, align);
#else
        if (posix_memalign(&p, align, n) != 0) p = nullptr;
#endif
    } else {
        p = std::malloc(n);
    }
    return p;
}

void* alloc_or_throw(std::size_t n, std::size_t align = 0) {
    void* p = checked_alloc(n, align);
    if (!p) throw std::bad_alloc();
    return p;
}

void release(void* p) noexcept {
    if (!p) return;
    if (g_depth > 0) ++g_frees;
    std::free(p);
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
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, std::align_val_t) noexcept { release_aligned(p); }
void operator delete[](void* p, std::align_val_t) noexcept { release_aligned(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { release_aligned(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { release_aligned(p); }

#if !defined(__SANITIZE_THREAD__) && !defined(_WIN32)
// Interpose the blocking lock entry points; the real ones are found with RTLD_NEXT.
// glibc's own internal calls do not come through here, so dlsym cannot recurse.
namespace {
template <typename Fn>
Fn next_symbol(const char* name) {
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}
}  // namespace

extern "C" int pthread_mutex_lock(pthread_mutex_t* m) {
    using Fn = int (*)(pthread_mutex_t*);
    static Fn real = next_symbol<Fn>("pthread_mutex_lock");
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
    : start_allocs_(g_allocs), start_frees_(g_frees), start_locks_(g_locks) {
    ++g_depth;
}

AudioThreadGuard::~AudioThreadGuard() { --g_depth; }

std::size_t AudioThreadGuard::allocations() const { return g_allocs - start_allocs_; }
std::size_t AudioThreadGuard::frees() const { return g_frees - start_frees_; }
std::size_t AudioThreadGuard::blocking_locks() const { return g_locks - start_locks_; }

bool AudioThreadGuard::counts_locks() {
    // The static Windows thread library cannot be interposed.
#if defined(__SANITIZE_THREAD__) || defined(_WIN32)
    return false;
#else
    return true;
#endif
}

}  // namespace quorvane::testing
