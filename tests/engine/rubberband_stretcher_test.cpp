#include "engine/rubberband_stretcher.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>

#include "engine/engine.h"
#include "engine_fixture.h"
#include "support/alloc_guard.h"

namespace quorvane {
namespace {

constexpr std::size_t BLOCK = 512;

// Feeds `input` (interleaved stereo) through the stretcher in blocks; returns the output.
std::vector<float> run(TimeStretcher& s, const std::vector<float>& input) {
    std::vector<float> out(input.size(), 0.0f);
    const std::size_t frames = input.size() / 2;
    for (std::size_t at = 0; at < frames; at += BLOCK) {
        const std::size_t n = std::min(BLOCK, frames - at);
        s.process(input.data() + 2 * at, n, out.data() + 2 * at, n);
    }
    return out;
}

// Frame of the largest magnitude in the left channel.
std::size_t peak_frame(const std::vector<float>& x) {
    std::size_t best = 0;
    for (std::size_t i = 0; i < x.size() / 2; ++i) {
        if (std::fabs(x[2 * i]) > std::fabs(x[2 * best])) best = i;
    }
    return best;
}

// Frequency of the strongest component of the left channel between lo and hi Hz, on a
// 0.25 Hz grid (a plain DFT over the window, with a Hann taper).
double dominant_frequency(const std::vector<float>& x, std::size_t from, std::size_t frames, double rate, double lo,
                          double hi) {
    double best_f = lo, best_m = -1.0;
    for (double f = lo; f <= hi; f += 0.25) {
        double re = 0.0, im = 0.0;
        const double w = 2.0 * std::numbers::pi * f / rate;
        for (std::size_t i = 0; i < frames; ++i) {
            const double hann = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * double(i) / double(frames - 1));
            const double v = x[2 * (from + i)] * hann;
            re += v * std::cos(w * double(i));
            im -= v * std::sin(w * double(i));
        }
        const double m = re * re + im * im;
        if (m > best_m) {
            best_m = m;
            best_f = f;
        }
    }
    return best_f;
}

TEST(RubberBandStretcher, LatencyIsFixedAndSumsToTheTotalDelay) {
    for (std::uint32_t rate : {44100u, 48000u}) {
        RubberBandTimeStretcher s(rate);
        const std::uint64_t k = s.input_latency() + s.output_latency();
        EXPECT_EQ(k, std::uint64_t(std::llround(3456.0 * rate / 44100.0)));
        EXPECT_EQ(s.sample_rate(), rate);
        EXPECT_EQ(s.channels(), 2u);
    }
}

TEST(RubberBandStretcher, ImpulseComesOutAtTheReportedLatency) {
    // The alignment error measured here bounds the position error of latency compensation.
    for (float transpose : {1.0f, float(1.0 / 1.08), 1.16f}) {
        SCOPED_TRACE(transpose);
        RubberBandTimeStretcher s(44100);
        s.set_transpose(transpose);
        s.reset();
        std::vector<float> in(2 * 44100, 0.0f);
        const std::size_t at = 10000;
        in[2 * at] = in[2 * at + 1] = 1.0f;
        const auto out = run(s, in);
        const std::size_t k = std::size_t(s.input_latency() + s.output_latency());
        const std::ptrdiff_t error = std::ptrdiff_t(peak_frame(out)) - std::ptrdiff_t(at + k);
        std::printf("transpose %.4f: impulse at %+td frames from the reported latency\n", transpose, error);
        EXPECT_LE(std::abs(error), 200) << "more than 4.5 ms off";
        EXPECT_EQ(s.underruns(), 0u);
    }
}

TEST(RubberBandStretcher, TransposeMovesThePitch) {
    RubberBandTimeStretcher s(44100);
    s.set_transpose(float(1.0 / 1.08));
    std::vector<float> in(2 * 44100);
    for (std::size_t i = 0; i < in.size() / 2; ++i) {
        in[2 * i] = in[2 * i + 1] = 0.5f * float(std::sin(2.0 * std::numbers::pi * 440.0 * double(i) / 44100.0));
    }
    const auto out = run(s, in);
    const double f = dominant_frequency(out, 16384, 16384, 44100.0, 380.0, 470.0);
    EXPECT_NEAR(f, 440.0 / 1.08, 2.0);
    EXPECT_EQ(s.underruns(), 0u);
}

TEST(RubberBandStretcher, OutputDoesNotDependOnHowTheInputIsCut) {
    // The device decides the block size, and a restart's catch-up gives the library uneven
    // parts: what comes out must be the same sound whichever way the input was cut. (Rubber
    // Band itself differs by up to 8e-4 between cuts at a time ratio other than 1; a seam in
    // the pitch shift between two parts is two orders of magnitude larger.)
    std::vector<float> in(2 * 30000);
    for (std::size_t i = 0; i < in.size() / 2; ++i) {
        const double t = double(i) / 44100.0;
        in[2 * i] = float(0.3 * std::sin(2.0 * std::numbers::pi * 330.0 * t) + 0.2 * std::sin(2.0 * std::numbers::pi * 2500.0 * t));
        in[2 * i + 1] = float(0.3 * std::sin(2.0 * std::numbers::pi * 550.0 * t));
    }
    struct Case {
        float transpose;
        std::vector<std::size_t> cuts;  // block sizes, repeated
    } cases[] = {{1.0f, {1, 7, 300, 4096, 64}}, {float(1.0 / 1.06), {1, 7, 300, 4096, 64}},
                 {float(1.0 / 0.92), {128, 129, 3}},
                 {float(1.0 / 1.5), {2048, 5}},
                 {2.0f, {1000, 17}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "transpose " << c.transpose);
        RubberBandTimeStretcher even(44100), uneven(44100);
        for (RubberBandTimeStretcher* s : {&even, &uneven}) {
            s->set_transpose(c.transpose);
            s->reset();
        }
        const auto reference = run(even, in);
        std::vector<float> out(in.size(), 0.0f);
        const std::size_t frames = in.size() / 2;
        for (std::size_t at = 0, k = 0; at < frames; ++k) {
            const std::size_t n = std::min(c.cuts[k % c.cuts.size()], frames - at);
            uneven.process(in.data() + 2 * at, n, out.data() + 2 * at, n);
            at += n;
        }
        double worst = 0.0;
        for (std::size_t i = 0; i < out.size(); ++i) worst = std::max(worst, double(std::fabs(out[i] - reference[i])));
        EXPECT_LT(worst, 2e-3);
        EXPECT_EQ(uneven.underruns(), 0u);
    }
}

TEST(RubberBandStretcher, ResetPrimesAgainAndNonNumbersAreIgnored) {
    RubberBandTimeStretcher s(44100);
    std::vector<float> noise(2 * 8192);
    for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = float((i * 7919) % 200) / 200.0f - 0.5f;
    run(s, noise);
    s.set_transpose(std::nanf(""));
    s.set_transpose(INFINITY);
    s.reset();
    // After a reset the first K frames are the primed silence, whatever came before.
    const std::size_t k = std::size_t(s.input_latency() + s.output_latency());
    std::vector<float> silence(2 * k, 0.0f);
    const auto out = run(s, silence);
    for (float v : out) ASSERT_EQ(v, 0.0f);
    std::vector<float> in(2 * 20000, 0.0f);
    in[2 * 5000] = in[2 * 5000 + 1] = 1.0f;
    const auto later = run(s, in);
    EXPECT_NEAR(double(peak_frame(later)), double(5000 + k), 200.0);
}

TEST(RubberBandStretcher, RestartPlaysThePreloadThenTakesOverInTime) {
    // After a restart the preload comes out first, exactly, and the stretched sound is ready
    // for the crossfade at its end whatever the block size; nothing runs short.
    struct Case {
        float transpose;
        std::size_t block;
    } cases[] = {{1.0f, 512}, {float(1.0 / 1.08), 64}, {float(1.0 / 0.92), 512}, {1.16f, 4096}, {float(1.0 / 1.5), 128}, {2.0f, 128}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "transpose " << c.transpose << ", blocks of " << c.block);
        RubberBandTimeStretcher s(44100);
        s.set_transpose(c.transpose);
        const std::size_t k = std::size_t(s.input_latency() + s.output_latency());
        std::vector<float> tone(2 * 44100);
        for (std::size_t i = 0; i < tone.size() / 2; ++i) {
            tone[2 * i] = 0.4f * float(std::sin(2.0 * std::numbers::pi * 330.0 * double(i) / 44100.0));
            tone[2 * i + 1] = -tone[2 * i];
        }
        run(s, tone);  // something else was playing before
        s.restart();
        s.preload(tone.data(), 1000);
        s.preload(tone.data() + 2000, k - 1000);
        std::vector<float> out(tone.size() - 2 * k, 0.0f);
        const std::size_t frames = out.size() / 2;
        for (std::size_t at = 0; at + c.block <= frames; at += c.block)
            s.process(tone.data() + 2 * (k + at), c.block, out.data() + 2 * at, c.block);
        const std::size_t crossfade = key_lock_crossfade_frames(44100.0);
        for (std::size_t i = 0; i < 2 * (k - crossfade); ++i) ASSERT_EQ(out[i], tone[i]) << i / 2;
        EXPECT_EQ(s.late_crossfade_frames(), 0u);
        EXPECT_EQ(s.underruns(), 0u);
        EXPECT_EQ(s.backlog(), 0u);
    }
}

