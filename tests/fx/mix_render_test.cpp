// The buses, equalisers, analyser and effects as the engine renders them, on generated tracks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "engine/engine_fixture.h"
#include "fx/fx_signals.h"

namespace quorvane {
namespace {

using testing::dc_track;
using testing::EngineRig;

// Gain of either deck with the crossfader at its centre, the square root of one half: the squares
// of both gains add up to 1.
constexpr float EQUAL_POWER = 0.70710677f;

// Both decks playing DC tracks (A = 0.1, B = 0.2), one buffer rendered so the de-click has
// settled; the next buffer shows the steady mix.
void play_dc(EngineRig& rig, float a = 0.1f, float b = 0.2f) {
    // Settings such as faders, crossfader and master volume are sent before this call, so the 512
    // frames rendered at the end already settle on them.
    rig.send(cmd::LoadTrack{DECK_A, dc_track(a)});
    rig.send(cmd::LoadTrack{DECK_B, dc_track(b)});
    rig.send(cmd::SetPlaying{DECK_A, true});
    rig.send(cmd::SetPlaying{DECK_B, true});
    rig.render(512);
}

SharedTrackAudio tone_track(float freq, std::uint64_t frames, float amp = 0.5f) {
    const std::vector<float> mono = test_signals::sine(freq, 44100.0f, frames, amp);
    std::vector<float> s(frames * 2);
    // Interleaved stereo with the same sample on both sides: frame i occupies positions 2i and 2i
    // + 1.
    for (std::uint64_t i = 0; i < frames; ++i) s[2 * i] = s[2 * i + 1] = mono[i];
    return std::make_shared<const TrackAudio>(std::move(s), 44100);
}

TEST(MixBuses, FaderAndCrossfaderGainsInTheMasterAndTheVu) {
    struct Case {
        float crossfader, fader_a, fader_b;
        float master;          // settled master sample (before the 0.9 master volume)
        float vu_a, vu_b;      // published VU levels
    } cases[] = {
        {0.0f, 1.0f, 1.0f, 0.1f, 0.1f, 0.2f},
        {1.0f, 1.0f, 1.0f, 0.2f, 0.1f, 0.2f},
        {0.5f, 1.0f, 1.0f, 0.3f * EQUAL_POWER, 0.1f, 0.2f},
        {0.5f, 0.5f, 1.0f, (0.1f * 0.25f + 0.2f) * EQUAL_POWER, 0.025f, 0.2f},
        {0.0f, 0.5f, 0.0f, 0.025f, 0.025f, 0.0f},
    };
    // The VU sits after the fader but before the crossfader: with the crossfader fully on A, deck
    // B still shows 0.2. A fader of 0.5 squares to 0.25, so deck A shows 0.025, and at the centre
    // the master is (0.025 + 0.2) × 0.70711 = 0.1591 before the master volume.
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "crossfader " << c.crossfader << " faders " << c.fader_a << "/"
                                          << c.fader_b);
        // A new rig per case, because meters fall slowly and a higher peak from an earlier case
        // would still show.
        EngineRig rig;
        rig.send(cmd::SetCrossfader{c.crossfader});
        rig.send(cmd::SetFader{DECK_A, c.fader_a});
        rig.send(cmd::SetFader{DECK_B, c.fader_b});
        play_dc(rig);
        const auto out = rig.render(256);
        EXPECT_NEAR(out[0], c.master * 0.9f, 1e-6f);
        // 256 stereo frames are 512 samples, so index 511 is the right channel of the last frame;
        // the mix has to be steady over the whole buffer.
        EXPECT_NEAR(out[511], c.master * 0.9f, 1e-6f);
        EXPECT_NEAR(rig.handle.meters->decks[0].level.load(), c.vu_a, 1e-6f);
        EXPECT_NEAR(rig.handle.meters->decks[1].level.load(), c.vu_b, 1e-6f);
        EXPECT_NEAR(rig.handle.master_level->load(), c.master * 0.9f, 1e-6f);
    }
}

