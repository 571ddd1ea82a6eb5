#include <gtest/gtest.h>

#include <thread>

#include "engine/sample_ring.h"

namespace quorvane {
namespace {

// A producer thread writes a counting sequence in whole frames (left = 2k, right = 2k+1);
// the consumer thread checks that every frame arrives once, in order, with its channels in
// place. A small ring keeps both sides hitting full and empty.
TEST(SampleRingConcurrency, FramesArriveInOrderUnderContention) {
    constexpr std::uint64_t FRAMES = 400000;
    auto [producer, consumer] = SampleRing::create(63);
    std::thread writer([p = std::move(producer)]() mutable {
        std::uint64_t k = 0;
        while (k < FRAMES) {
            if (push_frame(p, float(2 * k), float(2 * k + 1))) ++k;
            else std::this_thread::yield();
        }
    });
    std::uint64_t k = 0;
    bool ok = true;
    while (k < FRAMES && ok) {
        float l, r;
        if (pop_frame(consumer, l, r)) {
            ok = l == float(2 * k) && r == float(2 * k + 1);
            ++k;
        } else {
            std::this_thread::yield();
        }
    }
    writer.join();
    EXPECT_TRUE(ok) << "frame " << k;
    EXPECT_EQ(k, FRAMES);
    EXPECT_TRUE(consumer.producer_gone());
    EXPECT_EQ(consumer.queued(), 0u);
}

// The headphone pattern: the reader trims its backlog before each block while the writer
// runs ahead; the frame phase must survive every trim.
TEST(SampleRingConcurrency, TrimKeepsFramePhaseWhileWriting) {
    constexpr int ROUNDS = 2000;
    auto [producer, consumer] = SampleRing::create(16384);
    std::atomic<bool> stop{false};
    std::thread writer([p = std::move(producer), &stop]() mutable {
        while (!stop.load(std::memory_order_relaxed)) {
            if (!push_frame(p, 1.0f, -1.0f)) std::this_thread::yield();
        }
    });
    bool ok = true;
    for (int round = 0; round < ROUNDS && ok; ++round) {
        consumer.trim_backlog();
        EXPECT_LE(consumer.queued(), 16384u);
        for (int i = 0; i < 64 && ok; ++i) {
            float l, r;
            if (!pop_frame(consumer, l, r)) break;
            ok = l == 1.0f && r == -1.0f;
        }
    }
    stop = true;
    writer.join();
    EXPECT_TRUE(ok);
}

}  // namespace
}  // namespace quorvane