TEST(RubberBandStretcher, KeyLockKeepsTheKeyAtAnotherTempo) {
    // A 440 Hz sine played at speed 1.08: about 475 Hz without key lock, 440 Hz with it.
    auto sine = [] {
        std::vector<float> s(2 * 44100 * 3);
        for (std::size_t i = 0; i < s.size() / 2; ++i) {
            s[2 * i] = s[2 * i + 1] = 0.5f * float(std::sin(2.0 * std::numbers::pi * 440.0 * double(i) / 44100.0));
        }
        return std::make_shared<const TrackAudio>(std::move(s), 44100);
    };
    auto play = [&](bool key_lock) {
        EngineHandle handle = Engine::build();
        send_engine_command(handle.commands, cmd::LoadTrack{DECK_A, sine()});
        send_engine_command(handle.commands, cmd::SetSpeed{DECK_A, 1.08});
        send_engine_command(handle.commands, cmd::SetCrossfader{0.0f});
        if (key_lock) send_engine_command(handle.commands, cmd::SetKeyLock{DECK_A, true, make_time_stretcher(44100)});
        send_engine_command(handle.commands, cmd::SetPlaying{DECK_A, true});
        std::vector<float> all;
        std::vector<float> buffer(2 * BLOCK);
        for (int i = 0; i < 80; ++i) {
            handle.engine->try_render(buffer, 2);
            all.insert(all.end(), buffer.begin(), buffer.end());
        }
        return dominant_frequency(all, 20000, 16384, 44100.0, 400.0, 500.0);
    };
    EXPECT_NEAR(play(false), 440.0 * 1.08, 2.0);
    EXPECT_NEAR(play(true), 440.0, 2.0);
}

