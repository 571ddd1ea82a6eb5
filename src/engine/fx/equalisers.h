#pragma once
// Filter designs of a deck's three filter banks (Audio EQ Cookbook, A = 10^(dB / 40)) and the
// per-sample runners: the three-band mixer equaliser (low shelf, mid peak, high shelf), the
// 16-band graphic equaliser and the 16-band analyser that feeds the band display.
//
// Designs only write coefficients: the states run on, so a gain change takes effect at the
// next frame without a reset. They run on command or rate change, never per buffer.
#include <array>
#include <cstddef>

#include "engine/eq_bands.h"
#include "engine/fx/biquad.h"

namespace quorvane {

inline constexpr std::size_t EQ_THREE_BANDS = 3;  // low, mid, high
inline constexpr float EQ_FLAT_DB = 0.05f;          // below this every band counts as flat

using ThreeBandFilters = std::array<Biquad, EQ_THREE_BANDS>;
using GraphicEqFilters = std::array<Biquad, EQ_BAND_COUNT>;
using BandAnalyser = std::array<Biquad, EQ_BAND_COUNT>;
using BandLevels = std::array<float, EQ_BAND_COUNT>;

// True when every gain is strictly within 0.05 dB of 0: the bank is then skipped.
bool eq_gains_flat(const float* gains_db, std::size_t count);

// Low shelf 220 Hz, peak 1200 Hz (Q 0.7), high shelf 4500 Hz (slope 1) at `rate`. The
// frequencies are kept below 0.45 × rate, as in the graphic equaliser, so that a low device
// rate never puts a shelf above the Nyquist frequency (which would make the filter unstable).
void design_three_band(ThreeBandFilters& filters, const std::array<float, EQ_THREE_BANDS>& gains_db,
                       float rate);

// 16 peaking filters (Q 2.1) at EQ_BANDS, each limited to 0.45 × rate.
void design_graphic_eq(GraphicEqFilters& filters, const std::array<float, EQ_BAND_COUNT>& gains_db,
                       float rate);

// 16 band-pass filters (constant 0 dB peak, Q 4) at EQ_BANDS limited to 0.45 × rate; states 0.
BandAnalyser design_band_analyser(float rate);

// Filters a stereo frame through the sections in series.
template <std::size_t N>
inline void run_in_series(std::array<Biquad, N>& filters, float& left, float& right) {
    for (Biquad& b : filters) b.process(left, right);
}

// One output frame of the analyser on the mono mix of the deck's sample. Silence decays the
// levels like sound does; the frame is skipped only on silence once every band has decayed
// to 1e-6 or below.
void run_band_analyser(BandAnalyser& filters, BandLevels& levels, float left, float right);

}  // namespace quorvane
