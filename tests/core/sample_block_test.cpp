#include "core/page_memory.h"
#include "core/sample_block.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <new>
#include <numeric>
#include <vector>

namespace quorvane {
namespace {

// Growing well past what was reserved, in uneven steps, keeps every sample written; room
// within the reservation never moves the samples.
TEST(SampleBlock, GrowsKeepingItsSamplesAndStaysPutWithinItsReservation) {
    SampleBlock block;
    block.reserve(10000);
    const float* reserved_at = block.data();
    std::vector<float> expected;
    std::size_t step = 1;
    while (expected.size() < 3'000'000) {
        float* out = block.extend(step);
        for (std::size_t i = 0; i < step; ++i) {
            out[i] = static_cast<float>(expected.size());
            expected.push_back(out[i]);
        }
        if (expected.size() <= 10000) ASSERT_EQ(block.data(), reserved_at);
        step = step * 3 + 7;
    }
    ASSERT_EQ(block.size(), expected.size());
    EXPECT_TRUE(std::equal(block.begin(), block.end(), expected.begin()));
}

TEST(SampleBlock, TrimGivesBackTheRoomInPlace) {
    SampleBlock block;
    block.reserve(4'000'000);  // many pages
    std::vector<float> values(1'234'567);
    std::iota(values.begin(), values.end(), 0.0f);
    block.append(values);
    const float* at = block.data();
    block.trim();
    EXPECT_EQ(block.data(), at);
    EXPECT_EQ(block.capacity(), block.size());
    EXPECT_TRUE(std::equal(block.begin(), block.end(), values.begin(), values.end()));
    // Still growable after a trim; and truncating to nothing then trimming releases all.
    block.append(values);
    EXPECT_EQ(block.size(), 2 * values.size());
    EXPECT_EQ(block[values.size() + 5], 5.0f);
    block.truncate(0);
    block.trim();
    EXPECT_EQ(block.data(), nullptr);
    EXPECT_EQ(block.capacity(), 0u);
}

TEST(SampleBlock, MovesAndCopiesOfOtherSamples) {
    const std::vector<float> source = {0.5f, -0.25f, 1.0f};
    SampleBlock a(source);
    EXPECT_TRUE(std::equal(a.begin(), a.end(), source.begin(), source.end()));
    SampleBlock b(std::move(a));
    EXPECT_TRUE(a.empty());
    EXPECT_EQ(a.data(), nullptr);
    EXPECT_EQ(b.size(), 3u);
    SampleBlock c(std::vector<float>(100, 2.0f));
    c = std::move(b);  // c's own pages go back
    EXPECT_TRUE(b.empty());
    EXPECT_EQ(c[2], 1.0f);
    EXPECT_EQ(c.size(), 3u);
}

// A request the system cannot give (or a size that would overflow) fails with bad_alloc and
// leaves the block as it was, as the decoder's "not enough memory" path expects.
TEST(SampleBlock, ARefusedGrowthLeavesTheBlockUnchanged) {
    SampleBlock block(std::vector<float>{1.0f, 2.0f});
    for (const std::size_t count : {std::numeric_limits<std::size_t>::max() / 2,
                                    std::numeric_limits<std::size_t>::max() / 8}) {
        EXPECT_THROW(block.extend(count), std::bad_alloc);
        EXPECT_THROW(block.reserve(count), std::bad_alloc);
        ASSERT_EQ(block.size(), 2u);
        EXPECT_EQ(block[1], 2.0f);
    }
    page_take_largest_request();
    block.reserve(100000);
    EXPECT_EQ(page_take_largest_request(), 100000 * sizeof(float));
    EXPECT_EQ(block[1], 2.0f);
    EXPECT_EQ(page_take_largest_request(), 0u);
}

}  // namespace
}  // namespace quorvane
