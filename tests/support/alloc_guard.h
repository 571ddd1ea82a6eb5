#pragma once
// Counts heap allocations, frees and blocking lock waits made by the current thread while
// a guard is alive, so tests can assert that code meant for the audio thread (render,
// stream callbacks) neither allocates nor waits on a lock in steady state.
//
//   quorvane::testing::AudioThreadGuard guard;
//   engine.render(...);
//   EXPECT_EQ(guard.allocations(), 0u);
//
// Under ThreadSanitizer the lock counters stay at zero (TSan owns those functions).
#include <cstddef>

namespace quorvane::testing {

class AudioThreadGuard {
public:
    AudioThreadGuard();
    ~AudioThreadGuard();
    AudioThreadGuard(const AudioThreadGuard&) = delete;
    AudioThreadGuard& operator=(const AudioThreadGuard&) = delete;

    std::size_t allocations() const;
    std::size_t frees() const;
    std::size_t blocking_locks() const;
    // Calls to the C allocator (malloc, calloc, realloc, the aligned forms; free) made
    // directly rather than through operator new, as C libraries and aligned allocators do.
    std::size_t c_allocations() const;
    std::size_t c_frees() const;
    // The largest block asked of operator new (granted or not) since the guard was made.
    std::size_t largest_allocation() const;
    // True when this build counts them (not under the sanitizers, which own the C allocator).
    static bool counts_c_heap();
    // True when the lock counter really observes this build's locks.
    static bool counts_locks();

private:
    std::size_t start_allocs_;
    std::size_t start_frees_;
    std::size_t start_locks_;
    std::size_t start_c_allocs_;
    std::size_t start_c_frees_;
    std::size_t outer_largest_;
};

}  // namespace quorvane::testing
