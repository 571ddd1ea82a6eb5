#pragma once
// Building blocks of the mix buses: the channel-fader and crossfader gains, the soft clipper
// of the master and headphone buses, peak followers, and the placement of the master and
// headphone pairs in a device frame.
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace quorvane {

inline constexpr float PEAK_DECAY = 0.9995f;  // per output frame, about 45 ms at 44.1 kHz

// Unchanged up to 0.7 in magnitude, then a tanh knee towards ±1.0; a non-number stays one.
float soft_clip(float x);

struct BusGains {
    float a = 0.0f;  // deck A into the master
    float b = 0.0f;  // deck B into the master
};

// Each deck's channel fader squared times the equal-power crossfader
// (cos(x·π/2) for deck A, sin(x·π/2) for deck B).
BusGains master_bus_gains(float fader_a, float fader_b, float crossfader);

// A peak that decays by PEAK_DECAY per frame and follows higher candidates; a candidate that
// is not a number leaves only the decayed value.
inline float follow_peak(float peak, float candidate) {
    const float decayed = peak * PEAK_DECAY;
    return candidate > decayed ? candidate : decayed;
}

// The larger magnitude of a stereo frame; a channel that is not a number is passed over, so
// a peak follows the other channel whichever side the bad value is on.
inline float frame_magnitude(float left, float right) {
    return std::fmax(std::fabs(left), std::fabs(right));
}

// Sets every channel of one interleaved device frame to 0, then writes the master: the mean
// of both channels on a one-channel device, else left and right at `master_offset` when the
// pair fits (otherwise the master is not written).
void write_master_frame(float* frame, std::size_t channels, std::uint64_t master_offset, float left,
                        float right);

// Writes the headphone pair at channel `first` of a device frame when it fits; on a
// one-channel device it never does.
void write_headphone_pair(float* frame, std::size_t channels, std::uint64_t first, float left,
                          float right);

// One headphone sample: the balance of clipped master and pre-listen bus at `cue_mix`
// (1 = master only), times the headphone volume, clipped.
inline float headphone_sample(float master, float cue, float cue_mix, float cue_volume) {
    return soft_clip((master * cue_mix + cue * (1.0f - cue_mix)) * cue_volume);
}

}  // namespace quorvane
