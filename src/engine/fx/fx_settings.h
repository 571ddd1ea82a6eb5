#pragma once
// The user settings of one deck's three effects, as the interface keeps them and sends them
// whole to the engine. Effect index 0 is DELAY, 1 ECHO, 2 FLANGER.
#include <array>
#include <cstddef>

namespace quorvane {

inline constexpr std::size_t FX_DELAY = 0;
inline constexpr std::size_t FX_ECHO = 1;
inline constexpr std::size_t FX_FLANGER = 2;
inline constexpr std::size_t FX_COUNT = 3;

// DELAY length and FLANGER period, in beats, selected by FxSettings::delay_length and
// FxSettings::flanger_period through fx_table_index.
inline constexpr std::array<float, 6> DELAY_LENGTH_BEATS = {0.125f, 0.25f, 0.5f, 0.75f, 1.0f, 2.0f};
inline constexpr std::array<float, 6> FLANGER_PERIOD_BEATS = {1.0f, 2.0f, 4.0f, 8.0f, 16.0f, 32.0f};

struct FxSettings {
    std::array<float, FX_COUNT> amount = {0.5f, 0.5f, 0.7f};  // wet amounts, 0..1
    float delay_length = 2.0f;                                // index into DELAY_LENGTH_BEATS
    float echo_feedback = 0.6f;                               // 0..0.95, clamped by the engine
    float flanger_period = 2.0f;                              // index into FLANGER_PERIOD_BEATS
    std::array<bool, FX_COUNT> on = {false, false, false};

    bool operator==(const FxSettings&) const = default;
};

// The table index stored as a float: rounded to the nearest integer (halves away from zero);
// negative values and non-numbers give 0, values above 5 give 5.
std::size_t fx_table_index(float index);

inline float delay_length_beats(const FxSettings& s) {
    return DELAY_LENGTH_BEATS[fx_table_index(s.delay_length)];
}
inline float flanger_period_beats(const FxSettings& s) {
    return FLANGER_PERIOD_BEATS[fx_table_index(s.flanger_period)];
}

}  // namespace quorvane
