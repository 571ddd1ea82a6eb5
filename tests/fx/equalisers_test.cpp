/*
 * Drives the equaliser and band-analyser filters with sines, noise and silence and checks measured
 * gain, stability, kept states and level decay. A design call fills a bank of biquads, and
 * run_in_series or run_band_analyser then moves one stereo frame at a time through it.
 * Coefficients and states live together in the bank, so it has to be designed before it is run,
 * and a run changes it. The gain measurements therefore work on a copy, while the design tests
 * read coefficients, pole radii and states straight from the sections.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <random>

#include "engine/fx/equalisers.h"
#include "fx/fx_signals.h"

using namespace quorvane;
using namespace quorvane::test_signals;

namespace {

// Gain in dB of a filter bank on a steady sine, measured on the rendered output after the
// filters have settled (left channel; the right one gets an inverted copy and must match).
template <std::size_t N>
double measured_gain_db(std::array<Biquad, N> bank, float freq, float rate) {
    const std::size_t frames = static_cast<std::size_t>(rate);  // 1 s
    const std::vector<float> in = sine(freq, rate, frames);
    std::vector<float> left(frames), right(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        // The bank is a by-value copy, so its states advance here without touching the caller's;
        // one designed bank can serve several measurements in a row.
        float l = in[i], r = -in[i];
        run_in_series(bank, l, r);
        left[i] = l;
        right[i] = -r;
    }
    // Exact equality is meant: negating a float is exact and rounding is symmetric, so a linear
    // filter with separate states per channel returns the exact mirror image.
    EXPECT_EQ(left, right);
    // The first half second is left out of both RMS values, because the filters start from rest
    // and their onset would bend the ratio.
    const std::size_t settle = frames / 2;
    return db(rms(left, settle) / rms(in, settle));
}

// Largest pole radius of a section (roots of z² + a1 z + a2).
double pole_radius(const Biquad& b) {
    // The complex square root keeps a negative discriminant usable. With a1 = -1 and a2 = 0.5, d
    // is i, the poles are 0.5 ± 0.5i and the radius is 0.707; a section is stable while the radius
    // stays below 1.
    const std::complex<double> d = std::sqrt(std::complex<double>(double(b.a1) * b.a1 - 4.0 * b.a2));
    const std::complex<double> p1 = (-double(b.a1) + d) / 2.0, p2 = (-double(b.a1) - d) / 2.0;
    return std::max(std::abs(p1), std::abs(p2));
}

ThreeBandFilters three_band(float low, float mid, float high, float rate) {
    // Value-initialised first, because design_three_band keeps the states it finds and writes only
    // the design.
    ThreeBandFilters f{};
    design_three_band(f, {low, mid, high}, rate);
    return f;
}

}  // namespace

TEST(EqualiserResponse, MeasuredOnRenderedSines) {
    std::array<float, EQ_BAND_COUNT> band8{};
    band8[8] = 12.0f;
    GraphicEqFilters geq{};
    design_graphic_eq(geq, band8, 44100.0f);
    struct Case {
        const char* what;
        std::function<double()> measure;
        double expected_db, tolerance_db;
    } cases[] = {
        {"low -20 dB at 30 Hz", [] { return measured_gain_db(three_band(-20, 0, 0, 44100), 30, 44100); }, -20.0, 0.6},
        {"low -20 dB at 10 kHz", [] { return measured_gain_db(three_band(-20, 0, 0, 44100), 10000, 44100); }, 0.0, 0.5},
        {"high -20 dB at 20 kHz", [] { return measured_gain_db(three_band(0, 0, -20, 48000), 20000, 48000); }, -20.0, 1.0},
        {"high -20 dB at 100 Hz", [] { return measured_gain_db(three_band(0, 0, -20, 48000), 100, 48000); }, 0.0, 0.1},
        {"mid +6 dB at 1200 Hz", [] { return measured_gain_db(three_band(0, 6, 0, 44100), 1200, 44100); }, 6.0, 0.1},
        {"mid +6 dB at 50 Hz", [] { return measured_gain_db(three_band(0, 6, 0, 44100), 50, 44100); }, 0.0, 0.2},
        {"graphic band 8 +12 dB at 1 kHz", [&] { return measured_gain_db(geq, 1000, 44100); }, 12.0, 0.1},
        {"graphic band 8 +12 dB at 400 Hz", [&] { return measured_gain_db(geq, 400, 44100); }, 1.0, 1.0},
        {"graphic band 8 +12 dB at 4 kHz", [&] { return measured_gain_db(geq, 4000, 44100); }, 1.0, 1.0},
    };
    // A tolerance as wide as the expected value sets a range: 1.0 ± 1.0 lets the skirts of band 8
    // lift 400 Hz and 4 kHz by 0 to 2 dB, while the centre must be within 0.1 dB of 12.
    for (const Case& c : cases) EXPECT_NEAR(c.measure(), c.expected_db, c.tolerance_db) << c.what;
}

TEST(EqualiserResponse, FlatDesignsPassTheSignal) {
    // A 0 dB design is an identity up to rounding, for every band.
    GraphicEqFilters geq{};
    design_graphic_eq(geq, {}, 44100.0f);
    for (float f : {40.0f, 1000.0f, 12500.0f}) {
        EXPECT_NEAR(measured_gain_db(geq, f, 44100), 0.0, 0.01) << f;
        EXPECT_NEAR(measured_gain_db(three_band(0, 0, 0, 44100), f, 44100), 0.0, 0.01) << f;
    }
}

TEST(EqualiserBypass, StrictlyBelowFiveHundredthsOfADecibel) {
    struct Case {
        std::array<float, 3> gains;
        bool flat;
    } cases[] = {{{0.04f, -0.04f, 0.0f}, true},  {{0.05f, 0.0f, 0.0f}, false},
                 {{0.0f, -0.05f, 0.0f}, false},  {{0.0f, 0.0f, 0.05f}, false},
                 {{0.0f, 0.0f, NAN}, false},     {{0.0f, 0.0f, 0.0f}, true}};
    // A gain of exactly 0.05 already counts as not flat, with either sign and in any of the three
    // positions. NaN has to count as not flat too, so a check written as "no gain reaches 0.05"
    // would give the wrong answer for it.
    for (const Case& c : cases)
        EXPECT_EQ(eq_gains_flat(c.gains.data(), 3), c.flat)
            << c.gains[0] << " " << c.gains[1] << " " << c.gains[2];
    std::array<float, EQ_BAND_COUNT> sixteen{};
    EXPECT_TRUE(eq_gains_flat(sixteen.data(), sixteen.size()));
    // Only the last gain leaves the flat range, which shows that the whole given length is looked
    // at.
    sixteen[15] = -0.05f;
    EXPECT_FALSE(eq_gains_flat(sixteen.data(), sixteen.size()));
}

TEST(EqualiserDesign, RedesignKeepsTheStates) {
    ThreeBandFilters f = three_band(6, 0, 0, 44100);
    float l = 0.5f, r = 0.25f;
    // One frame gives the sections something to remember; on a bank still at rest, a redesign that
    // cleared the states could go unnoticed.
    run_in_series(f, l, r);
    const ThreeBandFilters before = f;
    design_three_band(f, {-12.0f, 3.0f, 1.0f}, 44100.0f);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(f[i].s1_left, before[i].s1_left);
        EXPECT_EQ(f[i].s2_right, before[i].s2_right);
        // The three gains change from 6, 0, 0 to -12, 3, 1, so b0 has to move in each section.
        EXPECT_NE(f[i].b0, before[i].b0);
    }
}

TEST(EqualiserDesign, TopBandsMeetBelowNyquistAtLowRates) {
    std::array<float, EQ_BAND_COUNT> gains{};
    // Equal gains matter here: bands limited to the same frequency then get identical coefficients
    // and can be compared with ==.
    gains.fill(3.0f);
    GraphicEqFilters geq{};
    design_graphic_eq(geq, gains, 22050.0f);
    const BandAnalyser analyser = design_band_analyser(22050.0f);
    for (std::size_t band : {14u, 15u}) {
        EXPECT_EQ(geq[band], geq[13]) << band;
        EXPECT_EQ(analyser[band], analyser[13]) << band;
    }
    EXPECT_NE(geq[12], geq[13]);
    // Both sit at 9922.5 Hz: the band-pass centre is where cos w0 = -a1 / (2 (1 - b0)).
    const double c = -analyser[13].a1 / (2.0 * (1.0 - analyser[13].b0));
    EXPECT_NEAR(c, std::cos(2.0 * M_PI * 9922.5 / 22050.0), 1e-5);
}

TEST(EqualiserDesign, ThreeBandStaysStableAtAnEightKilohertzRate) {
    // Without the 0.45 × rate limit the 4500 Hz shelf would lie above the Nyquist frequency.
    for (float gain : {-26.0f, -20.0f, 6.0f, 12.0f}) {
        // At 8000 Hz the limit is 0.45 × 8000 = 3600 Hz, which is where the 4500 Hz shelf ends up.
        ThreeBandFilters f = three_band(gain, gain, gain, 8000.0f);
        for (const Biquad& b : f) EXPECT_LT(pole_radius(b), 1.0) << gain;
        // The fixed seed gives each gain the same noise, so a failure can be repeated.
        std::mt19937 rng(1);
        std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
        float peak = 0.0f;
        for (int i = 0; i < 8000; ++i) {
            float l = noise(rng), r = noise(rng);
            run_in_series(f, l, r);
            peak = std::max({peak, std::fabs(l), std::fabs(r)});
        }
        EXPECT_TRUE(std::isfinite(peak)) << gain;
        EXPECT_LT(peak, 20.0f) << gain;
    }
    // At 10 kHz the shelf still sits at 4500 Hz, just below the limit.
    EXPECT_NEAR(measured_gain_db(three_band(0, 0, -20, 10000), 4900, 10000), -20.0, 1.5);
}

TEST(BandAnalyser, ToneRaisesItsBandAboveTheNeighbours) {
    BandAnalyser bank = design_band_analyser(44100.0f);
    for (const Biquad& b : bank) EXPECT_EQ(b.s1_left, 0.0f);
    BandLevels levels{};
    const std::vector<float> tone = sine(1000.0f, 44100.0f, 22050);
    // Equal channels make the mono mix the tone itself. The level follows peaks, so it settles at
    // the amplitude of 0.5 and not at the RMS value of 0.354.
    for (float x : tone) run_band_analyser(bank, levels, x, x);
    EXPECT_NEAR(levels[8], 0.5f, 0.02f);  // constant 0 dB peak gain
    EXPECT_LT(levels[7], 0.5f * levels[8]);
    EXPECT_LT(levels[9], 0.5f * levels[8]);
    for (std::size_t i : {0u, 3u, 13u, 15u}) EXPECT_LT(levels[i], 0.1f * levels[8]) << i;
}

TEST(BandAnalyser, SilenceDecaysEveryBandAndStopsOnceAllAreDown) {
    BandAnalyser bank = design_band_analyser(44100.0f);
    BandLevels levels{};
    // Band 0 already down, an upper band still showing: silence lets every level decay.
    levels.fill(1e-6f);
    // One level above 1e-6 is enough to keep the decay running for the whole set, including band
    // 0, which then drops below 1e-6.
    levels[14] = 0.3f;
    run_band_analyser(bank, levels, 0.0f, 0.0f);
    EXPECT_EQ(levels[14], 0.3f * 0.9996f);
    EXPECT_EQ(levels[0], 1e-6f * 0.9996f);

    // Every band at most 1e-6: silence changes nothing, filters included.
    levels.fill(1e-6f);
    // The filter states are compared as well, since a skipped frame must not advance them.
    const BandAnalyser bank_before = bank;
    const BandLevels before = levels;
    for (int i = 0; i < 1000; ++i) run_band_analyser(bank, levels, 0.0f, 0.0f);
    EXPECT_EQ(levels, before);
    EXPECT_TRUE(bank == bank_before);

    // Opposite channels cancel in the mono mix: silence too.
    run_band_analyser(bank, levels, 0.5f, -0.5f);
    EXPECT_EQ(levels, before);
    // Raising a single band ends the standstill, and the cancelled input again counts as one frame
    // of decay.
    levels[5] = 0.3f;
    run_band_analyser(bank, levels, 0.5f, -0.5f);
    EXPECT_EQ(levels[5], 0.3f * 0.9996f);

    // A non-number only lets the levels decay.
    levels.fill(0.3f);
    // NaN must not be stored as a level: multiplying it by the decay factor gives NaN again, so
    // the band would never recover.
    run_band_analyser(bank, levels, NAN, NAN);
    EXPECT_EQ(levels[9], 0.3f * 0.9996f);
}
