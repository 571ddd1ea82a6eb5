#include "engine/sample_ring.h"

#include <gtest/gtest.h>

#include "support/alloc_guard.h"

namespace quorvane {
namespace {

TEST(SampleRing, FullAndEmptyAtCapacityFour) {
    auto [producer, consumer] = SampleRing::create(4);
    EXPECT_EQ(producer.free_slots(), 4u);
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(producer.push(float(i + 1)));
    EXPECT_FALSE(producer.push(5.0f));
    EXPECT_EQ(producer.free_slots(), 0u);
    EXPECT_EQ(consumer.queued(), 4u);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(consumer.pop(), std::optional<float>(float(i + 1)));
    EXPECT_EQ(consumer.pop(), std::nullopt);
    EXPECT_EQ(consumer.queued(), 0u);
    EXPECT_EQ(producer.free_slots(), 4u);
}

TEST(SampleRing, IndicesWrapOverTwiceTheCapacity) {
    auto [producer, consumer] = SampleRing::create(3);
    // Uneven batches drive both indices across slot and index boundaries many times.
    float next_in = 0.0f, next_out = 0.0f;
    for (int round = 0; round < 50; ++round) {
        const int batch = 1 + round % 3;
        for (int i = 0; i < batch; ++i) ASSERT_TRUE(producer.push(next_in++));
        ASSERT_EQ(consumer.queued(), std::uint64_t(batch));
        for (int i = 0; i < batch; ++i) ASSERT_EQ(consumer.pop(), std::optional<float>(next_out++));
        ASSERT_EQ(consumer.pop(), std::nullopt);
    }
    // After exactly 2 x capacity single pushes and pops from a fresh ring, it is empty and
    // holds a full capacity again.
    auto [p2, c2] = SampleRing::create(4);
    for (int i = 0; i < 8; ++i) {
        ASSERT_TRUE(p2.push(float(i)));
        ASSERT_EQ(c2.pop(), std::optional<float>(float(i)));
    }
    EXPECT_EQ(c2.queued(), 0u);
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(p2.push(float(i)));
    EXPECT_FALSE(p2.push(9.0f));
    EXPECT_EQ(c2.queued(), 4u);
}

TEST(SampleRing, TrimBacklogKeepsAtMost4097AndFramePhase) {
    struct Case {
        std::uint64_t queued;
        std::uint64_t left_after;
    };
    const Case cases[] = {{5000, 4096}, {5001, 4097}, {4097, 4097}, {4096, 4096}, {10, 10}, {0, 0},
                          {16384, 4096}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.queued);
        auto [producer, consumer] = SampleRing::create(16384);
        // Push a few, pop them, so that the trim also runs from a non-zero read index.
        for (int i = 0; i < 6; ++i) producer.push(-1.0f);
        for (int i = 0; i < 6; ++i) consumer.pop();
        for (std::uint64_t i = 0; i < c.queued; ++i) ASSERT_TRUE(producer.push(float(i)));
        consumer.trim_backlog();
        EXPECT_EQ(consumer.queued(), c.left_after);
        if (c.left_after > 0) {
            // The first sample left is the one the even drop makes next.
            EXPECT_EQ(consumer.pop(), std::optional<float>(float(c.queued - c.left_after)));
        }
    }
}

TEST(SampleRing, TrimAcrossTheWrap) {
    auto [producer, consumer] = SampleRing::create(6000);
    for (int i = 0; i < 5000; ++i) producer.push(0.0f);
    for (int i = 0; i < 5000; ++i) consumer.pop();
    for (int i = 0; i < 5000; ++i) ASSERT_TRUE(producer.push(float(i)));
    consumer.trim_backlog();
    EXPECT_EQ(consumer.queued(), 4096u);
    EXPECT_EQ(consumer.pop(), std::optional<float>(904.0f));
    EXPECT_EQ(producer.free_slots(), 6000u - 4095u);
}

TEST(SampleRing, ReleaseInEitherOrderFreesOnce) {
    {
        auto [producer, consumer] = SampleRing::create(8);
        producer.push(1.5f);
        producer.push(2.5f);
        EXPECT_FALSE(consumer.producer_gone());
        { SampleProducer gone = std::move(producer); }
        EXPECT_TRUE(consumer.producer_gone());
        // The storage outlives the producer: queued samples can still be read.
        EXPECT_EQ(consumer.queued(), 2u);
        EXPECT_EQ(consumer.pop(), std::optional<float>(1.5f));
        EXPECT_EQ(consumer.pop(), std::optional<float>(2.5f));
    }
    {
        auto [producer, consumer] = SampleRing::create(8);
        { SampleConsumer gone = std::move(consumer); }
        // The consumer side going first does not count as the producer being gone, and the
        // producer still writes into live storage.
        EXPECT_TRUE(producer.push(1.0f));
        EXPECT_EQ(producer.free_slots(), 7u);
    }
    {
        // Move-assigning over a half releases the half it held.
        auto [p1, c1] = SampleRing::create(4);
        auto [p2, c2] = SampleRing::create(4);
        p1 = std::move(p2);
        EXPECT_TRUE(c1.producer_gone());
        EXPECT_FALSE(c2.producer_gone());
        EXPECT_FALSE(static_cast<bool>(p2));
    }
}

TEST(SampleRing, FrameHelpersMoveWholeFramesOnly) {
    auto [producer, consumer] = SampleRing::create(5);
    EXPECT_TRUE(push_frame(producer, 1.0f, 2.0f));
    EXPECT_TRUE(push_frame(producer, 3.0f, 4.0f));
    // One sample free: the whole frame is given up.
    EXPECT_FALSE(push_frame(producer, 5.0f, 6.0f));
    EXPECT_EQ(consumer.queued(), 4u);
    producer.push(7.0f);  // an odd sample, as a block writer could leave
    float l = 0, r = 0;
    EXPECT_TRUE(pop_frame(consumer, l, r));
    EXPECT_EQ(l, 1.0f);
    EXPECT_EQ(r, 2.0f);
    EXPECT_TRUE(pop_frame(consumer, l, r));
    EXPECT_EQ(l, 3.0f);
    EXPECT_EQ(r, 4.0f);
    l = r = -1.0f;
    EXPECT_FALSE(pop_frame(consumer, l, r));
    EXPECT_EQ(l, -1.0f);
    EXPECT_EQ(consumer.queued(), 1u);
}

TEST(SampleRing, PushAndPopDoNotAllocate) {
    auto [producer, consumer] = SampleRing::create(1024);
    testing::AudioThreadGuard guard;
    for (int round = 0; round < 10; ++round) {
        for (int i = 0; i < 512; ++i) push_frame(producer, 0.5f, -0.5f);
        consumer.trim_backlog();
        float l, r;
        while (pop_frame(consumer, l, r)) {
        }
    }
    EXPECT_EQ(guard.allocations(), 0u);
    EXPECT_EQ(guard.frees(), 0u);
}

TEST(SampleRing, EmptyHalvesAreInert) {
    SampleProducer producer;
    SampleConsumer consumer;
    EXPECT_FALSE(producer.push(1.0f));
    EXPECT_EQ(producer.free_slots(), 0u);
    EXPECT_EQ(consumer.pop(), std::nullopt);
    EXPECT_EQ(consumer.queued(), 0u);
    consumer.trim_backlog();
    EXPECT_FALSE(consumer.producer_gone());
}

}  // namespace
}  // namespace quorvane
