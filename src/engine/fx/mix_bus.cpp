/*
 * Computes the deck gains, clips the buses and places stereo pairs in a device frame;
 * write_master_frame clears the whole frame, so the headphone pair must be written after it.
 */
#include "engine/fx/mix_bus.h"

#include <cmath>

namespace quorvane {

float soft_clip(float x) {
    const float m = std::fabs(x);
    if (m <= 0.7f) return x;
    // The knee starts with slope 1, so it joins the straight part without a corner; an input of
    // 1.0 gives about 0.93.
    return std::copysign(0.7f + 0.3f * std::tanh((m - 0.7f) / 0.3f), x);
}

BusGains master_bus_gains(float fader_a, float fader_b, float crossfader) {
    // At 0.5 both factors are about 0.707, so their squares sum to 1.
    const float angle = crossfader * 1.5707964f;  // π/2
    return {fader_a * fader_a * std::cos(angle), fader_b * fader_b * std::sin(angle)};
}

void write_master_frame(float* frame, std::size_t channels, std::uint64_t master_offset, float left,
                        float right) {
    for (std::size_t c = 0; c < channels; ++c) frame[c] = 0.0f;
    if (channels == 1) {
        frame[0] = (left + right) * 0.5f;
    } else if (master_offset + 1 < channels) {
        frame[master_offset] = left;
        frame[master_offset + 1] = right;
    }
}

void write_headphone_pair(float* frame, std::size_t channels, std::uint64_t first, float left,
                          float right) {
    if (first + 1 < channels) {
        frame[first] = left;
        frame[first + 1] = right;
    }
}

}  // namespace quorvane
