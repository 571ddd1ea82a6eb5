#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#include "recorder/record_resampler.h"

namespace quorvane {
namespace {

std::vector<float> stereo_sine(std::size_t frames, double freq, double rate, double amp) {
    std::vector<float> s(2 * frames);
    for (std::size_t i = 0; i < frames; ++i) {
        const double w = 2 * std::numbers::pi * freq * static_cast<double>(i) / rate;
        s[2 * i] = static_cast<float>(amp * std::sin(w));
        s[2 * i + 1] = static_cast<float>(amp * std::cos(w));
    }
    return s;
}

// Everything a recording of this input gives: the input in blocks, then 48 silent frames.
std::vector<float> resample_recording(std::uint32_t from, std::uint32_t to, const std::vector<float>& in,
                                      std::size_t block_samples) {
    RecordResampler r(from, to);
    std::vector<float> out;
    for (std::size_t at = 0; at < in.size(); at += block_samples)
        r.push(std::span(in).subspan(at, std::min(block_samples, in.size() - at)), out);
    if (!r.passthrough()) r.push(std::vector<float>(96, 0.0f), out);
    return out;
}

TEST(RecordResampler, PassthroughIsBitExactWithoutTail) {
    std::vector<float> in = stereo_sine(5000, 997.0, 44100.0, 0.9);
    in[10] = 3.5f;
    in[11] = -0.0f;
    in[12] = 1e-40f;  // denormal
    for (std::uint32_t rate : {44100u, 48000u}) {
        RecordResampler r(rate, rate);
        EXPECT_TRUE(r.passthrough());
        const auto out = resample_recording(rate, rate, in, 882);
        ASSERT_EQ(out.size(), in.size());
        EXPECT_EQ(std::memcmp(out.data(), in.data(), in.size() * sizeof(float)), 0);
    }
}

TEST(RecordResampler, StepAndCutoffOfEachDirection) {
    const RecordResampler down(48000, 44100);
    EXPECT_FALSE(down.passthrough());
    EXPECT_DOUBLE_EQ(down.step(), 48000.0 / 44100.0);
    EXPECT_DOUBLE_EQ(down.cutoff(), 0.96 * 44100.0 / 48000.0);
    const RecordResampler up(44100, 48000);
    EXPECT_DOUBLE_EQ(up.step(), 0.91875);
    EXPECT_DOUBLE_EQ(up.cutoff(), 0.96);
}

TEST(RecordResampler, FrameCountsOfWholeRecordings) {
    struct Case {
        std::uint32_t from, to;
        std::size_t in_frames, out_frames;
    };
    const Case cases[] = {
        {48000, 44100, 48000, 44123},
        {48000, 44100, 0, 23},
        {44100, 48000, 0, 27},
        {44100, 48000, 44100, 48027},
        {44100, 44100, 1000, 1000},
        {44100, 44100, 0, 0},
    };
    for (const Case& c : cases) {
        const auto out = resample_recording(c.from, c.to, std::vector<float>(2 * c.in_frames, 0.1f), 8192);
        EXPECT_EQ(out.size(), 2 * c.out_frames) << c.from << " -> " << c.to << ", " << c.in_frames;
    }
}

TEST(RecordResampler, OutputDoesNotDependOnBlockSplits) {
    const auto in = stereo_sine(20000, 1234.5, 48000.0, 0.7);
    for (std::uint32_t to : {44100u, 48000u * 2}) {
        const auto whole = resample_recording(48000, to, in, in.size());
        for (std::size_t block : {2u, 6u, 94u, 8192u}) {
            const auto split = resample_recording(48000, to, in, block);
            // The read position is kept small as history is dropped, so its last bits (and
            // the samples' last bits) may differ; the frames and their timing do not. (Where
            // the kernel reaches the abrupt end of the input, an output frame that falls
            // within 1e-12 of a whole input frame may take either side's centre weight.)
            ASSERT_EQ(split.size(), whole.size()) << block;
            const double step = 48000.0 / to;
            const auto clean = static_cast<std::size_t>((in.size() / 2 - 30) / step);
            for (std::size_t i = 0; i < 2 * clean; ++i)
                ASSERT_NEAR(split[i], whole[i], 1e-6) << "block " << block << ", sample " << i;
        }
    }
}

// The best-fitting sine of a frequency over a channel: its amplitude and how much of the
// signal is something else (RMS of the residual).
struct SineFit {
    double amplitude;
    double residual_rms;
};

SineFit fit_sine(const std::vector<float>& s, std::size_t channel, std::size_t from, std::size_t count,
                 double freq, double rate) {
    double a = 0, b = 0;
    for (std::size_t i = from; i < from + count; ++i) {
        const double w = 2 * std::numbers::pi * freq * static_cast<double>(i) / rate;
        a += s[2 * i + channel] * std::sin(w);
        b += s[2 * i + channel] * std::cos(w);
    }
    a *= 2.0 / static_cast<double>(count);
    b *= 2.0 / static_cast<double>(count);
    double r = 0;
    for (std::size_t i = from; i < from + count; ++i) {
        const double w = 2 * std::numbers::pi * freq * static_cast<double>(i) / rate;
        const double e = s[2 * i + channel] - (a * std::sin(w) + b * std::cos(w));
        r += e * e;
    }
    return {std::hypot(a, b), std::sqrt(r / static_cast<double>(count))};
}

TEST(RecordResampler, SinesKeepFrequencyAndLevelFrom48To44k) {
    for (double freq : {1000.0, 15000.0}) {
        const auto in = stereo_sine(96000, freq, 48000.0, 0.5);
        const auto out = resample_recording(48000, 44100, in, 8192);
        // One second away from the edges: a whole number of periods of both tones.
        for (std::size_t ch = 0; ch < 2; ++ch) {
            const SineFit fit = fit_sine(out, ch, 22050, 44100, freq, 44100.0);
            EXPECT_NEAR(20 * std::log10(fit.amplitude / 0.5), 0.0, 0.1) << freq << " Hz, channel " << ch;
            EXPECT_LT(fit.residual_rms, 0.5 * 1e-3) << freq << " Hz, channel " << ch;
        }
    }
}

TEST(RecordResampler, SineKeepsFrequencyAndLevelFrom44To48k) {
    const auto in = stereo_sine(88200, 1000.0, 44100.0, 0.5);
    const auto out = resample_recording(44100, 48000, in, 4096);
    const SineFit fit = fit_sine(out, 0, 24000, 48000, 1000.0, 48000.0);
    EXPECT_NEAR(20 * std::log10(fit.amplitude / 0.5), 0.0, 0.1);
    EXPECT_LT(fit.residual_rms, 0.5 * 1e-3);
}

TEST(RecordResampler, AttenuatesWhatWouldFoldBackAt23k) {
    // 23 kHz has no place at 44.1 kHz; what is left of it folds to 21.1 kHz.
    const auto in = stereo_sine(96000, 23000.0, 48000.0, 0.5);
    const auto out = resample_recording(48000, 44100, in, 8192);
    double peak = 0;
    for (std::size_t i = 2 * 22050; i < 2 * 66150; ++i) peak = std::max(peak, std::fabs(double(out[i])));
    EXPECT_LT(20 * std::log10(peak / 0.5), -15.0);
}

TEST(RecordResampler, OutputIsAlignedWithTheInput) {
    // An impulse at input frame 480 (10 ms at 48 kHz) peaks at output frame 441.
    std::vector<float> in(2 * 2000, 0.0f);
    in[2 * 480] = 1.0f;
    in[2 * 480 + 1] = -1.0f;
    const auto out = resample_recording(48000, 44100, in, 8192);
    std::size_t best = 0;
    for (std::size_t i = 0; i < out.size() / 2; ++i)
        if (out[2 * i] > out[2 * best]) best = i;
    EXPECT_EQ(best, 441u);
    EXPECT_FLOAT_EQ(out[2 * best + 1], -out[2 * best]);
}

}  // namespace
}  // namespace quorvane