// A chord of three tones, so that every band of the stretcher has work.
SharedTrackAudio chord_track(double seconds) {
    const std::size_t frames = static_cast<std::size_t>(seconds * 44100);
    std::vector<float> s(2 * frames);
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = double(i) / 44100.0;
        const float v = float(0.2 * (std::sin(2 * std::numbers::pi * 220.0 * t) + std::sin(2 * std::numbers::pi * 554.37 * t) +
                                     std::sin(2 * std::numbers::pi * 3520.0 * t)));
        s[2 * i] = v;
        s[2 * i + 1] = -v;
    }
    return std::make_shared<const TrackAudio>(std::move(s), 44100);
}

// Every key-lock transition a DJ makes, on both decks at once, rendered with the allocation
// guard on: nothing the stretcher does on the audio thread may touch the heap.
TEST(RubberBandStretcher, KeyLockTransitionsDoNotAllocate) {
    EngineHandle handle = Engine::build();
    for (std::uint64_t d : {DECK_A, DECK_B}) {
        send_engine_command(handle.commands, cmd::LoadTrack{d, chord_track(120.0)});
        send_engine_command(handle.commands, cmd::SetPlaying{d, true});
        send_engine_command(handle.commands, cmd::SetSpeed{d, d == DECK_A ? 1.06 : 0.92});
    }
    std::vector<float> buffer(2 * BLOCK);
    for (int i = 0; i < 10; ++i) handle.engine->try_render(buffer, 2);

    using Commands = std::vector<std::function<EngineCommand(std::uint64_t deck)>>;
    auto speed = [](double a, double b) {
        return [a, b](std::uint64_t d) -> EngineCommand { return cmd::SetSpeed{d, d == DECK_A ? a : b}; };
    };
    auto nudge = [](double n) { return [n](std::uint64_t d) -> EngineCommand { return cmd::SetNudge{d, n}; }; };
    auto glide = [](double a, double b, float seconds) {
        return [=](std::uint64_t d) -> EngineCommand { return cmd::GlideSpeed{d, d == DECK_A ? a : b, seconds}; };
    };
    auto lock = [](bool on) {
        // The interface makes the stretcher when key lock first goes on; later commands carry none.
        return [on](std::uint64_t d) -> EngineCommand { return cmd::SetKeyLock{d, on, nullptr}; };
    };
    struct Transition {
        const char* name;
        Commands commands;
        int buffers;
    };
    const Transition transitions[] = {
        {"nudge", {nudge(0.04)}, 20},
        {"nudge back", {nudge(-0.04)}, 20},
        {"jog", {nudge(0.12)}, 10},
        {"nudge released", {nudge(0.0)}, 10},
        {"glide down the +-50 % range", {glide(0.5, 0.5, 1.0f)}, 100},
        {"glide up the +-50 % range", {glide(1.5, 1.5, 1.0f)}, 100},
        {"+-6 %", {speed(1.06, 0.94)}, 10},
        {"+-8 %", {speed(1.08, 0.92)}, 10},
        {"+-16 %", {speed(1.16, 0.84)}, 10},
        {"+-50 %", {speed(1.5, 0.5)}, 10},
        {"-+50 % with jog", {speed(0.5, 1.5), nudge(-0.12)}, 10},
        {"off", {lock(false), nudge(0.0)}, 10},
        {"on again at another tempo", {speed(0.97, 1.03), lock(true)}, 20},
        {"5 s glide, both decks", {glide(1.08, 0.9, 5.0f)}, 440},
    };
    auto expect_no_heap = [&](const char* name, const std::function<void()>& send, int buffers) {
        SCOPED_TRACE(name);
        send();
        testing::AudioThreadGuard guard;
        bool rendered = true;
        for (int i = 0; i < buffers; ++i) rendered = handle.engine->try_render(buffer, 2) && rendered;
        const std::size_t counts[] = {guard.allocations(), guard.frees(), guard.c_allocations(), guard.c_frees()};
        EXPECT_TRUE(rendered);
        EXPECT_EQ(counts[0], 0u) << "allocations";
        EXPECT_EQ(counts[1], 0u) << "frees";
        EXPECT_EQ(counts[2], 0u) << "C allocations";
        EXPECT_EQ(counts[3], 0u) << "C frees";
    };
    // First switch-on while playing at a shifted tempo: the stretcher comes with the command.
    expect_no_heap("first switch-on", [&] {
        for (std::uint64_t d : {DECK_A, DECK_B})
            send_engine_command(handle.commands, cmd::SetKeyLock{d, true, make_time_stretcher(44100)});
    }, 20);
    for (const Transition& t : transitions)
        expect_no_heap(t.name, [&] {
            for (std::uint64_t d : {DECK_A, DECK_B})
                for (const auto& c : t.commands) send_engine_command(handle.commands, c(d));
        }, t.buffers);
    // Nor did any of them leave a gap: the stretchers never ran short.
    auto engine = handle.engine->lock();
    for (const Deck& deck : engine->decks) {
        const auto* s = dynamic_cast<const RubberBandTimeStretcher*>(deck.stretcher.get());
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->underruns(), 0u);
        EXPECT_EQ(s->late_crossfade_frames(), 0u);
    }
}

}  // namespace
}  // namespace quorvane
