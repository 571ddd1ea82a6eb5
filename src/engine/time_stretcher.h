#pragma once
// Time-stretch and pitch-shift processor used by key lock, one per deck, interleaved stereo.
//
// The interface creates one for a deck the first time key lock goes on and sends it with
// SetKeyLock; the engine creates a new one when the device rate changes. Every operation
// but construction and destruction runs on the audio thread and must neither block nor
// allocate.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace quorvane {

class TimeStretcher {
public:
    virtual ~TimeStretcher() = default;

    // Back to the state after construction (the transpose factor is kept).
    virtual void reset() = 0;
    // Pitch factor, target over source frequency (1 = unchanged).
    virtual void set_transpose(float factor) = 0;
    // Whole frames at the rate the stretcher was created for; their sum is its total delay.
    virtual std::uint64_t input_latency() const = 0;
    virtual std::uint64_t output_latency() const = 0;
    // Interleaved input of in_frames frames into interleaved output of out_frames frames.
    virtual void process(const float* in, std::size_t in_frames, float* out, std::size_t out_frames) = 0;

    virtual std::size_t channels() const { return 2; }
    virtual std::uint32_t sample_rate() const = 0;
};

using TimeStretcherPtr = std::unique_ptr<TimeStretcher>;
// Builds a stretcher for 2 channels at a whole-hertz rate.
using TimeStretcherFactory = std::function<TimeStretcherPtr(std::uint32_t rate)>;

// The program's stretcher, for 2 channels at `rate` with its default settings.
TimeStretcherPtr make_time_stretcher(std::uint32_t rate);

}  // namespace quorvane
