#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <random>
#include <vector>

#include "engine/fx/deck_fx.h"
#include "support/alloc_guard.h"

using namespace quorvane;

TEST(DeckFxConstruction, LineLengthsAndStartValuesFollowTheRate) {
    struct Case {
        float rate;
        std::size_t long_line, flanger_line;
    } cases[] = {{44100.0f, 211680, 882}, {48000.0f, 230400, 960}, {100.0f, 480, 4}, {0.0f, 4, 4}};
    for (const Case& c : cases) {
        const DeckFx fx(c.rate);
        EXPECT_EQ(fx.delay_line.size(), c.long_line) << c.rate;
        EXPECT_EQ(fx.echo_line.size(), c.long_line) << c.rate;
        EXPECT_EQ(fx.flanger_line.size(), c.flanger_line) << c.rate;
        EXPECT_EQ(fx.delay_time, 0.25f * c.rate);
        EXPECT_EQ(fx.echo_time, 0.375f * c.rate);
        EXPECT_EQ(fx.beat_period, 0.5f);
        EXPECT_EQ(fx.settings, FxSettings{});
        EXPECT_EQ(fx.tail, 0u);
    }
}

TEST(DeckFxConstruction, RebuildKeepsSettingsAndBeatPeriodOnly) {
    DeckFx fx(44100.0f);
    FxSettings s;
    s.on[FX_ECHO] = true;
    s.echo_feedback = 0.8f;
    fx.set_settings(s);
    fx.set_beat_period(0.7f);
    for (int i = 0; i < 1000; ++i) fx.process({0.3f, -0.2f});
    fx.rebuild(48000.0f);
    DeckFx expected(48000.0f);
    expected.settings = s;
    expected.beat_period = 0.7f;
    EXPECT_TRUE(fx == expected);
}

TEST(DeckFxConstruction, BeatPeriodIsClamped) {
    DeckFx fx(44100.0f);
    const std::pair<float, float> cases[] = {{0.1f, 0.2f}, {2.0f, 1.2f}, {0.6f, 0.6f}, {NAN, 0.2f}};
    for (auto [in, out] : cases) {
        fx.set_beat_period(in);
        EXPECT_EQ(fx.beat_period, out) << in;
    }
}

TEST(FxTableIndex, RoundsHalvesAwayFromZeroAndClamps) {
    const std::pair<float, std::size_t> cases[] = {
        {2.4f, 2}, {2.5f, 3}, {9.0f, 5}, {-3.0f, 0}, {0.49f, 0}, {4.6f, 5}, {NAN, 0}, {5.0f, 5}};
    for (auto [in, out] : cases) EXPECT_EQ(fx_table_index(in), out) << in;
}

TEST(DeckFxIdle, AllOffFromTheStartPassesBitExactAndChangesNothing) {
    DeckFx fx(44100.0f);
    const DeckFx before = fx;
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    for (int i = 0; i < 10000; ++i) {
        const StereoFrame in{noise(rng), noise(rng)};
        const StereoFrame out = fx.process(in);
        ASSERT_EQ(out, in);
    }
    EXPECT_TRUE(fx == before);
}

namespace {

constexpr float RATE = 44100.0f;

// A DeckFx at 44.1 kHz with the given settings, run on silence until the smoothed gains,
// amounts and times have settled.
DeckFx settled(const FxSettings& s, std::size_t frames = 88200) {
    DeckFx fx(RATE);
    fx.set_settings(s);
    for (std::size_t i = 0; i < frames; ++i) fx.process({});
    return fx;
}

// The left output of `frames` frames after a unit impulse (the impulse frame is index 0).
std::vector<float> impulse_response(DeckFx& fx, std::size_t frames) {
    std::vector<float> out(frames);
    for (std::size_t i = 0; i < frames; ++i) out[i] = fx.process({i == 0 ? 1.0f : 0.0f, 0.0f}).left;
    return out;
}

std::size_t first_arrival(const std::vector<float>& out, std::size_t from, float threshold = 1e-3f) {
    for (std::size_t i = from; i < out.size(); ++i)
        if (std::fabs(out[i]) > threshold) return i;
    return out.size();
}

FxSettings delay_on(float length_index) {
    FxSettings s;
    s.on[FX_DELAY] = true;
    s.amount[FX_DELAY] = 0.5f;
    s.delay_length = length_index;
    return s;
}

}  // namespace

TEST(DeckFxDelay, ImpulseComesBackEveryHalfBeatDecayingBy045) {
    DeckFx fx = settled(delay_on(2.0f), 4410);  // 100 ms: the on gain has settled
    EXPECT_EQ(fx.delay_time, 11025.0f);
    const std::vector<float> out = impulse_response(fx, 4 * 11025 + 10);
    EXPECT_EQ(out[0], 1.0f);  // the dry signal is never attenuated
    EXPECT_EQ(first_arrival(out, 1), 11025u);
    float expected = 0.5f;
    for (std::size_t k = 1; k <= 4; ++k) {
        EXPECT_NEAR(out[k * 11025], expected, 1e-3f) << "repeat " << k;
        EXPECT_NEAR(out[k * 11025 - 1], 0.0f, 1e-6f);
        EXPECT_NEAR(out[k * 11025 + 1], 0.0f, 1e-6f);
        expected *= 0.45f;
    }
}