TEST(MixBuses, MasterIsSoftClipped) {
    struct Case {
        float track, master_volume, expected;
    } cases[] = {{0.6f, 1.0f, 0.6f}, {0.5f, 2.0f, 0.92848f}, {1.0f, 1.0f, 0.92848f},
                 {-1.0f, 1.0f, -0.92848f}, {1.0f, 10.0f, 1.0f}};
    // The clip is applied after the master volume: 0.5 × 2.0 = 1.0 comes out as 0.92848, and 1.0 ×
    // 10 saturates at 1. Only 0.6 stays below the knee at 0.7 and passes unchanged.
    for (const Case& c : cases) {
        EngineRig rig;
        rig.send(cmd::SetCrossfader{0.0f});
        rig.send(cmd::SetMaster{c.master_volume});
        // Deck B plays silence and the crossfader is fully on A, so the track value times the
        // master volume is what reaches the clipper.
        play_dc(rig, c.track, 0.0f);
        const auto out = rig.render(64);
        EXPECT_NEAR(out[0], c.expected, 1e-5f) << c.track << " x " << c.master_volume;
        EXPECT_NEAR(out[1], c.expected, 1e-5f);
    }
}

TEST(MixBuses, PrelistenIsBeforeTheFaderAndCueMixBalancesIt) {
    struct Case {
        const char* what;
        float cue_mix, cue_volume;
        float master, headphones;  // channels 0 and 2 of a 4-channel device
    } cases[] = {
        // Deck A pre-listened with its fader down: in the headphones only.
        {"pre-listen only", 0.0f, 0.8f, 0.2f * 0.9f, soft_clip(0.1f * 0.8f)},
        {"master only", 1.0f, 0.8f, 0.2f * 0.9f, soft_clip(0.2f * 0.9f * 0.8f)},
        {"half and half", 0.5f, 1.0f, 0.2f * 0.9f, soft_clip(0.2f * 0.9f * 0.5f + 0.1f * 0.5f)},
        {"loud headphones are clipped", 0.0f, 20.0f, 0.2f * 0.9f, soft_clip(0.1f * 20.0f)},
    };
    // The headphones blend the master after its volume with the pre-listen, then apply the cue
    // volume and the clip. For half and half that is 0.18 × 0.5 + 0.1 × 0.5 = 0.14; at a cue
    // volume of 20 the pre-listen alone reaches 2.0 and is clipped to 0.9999.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EngineRig rig;
        // The route names the first channel of the pair, so the headphones land on channels 2 and
        // 3, beside the master on 0 and 1.
        rig.with_engine([](Engine& e) { e.headphones = HeadphoneRoute::Pair{2}; });
        // Fully on B, with A's fader down as well: deck A can reach the output only by way of the
        // pre-listen.
        rig.send(cmd::SetCrossfader{1.0f});
        rig.send(cmd::SetFader{DECK_A, 0.0f});
        rig.send(cmd::SetPfl{DECK_A, true});
        rig.send(cmd::SetCueMix{c.cue_mix});
        rig.send(cmd::SetCueVolume{c.cue_volume});
        play_dc(rig);
        // Four channels per frame, so the first four samples are one frame: master left and right,
        // then headphones left and right.
        const auto out = rig.render(64, 4);
        EXPECT_NEAR(out[0], c.master, 1e-6f);
        EXPECT_NEAR(out[1], c.master, 1e-6f);
        EXPECT_NEAR(out[2], c.headphones, 1e-6f);
        EXPECT_NEAR(out[3], c.headphones, 1e-6f);
        EXPECT_EQ(rig.handle.meters->decks[0].level.load(), 0.0f);  // the VU is after the fader
    }
}

// A constant track whose two channels differ.
SharedTrackAudio stereo_dc(float left, float right, std::uint64_t frames = 100000) {
    std::vector<float> s(frames * 2);
    // The two sides stay distinguishable, so swapped or summed channels show up in the output.
    for (std::uint64_t i = 0; i < frames; ++i) {
        s[2 * i] = left;
        s[2 * i + 1] = right;
    }
    return std::make_shared<const TrackAudio>(std::move(s), 44100);
}

