#include "engine/rubberband_stretcher.h"

#include <gtest/gtest.h>

#include <cmath>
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
        EXPECT_EQ(k, std::uint64_t(std::llround(3072.0 * rate / 44100.0)));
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

TEST(RubberBandStretcher, SteadyStateRendersWithKeyLockDoNotAllocate) {
    EngineHandle handle = Engine::build();
    for (std::uint64_t d : {DECK_A, DECK_B}) {
        send_engine_command(handle.commands, cmd::LoadTrack{d, testing::dc_track(0.3f, 44100 * 30)});
        send_engine_command(handle.commands, cmd::SetKeyLock{d, true, make_time_stretcher(44100)});
        send_engine_command(handle.commands, cmd::SetPlaying{d, true});
    }
    std::vector<float> buffer(2 * BLOCK);
    for (int i = 0; i < 20; ++i) handle.engine->try_render(buffer, 2);
    send_engine_command(handle.commands, cmd::SetSpeed{DECK_A, 1.06});
    send_engine_command(handle.commands, cmd::SetSpeed{DECK_B, 0.97});
    for (int i = 0; i < 20; ++i) handle.engine->try_render(buffer, 2);
    // At a steady tempo (a transpose change lets Rubber Band rebuild its resampler table).
    testing::AudioThreadGuard guard;
    for (int i = 0; i < 1000; ++i) ASSERT_TRUE(handle.engine->try_render(buffer, 2));
    EXPECT_EQ(guard.allocations(), 0u);
    EXPECT_EQ(guard.frees(), 0u);
}

}  // namespace
}  // namespace quorvane
