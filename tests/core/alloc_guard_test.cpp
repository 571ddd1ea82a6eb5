/*
 * Checks that an AudioThreadGuard counts the allocations, frees and blocking locks of its own
 * thread while it lives, and leaves out another thread's.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "support/alloc_guard.h"

using quorvane::testing::AudioThreadGuard;

TEST(AudioThreadGuard, SeesAllocationsFreesAndLocks) {
    std::mutex m;
    AudioThreadGuard guard;
    EXPECT_EQ(guard.allocations(), 0u);
    {
        // Two allocations, the vector object and its buffer of 64 floats, both freed when the
        // block ends.
        auto v = std::make_unique<std::vector<float>>(64);
        (void)v;
    }
    EXPECT_EQ(guard.allocations(), 2u);
    EXPECT_EQ(guard.frees(), 2u);
    {
        std::lock_guard lock(m);
    }
    if (AudioThreadGuard::counts_locks()) EXPECT_EQ(guard.blocking_locks(), 1u);
    // try_lock never waits, so it is allowed on the audio thread.
    if (m.try_lock()) m.unlock();
    if (AudioThreadGuard::counts_locks()) EXPECT_EQ(guard.blocking_locks(), 1u);
}

TEST(AudioThreadGuard, CountsOnlyTheGuardedThread) {
    std::atomic<int> stage{0};
    std::thread other([&] {
        while (stage.load() != 1) {
        }
        auto p = std::make_unique<int>(2);
        stage.store(2);
    });
    {
        // Made after the thread, whose start may allocate, and before stage 1, so the other thread
        // allocates within the guard's life.
        AudioThreadGuard guard;
        stage.store(1);
        while (stage.load() != 2) {
        }
        EXPECT_EQ(guard.allocations(), 0u);
    }
    other.join();
}