TEST(DeckFxDelay, LengthIndexIsRoundedAndClampedToTheTable) {
    struct Case {
        float index;
        float delay_frames;  // beats × 0.5 s × 44100
    } cases[] = {{2.4f, 11025.0f}, {2.5f, 16537.5f}, {9.0f, 44100.0f}, {-3.0f, 2756.25f}, {1.0f, 5512.5f}};
    for (const Case& c : cases) {
        DeckFx fx = settled(delay_on(c.index), 132300);  // 3 s: the delay time has glided there
        // The single-precision glide stops once a step rounds away: within 5 frames here.
        EXPECT_NEAR(fx.delay_time, c.delay_frames, 5.0f) << c.index;
        const float time = fx.delay_time;
        const std::vector<float> out = impulse_response(fx, 44200);
        const auto whole = static_cast<std::size_t>(time);
        const float frac = time - static_cast<float>(whole);
        EXPECT_EQ(first_arrival(out, 1, 1e-6f), whole) << c.index;
        // A fractional time splits the repeat linearly between the two frames around it.
        EXPECT_NEAR(out[whole], 0.5f * (1.0f - frac), 1e-3f) << c.index;
        EXPECT_NEAR(out[whole + 1], 0.5f * frac, 1e-3f) << c.index;
    }
}

TEST(DeckFxDelay, BeatPeriodSetsTheTimeAndChangesGlide) {
    DeckFx fx = settled(delay_on(4.0f), 10);  // one beat
    fx.set_beat_period(0.3f);
    const float before = fx.delay_time;
    fx.process({});
    // One frame moves the time by 0.0004 of the way to 1 beat × 0.3 s × 44100.
    EXPECT_FLOAT_EQ(fx.delay_time, before + (0.3f * RATE - before) * 0.0004f);
    for (int i = 0; i < 132300; ++i) fx.process({});
    EXPECT_NEAR(fx.delay_time, 13230.0f, 2.5f);
}

TEST(DeckFxEcho, FeedbackIsClampedToZeroAndNinetyFivePercent) {
    auto run = [](float feedback) {
        FxSettings s;
        s.on[FX_ECHO] = true;
        s.echo_feedback = feedback;
        DeckFx fx = settled(s, 4410);
        return impulse_response(fx, 5 * 16538);
    };
    const std::vector<float> at_095 = run(0.95f), at_2 = run(2.0f), at_0 = run(0.0f), at_minus = run(-1.0f);
    EXPECT_EQ(at_2, at_095);
    EXPECT_EQ(at_minus, at_0);
    EXPECT_NE(run(0.9f), at_095);
    // 0.75 beat at 0.5 s: the echo returns after 16537.5 frames, once only without feedback.
    EXPECT_EQ(first_arrival(at_0, 1, 1e-6f), 16537u);
    EXPECT_EQ(first_arrival(at_0, 16540, 1e-6f), at_0.size());
    // With feedback the band-limited repeats go on.
    EXPECT_GT(std::fabs(*std::max_element(at_095.begin() + 2 * 16537 - 200, at_095.begin() + 2 * 16537 + 200,
                                          [](float a, float b) { return std::fabs(a) < std::fabs(b); })),
              1e-3f);
}

TEST(DeckFxTail, RepeatsRingOutThenLinesClearAndPassthroughIsExact) {
    DeckFx fx = settled(delay_on(2.0f), 4410);
    fx.process({1.0f, 1.0f});  // enters the line
    for (int i = 0; i < 3000; ++i) fx.process({});
    FxSettings off = fx.settings;
    off.on[FX_DELAY] = false;
    fx.set_settings(off);
    EXPECT_EQ(fx.tail, fx.tail_frames);
    EXPECT_EQ(fx.tail_frames, 529200u);

    // 1 s after switching off a new impulse no longer enters the line,
    // while the repeats of the first one keep sounding.
    std::vector<float> out;
    out.reserve(3 * 44100);
    for (std::size_t i = 0; i < 3 * 44100; ++i) out.push_back(fx.process({i == 44100 ? 1.0f : 0.0f, 0.0f}).left);
    const std::size_t first = 11025 - 3001;  // frames since the first impulse, then every 11025
    for (std::size_t k = 0; k < 8; ++k) EXPECT_GT(out[first + k * 11025], 0.5f * 0.45f * 0.3e-3f) << k;
    EXPECT_NEAR(out[44100 + 11025], 0.0f, 1e-6f);

    // Exactly tail_frames frames after the switch the lines are zero and the deck is idle.
    const std::size_t remaining = fx.tail;
    for (std::size_t i = 0; i + 1 < remaining; ++i) fx.process({});
    EXPECT_FALSE(fx.idle());
    fx.process({});
    EXPECT_TRUE(fx.idle());
    for (const auto* line : {&fx.delay_line, &fx.echo_line, &fx.flanger_line})
        for (const StereoFrame& f : *line) ASSERT_EQ(f, StereoFrame{});
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    const DeckFx idle = fx;
    for (int i = 0; i < 20000; ++i) {
        const StereoFrame in{noise(rng), noise(rng)};
        ASSERT_EQ(fx.process(in), in);
    }
    EXPECT_TRUE(fx == idle);
}

