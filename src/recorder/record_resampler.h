#pragma once
// Converts the engine's sample rate to a recording's rate: a 48-tap windowed sinc
// (Blackman window over +-24 source frames), normalised by the sum of its weights.
// At equal rates the input is copied unchanged.
//
// The output is aligned with the input: the first output frame is computed at the first
// real input frame, with 24 frames of silence as its past. Each output frame needs 24
// source frames after it, so the last ones come out only once 48 frames of silence are
// pushed after the real input.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace quorvane {

class RecordResampler {
public:
    static constexpr std::size_t HALF_TAPS = 24;

    RecordResampler(std::uint32_t source_rate, std::uint32_t target_rate);

    // input: interleaved stereo, an even count. Appends every output frame that can be
    // computed so far to output.
    void push(std::span<const float> input, std::vector<float>& output);

    bool passthrough() const { return passthrough_; }
    double step() const { return step_; }
    double cutoff() const { return cutoff_; }

private:
    std::vector<float> history_;  // interleaved frames not yet consumed
    double step_;
    double cutoff_;
    double position_;
    bool passthrough_;
    // sin, cos of cutoff*pi*k and of pi*k/24 and pi*k/12, for k = -23 .. 24.
    double sin_c_[2 * HALF_TAPS];
    double cos_c_[2 * HALF_TAPS];
    double sin_w1_[2 * HALF_TAPS];
    double cos_w1_[2 * HALF_TAPS];
    double sin_w2_[2 * HALF_TAPS];
    double cos_w2_[2 * HALF_TAPS];
};

}  // namespace quorvane
