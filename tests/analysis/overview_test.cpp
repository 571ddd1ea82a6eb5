#include "analysis/overview.h"

#include "support/signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>

namespace quorvane {
namespace {

using signals::sine;

TEST(WaveformOverview, BinCountAndShortLastBin) {
    EXPECT_TRUE(build_waveform_overview({}, 44100).empty());

    std::vector<float> x(257, 0.5f);
    x[256] = -0.25f;
    const auto bins = build_waveform_overview(x, 44100);
    ASSERT_EQ(bins.size(), 2u);
    EXPECT_FLOAT_EQ(bins[1].peak, 0.25f);
    EXPECT_FLOAT_EQ(bins[1].rms, 0.25f);

    EXPECT_EQ(build_waveform_overview(std::vector<float>(512, 0.1f), 48000).size(), 2u);
    EXPECT_EQ(build_waveform_overview(std::vector<float>(513, 0.1f), 48000).size(), 3u);
}

TEST(WaveformOverview, SilentBlocksAreZero) {
    const auto bins = build_waveform_overview(std::vector<float>(1000, 0.0f), 44100);
    for (const OverviewBin& b : bins) {
        EXPECT_EQ(b.peak, 0.0f);
        EXPECT_EQ(b.rms, 0.0f);
        EXPECT_EQ(b.low, 0.0f);
    }
}

TEST(WaveformOverview, DcSettlesToFullLowShare) {
    const auto bins = build_waveform_overview(std::vector<float>(2560, -0.5f), 44100);
    ASSERT_EQ(bins.size(), 10u);
    EXPECT_FLOAT_EQ(bins.back().peak, 0.5f);
    EXPECT_FLOAT_EQ(bins.back().rms, 0.5f);
    EXPECT_NEAR(bins.back().low, 1.0f, 1e-4f);
    EXPECT_LT(bins.front().low, 0.9f);  // the filter is still settling in the first block
}

TEST(WaveformOverview, LowShareFollowsFrequency) {
    for (std::uint32_t rate : {44100u, 48000u}) {
        SCOPED_TRACE(rate);
        const auto high = build_waveform_overview(sine(5000.0, 1.0, rate), rate);
        for (const OverviewBin& b : high) EXPECT_LE(b.low, 0.01f);

        const auto low = build_waveform_overview(sine(50.0, 1.0, rate), rate);
        double mean = 0.0;
        // Skip the first blocks while the filter settles.
        for (std::size_t i = 8; i < low.size() - 1; ++i) {
            EXPECT_GE(low[i].low, 0.6f) << i;
            mean += low[i].low;
        }
        mean /= static_cast<double>(low.size() - 9);
        EXPECT_GE(mean, 0.8);
        EXPECT_NEAR(low[100].rms, 0.5f / std::sqrt(2.0f), 0.15f);
    }
}

TEST(WaveformOverview, FilterStateCarriesAcrossBlocks) {
    // A loud 50 Hz block, then a quiet 5 kHz block: the second block's low share is dominated
    // by the decaying filter state the first one left.
    std::vector<float> x = sine(50.0, 256.0 / 44100.0, 44100, 0.9f);
    x.resize(256);
    const std::vector<float> quiet = sine(5000.0, 256.0 / 44100.0, 44100, 0.01f);
    x.insert(x.end(), quiet.begin(), quiet.begin() + 256);
    const auto carried = build_waveform_overview(x, 44100);
    const auto fresh = build_waveform_overview(std::vector<float>(quiet.begin(), quiet.begin() + 256), 44100);
    ASSERT_EQ(carried.size(), 2u);
    EXPECT_GT(carried[1].low, 0.5f);
    EXPECT_LT(fresh[0].low, 0.05f);
}

TEST(WaveformOverview, NanDoesNotRaisePeak) {
    std::vector<float> x(256, 0.1f);
    x[0] = std::numeric_limits<float>::quiet_NaN();
    x[10] = std::numeric_limits<float>::quiet_NaN();
    const auto bins = build_waveform_overview(x, 44100);
    ASSERT_EQ(bins.size(), 1u);
    EXPECT_FLOAT_EQ(bins[0].peak, 0.1f);
}

}  // namespace
}  // namespace quorvane
