// Starting a stopped, key-locked deck: whatever was done to it while it stood (key lock on
// and off, pitch, seeks, CUE, loads, a pause, in any order), PLAY plays from the position it
// shows, at the start, in the middle and near the end of the track, and that position never
// leaves the track. Run with the tests' stretcher, a pure delay (so the block shows the frames
// read), and with the program's own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>
#include <vector>

#include "engine/engine.h"
#include "engine_fixture.h"

namespace quorvane {
namespace {

constexpr std::uint32_t RATE = 44100;
constexpr std::uint64_t TRACK_FRAMES = 3 * RATE;
constexpr double LAST = double(TRACK_FRAMES - 1);
constexpr double MIDDLE = RATE;
constexpr double NEAR_END = LAST - 3000.0;  // closer to the end than the stretchers' latency
constexpr std::size_t BUFFER = 256;
constexpr float TONE = 0.5f;

// A track whose left sample is its frame index, so that a block read linearly shows where
// it was read (the right channel is minus it).
SharedTrackAudio index_track() { return testing::ramp_track(TRACK_FRAMES, RATE); }

SharedTrackAudio tone_track() {
    std::vector<float> s(2 * TRACK_FRAMES);
    for (std::size_t i = 0; i < TRACK_FRAMES; ++i) {
        s[2 * i] = s[2 * i + 1] = TONE * float(std::sin(2.0 * std::numbers::pi * 440.0 * double(i) / RATE));
    }
    return std::make_shared<const TrackAudio>(std::move(s), RATE);
}

enum class Act {
    key_on,
    key_off,
    speed,              // value: the speed
    seek,               // value: the position
    load,               // the deck gets a track again (stopped at its start)
    play_then_pause,    // plays a while, then is paused, left for `value` buffers and one more
    cue_while_playing,  // plays a while, then what CUE sends to a playing deck (value: the CUE point)
};

struct Step {
    Act act;
    double value = 0.0;
    bool same_buffer = false;  // the next step's commands go in the same buffer
};

struct Case {
    const char* name;
    std::vector<Step> steps;
    std::optional<double> shown;  // the position the stopped deck must show before PLAY
};

const Case CASES[] = {
    {"key lock on, pitch, at the start", {{Act::key_on}, {Act::speed, 1.06}}, 0.0},
    {"pitch, key lock on, pitch again, at the start", {{Act::speed, 1.06}, {Act::key_on}, {Act::speed, 0.94}}, 0.0},
    {"key lock on and pitch in one buffer, at the start", {{Act::key_on, 0, true}, {Act::speed, 1.06}}, 0.0},
    {"key lock on, pitch down, at the start", {{Act::key_on}, {Act::speed, 0.92}}, 0.0},
    {"key lock on, off, pitch, on again, at the start",
     {{Act::key_on}, {Act::speed, 1.06}, {Act::key_off}, {Act::speed, 0.94}, {Act::key_on}},
     0.0},
    {"seek, key lock on, pitch, in the middle", {{Act::seek, MIDDLE}, {Act::key_on}, {Act::speed, 1.06}}, MIDDLE},
    {"key lock on, seek, pitch, in the middle", {{Act::key_on}, {Act::seek, MIDDLE}, {Act::speed, 1.06}}, MIDDLE},
    {"key lock on, pitch, off again, in the middle",
     {{Act::seek, MIDDLE}, {Act::key_on}, {Act::speed, 1.06}, {Act::key_off}},
     MIDDLE},
    {"key lock on, seek before the start", {{Act::key_on}, {Act::seek, MIDDLE}, {Act::seek, -500.0}}, 0.0},
    {"key lock on, seek back to the start, pitch",
     {{Act::key_on}, {Act::seek, MIDDLE}, {Act::seek, 0.0}, {Act::speed, 1.06}},
     0.0},
    {"key lock on, pitch, seek near the end", {{Act::key_on}, {Act::speed, 1.06}, {Act::seek, NEAR_END}}, NEAR_END},
    {"seek near the end, key lock on, pitch", {{Act::seek, NEAR_END}, {Act::key_on}, {Act::speed, 1.06}}, NEAR_END},
    {"key lock on, a load, pitch down", {{Act::key_on}, {Act::load}, {Act::speed, 0.92}}, 0.0},
    {"played and paused with key lock, then pitch",
     {{Act::seek, MIDDLE}, {Act::key_on}, {Act::play_then_pause, 24}, {Act::speed, 1.06}},
     std::nullopt},
    // While the stretcher still plays what it held at the pause.
    {"paused with key lock, a seek at once",
     {{Act::seek, MIDDLE}, {Act::key_on}, {Act::play_then_pause, 0}, {Act::seek, 2 * MIDDLE}},
     2 * MIDDLE},
    {"played with key lock, CUE while playing", {{Act::seek, MIDDLE}, {Act::key_on}, {Act::cue_while_playing, MIDDLE}},
     // The deck fades out over 221 frames from the CUE point, as without key lock.
     MIDDLE + 221.0},
};

struct LockedRun {
    std::shared_ptr<testing::FakeStretcherLog> log = std::make_shared<testing::FakeStretcherLog>();
    EngineHandle handle;
    bool real;
    SharedTrackAudio track;
    std::vector<double> shown;  // published position after each buffer
    std::vector<bool> jumped;   // whether a seek, a load or a start came in that buffer
    std::vector<float> heard;   // deck A's block (after the stretcher), every buffer

