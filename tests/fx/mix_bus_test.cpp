/*
 * Checks the per-sample arithmetic of the mix on plain numbers, without an engine: the soft
 * clipper, the deck gains, the peak follower, the placing of master and headphones in an output
 * frame, and the flushing of subnormals. The functions are called directly with tables of inputs
 * and expected results. The calls depend on order in two places: the headphone pair goes into a
 * frame the master has already filled, and the flush guard acts only while it is in scope.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "engine/fx/denormals.h"
#include "engine/fx/mix_bus.h"

using namespace quorvane;

TEST(SoftClip, KneeAtPointSevenAndNeverBeyondOne) {
    const std::pair<float, float> cases[] = {
        {0.6f, 0.6f}, {0.7f, 0.7f}, {-0.7f, -0.7f}, {1.0f, 0.92848f}, {-1.0f, -0.92848f},
        {2.0f, 0.99990f}, {0.0f, 0.0f}};
    // The expected values fit 0.7 + 0.3 tanh((x - 0.7) / 0.3) above the knee: 1.0 gives 0.7 + 0.3
    // × 0.76159 = 0.92848. Negative input mirrors this.
    for (auto [in, out] : cases) EXPECT_NEAR(soft_clip(in), out, 1e-5f) << in;
    EXPECT_EQ(soft_clip(0.6f), 0.6f);  // exactly unchanged below the knee
    EXPECT_EQ(soft_clip(10.0f), 1.0f);
    EXPECT_EQ(soft_clip(-10.0f), -1.0f);
    EXPECT_EQ(soft_clip(std::numeric_limits<float>::infinity()), 1.0f);
    // NaN passes through as NaN, so the clipper does not hide it from later stages.
    EXPECT_TRUE(std::isnan(soft_clip(NAN)));
    // Continuous with slope 1 at the knee.
    EXPECT_NEAR((soft_clip(0.7001f) - soft_clip(0.7f)) / 0.0001f, 1.0f, 1e-2f);
}

TEST(MasterBusGains, FaderSquaredTimesEqualPowerCrossfader) {
    struct Case {
        float fader_a, fader_b, x, gain_a, gain_b;
    } cases[] = {{1.0f, 1.0f, 0.0f, 1.0f, 0.0f},
                 {1.0f, 1.0f, 1.0f, 0.0f, 1.0f},
                 {1.0f, 1.0f, 0.5f, 0.70711f, 0.70711f},
                 {0.5f, 0.5f, 0.0f, 0.25f, 0.0f},
                 {0.5f, 0.8f, 0.5f, 0.25f * 0.70711f, 0.64f * 0.70711f},
                 {-0.5f, 2.0f, 1.0f, 0.0f, 4.0f}};
    for (const Case& c : cases) {
        // For faders 0.5 and 0.8 at the centre, a = 0.25 × 0.70711 = 0.17678 and b = 0.64 ×
        // 0.70711 = 0.45255. A fader of 2.0 gives 4.0, so values above 1 are not clamped.
        const BusGains g = master_bus_gains(c.fader_a, c.fader_b, c.x);
        EXPECT_NEAR(g.a, c.gain_a, 1e-5f) << c.fader_a << " " << c.x;
        EXPECT_NEAR(g.b, c.gain_b, 1e-5f) << c.fader_b << " " << c.x;
    }
}

TEST(PeakFollower, DecaysAndFollowsAndIgnoresNonNumbers) {
    EXPECT_EQ(follow_peak(1.0f, 0.5f), 0.9995f);
    // The old peak decays to 0.1999, the new sample is larger and replaces it.
    EXPECT_EQ(follow_peak(0.2f, 0.5f), 0.5f);
    EXPECT_EQ(follow_peak(1.0f, NAN), 0.9995f);
}

TEST(OutputFrame, MasterAndHeadphonePairsLandOnTheirChannels) {
    struct Case {
        std::size_t channels;
        std::uint64_t master_offset;
        std::uint64_t headphone_first;  // or none
        bool headphones;
        std::vector<float> expected;
    } cases[] = {
        {1, 0, 0, false, {0.3f}},                       // mono: mean of the clipped master
        {1, 0, 0, true, {0.3f}},                        // a same-card pair never fits one channel
        {2, 0, 0, false, {0.4f, 0.2f}},
        {2, 1, 0, false, {0.0f, 0.0f}},                 // master pair out of range: silence
        {4, 0, 2, true, {0.4f, 0.2f, -0.1f, -0.2f}},    // headphones on channels 3-4
        {4, 2, 0, true, {-0.1f, -0.2f, 0.4f, 0.2f}},
        {4, 0, 3, true, {0.4f, 0.2f, 0.0f, 0.0f}},      // headphone pair out of range
        {4, 0, 0, true, {-0.1f, -0.2f, 0.0f, 0.0f}},    // headphones written after the master
    };
    for (const Case& c : cases) {
        // The 9.0 filling exposes channels left unwritten: the master write has to set the whole
        // frame, with zeros outside its pair.
        std::vector<float> frame(c.channels, 9.0f);
        write_master_frame(frame.data(), c.channels, c.master_offset, 0.4f, 0.2f);
        // This must follow the master write, which would otherwise overwrite the pair. A pair fits
        // only if first + 1 is below the channel count, so 3 of 4 is dropped.
        if (c.headphones) write_headphone_pair(frame.data(), c.channels, c.headphone_first, -0.1f, -0.2f);
        for (std::size_t i = 0; i < c.channels; ++i)
            EXPECT_FLOAT_EQ(frame[i], c.expected[i]) << c.channels << " ch, channel " << i;
    }
}

TEST(HeadphoneSample, BalancesMasterAndPrelisten) {
    EXPECT_EQ(headphone_sample(0.5f, 0.2f, 1.0f, 0.8f), soft_clip(0.5f * 0.8f));
    EXPECT_EQ(headphone_sample(0.5f, 0.2f, 0.0f, 0.8f), soft_clip(0.2f * 0.8f));
    // The clip comes after the balance and volume, so a loud pre-listen of 3.0 is limited as well.
    EXPECT_EQ(headphone_sample(0.5f, 3.0f, 0.0f, 1.0f), soft_clip(3.0f));
}

TEST(ScopedFlushDenormals, SubnormalsBecomeZeroInsideOnly) {
    // Volatile makes the product be computed at run time, under the floating-point mode then in
    // force. Half of the smallest normal float is subnormal.
    volatile float tiny = std::numeric_limits<float>::min();
    volatile float half = 0.5f;
    {
        ScopedFlushDenormals guard;
#ifdef QUORVANE_HAS_MXCSR
        EXPECT_EQ(tiny * half, 0.0f);
#endif
    }
    // Leaving the block must bring back the previous mode, so the same product is above zero
    // again.
    EXPECT_GT(tiny * half, 0.0f);
}
