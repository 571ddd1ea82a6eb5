/*
 * Turns band gains in dB and a sample rate into biquad coefficients, and tracks the analyser's
 * band levels frame by frame. Each design limits its band frequency to the rate, takes the sine
 * and cosine of the resulting angle, fills in a shelf, peak or band-pass formula and divides by
 * a0. The equaliser designs write into the caller's filters, while the analyser design returns a
 * new bank, which run_band_analyser then advances together with the caller's levels.
 */
#include "engine/fx/equalisers.h"

#include <algorithm>
#include <cmath>

namespace quorvane {

namespace {

constexpr float TWO_PI = 6.2831855f;
constexpr float SQRT_2 = 1.4142135f;

struct Terms {
    float c;  // cos w0
    float s;  // sin w0
};

// w0 = omega ÷ rate, where omega is 2π·f.
Terms terms(float omega, float rate) {
    const float w0 = omega / rate;
    return {std::cos(w0), std::sin(w0)};
}

// 0.45 × rate as the upper limit of a band; a non-number limit leaves the band where it is.
float limit_frequency(float f, float rate) {
    // At 8000 Hz the limit is 3600 Hz, so a 4500 Hz shelf moves down to it and a 1200 Hz peak
    // stays.
    const float top = 0.45f * rate;
    // A comparison with NaN is false, so without this test the NaN itself would be returned as the
    // frequency.
    if (std::isnan(top)) return f;
    return f < top ? f : top;
}

// 2π·f for a fixed three-band frequency: the exact constant when the band is not limited.
float band_omega(float f, float omega_constant, float rate) {
    const float limited = limit_frequency(f, rate);
    // The equality is exact because an unlimited band gets back the very value passed in.
    return limited == f ? omega_constant : TWO_PI * limited;
}

// Dividing by 40 gives the square root of the linear gain: +12 dB makes A about 2, and a peak's
// centre gain is A², about 4.
float amplitude(float gain_db) { return std::pow(10.0f, gain_db / 40.0f); }

Biquad normalised(float b0, float b1, float b2, float a0, float a1, float a2) {
    Biquad q;
    q.b0 = b0 / a0;
    q.b1 = b1 / a0;
    q.b2 = b2 / a0;
    q.a1 = a1 / a0;
    q.a2 = a2 / a0;
    return q;
}

Biquad low_shelf(float gain_db, float omega, float rate) {
    const float A = amplitude(gain_db);
    const auto [c, s] = terms(omega, rate);
    // This is the cookbook's alpha for shelf slope 1, where the gain drops out of the formula.
    const float alpha = s / 2.0f * SQRT_2;
    const float t = 2.0f * std::sqrt(A) * alpha;
    return normalised(A * ((A + 1.0f) - (A - 1.0f) * c + t), 2.0f * A * ((A - 1.0f) - (A + 1.0f) * c),
                      A * ((A + 1.0f) - (A - 1.0f) * c - t), (A + 1.0f) + (A - 1.0f) * c + t,
                      -2.0f * ((A - 1.0f) + (A + 1.0f) * c), (A + 1.0f) + (A - 1.0f) * c - t);
}

// The low shelf mirrored in frequency: c changes sign throughout, and so do b1 and a1 as a whole.
Biquad high_shelf(float gain_db, float omega, float rate) {
    const float A = amplitude(gain_db);
    const auto [c, s] = terms(omega, rate);
    const float alpha = s / 2.0f * SQRT_2;
    const float t = 2.0f * std::sqrt(A) * alpha;
    return normalised(A * ((A + 1.0f) + (A - 1.0f) * c + t), -2.0f * A * ((A - 1.0f) + (A + 1.0f) * c),
                      A * ((A + 1.0f) + (A - 1.0f) * c - t), (A + 1.0f) - (A - 1.0f) * c + t,
                      2.0f * ((A - 1.0f) - (A + 1.0f) * c), (A + 1.0f) - (A - 1.0f) * c - t);
}

// Peaking filter; `two_q` is 2·Q (α = s ÷ 2Q).
Biquad peaking(float gain_db, float omega, float rate, float two_q) {
    const float A = amplitude(gain_db);
    const auto [c, s] = terms(omega, rate);
    const float alpha = s / two_q;
    // Negating the gain turns A into 1/A and swaps numerator and denominator, so equal boost and
    // cut cancel; at 0 dB both are identical.
    return normalised(1.0f + alpha * A, -2.0f * c, 1.0f - alpha * A, 1.0f + alpha / A, -2.0f * c,
                      1.0f - alpha / A);
}

}  // namespace

// A NaN gain fails the comparison and counts as not flat; a count of 0 gives true.
bool eq_gains_flat(const float* gains_db, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i)
        if (!(std::fabs(gains_db[i]) < EQ_FLAT_DB)) return false;
    return true;
}

void design_three_band(ThreeBandFilters& filters, const std::array<float, EQ_THREE_BANDS>& gains_db,
                       float rate) {
    filters[0].set_coefficients(low_shelf(gains_db[0], band_omega(220.0f, 1382.3008f, rate), rate));
    filters[1].set_coefficients(
        peaking(gains_db[1], band_omega(1200.0f, 7539.8228f, rate), rate, 1.4f));
    filters[2].set_coefficients(
        high_shelf(gains_db[2], band_omega(4500.0f, 28274.334f, rate), rate));
}

void design_graphic_eq(GraphicEqFilters& filters, const std::array<float, EQ_BAND_COUNT>& gains_db,
                       float rate) {
    for (std::size_t i = 0; i < EQ_BAND_COUNT; ++i) {
        // Bands above the limit all land on it, so in series their dB gains add up there.
        const float f = limit_frequency(EQ_BANDS[i], rate);
        filters[i].set_coefficients(peaking(gains_db[i], TWO_PI * f, rate, 4.2f));
    }
}

BandAnalyser design_band_analyser(float rate) {
    BandAnalyser bank{};
    for (std::size_t i = 0; i < EQ_BAND_COUNT; ++i) {
        const float f = limit_frequency(EQ_BANDS[i], rate);
        const auto [c, s] = terms(TWO_PI * f, rate);
        // 0.125 is 1 ÷ (2·Q) for Q 4.
        const float alpha = s * 0.125f;
        bank[i] = normalised(alpha, 0.0f, -alpha, 1.0f + alpha, -2.0f * c, 1.0f - alpha);
    }
    return bank;
}

void run_band_analyser(BandAnalyser& filters, BandLevels& levels, float left, float right) {
    const float x = (left + right) * 0.5f;
    // Silence still lets every level fall; the work stops only once none is left to show.
    if (x == 0.0f && std::none_of(levels.begin(), levels.end(), [](float l) { return l > 1e-6f; })) return;
    for (std::size_t i = 0; i < EQ_BAND_COUNT; ++i) {
        const float y = std::fabs(filters[i].process_left(x));
        // Halves a level in about 1730 frames, roughly 39 ms at 44.1 kHz.
        const float decayed = levels[i] * 0.9996f;
        levels[i] = (y > decayed) ? y : decayed;  // a non-number only lets the level decay
    }
}

}  // namespace quorvane