    explicit LockedRun(bool real_stretcher)
        : handle(real_stretcher ? Engine::build() : Engine::build(testing::fake_factory(log))),
          real(real_stretcher),
          track(real_stretcher ? tone_track() : index_track()) {
        send(cmd::LoadTrack{DECK_A, track});
        // The stretcher comes with the first load, key lock off, as the interface sends it.
        send(cmd::SetKeyLock{DECK_A, false,
                             real ? make_time_stretcher(RATE)
                                  : TimeStretcherPtr(std::make_unique<testing::FakeStretcher>(log, RATE))});
        render(1, true);
    }
    void send(EngineCommand c) { send_engine_command(handle.commands, std::move(c)); }
    void render(std::size_t buffers, bool jump = false) {
        std::vector<float> out(2 * BUFFER);
        for (std::size_t b = 0; b < buffers; ++b) {
            ASSERT_TRUE(handle.engine->try_render(out, 2));
            auto engine = handle.engine->lock();
            heard.insert(heard.end(), engine->scratch[0].begin(), engine->scratch[0].end());
            shown.push_back(handle.meters->decks[0].position.load());
            jumped.push_back(jump && b == 0);
        }
    }
    // PLAY, then 40 buffers.
    void play_a_while() {
        send(cmd::SetPlaying{DECK_A, true});
        render(1, true);
        render(39);
    }
    std::size_t frames() const { return heard.size() / 2; }
};

// Longest run of quiet frames (left channel) in [from, to).
std::size_t longest_silence(const std::vector<float>& x, std::size_t from, std::size_t to) {
    std::size_t run = 0, longest = 0;
    for (std::size_t i = from; i < to; ++i) {
        run = std::fabs(x[2 * i]) < 5e-5f ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return longest;
}

void play_case(const Case& c, bool real) {
    LockedRun run(real);
    double speed = 1.0;
    bool jump = false;
    for (const Step& s : c.steps) {
        switch (s.act) {
            case Act::key_on: run.send(cmd::SetKeyLock{DECK_A, true, nullptr}); break;
            case Act::key_off: run.send(cmd::SetKeyLock{DECK_A, false, nullptr}); break;
            case Act::speed:
                speed = s.value;
                run.send(cmd::SetSpeed{DECK_A, s.value});
                break;
            case Act::seek:
                run.send(cmd::Seek{DECK_A, s.value});
                jump = true;
                break;
            case Act::load:
                run.send(cmd::LoadTrack{DECK_A, run.track});
                jump = true;
                break;
            case Act::play_then_pause:
                run.play_a_while();
                run.send(cmd::SetPlaying{DECK_A, false});
                run.render(std::size_t(s.value));  // the fade, and the stretcher's tail if long enough
                break;
            case Act::cue_while_playing:
                run.play_a_while();
                run.send(cmd::SetPlaying{DECK_A, false});
                run.send(cmd::Seek{DECK_A, s.value});
                jump = true;
                break;
        }
        if (!s.same_buffer) {
            run.render(1, jump);
            jump = false;
        }
    }
    run.render(2);
    const double from = run.shown.back();
    if (c.shown) EXPECT_NEAR(from, *c.shown, 1e-6) << "shown before PLAY";

    const std::size_t at = run.frames();
    run.send(cmd::SetPlaying{DECK_A, true});
    run.render(1, true);
    run.render(7);
    const std::size_t played = run.frames() - at;

    // The deck plays on, and shows the place it plays from moving on at its speed; unless the
    // stretcher's latency reaches past the end, which the deck then meets while its last
    // frames are still being heard.
    const std::uint64_t latency = [&] {
        auto engine = run.handle.engine->lock();
        const TimeStretcher& s = *engine->decks[0].stretcher;
        return s.input_latency() + s.output_latency();
    }();
    if (from + speed * double(played + latency) < LAST) {
        EXPECT_TRUE(run.handle.meters->decks[0].playing.load());
        EXPECT_NEAR(run.shown.back(), from + speed * double(played), 1.0) << "shown after PLAY";
    }
    // What is heard is that place: read from there on (after the de-click ramp), or, through
    // the real stretcher, the tone at once.
    if (real) {
        EXPECT_LE(longest_silence(run.heard, at + 256, at + played), 44u);
    } else {
        for (std::size_t j = 230; j < played; ++j) {
            ASSERT_NEAR(run.heard[2 * (at + j)], from + speed * double(j), 0.05) << "frame " << j << " after PLAY";
        }
    }
    // Never, from the load on, does the shown position leave the track or run ahead of the
    // sound (but where a seek, a load or a start leads).
    for (std::size_t b = 0; b < run.shown.size(); ++b) {
        ASSERT_GE(run.shown[b], 0.0) << "buffer " << b;
        ASSERT_LE(run.shown[b], LAST) << "buffer " << b;
        if (b > 0 && !run.jumped[b]) {
            ASSERT_LE(std::fabs(run.shown[b] - run.shown[b - 1]), 1.06 * BUFFER + 1.0) << "buffer " << b;
        }
    }
}

// The pitch fader pushed up just after PLAY at the start of a track: the stretcher's latency
// grows with the speed, and the shown position must not go below the start meanwhile.
TEST(KeyLockStart, PitchRaisedRightAfterTheStartShowsNoPositionBeforeIt) {
    for (bool real : {false, true}) {
        SCOPED_TRACE(real ? "real stretcher" : "tests' stretcher");
        LockedRun run(real);
        run.send(cmd::SetKeyLock{DECK_A, true, nullptr});
        run.send(cmd::SetSpeed{DECK_A, 0.5});
        run.render(1);
        run.send(cmd::SetPlaying{DECK_A, true});
        run.render(1);
        run.send(cmd::SetSpeed{DECK_A, 1.5});
        run.render(16);
        for (std::size_t b = 0; b < run.shown.size(); ++b) ASSERT_GE(run.shown[b], 0.0) << "buffer " << b;
        EXPECT_TRUE(run.handle.meters->decks[0].playing.load());
    }
}

TEST(KeyLockStart, PlayPlaysFromTheShownPositionWithTheTestsStretcher) {
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.name);
        play_case(c, false);
    }
}

TEST(KeyLockStart, PlayPlaysFromTheShownPositionWithTheRealStretcher) {
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.name);
        play_case(c, true);
    }
}

}  // namespace
}  // namespace quorvane
