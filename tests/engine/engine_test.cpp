/*
 * Checks what commands do to engine state and output, how replaced objects travel back to the
 * interface, how the engine lock fails, and that rendering neither allocates nor frees. Sent
 * commands wait in a queue and take effect when the next render drains them, so a test renders,
 * sometimes with an empty buffer, before it looks at the result. State is then read under the lock
 * through with_engine, or taken from the rendered samples. Replaced tracks and untaken stretchers
 * go into the released channel and die when the test drains it; deleters and the fake stretcher's
 * shared log count that.
 */
#include "engine/engine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <thread>

#include "engine_fixture.h"
#include "support/alloc_guard.h"

namespace quorvane {
namespace {

using testing::dc_track;
using testing::EngineRig;

// The gain each deck gets with the crossfader at 0.5. At the ends of the range one deck gets 1 and
// the other 0, so the expected values there leave this factor out.
constexpr float EQUAL_POWER = 0.70710677f;  // cos(pi/4) in single precision

// The last frame of a buffer, once the de-click ramp (221 frames) is done.
float settled_left(const std::vector<float>& out) { return out[out.size() - 2]; }

TEST(EngineBuild, FreshEngineHasDefaultsAndRendersSilence) {
    EngineRig rig;
    EXPECT_EQ(rig.handle.channels, 2u);
    EXPECT_EQ(rig.handle.sample_rate, 44100u);
    EXPECT_EQ(rig.handle.routing, AudioRouting{});
    EXPECT_TRUE(rig.handle.status.empty());
    EXPECT_TRUE(rig.handle.streams.empty());
    rig.with_engine([](Engine& e) {
        EXPECT_EQ(e.sample_rate, 44100.0f);
        EXPECT_EQ(e.crossfader, 0.5f);
        EXPECT_EQ(e.master_volume, 0.9f);
        EXPECT_EQ(e.cue_mix, 0.5f);
        EXPECT_EQ(e.cue_volume, 0.8f);
        EXPECT_EQ(e.input_gain, 1.0f);
        EXPECT_FALSE(e.input_monitor);
        EXPECT_EQ(e.master_offset, 0u);
        EXPECT_TRUE(std::holds_alternative<HeadphoneRoute::None>(e.headphones.route));
        for (std::size_t d = 0; d < DECK_COUNT; ++d) {
            const Deck& deck = e.decks[d];
            EXPECT_EQ(deck.speed, 1.0);
            EXPECT_EQ(deck.fader, 1.0f);
            EXPECT_TRUE(deck.eq_bypass);
            EXPECT_TRUE(deck.geq_on);
            EXPECT_TRUE(deck.geq_bypass);
            EXPECT_EQ(deck.last_transpose, 1.0f);
            // Line lengths scale with the rate: 211680 is 4.8 x 44100 and 882 is 0.02 x 44100. The
            // rate change test expects the same factors at 48000, giving 230400 and 960.
            EXPECT_EQ(deck.fx.delay_line.size(), 211680u);
            EXPECT_EQ(deck.fx.flanger_line.size(), 882u);
            EXPECT_EQ(deck.analyser_filters, design_band_analyser(44100.0f));
            // Capacity is checked, not size: with this room reserved at build time, a vector can
            // grow to a full block without allocating on the audio thread.
            EXPECT_GE(e.scratch[d].capacity(), ENGINE_BLOCK_ROOM);
            EXPECT_GE(e.stretch_out[d].capacity(), ENGINE_BLOCK_ROOM);
        }
    });
    // The rig fills its buffer with 123 before rendering, so zeros here mean the engine wrote each
    // sample for that channel count, not that the buffer was left alone.
    for (std::size_t channels : {1u, 2u, 6u}) {
        const auto out = rig.render(512, channels);
        for (float v : out) ASSERT_EQ(v, 0.0f);
    }
}

TEST(EngineBuild, DefaultsShowThroughTheOutput) {
    // A DC track on deck A at crossfader 0.5 and master 0.9, fader 1.
    EngineRig rig;
    rig.send(cmd::LoadTrack{DECK_A, dc_track(0.1f)});
    rig.send(cmd::SetPlaying{DECK_A, true});
    const auto out = rig.render(1024);
    // 1024 frames are well past the 221-frame ramp, so the last frame carries the plain product
    // 0.1 x 0.7071 x 0.9, about 0.0636.
    EXPECT_FLOAT_EQ(settled_left(out), 0.1f * EQUAL_POWER * 0.9f);
    EXPECT_FLOAT_EQ(out.back(), 0.1f * EQUAL_POWER * 0.9f);
    // The first frame already plays, one de-click step in.
    EXPECT_NEAR(out[0], 0.1f * EQUAL_POWER * 0.9f / 220.0f, 1e-7f);
}

// Shows which settings are limited and which are stored as sent. Crossfader and cue mix are held
// to 0..1 and the beat period to 0.2..1.2, while master, cue volume, fader and input gain keep
// values above 1 or below 0.
TEST(EngineCommands, ClampsAndUnclampedValues) {
    struct Case {
        const char* name;
        std::function<EngineCommand()> command;
        std::function<float(const Engine&)> field;
        float expected;
    };
    const std::vector<Case> cases = {
        {"crossfader above 1", [] { return cmd::SetCrossfader{1.7f}; }, [](const Engine& e) { return e.crossfader; }, 1.0f},
        {"crossfader below 0", [] { return cmd::SetCrossfader{-3.0f}; }, [](const Engine& e) { return e.crossfader; }, 0.0f},
        {"cue mix below 0", [] { return cmd::SetCueMix{-0.2f}; }, [](const Engine& e) { return e.cue_mix; }, 0.0f},
        {"cue mix above 1", [] { return cmd::SetCueMix{4.0f}; }, [](const Engine& e) { return e.cue_mix; }, 1.0f},
        {"beat period short", [] { return cmd::SetBeatPeriod{DECK_A, 0.1f}; }, [](const Engine& e) { return e.decks[0].fx.beat_period; }, 0.2f},
        {"beat period long", [] { return cmd::SetBeatPeriod{DECK_B, 2.0f}; }, [](const Engine& e) { return e.decks[1].fx.beat_period; }, 1.2f},
        {"master unclamped", [] { return cmd::SetMaster{3.5f}; }, [](const Engine& e) { return e.master_volume; }, 3.5f},
        {"cue volume unclamped", [] { return cmd::SetCueVolume{-2.0f}; }, [](const Engine& e) { return e.cue_volume; }, -2.0f},
        {"fader unclamped", [] { return cmd::SetFader{DECK_B, 1.5f}; }, [](const Engine& e) { return e.decks[1].fader; }, 1.5f},
        {"input gain unclamped", [] { return cmd::SetInputMonitor{true, 7.0f}; }, [](const Engine& e) { return e.input_gain; }, 7.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EngineRig rig;
        rig.send(c.command());
        // The command is still queued after send; this buffer drains it, so the field can be read
        // afterwards.
        rig.render(64);
        rig.with_engine([&](Engine& e) { EXPECT_EQ(c.field(e), c.expected); });
    }
}

TEST(EngineCommands, GainsHeardInTheMaster) {
    // Deck A at +0.1, deck B at +0.2: each mix setting shows in the settled output.
    struct Case {
        const char* name;
        std::vector<std::function<EngineCommand()>> commands;
        float expected;
    };
    // The fader acts as a square: at 0.5 deck A keeps 0.25 of its level, so 0.1 becomes 0.1 x 0.25
    // x 0.9 = 0.0225. With the crossfader in the middle both decks add up, as in the master case:
    // 0.3 x 0.7071 x 0.5, about 0.106.
    const std::vector<Case> cases = {
        {"crossfader clamped to B", {[] { return cmd::SetCrossfader{1.7f}; }}, 0.2f * 0.9f},
        {"crossfader clamped to A", {[] { return cmd::SetCrossfader{-1.0f}; }}, 0.1f * 0.9f},
        {"fader squared", {[] { return cmd::SetCrossfader{0.0f}; }, [] { return cmd::SetFader{DECK_A, 0.5f}; }}, 0.1f * 0.25f * 0.9f},
        {"master", {[] { return cmd::SetMaster{0.5f}; }}, (0.1f + 0.2f) * EQUAL_POWER * 0.5f},
        {"last of several wins", {[] { return cmd::SetMaster{0.1f}; }, [] { return cmd::SetMaster{1.0f}; }}, (0.1f + 0.2f) * EQUAL_POWER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EngineRig rig;
        rig.send(cmd::LoadTrack{DECK_A, dc_track(0.1f)});
        rig.send(cmd::LoadTrack{DECK_B, dc_track(0.2f)});
        rig.send(cmd::SetPlaying{DECK_A, true});
        rig.send(cmd::SetPlaying{DECK_B, true});
        // Lets both decks get through the 221-frame de-click ramp first. The next buffer then
        // starts at full gain, and its very first frame can be compared with the expected mix.
        rig.render(512);
        for (const auto& make : c.commands) rig.send(make());
        const auto out = rig.render(512);
        // Commands act from frame 0 of the buffer that drains them.
        EXPECT_NEAR(out[0], c.expected, 1e-6f);
        EXPECT_NEAR(out[1], c.expected, 1e-6f);
    }
}

// SetPlaying on an empty deck is dropped, not remembered: the deck stays stopped. The second half
// loads over a playing deck.
TEST(EngineCommands, PlayNeedsATrackAndLoadStopsAtZero) {
    EngineRig rig;
    rig.send(cmd::SetPlaying{DECK_A, true});
    rig.render(64);
    rig.with_engine([](Engine& e) { EXPECT_FALSE(e.decks[0].playing); });

    rig.send(cmd::LoadTrack{DECK_A, dc_track(0.1f)});
    rig.send(cmd::SetPlaying{DECK_A, true});
    rig.send(cmd::SetLoop{DECK_A, LoopRegion{100.0, 200.0}});
    rig.render(300);
    // Loading over a playing deck stops it without a fade: position and de-click gain go to 0 and
    // the loop is removed, since its bounds were frames of the old track.
    rig.send(cmd::LoadTrack{DECK_A, dc_track(0.3f)});
    const auto out = rig.render(64);
    rig.with_engine([](Engine& e) {
        const Deck& a = e.decks[0];
        EXPECT_FALSE(a.playing);
        EXPECT_EQ(a.position, 0.0);
        EXPECT_FALSE(a.loop_region.has_value());
        EXPECT_EQ(a.declick, 0.0f);
    });
    for (float v : out) ASSERT_EQ(v, 0.0f);  // stopped at once: de-click gain 0
}

TEST(EngineCommands, SpeedGlideNudgeReverseAndPingPongAreStored) {
    EngineRig rig;
    rig.send(cmd::SetSpeed{DECK_B, 1.25});
    rig.send(cmd::SetNudge{DECK_B, -0.02});
    rig.send(cmd::SetReverse{DECK_B, true});
    rig.send(cmd::SetPfl{DECK_B, true});
    FxSettings fx;
    fx.on = {true, false, true};
    fx.amount = {0.1f, 0.2f, 0.3f};
    rig.send(cmd::SetFx{DECK_B, fx});
    rig.render(16);
    rig.with_engine([&](Engine& e) {
        Deck& b = e.decks[1];
        EXPECT_EQ(b.speed, 1.25);
        EXPECT_EQ(b.nudge, -0.02);
        EXPECT_TRUE(b.reverse);
        EXPECT_TRUE(b.pfl);
        EXPECT_EQ(b.fx.settings, fx);
        // Written straight into the deck so that the next two commands have something to clear:
        // SetPingPong resets the backward flag and SetSpeed drops the glide.
        b.ping_pong_back = true;
        b.glide = SpeedGlide{2.0, 0.5};
    });
    rig.send(cmd::SetPingPong{DECK_B, true});
    rig.send(cmd::SetSpeed{DECK_B, 1.0});
    rig.render(16);
    rig.with_engine([&](Engine& e) {
        const Deck& b = e.decks[1];
        EXPECT_TRUE(b.ping_pong);
        EXPECT_FALSE(b.ping_pong_back);
        EXPECT_FALSE(b.glide.has_value());  // SetSpeed ends a glide
        EXPECT_TRUE(b.reverse);             // A/R does not touch reverse
    });
}

// The step is the distance divided by the number of frames, where the time is at least 0.01 s.
// From 1.0 to 1.08 in 2 s that is 0.08 / 88200, about 9.07e-7 a frame. It is a magnitude: gliding
// down from 1.0 to 0.5 also gives a positive step, 0.5 / 441.
TEST(EngineCommands, GlideStep) {
    struct Case {
        double from, target;
        float seconds;
        double step;
    };
    const Case cases[] = {
        {1.0, 1.08, 2.0f, 0.08000000000000007 / double(2.0f * 44100.0f)},
        {1.0, 0.5, 0.0f, 0.5 / double(0.01f * 44100.0f)},  // 0 s glides over 0.01 s
        {1.0, 1.0, 1.0f, 1e-12},                            // the step never falls below 1e-12
    };
    for (const Case& c : cases) {
        EngineRig rig;
        rig.send(cmd::SetSpeed{DECK_A, c.from});
        rig.send(cmd::GlideSpeed{DECK_A, c.target, c.seconds});
        // Even one rendered frame would move the glide on, and the one whose target equals the
        // current speed would end on that frame, leaving no step to look at.
        rig.with_engine([](Engine& e) {
            std::vector<float> out(0);
            e.render(out, 2);  // drains without rendering a frame
        });
        rig.with_engine([&](Engine& e) {
            ASSERT_TRUE(e.decks[0].glide.has_value());
            EXPECT_DOUBLE_EQ(e.decks[0].glide->step, c.step);
            EXPECT_EQ(e.decks[0].glide->target, c.target);
        });
    }
}

TEST(EngineCommands, EqualiserCommandsDesignAtTheEngineRate) {
    EngineRig rig;
    // Bands this close to 0 count as flat, so the filters stay bypassed although the gains are
    // stored. Further down a single band at 0.05 is enough to end the bypass.
    rig.send(cmd::SetEq{DECK_A, {0.04f, -0.04f, 0.0f}});
    std::array<float, EQ_BAND_COUNT> geq{};
    geq[3] = 6.0f;
    rig.send(cmd::SetGraphicEq{DECK_B, false, geq});
    rig.render(8);
    rig.with_engine([&](Engine& e) {
        EXPECT_TRUE(e.decks[0].eq_bypass);
        EXPECT_EQ(e.decks[0].eq_gains[0], 0.04f);
        // The bypass flag follows the gains and not the switch: one band at 6 clears it and the
        // filters are designed, even though the equaliser is sent as off.
        EXPECT_FALSE(e.decks[1].geq_on);
        EXPECT_FALSE(e.decks[1].geq_bypass);
        GraphicEqFilters expected{};
        design_graphic_eq(expected, geq, 44100.0f);
        EXPECT_EQ(e.decks[1].geq_filters, expected);
    });
    rig.send(cmd::SetEq{DECK_A, {0.0f, 0.05f, 0.0f}});
    rig.render(8);
    rig.with_engine([](Engine& e) { EXPECT_FALSE(e.decks[0].eq_bypass); });
}

// A seek ends up between 0 and the last frame, which is 9999 for the 10000 frames loaded here. NaN
// goes to 0, and on an empty deck the position stays 0.
TEST(EngineCommands, SeekClamps) {
    struct Case {
        const char* name;
        bool load;
        bool key_lock;
        double seek;
        double position;   // engine position afterwards
        double published;  // DeckMeters::position after the next buffer (stopped deck)
    };
    // On a stopped deck key lock adds nothing: its stretcher's latency (150 frames here) enters
    // the position only once the deck plays.
    const Case cases[] = {
        {"inside", true, false, 500.0, 500.0, 500.0},
        {"past the end", true, false, 5e6, 9999.0, 9999.0},
        {"negative", true, false, -20.0, 0.0, 0.0},
        {"empty deck", false, false, 500.0, 0.0, 0.0},
        {"not a number", true, false, std::nan(""), 0.0, 0.0},
        {"key lock", true, true, 500.0, 500.0, 500.0},
        {"key lock near the end", true, true, 9990.0, 9990.0, 9990.0},
        {"key lock before the start", true, true, -150.0, 0.0, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EngineRig rig;
        if (c.load) rig.send(cmd::LoadTrack{DECK_A, dc_track(0.1f, 10000)});
        if (c.key_lock) rig.send(cmd::SetKeyLock{DECK_A, true, rig.stretcher()});
        // The seek has to be queued after the load, because a load puts the deck back to 0. All
        // the commands are drained in order by the single render below.
        rig.send(cmd::Seek{DECK_A, c.seek});
        rig.render(32);
        rig.with_engine([&](Engine& e) { EXPECT_EQ(e.decks[0].position, c.position); });
        EXPECT_EQ(rig.handle.meters->decks[0].position.load(), c.published);
    }
}

// Covers who owns the stretcher while key lock is switched. A deck keeps the first stretcher it
// gets, even with key lock off, and a further one is handed back. Switching on without any
// stretcher leaves key lock off.
TEST(EngineCommands, KeyLockSwitching) {
    struct Case {
        const char* name;
        bool has_stretcher;      // the deck already holds one
        std::vector<std::pair<bool, bool>> steps;  // (on, send a stretcher)
        bool key_lock;
        double position;  // from 1000 on a loaded, stopped deck
        int handed_back;  // stretchers handed back, to be freed on the interface thread
        int resets;
    };
    // A reset belongs to the change from off to on: "on twice" resets once, and off commands do
    // not reset. The position stays at 1000 throughout, because the deck is stopped.
    const Case cases[] = {
        {"on without any stretcher", false, {{true, false}}, false, 1000.0, 0, 0},
        {"on with a stretcher", false, {{true, true}}, true, 1000.0, 0, 1},
        {"second stretcher handed back", true, {{true, true}}, true, 1000.0, 1, 1},
        {"on then off in one buffer", false, {{true, true}, {false, false}}, false, 1000.0, 0, 1},
        {"off while off", true, {{false, false}}, false, 1000.0, 0, 0},
        {"on twice", true, {{true, false}, {true, false}}, true, 1000.0, 0, 1},
        {"off with a stretcher kept", false, {{false, true}}, false, 1000.0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EngineRig rig;
        rig.send(cmd::LoadTrack{DECK_A, dc_track(0.1f, 10000)});
        rig.send(cmd::Seek{DECK_A, 1000.0});
        // An off command that carries a stretcher stores it without switching or resetting
        // anything, so the counts checked at the end come from the steps alone.
        if (c.has_stretcher) rig.send(cmd::SetKeyLock{DECK_A, false, rig.stretcher()});
        // Drains the setup in a buffer of its own without playing a frame. The steps that follow
        // are then all taken together in the next one.
        rig.with_engine([](Engine& e) {
            std::vector<float> none;
            e.render(none, 2);
        });
        for (auto [on, send] : c.steps) {
            rig.send(cmd::SetKeyLock{DECK_A, on, send ? rig.stretcher() : nullptr});
        }
        rig.with_engine([&](Engine& e) {
            std::vector<float> none;
            e.render(none, 2);
            EXPECT_EQ(e.decks[0].key_lock, c.key_lock);
            EXPECT_EQ(e.decks[0].position, c.position);
            // Looking at the first step is enough here, as no case sends a stretcher in a later
            // step.
            EXPECT_EQ(e.decks[0].stretcher != nullptr, c.has_stretcher || c.steps[0].second);
        });
        EXPECT_EQ(rig.log->destroyed.load(), 0);  // nothing freed by the engine
        // Handing back and freeing are separate: the destroyed count is still 0 after the render
        // and rises only through this drain, on the test's thread.
        EXPECT_EQ(rig.handle.released.drain(), std::size_t(c.handed_back));
        EXPECT_EQ(rig.log->destroyed.load(), c.handed_back);
        EXPECT_EQ(rig.log->resets.load(), c.resets);
    }
}

TEST(EngineCommands, KeyLockOffRightAfterALoadKeepsThePositionPlayable) {
    // Key lock on, then a load puts the deck at 0; switching key lock off must not leave the
    // position below 0, where the first played frame would stop the deck.
    EngineRig rig;
    rig.send(cmd::LoadTrack{DECK_A, dc_track(0.1f, 10000)});
    rig.send(cmd::SetKeyLock{DECK_A, true, rig.stretcher()});
    rig.send(cmd::LoadTrack{DECK_A, dc_track(0.1f, 10000)});
    rig.send(cmd::SetKeyLock{DECK_A, false, nullptr});
    rig.render(16);
    rig.with_engine([](Engine& e) { EXPECT_EQ(e.decks[0].position, 0.0); });
    // Playing on from 0 shows that the deck is really usable: 1024 frames at speed 1 and equal
    // rates must bring it to 1024 without stopping.
    rig.send(cmd::SetPlaying{DECK_A, true});
    const auto out = rig.render(1024);
    rig.with_engine([](Engine& e) {
        EXPECT_TRUE(e.decks[0].playing);
        EXPECT_NEAR(e.decks[0].position, 1024.0, 1e-9);
    });
    EXPECT_GT(settled_left(out), 0.0f);
}

TEST(EngineCommands, LoadHandsTheOldBufferBackToTheInterfaceThread) {
    // Records which thread ran each deleter. The deleter runs wherever the last reference is
    // dropped, possibly on the render thread, so the list is guarded by a mutex.
    struct Tracker {
        std::mutex m;
        std::vector<std::thread::id> freed_on;
    };
    auto tracker = std::make_shared<Tracker>();
    auto tracked = [&](float v) {
        auto* audio = new TrackAudio(std::vector<float>(2000, v), 44100);
        return SharedTrackAudio(audio, [tracker](const TrackAudio* a) {
            std::lock_guard<std::mutex> g(tracker->m);
            tracker->freed_on.push_back(std::this_thread::get_id());
            delete a;
        });
    };
    EngineRig rig;
    std::thread::id render_thread;
    // Renders on a separate thread, so that a buffer freed by the engine would be recorded under a
    // foreign thread id. Joining before returning makes render_thread and the engine's changes
    // visible to the test.
    auto render_elsewhere = [&] {
        std::thread t([&] {
            render_thread = std::this_thread::get_id();
            rig.render(256);
        });
        t.join();
    };
    rig.send(cmd::LoadTrack{DECK_A, tracked(0.1f)});
    render_elsewhere();
    rig.send(cmd::LoadTrack{DECK_A, tracked(0.2f)});
    rig.send(cmd::LoadTrack{DECK_A, tracked(0.3f)});
    render_elsewhere();
    EXPECT_TRUE(tracker->freed_on.empty());
    // The first load goes into an empty deck. The second replaces the first and the third replaces
    // the second, so two buffers come back although the third never played.
    EXPECT_EQ(rig.handle.released.drain(), 2u);
    ASSERT_EQ(tracker->freed_on.size(), 2u);
    for (auto id : tracker->freed_on) EXPECT_EQ(id, std::this_thread::get_id());
    // The current buffer goes with the engine, on this thread.
    rig.handle = EngineHandle{};
    ASSERT_EQ(tracker->freed_on.size(), 3u);
    EXPECT_NE(tracker->freed_on[2], render_thread);
}

TEST(EngineCommands, FullReleaseChannelKeepsBuffersForLater) {
    EngineRig rig;
    int freed = 0;
    auto counted = [&] {
        return SharedTrackAudio(new TrackAudio(std::vector<float>(4, 0.0f), 44100),
                                [&freed](const TrackAudio* a) { ++freed; delete a; });
    };
    // 64 slots in the channel, 16 waiting: 80 loads, none read back by the interface.
    for (int i = 0; i < 81; ++i) {
        // The first load replaces nothing, so 81 loads hand back 80 buffers: 64 fill the channel
        // and the other 16 wait inside the engine.
        rig.send(cmd::LoadTrack{DECK_A, counted()});
        rig.render(8);
    }
    EXPECT_EQ(freed, 0);
    rig.with_engine([](Engine& e) { EXPECT_EQ(e.pending_releases(), 16u); });

    // Everything full: what would hand something back waits, and what follows it with it;
    // nothing is freed on the audio thread meanwhile.
    SharedTrackAudio waiting = counted();
    rig.send(cmd::SetKeyLock{DECK_A, false, rig.stretcher()});  // taken: the deck has none
    rig.send(cmd::SetKeyLock{DECK_A, false, rig.stretcher()});  // untaken: waits
    rig.send(cmd::LoadTrack{DECK_A, waiting});
    rig.send(cmd::SetFader{DECK_A, 0.5f});
    // Allocated before the guard starts, so that the test's own buffer does not show up in the
    // counts.
    std::vector<float> out(16);
    {
        testing::AudioThreadGuard guard;
        // Several buffers in a row, because a blocked command must stay blocked as long as the
        // channel is full, while rendering itself keeps succeeding.
        for (int i = 0; i < 3; ++i) ASSERT_TRUE(rig.handle.engine->try_render(out, 2));
        EXPECT_EQ(guard.frees(), 0u);
        EXPECT_EQ(guard.allocations(), 0u);
    }
    EXPECT_EQ(freed, 0);
    EXPECT_EQ(rig.log->destroyed.load(), 0);
    // The first stretcher was taken, since the deck had none and nothing had to go back. The fader
    // command hands nothing back either, but it keeps its place behind the blocked ones, so the
    // fader still reads 1.
    rig.with_engine([&](Engine& e) {
        EXPECT_TRUE(e.command_waiting());
        EXPECT_NE(e.decks[0].stretcher, nullptr);
        EXPECT_NE(e.decks[0].track, waiting);
        EXPECT_EQ(e.decks[0].fader, 1.0f);
    });

    // The interface takes back what the channel holds: the waiting ones move in, then the
    // waiting commands apply, in order.
    EXPECT_EQ(rig.handle.released.drain(), 64u);
    // One buffer does it all: the 16 waiting releases move into the emptied channel, then the held
    // commands run and add the untaken stretcher and the replaced track, which makes 18.
    rig.render(8);
    rig.with_engine([&](Engine& e) {
        EXPECT_FALSE(e.command_waiting());
        EXPECT_EQ(e.decks[0].track, waiting);
        EXPECT_EQ(e.decks[0].fader, 0.5f);
        EXPECT_EQ(e.pending_releases(), 0u);
    });
    EXPECT_EQ(rig.handle.released.drain(), 18u);  // 16 buffers, the untaken stretcher, one more buffer
    // 64 buffers from the first drain and 17 from the second. The track in waiting is still held
    // by the deck and by this test, and the other stretcher stays on the deck, so neither is
    // counted.
    EXPECT_EQ(freed, 81);
    EXPECT_EQ(rig.log->destroyed.load(), 1);
}

TEST(EngineCommands, SendAfterTheEngineIsGoneReleasesThePayload) {
    auto log = std::make_shared<testing::FakeStretcherLog>();
    EngineCommandSender sender;
    {
        EngineHandle handle = Engine::build(testing::fake_factory(log));
        // This copy of the sender outlives the handle and with it the engine, which is what
        // connected() reports once the scope closes.
        sender = handle.commands;
        EXPECT_TRUE(sender.connected());
    }
    EXPECT_FALSE(sender.connected());
    // A weak reference shows whether the send dropped the track without keeping it alive itself.
    std::weak_ptr<const TrackAudio> track;
    {
        auto t = dc_track(0.1f, 16);
        track = t;
        send_engine_command(sender, cmd::LoadTrack{DECK_A, std::move(t)});
    }
    EXPECT_TRUE(track.expired());

    auto [producer, consumer] = SampleRing::create(16);
    auto counter = std::make_shared<std::atomic<std::uint64_t>>(0);
    send_engine_command(sender, cmd::AttachRecorder{std::move(producer), counter});
    // The ring's other end notices that its producer is gone, and the counter is back to the
    // test's single reference, so nothing of the command was kept.
    EXPECT_TRUE(consumer.producer_gone());
    EXPECT_EQ(counter.use_count(), 1);

    send_engine_command(sender, cmd::SetKeyLock{DECK_A, true, std::make_unique<testing::FakeStretcher>(log, 44100)});
    EXPECT_EQ(log->destroyed.load(), 1);

    // A sender that never had an engine behaves the same.
    EngineCommandSender none;
    auto t2 = dc_track(0.1f, 16);
    std::weak_ptr<const TrackAudio> w2 = t2;
    send_engine_command(none, cmd::LoadTrack{DECK_A, std::move(t2)});
    EXPECT_TRUE(w2.expired());
}

TEST(EngineCommands, RecorderAttachAndDetach) {
    EngineRig rig;
    rig.send(cmd::LoadTrack{DECK_A, dc_track(0.5f)});
    rig.send(cmd::SetPlaying{DECK_A, true});
    rig.send(cmd::SetCrossfader{0.0f});
    // Brings deck A past the de-click ramp before a recorder is attached. The first recorded
    // sample is then at full level: 0.5 x 0.9 = 0.45 with the crossfader fully on A.
    rig.render(512);

    auto [p1, c1] = SampleRing::create(100);
    auto lost1 = std::make_shared<std::atomic<std::uint64_t>>(0);
    rig.send(cmd::AttachRecorder{std::move(p1), lost1});
    rig.render(60);  // 120 samples into a ring of 100: 50 frames fit, 10 are lost
    EXPECT_EQ(c1.queued(), 100u);
    EXPECT_EQ(lost1->load(), 10u);
    EXPECT_FLOAT_EQ(*c1.pop(), 0.45f);

    auto [p2, c2] = SampleRing::create(1000);
    auto lost2 = std::make_shared<std::atomic<std::uint64_t>>(0);
    // Attaching over a running recorder replaces it. The old producer and counter are let go
    // during the next render, without passing through the released channel, so no drain is needed
    // before the checks.
    rig.send(cmd::AttachRecorder{std::move(p2), lost2});
    rig.render(10);
    EXPECT_TRUE(c1.producer_gone());
    EXPECT_EQ(lost1.use_count(), 1);
    EXPECT_EQ(c2.queued(), 20u);

    rig.send(cmd::DetachRecorder{});
    // These 10 frames are no longer recorded: the second ring stays at the 20 samples it got from
    // the buffer before.
    rig.render(10);
    EXPECT_TRUE(c2.producer_gone());
    EXPECT_EQ(c2.queued(), 20u);
    EXPECT_EQ(lost2.use_count(), 1);
}

TEST(EngineRateChange, RetunesDecksAndKeepsSettings) {
    EngineRig rig;
    FxSettings fx;
    fx.on = {false, true, false};
    fx.echo_feedback = 0.8f;
    rig.send(cmd::SetFx{DECK_A, fx});
    rig.send(cmd::SetBeatPeriod{DECK_A, 0.75f});
    rig.send(cmd::SetEq{DECK_B, {-6.0f, 0.0f, 3.0f}});
    std::array<float, EQ_BAND_COUNT> geq{};
    geq[15] = -4.0f;
    rig.send(cmd::SetGraphicEq{DECK_B, true, geq});
    rig.send(cmd::LoadTrack{DECK_B, dc_track(0.1f, 1000)});
    rig.send(cmd::SetKeyLock{DECK_B, true, rig.stretcher()});
    rig.send(cmd::Seek{DECK_B, 300.0});
    rig.render(64);
    rig.with_engine([&](Engine& e) {
        // Planted so that the return to 1 below is visible. A new stretcher starts without a
        // transpose, and a remembered 0.9 could keep the engine from sending it the right one.
        e.decks[1].last_transpose = 0.9f;
        // 0.4 Hz away counts as the same rate: the call reports no change and the stored rate is
        // not nudged either.
        EXPECT_FALSE(e.change_sample_rate(44100.4f));
        EXPECT_EQ(e.sample_rate, 44100.0f);
        EXPECT_TRUE(e.change_sample_rate(48000.0f));
        EXPECT_EQ(e.sample_rate, 48000.0f);
        for (const Deck& d : e.decks) {
            EXPECT_EQ(d.fx.delay_line.size(), 230400u);
            EXPECT_EQ(d.fx.echo_line.size(), 230400u);
            EXPECT_EQ(d.fx.flanger_line.size(), 960u);
            EXPECT_EQ(d.fx.sample_rate, 48000.0f);
            EXPECT_EQ(d.analyser_filters, design_band_analyser(48000.0f));
        }
        EXPECT_EQ(e.decks[0].fx.settings, fx);
        EXPECT_EQ(e.decks[0].fx.beat_period, 0.75f);
        EXPECT_EQ(e.decks[0].stretcher, nullptr);  // none was there: none is made
        // The gains survive the change but the coefficients depend on the rate, so the filters
        // must equal a fresh design from the same gains at 48000.
        ThreeBandFilters eq{};
        design_three_band(eq, {-6.0f, 0.0f, 3.0f}, 48000.0f);
        EXPECT_EQ(e.decks[1].eq_filters, eq);
        GraphicEqFilters g{};
        design_graphic_eq(g, geq, 48000.0f);
        EXPECT_EQ(e.decks[1].geq_filters, g);
        ASSERT_NE(e.decks[1].stretcher, nullptr);
        EXPECT_EQ(e.decks[1].stretcher->sample_rate(), 48000u);
        EXPECT_EQ(e.decks[1].last_transpose, 1.0f);
        // Positions and flags stay.
        EXPECT_EQ(e.decks[1].position, 300.0);
        EXPECT_TRUE(e.decks[1].key_lock);
    });
    // The old stretcher is already destroyed although nothing was drained: the rate change frees
    // it directly, where a render would hand it back. The replacement came from the factory given
    // to build and logged its own rate.
    EXPECT_EQ(rig.log->destroyed.load(), 1);
    EXPECT_EQ(rig.log->rate, 48000u);
}

TEST(EngineRateChange, SameRateKeepsARingingEcho) {
    // An impulse into the ECHO; reopening at the same rate (or within 0.5 Hz) must not cut
    // the repeats.
    auto impulse = [] {
        std::vector<float> s(2 * 200000, 0.0f);
        s[0] = s[1] = 1.0f;
        return std::make_shared<const TrackAudio>(std::move(s), 44100);
    };
    // Plays the impulse, reopens at nearly the same rate if asked, and sums the squares of what
    // follows. The two runs differ in that one call only, so their sums can be compared exactly.
    auto tail_energy = [&impulse](bool reopen) {
        EngineRig rig;
        FxSettings fx;
        fx.on = {false, true, false};
        rig.send(cmd::SetFx{DECK_A, fx});
        rig.send(cmd::SetCrossfader{0.0f});
        rig.send(cmd::LoadTrack{DECK_A, impulse()});
        rig.send(cmd::SetPlaying{DECK_A, true});
        rig.render(4096);
        if (reopen) rig.with_engine([](Engine& e) { EXPECT_FALSE(e.change_sample_rate(44100.3f)); });
        double energy = 0.0;
        // 20 x 4096 frames are about 1.86 s of tail. The track is 200000 frames long, so the deck
        // does not reach its end while the echo is measured.
        for (int i = 0; i < 20; ++i) {
            for (float v : rig.render(4096)) energy += double(v) * v;
        }
        return energy;
    };
    const double plain = tail_energy(false);
    EXPECT_GT(plain, 0.0);
    EXPECT_EQ(tail_energy(true), plain);
}

TEST(EngineLock, FailedRenderPoisonsTheLock) {
    EngineRig rig;
    auto bad = std::make_unique<testing::FakeStretcher>(rig.log, 44100);
    bad->throw_in_process = true;
    rig.send(cmd::LoadTrack{DECK_A, dc_track(0.3f)});
    rig.send(cmd::SetPlaying{DECK_A, true});
    rig.send(cmd::SetCrossfader{0.0f});
    // One good render first, so the failure below comes from the stretcher and not from the setup.
    rig.render(512);
    rig.send(cmd::SetKeyLock{DECK_A, true, std::move(bad)});
    std::vector<float> out(1024, 5.0f);
    // The exception must not leave try_render: it returns false, and the buffer filled with 5 is
    // cleared to silence instead of going out half written.
    EXPECT_FALSE(rig.handle.engine->try_render(out, 2));
    for (float v : out) ASSERT_EQ(v, 0.0f);
    EXPECT_TRUE(rig.handle.engine->poisoned());
    // The fake counts a call before it throws, so another attempt to render would show as a higher
    // number.
    const int calls = rig.log->processed.load();
    std::fill(out.begin(), out.end(), 5.0f);
    EXPECT_FALSE(rig.handle.engine->try_render(out, 2));
    for (float v : out) ASSERT_EQ(v, 0.0f);
    EXPECT_EQ(rig.log->processed.load(), calls);  // no render runs any more
    EXPECT_FALSE(static_cast<bool>(rig.handle.engine->lock()));
}

// Leaving the lock's scope through an exception is enough to poison the engine, as its state may
// be half changed. Leaving it normally, as with_engine does in the other tests, is not. A poisoned
// engine then gives out an empty lock.
TEST(EngineLock, ExceptionInsideALockScopePoisons) {
    EngineRig rig;
    try {
        auto lock = rig.handle.engine->lock();
        ASSERT_TRUE(static_cast<bool>(lock));
        throw std::runtime_error("failure while holding the lock");
    } catch (const std::runtime_error&) {
    }
    EXPECT_TRUE(rig.handle.engine->poisoned());
    EXPECT_FALSE(static_cast<bool>(rig.handle.engine->lock()));
}

TEST(EngineLock, HeldLockGivesSilenceAndLeavesTheEngineAlone) {
    EngineRig rig;
    rig.send(cmd::LoadTrack{DECK_A, dc_track(0.3f)});
    rig.send(cmd::SetPlaying{DECK_A, true});
    rig.render(512);
    auto lock = rig.handle.engine->lock();
    const double before = lock->decks[0].position;
    rig.send(cmd::SetMaster{0.1f});
    std::vector<float> out(512, 5.0f);
    // Tries from a second thread while this one keeps the lock. It has to return at once with
    // false and a silent buffer; if it waited, the join below would never finish.
    std::thread audio([&] { EXPECT_FALSE(rig.handle.engine->try_render(out, 2)); });
    audio.join();
    for (float v : out) ASSERT_EQ(v, 0.0f);
    EXPECT_EQ(lock->decks[0].position, before);
    EXPECT_EQ(lock->master_volume, 0.9f);  // the command waits for the next render
    // A busy lock is an ordinary miss, unlike a failed render, and later buffers can go on.
    EXPECT_FALSE(rig.handle.engine->poisoned());
}

TEST(EngineRender, SteadyStateDoesNotAllocateOrFree) {
    EngineRig rig;
    auto [hp_tx, hp_rx] = SampleRing::create(16384);
    auto [in_tx, in_rx] = SampleRing::create(16384);
    auto [rec_tx, rec_rx] = SampleRing::create(8 * 44100);
    // The rings are put into the engine directly under the lock, before any rendering, so the
    // moves happen outside the guarded part.
    rig.with_engine([&](Engine& e) {
        e.headphones = HeadphoneRoute::Ring{std::move(hp_tx)};
        e.input = std::move(in_rx);
    });
    for (std::uint64_t d : {DECK_A, DECK_B}) {
        rig.send(cmd::LoadTrack{d, testing::ramp_track(200000)});
        rig.send(cmd::SetPlaying{d, true});
        rig.send(cmd::SetEq{d, {3.0f, -2.0f, 1.0f}});
        std::array<float, EQ_BAND_COUNT> geq{};
        geq.fill(1.5f);
        rig.send(cmd::SetGraphicEq{d, true, geq});
        FxSettings fx;
        fx.on = {true, true, true};
        rig.send(cmd::SetFx{d, fx});
        rig.send(cmd::SetKeyLock{d, true, rig.stretcher()});
        rig.send(cmd::SetPfl{d, true});
        rig.send(cmd::SetLoop{d, LoopRegion{1000.0, 50000.0}});
        // Deck A wraps and deck B runs back and forth, so both kinds of loop are exercised. 1000
        // buffers of 512 frames carry deck A round its 49000-frame loop about ten times.
        rig.send(cmd::SetPingPong{d, d == DECK_B});
    }
    rig.send(cmd::AttachRecorder{std::move(rec_tx), std::make_shared<std::atomic<std::uint64_t>>(0)});
    rig.send(cmd::SetInputMonitor{true, 0.5f});
    std::vector<float> out(512 * 4);
    rig.handle.engine->try_render(out, 4);  // drains the setup commands
    float l, r;
    // Counting starts only now, after the buffer and rings exist and the setup commands are
    // applied. The pushes and pops in the loop are counted too, so they must not allocate either.
    testing::AudioThreadGuard guard;
    for (int i = 0; i < 1000; ++i) {
        // Each pass feeds as many input frames as it renders, 512, and then empties the headphone
        // and recorder rings, so no ring runs dry or full over the 1000 buffers.
        for (int k = 0; k < 512; ++k) push_frame(in_tx, 0.01f, -0.01f);
        ASSERT_TRUE(rig.handle.engine->try_render(out, 4));
        hp_rx.trim_backlog();
        while (rec_rx.queued() > 0) rec_rx.pop();
        while (pop_frame(hp_rx, l, r)) {
        }
    }
    EXPECT_EQ(guard.allocations(), 0u);
    EXPECT_EQ(guard.frees(), 0u);
    EXPECT_EQ(guard.blocking_locks(), 0u);
}

TEST(EngineRender, DrainingCommandsDoesNotAllocateOrFree) {
    // Every plain command, a load whose buffers the interface still holds, key lock switched
    // with the deck's own stretcher and a recorder swap: all taken on the audio thread.
    EngineRig rig;
    const SharedTrackAudio first = testing::ramp_track(50000);
    const SharedTrackAudio second = dc_track(0.25f, 50000);
    auto [rec_tx, rec_rx] = SampleRing::create(8192);
    auto [rec2_tx, rec2_rx] = SampleRing::create(8192);
    // The recorder keeps its own counter references, as it does in the program.
    const LostFrameCounter lost1 = std::make_shared<std::atomic<std::uint64_t>>(0);
    const LostFrameCounter lost2 = std::make_shared<std::atomic<std::uint64_t>>(0);
    // This first round gives the deck a track, a stretcher and a recorder outside the guard. The
    // guarded render then has something to replace in each case.
    rig.send(cmd::LoadTrack{DECK_A, first});
    rig.send(cmd::SetKeyLock{DECK_A, false, rig.stretcher()});
    rig.send(cmd::AttachRecorder{std::move(rec_tx), lost1});
    std::vector<float> out(256 * 2);
    rig.handle.engine->try_render(out, 2);

    std::array<float, EQ_BAND_COUNT> geq{};
    geq.fill(2.0f);
    FxSettings fx;
    fx.on = {true, true, true};
    rig.send(cmd::SetPlaying{DECK_A, true});
    rig.send(cmd::Seek{DECK_A, 1234.5});
    rig.send(cmd::SetSpeed{DECK_A, 1.1});
    rig.send(cmd::GlideSpeed{DECK_A, 0.9, 1.0f});
    rig.send(cmd::SetNudge{DECK_A, 0.01});
    rig.send(cmd::SetReverse{DECK_A, true});
    rig.send(cmd::SetPingPong{DECK_A, true});
    rig.send(cmd::SetFx{DECK_A, fx});
    rig.send(cmd::SetBeatPeriod{DECK_A, 0.45f});
    rig.send(cmd::SetLoop{DECK_A, LoopRegion{100.0, 40000.0}});
    rig.send(cmd::SetFader{DECK_A, 0.8f});
    rig.send(cmd::SetEq{DECK_A, {3.0f, -3.0f, 2.0f}});
    rig.send(cmd::SetCrossfader{0.3f});
    rig.send(cmd::SetMaster{0.7f});
    rig.send(cmd::SetPfl{DECK_A, true});
    rig.send(cmd::SetCueMix{0.4f});
    rig.send(cmd::SetCueVolume{0.6f});
    rig.send(cmd::SetInputMonitor{true, 0.5f});
    rig.send(cmd::SetGraphicEq{DECK_A, true, geq});
    // No stretcher is sent, so key lock uses the one stored above; switching it on and off again
    // within one buffer hands nothing back.
    rig.send(cmd::SetKeyLock{DECK_A, true, nullptr});
    rig.send(cmd::LoadTrack{DECK_A, second});
    rig.send(cmd::SetKeyLock{DECK_A, false, nullptr});
    // Replaces the running recorder and is itself detached by the next command, so both ways of
    // letting a recorder go are taken in the same buffer.
    rig.send(cmd::AttachRecorder{std::move(rec2_tx), lost2});
    rig.send(cmd::DetachRecorder{});
    {
        testing::AudioThreadGuard guard;
        // A single buffer takes the whole queue. The commands were built and sent before the
        // guard, so only the engine's side is counted.
        ASSERT_TRUE(rig.handle.engine->try_render(out, 2));
        EXPECT_EQ(guard.allocations(), 0u);
        EXPECT_EQ(guard.frees(), 0u);
        EXPECT_EQ(guard.blocking_locks(), 0u);
    }
    rig.with_engine([&](Engine& e) {
        EXPECT_EQ(e.decks[0].track, second);
        EXPECT_FALSE(e.recorder.has_value());
    });
    EXPECT_EQ(rig.handle.released.drain(), 1u);  // the first buffer, handed back
}

TEST(EngineRender, PublishesMetersEveryBuffer) {
    EngineRig rig;
    rig.send(cmd::LoadTrack{DECK_B, dc_track(0.5f)});
    rig.send(cmd::SetPlaying{DECK_B, true});
    rig.send(cmd::SetSpeed{DECK_B, 1.5});
    rig.send(cmd::SetFader{DECK_B, 0.5f});
    rig.render(1000);
    const DeckMeters& b = rig.handle.meters->decks[1];
    EXPECT_TRUE(b.playing.load());
    EXPECT_EQ(b.speed.load(), 1.5);
    // 1000 frames at speed 1.5 from a track at the engine's rate.
    EXPECT_DOUBLE_EQ(b.position.load(), 1500.0);
    // The deck level is measured after the fader and before crossfader and master: 0.5 x 0.5
    // squared = 0.125.
    EXPECT_FLOAT_EQ(b.level.load(), 0.125f);
    EXPECT_GT(b.bands[0].load() + b.bands[1].load(), 0.0f);
    EXPECT_GT(rig.handle.master_level->load(), 0.0f);
    EXPECT_EQ(rig.handle.input_level->load(), 0.0f);
    EXPECT_FALSE(rig.handle.meters->decks[0].playing.load());
}

}  // namespace
}  // namespace quorvane
