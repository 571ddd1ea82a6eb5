#pragma once
// Time-stretch and pitch-shift processor used by key lock, one per deck, interleaved stereo.
//
// Stretchers are built off the audio thread before they are needed (with a deck load) and
// reach the engine inside SetKeyLock; the engine creates a new one when the device rate
// changes. Every operation but construction and destruction runs on the audio thread and
// must neither block nor allocate.
//
// A stretcher delays what it is given by a fixed total delay K = input_latency() +
// output_latency() frames. So that key lock can go on, or start again after a jump, without
// K frames of silence, a stretcher can start afresh on sound that is already playing:
// restart(), then exactly K frames of that sound from the new start on through preload().
// process() outputs those K frames first as they are, and the stretched sound takes over at
// their end with a short crossfade; the end of the preload is what the stretcher hears
// first, so its start is not made of silence either.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <numbers>

namespace quorvane {

class TimeStretcher {
public:
    virtual ~TimeStretcher() = default;

    // Back to the state after construction, on silence: the first K frames out are zeros
    // (the transpose factor is kept).
    virtual void reset() = 0;
    // Starts afresh; preload() then gives the first K frames of the sound from the start on.
    virtual void restart() = 0;
    // Part of the K frames that follow a restart(), in order; interleaved.
    virtual void preload(const float* in, std::size_t frames) = 0;
    // Pitch factor, target over source frequency (1 = unchanged).
    virtual void set_transpose(float factor) = 0;
    // Whole frames at the rate the stretcher was created for; their sum is its total delay.
    virtual std::uint64_t input_latency() const = 0;
    virtual std::uint64_t output_latency() const = 0;
    // Interleaved input of in_frames frames into interleaved output of out_frames frames.
    virtual void process(const float* in, std::size_t in_frames, float* out, std::size_t out_frames) = 0;
    // Up to `frames` frames of the output already due, without input (key lock going off,
    // the stretched sound fading out); returns how many it wrote.
    virtual std::size_t drain(float* out, std::size_t frames) = 0;

    virtual std::size_t channels() const { return 2; }
    virtual std::uint32_t sample_rate() const = 0;
};

using TimeStretcherPtr = std::unique_ptr<TimeStretcher>;
// Builds a stretcher for 2 channels at a whole-hertz rate.
using TimeStretcherFactory = std::function<TimeStretcherPtr(std::uint32_t rate)>;

// The program's stretcher, for 2 channels at `rate` with its default settings.
TimeStretcherPtr make_time_stretcher(std::uint32_t rate);

// Length of the crossfade between plain and stretched sound at a key-lock switch: 5 ms.
inline std::size_t key_lock_crossfade_frames(double rate) {
    return rate > 0.0 ? std::size_t(std::lround(0.005 * rate)) + 1 : 1;
}

// Gain of the sound coming in at frame `at` of a crossfade of `length` frames (raised
// cosine; the outgoing sound takes 1 minus it, so a sound crossfaded with itself is unchanged).
inline float key_lock_crossfade_gain(std::size_t at, std::size_t length) {
    const double x = (double(at) + 0.5) / double(length);
    return float(0.5 - 0.5 * std::cos(std::numbers::pi * std::fmin(x, 1.0)));
}

}  // namespace quorvane
