// Key lock switched while a deck plays, through the program's own stretcher: the sound goes
// on without a gap or a click, left and right keep their own sound, the recording gets the
// same, and the shown position stays where the sound is.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "engine/engine.h"
#include "engine_fixture.h"

namespace quorvane {
namespace {

constexpr double SWITCH_RATE = 44100.0;
constexpr float TONE_AMPLITUDE = 0.5f;
// Below this a frame counts as silence (-86 dBFS).
constexpr float SILENCE = 5e-5f;
constexpr std::size_t ONE_MS = 44;

// Which channels carry the tone.
enum class Channels { both, left_only, right_only };

// A steady 440 Hz tone, `silent_frames` of silence first.
SharedTrackAudio steady_tone(double seconds, std::size_t silent_frames = 0, Channels channels = Channels::both) {
    const std::size_t frames = std::size_t(seconds * SWITCH_RATE);
    std::vector<float> s(2 * frames, 0.0f);
    for (std::size_t i = silent_frames; i < frames; ++i) {
        const double t = double(i - silent_frames) / SWITCH_RATE;
        const float v = TONE_AMPLITUDE * float(std::sin(2.0 * std::numbers::pi * 440.0 * t));
        if (channels != Channels::right_only) s[2 * i] = v;
        if (channels != Channels::left_only) s[2 * i + 1] = v;
    }
    return std::make_shared<const TrackAudio>(std::move(s), std::uint32_t(SWITCH_RATE));
}

struct Shape {
    std::size_t longest_silence = 0;  // frames in a row below SILENCE
    float largest_step = 0.0f;        // largest difference between neighbouring frames
    float peak = 0.0f;                // largest magnitude
};

// One channel of interleaved stereo (0 left, 1 right), frames [from, to).
Shape shape_of(const std::vector<float>& x, std::size_t from, std::size_t to, std::size_t channel = 0) {
    Shape s;
    std::size_t run = 0;
    for (std::size_t i = from; i < to; ++i) {
        const float v = x[2 * i + channel];
        run = std::fabs(v) < SILENCE ? run + 1 : 0;
        s.longest_silence = std::max(s.longest_silence, run);
        s.peak = std::max(s.peak, std::fabs(v));
        if (i > from) s.largest_step = std::max(s.largest_step, std::fabs(v - x[2 * (i - 1) + channel]));
    }
    return s;
}

// A deck playing through the master alone, recorded, its stretcher handed over with the
// load as the program does, rendered buffer by buffer.
struct LockedDeck {
    EngineHandle handle = Engine::build();
    std::size_t buffer;
    std::vector<float> out;
    std::vector<double> shown;  // published position after each buffer
    SampleConsumer recording;