// Each side of the headphones hears the same side of the decks, on a pair of the device's
// channels as on a second device's ring.
TEST(MixBuses, PrelistenKeepsLeftAndRightApart) {
    // Deck A (0.1, -0.05) with its fader down, deck B (0.2, 0.3) alone in the master:
    // master (0.18, 0.27) after the 0.9 master volume.
    struct Case {
        const char* what;
        bool ring;
        bool pfl_a, pfl_b;
        float cue_mix;
        float left, right;  // the headphone frame
    } cases[] = {
        {"deck A on a pair", false, true, false, 0.0f, 0.1f, -0.05f},
        {"deck A in a ring", true, true, false, 0.0f, 0.1f, -0.05f},
        {"both decks on a pair", false, true, true, 0.0f, 0.3f, 0.25f},
        {"deck B in a ring", true, false, true, 0.0f, 0.2f, 0.3f},
        {"half master on a pair", false, true, false, 0.5f, 0.14f, 0.11f},
        {"half master in a ring", true, true, false, 0.5f, 0.14f, 0.11f},
        {"master only in a ring", true, true, false, 1.0f, 0.18f, 0.27f},
    };
    // Half master on the left is 0.18 × 0.5 + 0.1 × 0.5 = 0.14, on the right 0.27 × 0.5 - 0.05 ×
    // 0.5 = 0.11. Both decks add up to 0.1 + 0.2 = 0.3 and -0.05 + 0.3 = 0.25. These values stay
    // below the 0.7 knee, so the soft clip does not alter them.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EngineRig rig;
        // 1024 samples hold 512 stereo frames, more than the 256 settling frames and the 16
        // measured ones, so no frame is dropped for lack of room.
        auto [hp_tx, hp_rx] = SampleRing::create(1024);
        rig.with_engine([&](Engine& e) {
            // The producer end moves into the engine only in the ring cases. In the pair cases it
            // stays here unused, the ring remains empty and the draining loop below ends at once.
            if (c.ring) e.headphones = HeadphoneRoute::Ring{std::move(hp_tx)};
            else e.headphones = HeadphoneRoute::Pair{2};
        });
        rig.send(cmd::SetCrossfader{1.0f});
        rig.send(cmd::SetFader{DECK_A, 0.0f});
        rig.send(cmd::SetPfl{DECK_A, c.pfl_a});
        rig.send(cmd::SetPfl{DECK_B, c.pfl_b});
        rig.send(cmd::SetCueMix{c.cue_mix});
        rig.send(cmd::SetCueVolume{1.0f});
        rig.send(cmd::LoadTrack{DECK_A, stereo_dc(0.1f, -0.05f)});
        rig.send(cmd::LoadTrack{DECK_B, stereo_dc(0.2f, 0.3f)});
        rig.send(cmd::SetPlaying{DECK_A, true});
        rig.send(cmd::SetPlaying{DECK_B, true});
        rig.render(256);  // the de-click settles
        // Frames from the de-click are still queued. They have to go, or the first frame popped
        // below would belong to the previous buffer and not to the one in out.
        while (hp_rx.pop()) {
        }
        const auto out = rig.render(16, 4);
        for (std::size_t f = 0; f < 16; ++f) {
            ASSERT_NEAR(out[4 * f], 0.18f, 1e-6f) << "frame " << f;
            ASSERT_NEAR(out[4 * f + 1], 0.27f, 1e-6f) << "frame " << f;
            // On a pair the headphone frame is read from channels 2 and 3; with a ring these
            // values are replaced by the popped frame.
            float left = out[4 * f + 2], right = out[4 * f + 3];
            if (c.ring) {
                ASSERT_EQ(out[4 * f + 2], 0.0f);  // the pair carries nothing then
                // One frame is popped per rendered frame, which keeps the ring in step with out.
                ASSERT_TRUE(pop_frame(hp_rx, left, right)) << "frame " << f;
            }
            ASSERT_NEAR(left, c.left, 1e-6f) << "frame " << f;
            ASSERT_NEAR(right, c.right, 1e-6f) << "frame " << f;
        }
    }
}

