#include <gtest/gtest.h>

#include <cmath>

#include "engine/engine.h"
#include "engine_fixture.h"

namespace quorvane {
namespace {

using testing::dc_track;
using testing::EngineRig;

// A linear ramp: sample = frame index x 1e-5 (both channels). Catmull-Rom reproduces linear
// data, so the rendered block shows the fractional read position.
SharedTrackAudio scaled_ramp(std::uint64_t frames, std::uint32_t rate) {
    std::vector<float> s(frames * 2);
    for (std::uint64_t i = 0; i < frames; ++i) s[2 * i] = s[2 * i + 1] = float(double(i) * 1e-5);
    return std::make_shared<const TrackAudio>(std::move(s), rate);
}

// Puts deck A in a playing state at full de-click gain, without commands.
void start_at(Engine& e, SharedTrackAudio track, double position) {
    Deck& a = e.decks[0];
    a.track = std::move(track);
    a.position = position;
    a.playing = true;
    a.declick = 1.0f;
}

void render_frames(Engine& e, std::size_t frames) {
    std::vector<float> out(frames * 2);
    e.render(out, 2);
}

TEST(DeckPlayback, StepFollowsRatesSpeedNudgeAndDirection) {
    struct Case {
        const char* name;
        std::uint32_t track_rate;
        float engine_rate;
        double speed, nudge;
        bool reverse;
        double step;
    };
    const Case cases[] = {
        {"44.1 kHz track on 48 kHz", 44100, 48000.0f, 1.0, 0.0, false, 0.91875},
        {"48 kHz track on 44.1 kHz", 48000, 44100.0f, 1.0, 0.0, false, 48000.0 / 44100.0},
        {"speed 1.5 reversed", 44100, 44100.0f, 1.5, 0.0, true, -1.5},
        {"nudge +0.01", 44100, 44100.0f, 1.0, 0.01, false, 1.01},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EngineRig rig;
        rig.with_engine([&](Engine& e) {
            e.change_sample_rate(c.engine_rate);
            start_at(e, scaled_ramp(100000, c.track_rate), 50000.0);
            e.decks[0].speed = c.speed;
            e.decks[0].nudge = c.nudge;
            e.decks[0].reverse = c.reverse;
            render_frames(e, 256);
            EXPECT_NEAR(e.decks[0].position, 50000.0 + 256 * c.step, 1e-9);
            // Each output frame reads at the position before its step.
            const std::vector<float>& block = e.scratch[0];
            for (int k : {0, 1, 77, 255}) {
                const double expected = (50000.0 + k * c.step) * 1e-5;
                EXPECT_NEAR(block[2 * k], expected, 2e-6) << "frame " << k;
                EXPECT_EQ(block[2 * k], block[2 * k + 1]);
            }
        });
    }
}

TEST(DeckPlayback, IntegerPositionsReadTheFrameExactlyAndTheEdgesAsSilence) {
    std::vector<float> s(2 * 8);
    for (int i = 0; i < 8; ++i) {
        s[2 * i] = float(std::sin(1.7 * i));
        s[2 * i + 1] = float(std::cos(2.3 * i));
    }
    auto track = std::make_shared<const TrackAudio>(s, 44100);
    EngineRig rig;
    rig.with_engine([&](Engine& e) {
        start_at(e, track, 3.0);
        render_frames(e, 3);  // positions 3, 4, 5
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(e.scratch[0][2 * k], s[2 * (3 + k)]);
            EXPECT_EQ(e.scratch[0][2 * k + 1], s[2 * (3 + k) + 1]);
        }
    });
    // Half-way between the last two frames, x2 lies past the end and reads as 0.
    rig.with_engine([&](Engine& e) {
        start_at(e, track, 6.5);
        e.decks[0].speed = 0.0;
        render_frames(e, 1);
        const float x_1 = s[2 * 5], x0 = s[2 * 6], x1 = s[2 * 7], x2 = 0.0f, t = 0.5f;
        const float y = x0 + t * (0.5f * (x1 - x_1) + t * ((x_1 - 2.5f * x0 + 2.0f * x1 - 0.5f * x2) +
                                                          t * (1.5f * (x0 - x1) + 0.5f * (x2 - x_1))));
        EXPECT_EQ(e.scratch[0][0], y);
    });
}

TEST(DeckPlayback, DeclickFadesOutIn221StepsThenFreezes) {
    EngineRig rig;
    rig.with_engine([&](Engine& e) {
        start_at(e, dc_track(0.5f), 1000.0);
        e.decks[0].playing = false;  // SetPlaying(false) at full level
        float gain = 1.0f;
        for (int k = 0; k < 221; ++k) {
            render_frames(e, 1);
            gain += std::clamp(0.0f - gain, -1.0f / 220.0f, 1.0f / 220.0f);
            ASSERT_EQ(e.decks[0].declick, gain) << k;
            ASSERT_EQ(e.scratch[0][0], 0.5f * gain) << k;
        }
        EXPECT_EQ(e.decks[0].declick, 0.0f);
        EXPECT_EQ(e.decks[0].position, 1221.0);  // it kept moving while fading
        render_frames(e, 512);
        for (float v : e.scratch[0]) ASSERT_EQ(v, 0.0f);
        EXPECT_EQ(e.decks[0].position, 1221.0);
        // And it fades in again from 0.
        e.decks[0].playing = true;
        render_frames(e, 2);
        EXPECT_EQ(e.scratch[0][0], 0.5f * (1.0f / 220.0f));
        EXPECT_EQ(e.scratch[0][2], 0.5f * (1.0f / 220.0f + 1.0f / 220.0f));
    });
}

TEST(DeckPlayback, LoopsWrapAndReflect) {
    struct Case {
        const char* name;
        LoopRegion loop;
        bool ping_pong, ping_pong_back, reverse;
        double from;
        double to;
        bool back_after;
    };
    const Case cases[] = {
        {"wrap forwards", {5000, 6000}, false, false, false, 5999.0, 5000.5, false},
        {"A/R reflects at the end", {5000, 6000}, true, false, false, 5999.0, 5999.5, true},
        {"A/R reflects at the start", {5000, 6000}, true, true, false, 5000.5, 5001.0, false},
        {"reverse wraps at the start", {5000, 6000}, false, false, true, 5000.5, 5999.0, false},
        {"reverse with A/R reflects at the end", {5000, 6000}, true, true, true, 5999.0, 5999.5, false},
        {"inside the loop", {5000, 6000}, true, false, false, 5500.0, 5501.5, false},
        // A step that lands on the end exactly: the end is never played.
        {"wrap lands on the end", {5000, 6000}, false, false, false, 5998.5, 5000.0, false},
        {"A/R lands on the end", {5000, 6000}, true, false, false, 5998.5, 6000.0, true},
        // The start belongs to the loop: a step landing on it stays there.
        {"reverse lands on the start", {5000, 6000}, false, false, true, 5001.5, 5000.0, false},
        {"A/R backwards lands on the start", {5000, 6000}, true, true, false, 5001.5, 5000.0, true},
        // The direction flag still counts for this frame's step, then it is cleared.
        {"end equal to start is ignored", {5000, 5000}, true, true, false, 5000.0, 4998.5, false},
        {"end before start is ignored", {6000, 5000}, false, true, false, 5999.0, 5997.5, false},
        {"no flag left without a loop", {6000, 5000}, true, false, false, 5999.0, 6000.5, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EngineRig rig;
        rig.with_engine([&](Engine& e) {
            start_at(e, dc_track(0.1f, 20000), c.from);
            Deck& a = e.decks[0];
            a.speed = 1.5;
            a.loop_region = c.loop;
            a.ping_pong = c.ping_pong;
            a.ping_pong_back = c.ping_pong_back;
            a.reverse = c.reverse;
            render_frames(e, 1);
            EXPECT_EQ(a.position, c.to);
            EXPECT_EQ(a.ping_pong_back, c.back_after);
        });
    }
}

TEST(DeckPlayback, TrackEndsStopTheDeckAndTheFadeGoesOn) {
    struct Case {
        const char* name;
        bool reverse;
        double from;
        double stop_at;
    };
    const Case cases[] = {
        {"forwards past the last frame", false, 998.5, 999.0},
        {"backwards past 0", true, 0.5, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EngineRig rig;
        rig.with_engine([&](Engine& e) {
            start_at(e, dc_track(0.5f, 1000), c.from);
            e.decks[0].reverse = c.reverse;
            render_frames(e, 1);
            EXPECT_EQ(e.decks[0].position, c.stop_at);
            EXPECT_FALSE(e.decks[0].playing);
            render_frames(e, 10);
            EXPECT_GT(e.scratch[0][0], 0.0f);  // still fading out
            EXPECT_LT(e.decks[0].declick, 1.0f);
        });
        EXPECT_FALSE(rig.handle.meters->decks[0].playing.load());
    }
}

TEST(DeckPlayback, GlideReachesItsTargetExactly) {
    EngineRig rig;
    rig.with_engine([](Engine& e) { e.change_sample_rate(48000.0f); });
    rig.send(cmd::GlideSpeed{DECK_A, 1.08, 2.0f});
    rig.with_engine([](Engine& e) {
        render_frames(e, 1);  // the glide runs with no track too
        EXPECT_NEAR(e.decks[0].speed, 1.0 + 0.08 / 96000.0, 1e-15);
        render_frames(e, 95998);
        EXPECT_LT(e.decks[0].speed, 1.08);
        ASSERT_TRUE(e.decks[0].glide.has_value());
        // 96000 steps, or one more when the rounding of the sum leaves a remainder.
        int more = 0;
        while (e.decks[0].glide && more < 3) {
            render_frames(e, 1);
            ++more;
        }
        EXPECT_LE(more, 2);
        EXPECT_EQ(e.decks[0].speed, 1.08);
        EXPECT_FALSE(e.decks[0].glide.has_value());
    });
    // A glide to the current speed ends on its first frame; SetSpeed ends a running one.
    rig.send(cmd::GlideSpeed{DECK_A, 1.08, 1.0f});
    rig.with_engine([](Engine& e) {
        render_frames(e, 1);
        EXPECT_FALSE(e.decks[0].glide.has_value());
    });
    rig.send(cmd::GlideSpeed{DECK_A, 0.5, 10.0f});
    rig.send(cmd::SetSpeed{DECK_A, 0.9});
    rig.with_engine([](Engine& e) {
        render_frames(e, 100);
        EXPECT_EQ(e.decks[0].speed, 0.9);
    });
    EXPECT_EQ(rig.handle.meters->decks[0].speed.load(), 0.9);
}

TEST(DeckPlayback, KeyLockPassesTheTransposeOnlyWhenItMoves) {
    EngineRig rig;
    rig.send(cmd::LoadTrack{DECK_A, dc_track(0.2f)});
    rig.send(cmd::SetKeyLock{DECK_A, true, rig.stretcher()});
    rig.send(cmd::SetSpeed{DECK_A, 1.08});
    rig.render(128);
    EXPECT_EQ(rig.log->transposes.load(), 1);
    EXPECT_EQ(rig.log->last_transpose, float(1.0 / 1.08));
    rig.render(128);
    EXPECT_EQ(rig.log->transposes.load(), 1);
    rig.send(cmd::SetNudge{DECK_A, 1e-7});  // moves T by less than 1e-5
    rig.render(128);
    EXPECT_EQ(rig.log->transposes.load(), 1);
    rig.send(cmd::SetNudge{DECK_A, 0.001});
    rig.render(128);
    EXPECT_EQ(rig.log->transposes.load(), 2);
    EXPECT_EQ(rig.log->last_transpose, float(1.0 / (1.001 * 1.08)));
    rig.with_engine([](Engine& e) { EXPECT_EQ(e.decks[0].last_transpose, float(1.0 / (1.001 * 1.08))); });
    // The stretcher runs once per buffer, also on silence.
    EXPECT_EQ(rig.log->processed.load(), 4);
}

TEST(DeckPlayback, KeyLockBlockIsTheStretchersOutput) {
    // The fake stretcher delays by 150 frames: the deck's block comes out that much later.
    EngineRig rig;
    rig.with_engine([&](Engine& e) {
        start_at(e, dc_track(0.5f), 0.0);
        e.decks[0].stretcher = rig.stretcher();
        e.decks[0].key_lock = true;
        render_frames(e, 200);
        for (int k = 0; k < 150; ++k) ASSERT_EQ(e.scratch[0][2 * k], 0.0f) << k;
        for (int k = 150; k < 200; ++k) ASSERT_EQ(e.scratch[0][2 * k], 0.5f) << k;
        // The published position is the audible one: 150 frames behind the read head.
        EXPECT_EQ(rig.handle.meters->decks[0].position.load(), 200.0 - 150.0);
    });
}

}  // namespace
}  // namespace quorvane
