#pragma once
// The 16 bands shared by the graphic equaliser, the band analyser, the equaliser panel
// and the MIDI action labels.
#include <array>
#include <cstddef>
#include <string>

namespace quorvane {

inline constexpr std::size_t EQ_BAND_COUNT = 16;
inline constexpr std::array<float, EQ_BAND_COUNT> EQ_BANDS = {
    25.0f,   40.0f,   63.0f,   100.0f,  160.0f,  250.0f,   400.0f,   630.0f,
    1000.0f, 1600.0f, 2500.0f, 4000.0f, 6300.0f, 10000.0f, 12500.0f, 16000.0f};

// Band 0-7: whole hertz ("63"); band 8-15: kilohertz with "k", one decimal when needed ("12.5k").
std::string eq_band_label(std::size_t band);

}  // namespace quorvane