TEST(MixBuses, OutputChannelMapping) {
    struct Case {
        const char* what;
        std::size_t channels;
        std::uint64_t master_offset;
        std::optional<std::uint64_t> headphone_pair;
        std::vector<float> expected;  // one frame; m = master, h = headphones
    };
    const float m_l = 0.1f * 0.9f * EQUAL_POWER * 2.0f, m_r = m_l;  // A = 0.1 on both channels
    // No cue command is sent, so this rests on the engine's starting values: 0.12728 × 0.5 × 0.8 =
    // 0.0509. The master likewise relies on a starting volume of 0.9.
    const float h = soft_clip(m_l * 0.5f * 0.8f);                   // cue mix 0.5, no pre-listen
    const Case cases[] = {
        {"mono device gets the mean", 1, 0, std::nullopt, {m_l}},
        {"mono device never gets a headphone pair", 1, 0, 0, {m_l}},
        {"stereo", 2, 0, std::nullopt, {m_l, m_r}},
        {"master pair out of range", 2, 1, std::nullopt, {0.0f, 0.0f}},
        {"headphones on channels 3-4", 4, 0, 2, {m_l, m_r, h, h}},
        {"master on channels 3-4", 4, 2, std::nullopt, {0.0f, 0.0f, m_l, m_r}},
        {"headphone pair out of range", 4, 0, 3, {m_l, m_r, 0.0f, 0.0f}},
        {"headphones over the master", 4, 0, 0, {h, h, 0.0f, 0.0f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EngineRig rig;
        rig.with_engine([&](Engine& e) {
            e.master_offset = c.master_offset;
            // Without a value the rig keeps the headphone route it starts with, and the expected
            // frames then hold nothing but the master.
            if (c.headphone_pair) e.headphones = HeadphoneRoute::Pair{*c.headphone_pair};
        });
        rig.send(cmd::SetCrossfader{0.5f});
        // Deck A plays 0.2 and deck B silence, so either side of the master is 0.2 × 0.70711 × 0.9
        // = 0.12728, the value of m_l.
        play_dc(rig, 0.1f * 2.0f, 0.0f);
        // Sixteen frames are compared channel by channel, so a wrong stride would show up from the
        // second frame on.
        const auto out = rig.render(16, c.channels);
        for (std::size_t f = 0; f < 16; ++f)
            for (std::size_t ch = 0; ch < c.channels; ++ch)
                ASSERT_NEAR(out[f * c.channels + ch], c.expected[ch], 1e-6f) << "frame " << f << " channel " << ch;
    }
}

TEST(MixBuses, FullRecordRingDropsWholeFramesAndCountsThem) {
    EngineRig rig;
    auto [rec_tx, rec_rx] = SampleRing::create(3);  // one stereo frame, then one free slot
    // Shared between the engine, which counts, and the test, which can still read the total after
    // the recorder is detached.
    auto lost = std::make_shared<std::atomic<std::uint64_t>>(0);
    rig.send(cmd::SetCrossfader{0.0f});
    // Played before the recorder is attached; otherwise the 512 settling frames would fill the
    // three slots and already be counted as lost.
    play_dc(rig);
    rig.send(cmd::AttachRecorder{std::move(rec_tx), lost});
    rig.render(1);
    EXPECT_EQ(rec_rx.queued(), 2u);
    EXPECT_EQ(lost->load(), 0u);
    // Writing just the left sample into the free slot would swap left and right for whatever is
    // recorded afterwards, so the frame is dropped whole and counted once.
    rig.render(1);  // one free slot: the whole frame is lost
    EXPECT_EQ(rec_rx.queued(), 2u);
    EXPECT_EQ(lost->load(), 1u);
    rig.render(10);
    // The ring has not been emptied, so the ten further frames are lost too: 1 + 10 = 11.
    EXPECT_EQ(lost->load(), 11u);
    // What was recorded is the clipped master, left then right.
    EXPECT_NEAR(*rec_rx.pop(), 0.1f * 0.9f, 1e-6f);
    EXPECT_NEAR(*rec_rx.pop(), 0.1f * 0.9f, 1e-6f);
    // After detaching nothing more is counted.
    rig.send(cmd::DetachRecorder{});
    rig.render(10);
    EXPECT_EQ(lost->load(), 11u);
    // Detaching also releases the producer end, which is how the reading side learns that nothing
    // more will come.
    EXPECT_TRUE(rec_rx.producer_gone());
}

TEST(MixBuses, FullHeadphoneRingDropsSilently) {
    EngineRig rig;
    // Room for four stereo frames only; the settling buffer in play_dc fills it.
    auto [hp_tx, hp_rx] = SampleRing::create(8);
    rig.with_engine([&](Engine& e) { e.headphones = HeadphoneRoute::Ring{std::move(hp_tx)}; });
    rig.send(cmd::SetCueMix{1.0f});
    rig.send(cmd::SetCueVolume{1.0f});
    play_dc(rig);
    // Emptied so that the next samples queued come from the buffer that is compared with out.
    while (hp_rx.pop()) {
    }
    const auto out = rig.render(10);
    // Of the ten frames four fit and six are dropped; the ones kept are the oldest.
    EXPECT_EQ(hp_rx.queued(), 8u);
    EXPECT_NEAR(*hp_rx.pop(), out[0], 1e-6f);  // cue mix 1, volume 1: the clipped master
    // Index 18 is the left channel of frame 9, rendered after the ring had filled up.
    EXPECT_NEAR(out[18], out[0], 1e-6f);        // the master itself is unaffected
}

TEST(MixBuses, InputPeakMonitorAndShortInput) {
    struct Case {
        const char* what;
        bool monitor;
        float gain;
        std::size_t queued_samples;  // pushed before the buffer
        float master, input_peak;
        std::uint64_t left_queued;
    } cases[] = {
        {"monitor off: peak only", false, 2.0f, 2, 0.0f, 0.6f, 0},
        {"monitor on: into the master", true, 2.0f, 2, 0.6f * 0.9f, 0.6f, 0},
        {"fewer than 2 queued: silence, nothing taken", true, 2.0f, 1, 0.0f, 0.0f, 1},
    };
    // The queued frame is 0.3 and -0.1. With a gain of 2 it becomes 0.6 and -0.2, so the input
    // peak is 0.6, taken after the gain and before the master volume, whether or not the monitor
    // is on. With the monitor on, 0.6 × 0.9 = 0.54 reaches the master.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EngineRig rig;
        auto [in_tx, in_rx] = SampleRing::create(64);
        auto [rec_tx, rec_rx] = SampleRing::create(64);
        // The engine takes over the reading end; the test keeps in_tx and learns from its free
        // slots what has been consumed.
        rig.with_engine([&](Engine& e) { e.input = std::move(in_rx); });
        rig.send(cmd::SetInputMonitor{c.monitor, c.gain});
        rig.send(cmd::AttachRecorder{std::move(rec_tx), std::make_shared<std::atomic<std::uint64_t>>(0)});
        // A first frame with the input still empty; its recording is drained below, so that the
        // next sample popped belongs to the measured frame.
        rig.render(1);
        while (rec_rx.pop()) {
        }
        // In the last case only the 0.3 is pushed. Half a frame has to stay queued, since taking
        // it would pair later samples with the wrong side.
        for (std::size_t i = 0; i < c.queued_samples; ++i) in_tx.push(i == 0 ? 0.3f : -0.1f);
        const auto out = rig.render(1);
        EXPECT_NEAR(out[0], c.master, 1e-6f);
        EXPECT_NEAR(*rec_rx.pop(), c.master, 1e-6f);  // the recording hears what the master hears
        EXPECT_NEAR(rig.handle.input_level->load(), c.input_peak, 1e-6f);
        // Reading frees slots: 64 are free once the frame was taken, 63 while the single sample
        // still waits.
        EXPECT_EQ(in_tx.free_slots(), 64u - c.left_queued);
    }
    // Without an input device the input peak neither rises nor decays.
    EngineRig rig;
    // The peak is set directly because no input ring is attached; the 100 rendered frames must
    // publish it unchanged.
    rig.with_engine([](Engine& e) { e.input_peak = 0.5f; });
    rig.render(100);
    EXPECT_EQ(rig.handle.input_level->load(), 0.5f);
}

TEST(MixBuses, MetersIgnoreANonNumberInOneChannelWhicheverItIs) {
    // One channel of the deck, and of the input, is not a number; the other holds 0.5 (deck)
    // or 0.3 (input). The VU, master and input peaks follow the number on either side.
    const float nan = std::nanf("");
    // Both sides are tried because a plain maximum of two values that involves NaN gives a result
    // that depends on the order of its arguments.
    for (bool nan_left : {true, false}) {
        SCOPED_TRACE(nan_left ? "left not a number" : "right not a number");
        std::vector<float> s(2 * 4096);
        for (std::size_t i = 0; i < s.size(); i += 2) {
            s[i] = nan_left ? nan : 0.5f;
            s[i + 1] = nan_left ? 0.5f : nan;
        }
        EngineRig rig;
        auto [in_tx, in_rx] = SampleRing::create(64);
        rig.with_engine([&](Engine& e) { e.input = std::move(in_rx); });
        rig.send(cmd::SetCrossfader{0.0f});
        rig.send(cmd::LoadTrack{DECK_A, std::make_shared<const TrackAudio>(std::move(s), 44100)});
        rig.send(cmd::SetPlaying{DECK_A, true});
        // Lets the de-click pass, so the deck's peak is at its full 0.5 before the input frame is
        // queued.
        rig.render(512);
        // One whole frame, left then right; a single sample would not be taken at all.
        in_tx.push(nan_left ? nan : 0.3f);
        in_tx.push(nan_left ? 0.3f : nan);
        rig.render(1);
        // The tolerance of 1e-3 leaves room for a meter slightly off its steady value.
        EXPECT_NEAR(rig.handle.meters->decks[0].level.load(), 0.5f, 1e-3f);
        EXPECT_NEAR(rig.handle.master_level->load(), 0.5f * 0.9f, 1e-3f);
        EXPECT_FLOAT_EQ(rig.handle.input_level->load(), 0.3f);
    }
}

TEST(DeckEqualisers, FlatSettingsAreBitExactBypasses) {
    // A 1 kHz tone rendered with various equaliser commands against one without any.
    auto render = [](const std::vector<EngineCommand (*)()>& setup) {
        // Each setup gets an engine of its own, so the filter states and meters of one run cannot
        // affect the next.
        EngineRig rig;
        rig.send(cmd::LoadTrack{DECK_A, tone_track(1000.0f, 20000)});
        rig.send(cmd::SetCrossfader{0.0f});
        rig.send(cmd::SetMaster{1.0f});
        // The commands go out before playback starts, so they are in force from the first frame of
        // the tone on.
        for (auto make : setup) rig.send(make());
        rig.send(cmd::SetPlaying{DECK_A, true});
        return rig.render(4096);
    };
    // The reference is compared sample by sample for equality. A filter designed for 0 dB would
    // only match up to rounding, so the flat cases pass only if the filters are skipped.
    const auto plain = render({});
    using Make = EngineCommand (*)();
    const std::pair<const char*, std::vector<Make>> same[] = {
        {"three-band within 0.05 dB", {[]() -> EngineCommand { return cmd::SetEq{DECK_A, {0.04f, -0.04f, 0.0f}}; }}},
        {"graphic on, all flat",
         {[]() -> EngineCommand {
             std::array<float, EQ_BAND_COUNT> g{};
             // Just under the 0.05 dB limit: the equaliser is switched on, yet still counts as
             // flat.
             g[8] = 0.049f;
             return cmd::SetGraphicEq{DECK_A, true, g};
         }}},
        {"graphic off with gains",
         {[]() -> EngineCommand {
             std::array<float, EQ_BAND_COUNT> g{};
             g[8] = 12.0f;
             return cmd::SetGraphicEq{DECK_A, false, g};
         }}},
    };
    for (const auto& [what, setup] : same) EXPECT_EQ(render(setup), plain) << what;

    const std::pair<const char*, std::vector<Make>> different[] = {
        {"three-band at 0.05 dB", {[]() -> EngineCommand { return cmd::SetEq{DECK_A, {0.0f, 0.05f, 0.0f}}; }}},
        {"graphic on with gains",
         {[]() -> EngineCommand {
             std::array<float, EQ_BAND_COUNT> g{};
             g[8] = 12.0f;
             return cmd::SetGraphicEq{DECK_A, true, g};
         }}},
    };
    for (const auto& [what, setup] : different) EXPECT_NE(render(setup), plain) << what;
}

TEST(DeckEqualisers, GraphicGainsAreKeptWhileOffAndHeardWhenOn) {
    EngineRig rig;
    // The amplitude is kept at 0.1 because +12 dB multiplies it by 3.98. The result of about 0.4
    // stays below the 0.7 knee; a louder tone would be soft-clipped and measure less than 12 dB.
    rig.send(cmd::LoadTrack{DECK_A, tone_track(1000.0f, 100000, 0.1f)});
    rig.send(cmd::SetCrossfader{0.0f});
    rig.send(cmd::SetMaster{1.0f});
    std::array<float, EQ_BAND_COUNT> g{};
    g[8] = 12.0f;
    rig.send(cmd::SetGraphicEq{DECK_A, false, g});
    rig.send(cmd::SetPlaying{DECK_A, true});
    // Takes the left channel alone, the even positions, and returns its RMS over the whole buffer.
    auto level = [](const std::vector<float>& out) {
        std::vector<float> left;
        for (std::size_t i = 0; i < out.size(); i += 2) left.push_back(out[i]);
        return test_signals::rms(left, 0);
    };
    // These 4410 frames cover the de-click and are not measured. The 8820 frames after them hold
    // 200 full periods of the 1 kHz tone, so the RMS does not depend on the phase.
    rig.render(4410);
    const double off = level(rig.render(8820));
    // The gains are stored although the equaliser is off, so switching it on has them at hand.
    rig.with_engine([&](Engine& e) { EXPECT_EQ(e.decks[0].geq_gains, g); });
    rig.send(cmd::SetGraphicEq{DECK_A, true, g});
    // Skipped again, now for the filters to settle after being switched on.
    rig.render(4410);
    const double on = level(rig.render(8820));
    EXPECT_NEAR(test_signals::db(on / off), 12.0, 0.2);
}

TEST(DeckEqualisers, NonFlatThreeBandAtEightKilohertzStaysFinite) {
    EngineRig rig;
    // The rate is changed before the gains are sent. At 8000 Hz the high shelf cannot stay at 4500
    // Hz, because the Nyquist frequency is 4000 Hz.
    rig.with_engine([](Engine& e) { e.change_sample_rate(8000.0f); });
    rig.send(cmd::LoadTrack{DECK_A, tone_track(3000.0f, 20000)});
    rig.send(cmd::SetEq{DECK_A, {-20.0f, 6.0f, -20.0f}});
    rig.send(cmd::SetPlaying{DECK_A, true});
    // 16 × 512 = 8192 frames, a little over one second at this rate, so growth that builds up
    // slowly has time to show.
    for (int i = 0; i < 16; ++i) {
        const auto out = rig.render(512);
        for (float x : out) ASSERT_TRUE(std::isfinite(x));
    }
}

TEST(BandDisplay, ToneShowsInItsBandThenDecaysInSilence) {
    struct Case {
        float freq;
        std::size_t band;
    } cases[] = {{1000.0f, 8}, {12500.0f, 14}, {25.0f, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.freq);
        EngineRig rig;
        // The 20 000 frames outlast the 16 384 rendered with the tone and the 512 of the fade-out,
        // so the tone does not end before the deck is paused.
        rig.send(cmd::LoadTrack{DECK_A, tone_track(c.freq, 20000)});
        rig.send(cmd::SetPlaying{DECK_A, true});
        rig.render(16384);  // the 25 Hz band-pass takes about 2000 frames per time constant
        const auto& bands = rig.handle.meters->decks[0].bands;
        EXPECT_NEAR(bands[c.band].load(), 0.5f, 0.03f);  // after the effects, before the fader
        // The tone's own band must be the strictly highest; how far the neighbours lie below it is
        // not fixed here.
        for (std::size_t i = 0; i < EQ_BAND_COUNT; ++i)
            if (i != c.band) EXPECT_LT(bands[i].load(), bands[c.band].load()) << i;

        // Paused: every band falls by 0.9996 per frame, the tone's own too, whatever the
        // lowest band shows, and the lowest one when it is the last one lit. From 0.5 to 1e-6
        // takes about 33 000 frames.
        rig.send(cmd::SetPlaying{DECK_A, false});
        rig.render(512);  // the de-click fade-out
        // Read after the fade-out, so the decay is measured from a point where the deck has gone
        // silent.
        const float start = bands[c.band].load();
        rig.render(22050);
        EXPECT_LT(bands[c.band].load(), start * 3e-4f);  // 0.9996^22050 is 1.5e-4
        // Together 44 100 silent frames, more than the roughly 33 000 needed, so the highest band
        // is down as well.
        rig.render(22050);
        for (std::size_t i = 0; i < EQ_BAND_COUNT; ++i) EXPECT_LE(bands[i].load(), 1e-6f) << i;
        // Once every band is down there is nothing left to show: the levels stay.
        std::array<float, EQ_BAND_COUNT> settled;
        for (std::size_t i = 0; i < EQ_BAND_COUNT; ++i) settled[i] = bands[i].load();
        rig.render(4096);
        // Exact equality, because the decay stops altogether once no band is above 1e-6; a level
        // that still shrank by 0.9996 per frame would differ after 4096 frames.
        for (std::size_t i = 0; i < EQ_BAND_COUNT; ++i) EXPECT_EQ(bands[i].load(), settled[i]) << i;
    }
}

TEST(DeckEffectsInTheMix, DelayRepeatsFollowTheBeatPeriod) {
    // A click at frame 60000 of deck A; DELAY half a beat at 0.4 s = 8820 frames later.
    struct Case {
        float rate;
    } cases[] = {{44100.0f}, {48000.0f}};
    // Half of a 0.4 s beat is 0.2 s: 8820 frames at 44 100 Hz and 9600 at 48 000 Hz. Running both
    // rates shows that the delay is timed in seconds and not in a fixed number of frames.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        EngineRig rig;
        if (c.rate != 44100.0f) rig.with_engine([&](Engine& e) { e.change_sample_rate(c.rate); });
        const auto rate = static_cast<std::uint32_t>(c.rate);
        std::vector<float> s(2 * 100000, 0.0f);
        s[2 * 60000] = s[2 * 60000 + 1] = 0.5f;
        // The track carries the engine's own rate, so its frames map one to one to output frames
        // and the click stays at 60 000.
        rig.send(cmd::LoadTrack{DECK_A, std::make_shared<const TrackAudio>(std::move(s), rate)});
        FxSettings fx;
        fx.on[FX_DELAY] = true;
        fx.amount[FX_DELAY] = 0.5f;
        rig.send(cmd::SetFx{DECK_A, fx});
        rig.send(cmd::SetBeatPeriod{DECK_A, 0.4f});
        rig.send(cmd::SetCrossfader{0.0f});
        rig.send(cmd::SetPlaying{DECK_A, true});
        const auto out = rig.render(80000);
        std::vector<float> left(80000);
        for (std::size_t i = 0; i < left.size(); ++i) left[i] = out[2 * i];
        // The dry click passes at full level: 0.5 × 0.9 master volume = 0.45.
        EXPECT_NEAR(left[60000], 0.45f, 1e-6f);
        const std::size_t half_beat = static_cast<std::size_t>(0.2f * c.rate);
        // The search starts one frame after the click, since the click itself would otherwise be
        // the maximum.
        const auto peak = std::max_element(left.begin() + 60001, left.end());
        const auto at = static_cast<std::size_t>(peak - left.begin());
        // Adding the neighbouring frames collects both parts of the split repeat: 0.5 × 0.45 =
        // 0.225, wherever the fraction falls.
        EXPECT_NEAR(double(at), double(60000 + half_beat), 2.0);
        // The repeat (split over two frames by the fractional time) carries 0.5 of the click.
        EXPECT_NEAR(left[at - 1] + left[at] + left[at + 1], 0.5f * 0.45f, 2e-3f);
    }
}

}  // namespace
}  // namespace quorvane
