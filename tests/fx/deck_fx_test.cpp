#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "engine/fx/deck_fx.h"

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