TEST(DeckFxFlanger, PeriodIndexTwoSweepsOnceEveryFourBeats) {
    FxSettings s;
    s.on[FX_FLANGER] = true;
    DeckFx fx(RATE);
    fx.set_settings(s);
    // The sweep moves from the first frame: 1 / (4 beats × 0.5 s × 44100) per frame.
    // Single-precision accumulation lets the sweep run a little slow; 0.2 % is inaudible.
    std::vector<int> wraps;
    float last = 0.0f;
    for (int i = 0; i < 5 * 44100; ++i) {
        fx.process({0.1f, 0.1f});
        if (fx.lfo_phase < last) wraps.push_back(i);
        last = fx.lfo_phase;
        if (i + 1 == 44100) {
            EXPECT_NEAR(fx.lfo_phase, 0.5f, 2e-3f);
        }
    }
    ASSERT_EQ(wraps.size(), 2u);
    EXPECT_NEAR(wraps[0], 88200, 180);
    EXPECT_NEAR(wraps[1] - wraps[0], 88200, 180);

    // Off, the phase stands still once the on gain has faded below 0.0001.
    s.on[FX_FLANGER] = false;
    fx.set_settings(s);
    for (int i = 0; i < 44100; ++i) fx.process({0.1f, 0.1f});
    const float phase = fx.lfo_phase;
    fx.process({0.1f, 0.1f});
    EXPECT_EQ(fx.lfo_phase, phase);
}

TEST(DeckFxFlanger, CombOnWhiteNoiseMovesWithTheSweep) {
    // At full amount the swept line adds 0.7 of a copy 0.6 .. 5.1 ms late and halves the dry
    // signal: the output differs from the input, and at the start of the sweep (0.6 ms) the
    // delayed copy lags by about 26 frames.
    FxSettings s;
    s.on[FX_FLANGER] = true;
    s.amount[FX_FLANGER] = 1.0f;
    DeckFx fx(RATE);
    fx.set_settings(s);
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    std::vector<float> in(8820), out(8820);
    for (std::size_t i = 0; i < in.size(); ++i) {
        in[i] = noise(rng);
        out[i] = fx.process({in[i], in[i]}).left;
    }
    // Cross-correlation of output with the input in the last 50 ms (the sweep near 0.6 ms).
    auto corr = [&](std::size_t lag) {
        double sum = 0.0;
        for (std::size_t i = 6615; i < 8820; ++i) sum += double(out[i]) * in[i - lag];
        return sum;
    };
    std::size_t best = 1;
    for (std::size_t lag = 1; lag < 230; ++lag)
        if (corr(lag) > corr(best)) best = lag;
    const double delay_frames = RATE * ((0.5 - 0.5 * std::cos(2.0 * M_PI * fx.lfo_phase)) * 0.0045 + 0.0006);
    EXPECT_NEAR(double(best), delay_frames, 3.0);
}

TEST(DeckFxSettings, SetFxWhileOnOnlyMovesTheTargets) {
    FxSettings s = delay_on(2.0f);
    DeckFx fx = settled(s, 4410);
    const DeckFx before = fx;
    s.amount[FX_DELAY] = 0.0f;
    s.delay_length = 4.0f;
    fx.set_settings(s);
    EXPECT_EQ(fx.delay_line, before.delay_line);
    EXPECT_EQ(fx.delay_amount, before.delay_amount);
    fx.process({});
    EXPECT_FLOAT_EQ(fx.delay_amount, before.delay_amount * (1.0f - 1.0f / 441.0f));
    EXPECT_FLOAT_EQ(fx.delay_time, 11025.0f + (22050.0f - 11025.0f) * 0.0004f);
}

TEST(DeckFxAllocation, ProcessingAndTheTailClearNeverAllocate) {
    FxSettings s;
    s.on = {true, true, true};
    DeckFx fx(RATE);
    fx.set_settings(s);
    fx.set_beat_period(0.45f);
    quorvane::testing::AudioThreadGuard guard;
    for (int i = 0; i < 4410; ++i) fx.process({0.2f, -0.2f});
    s.on = {false, false, false};
    fx.set_settings(s);
    while (!fx.idle()) fx.process({0.2f, -0.2f});
    fx.process({0.2f, -0.2f});
    EXPECT_EQ(guard.allocations(), 0u);
    EXPECT_EQ(guard.frees(), 0u);
}