    LockedDeck(SharedTrackAudio track, double speed, std::size_t buffer_frames) : buffer(buffer_frames) {
        auto [rec_tx, rec_rx] = SampleRing::create(2 * 44100 * 8);
        recording = std::move(rec_rx);
        send(cmd::LoadTrack{DECK_A, std::move(track)});
        send(cmd::SetKeyLock{DECK_A, false, make_time_stretcher(44100)});
        send(cmd::SetCrossfader{0.0f});
        send(cmd::SetMaster{1.0f});
        send(cmd::SetSpeed{DECK_A, speed});
        send(cmd::AttachRecorder{std::move(rec_tx), std::make_shared<std::atomic<std::uint64_t>>(0)});
    }
    void send(EngineCommand c) { send_engine_command(handle.commands, std::move(c)); }
    std::size_t frames() const { return out.size() / 2; }
    void render_for(std::size_t total) {
        std::vector<float> block(2 * buffer);
        for (std::size_t done = 0; done < total; done += buffer) {
            ASSERT_TRUE(handle.engine->try_render(block, 2));
            out.insert(out.end(), block.begin(), block.end());
            shown.push_back(handle.meters->decks[0].position.load());
        }
    }
    std::vector<float> recorded() {
        std::vector<float> r;
        while (auto v = recording.pop()) r.push_back(*v);
        return r;
    }
};

TEST(KeyLockSwitch, SoundGoesOnWithoutGapOrClickAndThePositionStays) {
    struct Case {
        double speed;
        std::size_t buffer;
    } cases[] = {{0.92, 512}, {1.0, 512}, {1.06, 512}, {1.06, 128}, {0.92, 2048}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "speed " << c.speed << ", buffers of " << c.buffer);
        LockedDeck deck(steady_tone(4.0), c.speed, c.buffer);
        deck.send(cmd::SetPlaying{DECK_A, true});
        deck.render_for(16384);
        const std::size_t on_at = deck.frames();
        deck.send(cmd::SetKeyLock{DECK_A, true, nullptr});
        deck.render_for(32768);
        const std::size_t off_at = deck.frames();
        deck.send(cmd::SetKeyLock{DECK_A, false, nullptr});
        deck.render_for(16384);

        const float steady = shape_of(deck.out, 4096, on_at).largest_step;
        ASSERT_GT(steady, 0.02f);
        // Switching on: the stretcher's delay and the crossfade into its sound; switching off.
        const Shape on = shape_of(deck.out, on_at - 256, on_at + 6000);
        const Shape off = shape_of(deck.out, off_at - 256, off_at + 2048);
        std::printf("speed %.2f buffer %zu: steady %.4f, on: silence %zu step %.4f (%.2fx), off: silence %zu step %.4f (%.2fx)\n",
                    c.speed, c.buffer, steady, on.longest_silence, on.largest_step, on.largest_step / steady,
                    off.longest_silence, off.largest_step, off.largest_step / steady);
        EXPECT_LE(on.longest_silence, ONE_MS);
        EXPECT_LE(off.longest_silence, ONE_MS);
        EXPECT_LE(on.largest_step, 3.0f * steady);
        EXPECT_LE(off.largest_step, 3.0f * steady);
        // The locked sound itself is a steady tone, as loud as the plain one.
        const Shape locked = shape_of(deck.out, on_at + 8192, off_at);
        EXPECT_LE(locked.longest_silence, ONE_MS);
        EXPECT_LE(locked.largest_step, 3.0f * steady);

        // The recording is the master, frame for frame.
        EXPECT_TRUE(deck.recorded() == deck.out);

        // The shown position is where the sound is: the plain position at every buffer.
        for (std::size_t b = 0; b < deck.shown.size(); ++b) {
            const double plain = double((b + 1) * c.buffer) * c.speed;
            ASSERT_NEAR(deck.shown[b], plain, 1.0) << "buffer " << b;
        }
    }
}

// A track whose channels differ (the tone on one side, silence on the other), key lock
// switched on and then off while it plays: each side keeps its own sound through the
// stretched sound and through the crossfade back to the plain one.
TEST(KeyLockSwitch, LeftAndRightStayApartThroughTheCrossfadeBack) {
    struct Case {
        const char* name;
        Channels tone;
        std::size_t sounding;  // the channel that carries the tone
    } cases[] = {{"tone on the left", Channels::left_only, 0}, {"tone on the right", Channels::right_only, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LockedDeck deck(steady_tone(4.0, 0, c.tone), 1.06, 512);
        deck.send(cmd::SetPlaying{DECK_A, true});
        deck.render_for(16384);
        deck.send(cmd::SetKeyLock{DECK_A, true, nullptr});
        deck.render_for(32768);
        const std::size_t off_at = deck.frames();
        deck.send(cmd::SetKeyLock{DECK_A, false, nullptr});
        deck.render_for(16384);

        const std::size_t quiet = 1 - c.sounding;
        for (const auto& [from, to] : {std::pair{std::size_t{256}, deck.frames()}, std::pair{off_at - 256, off_at + 2048}}) {
            SCOPED_TRACE(::testing::Message() << "frames " << from << " to " << to);
            const Shape sounding = shape_of(deck.out, from, to, c.sounding);
            EXPECT_LE(sounding.longest_silence, ONE_MS);
            EXPECT_GT(sounding.peak, 0.8f * TONE_AMPLITUDE);
            EXPECT_LT(shape_of(deck.out, from, to, quiet).peak, SILENCE);
        }
    }
}

// Where key lock used to resume only after its latency: a jump, and a start from a cue point.
// The sound of the new place is heard at once and the shown position is that place.
TEST(KeyLockSwitch, JumpsAndStartsWhileLockedAreHeardAtOnce) {
    constexpr std::size_t CUE = 50000;  // the tone starts here, after silence
    struct Case {
        const char* name;
        bool playing_before;  // the deck plays before the jump, elsewhere in the track
        bool reverse;         // the jump is a change of direction rather than a seek
    } cases[] = {
        {"seek while playing", true, false},
        {"start from a cue point", false, false},
        {"reverse while playing", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LockedDeck deck(steady_tone(4.0, CUE), 1.06, 512);
        deck.send(cmd::SetKeyLock{DECK_A, true, nullptr});
        if (c.playing_before) {
            deck.send(cmd::Seek{DECK_A, c.reverse ? double(CUE + 60000) : 120000.0});
            deck.send(cmd::SetPlaying{DECK_A, true});
            deck.render_for(16384);
        } else {
            deck.send(cmd::Seek{DECK_A, double(CUE)});
            deck.render_for(2048);
        }
        const double shown_before = deck.shown.back();
        const std::size_t at = deck.frames();
        if (c.reverse) {
            deck.send(cmd::SetReverse{DECK_A, true});
        } else {
            deck.send(cmd::Seek{DECK_A, double(CUE)});
            deck.send(cmd::SetPlaying{DECK_A, true});
        }
        deck.render_for(8192);

        // From the first buffer on the tone sounds (after at most the de-click ramp from a stop).
        const Shape after = shape_of(deck.out, at + 256, at + 8192);
        EXPECT_LE(after.longest_silence, ONE_MS);
        EXPECT_LE(after.largest_step, 3.0f * TONE_AMPLITUDE * float(2.0 * std::numbers::pi * 440.0 * 1.06 / SWITCH_RATE));
        // The shown position moves on from where the jump led, at the deck's speed.
        const double from = c.reverse ? shown_before : double(CUE);
        const double step = c.reverse ? -1.06 : 1.06;
        EXPECT_NEAR(deck.shown.back(), from + step * 8192.0, 1.0);
    }
}

}  // namespace
}  // namespace quorvane
