#include "analysis/overview.h"

#include "support/signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <random>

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

// The overview exactly as defined: one pass, sample after sample, in 32-bit float.
std::vector<OverviewBin> one_pass(const std::vector<float>& x, std::uint32_t rate) {
    const float c = overview_lowpass_coefficient(rate);
    float g = 0.0f;
    std::vector<OverviewBin> out;
    for (std::size_t start = 0; start < x.size(); start += OVERVIEW_BIN_FRAMES) {
        const std::size_t len = std::min(OVERVIEW_BIN_FRAMES, x.size() - start);
        float peak = 0.0f, sum = 0.0f, low_sum = 0.0f;
        for (std::size_t i = start; i < start + len; ++i) {
            g = g + (x[i] - g) * c;
            if (std::fabs(x[i]) > peak) peak = std::fabs(x[i]);
            sum = sum + x[i] * x[i];
            low_sum = low_sum + g * g;
        }
        out.push_back({peak, std::sqrt(sum / static_cast<float>(len)),
                       sum > 0.0f ? std::clamp(low_sum / sum, 0.0f, 1.0f) : 0.0f});
    }
    return out;
}

void expect_same_bits(const std::vector<OverviewBin>& got, const std::vector<OverviewBin>& want) {
    ASSERT_EQ(got.size(), want.size());
    const auto bits = [](float v) { return std::bit_cast<std::uint32_t>(v); };
    for (std::size_t i = 0; i < want.size(); ++i) {
        ASSERT_EQ(bits(got[i].peak), bits(want[i].peak)) << "bin " << i;
        ASSERT_EQ(bits(got[i].rms), bits(want[i].rms)) << "bin " << i;
        ASSERT_EQ(bits(got[i].low), bits(want[i].low)) << "bin " << i;
    }
}

// Long signals are binned several runs at a time; every bin must still be the one-pass bin,
// whatever state the filter carries into each run: music-like noise, a fade into digital
// silence (the filter state then sticks at a denormal) across several runs, a NaN or an
// infinity that poisons the state for good, a loud low tone that stops dead, and lengths on
// either side of what the runs need, at the rates the decoder meets; from a mono mix and from
// stereo frames.
TEST(WaveformOverview, LongSignalsGiveTheOnePassBinsBitForBit) {
    std::mt19937 rng(18);
    std::uniform_real_distribution<float> uni(-0.8f, 0.8f);
    const auto noise = [&](std::size_t n) {
        std::vector<float> x(n);
        float lp = 0.0f;
        for (float& v : x) {
            lp = lp + (uni(rng) - lp) * 0.05f;  // more low end than white noise
            v = 0.5f * uni(rng) + 2.0f * lp;
        }
        return x;
    };
    struct Case {
        const char* name;
        std::uint32_t rate;
        std::vector<float> x;
    };
    std::vector<Case> cases;
    for (const std::uint32_t rate : {44100u, 48000u, 96000u, 192000u})
        for (const std::size_t n : {std::size_t{8 * 256 * 2 - 1}, std::size_t{8 * 256 * 5 + 3},
                                    std::size_t{65536}, std::size_t{300000}})
            cases.push_back({"noise", rate, noise(n)});
    {
        std::vector<float> x = noise(400000);
        for (std::size_t i = 100000; i < 110000; ++i) x[i] *= static_cast<float>(110000 - i) / 10000.0f;
        std::fill(x.begin() + 110000, x.begin() + 300000, 0.0f);
        cases.push_back({"fade into silence", 44100, x});
    }
    for (const float poison : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
        std::vector<float> x = noise(200000);
        x[70001] = poison;
        cases.push_back({"poisoned", 44100, x});
    }
    {
        std::vector<float> x = sine(40.0, 5.0, 44100, 0.99f);
        std::fill(x.begin() + 100000, x.end(), 0.0f);
        cases.push_back({"low tone stopping dead", 44100, x});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.name << ", " << c.rate << " Hz, " << c.x.size() << " samples");
        const std::vector<OverviewBin> want = one_pass(c.x, c.rate);
        expect_same_bits(build_waveform_overview(c.x, c.rate), want);

        // In uneven runs of whole blocks with the state carried, as while decoding.
        std::vector<OverviewBin> pieces;
        float g = 0.0f;
        const float coefficient = overview_lowpass_coefficient(c.rate);
        std::size_t at = 0;
        for (std::size_t k = 0; at < c.x.size(); ++k) {
            const std::size_t len = std::min(c.x.size() - at, OVERVIEW_BIN_FRAMES * (k % 3 == 0 ? 3 : 97 * k));
            compute_overview_bins(std::span<const float>(c.x.data() + at, len), coefficient, g, pieces);
            at += len;
        }
        expect_same_bits(pieces, want);

        // From stereo frames whose mix is the signal itself, as while decoding a track.
        std::vector<float> lr(2 * c.x.size());
        for (std::size_t i = 0; i < c.x.size(); ++i) lr[2 * i] = lr[2 * i + 1] = c.x[i];
        std::vector<OverviewBin> from_stereo;
        g = 0.0f;
        for (at = 0; at < c.x.size();) {
            const std::size_t len = std::min(c.x.size() - at, OVERVIEW_BIN_FRAMES * 256);
            compute_overview_bins_of_stereo(std::span<const float>(lr.data() + 2 * at, 2 * len), coefficient, g,
                                            from_stereo);
            at += len;
        }
        expect_same_bits(from_stereo, want);
    }
}

}  // namespace
}  // namespace quorvane
