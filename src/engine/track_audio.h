#pragma once
// The decoded audio of one track: interleaved stereo float, shared by reference count
// between the interface and the engine's deck. Immutable once built. Its samples live in
// pages of their own, given back when the last reference goes: that happens on the
// interface thread only (the engine hands replaced tracks back, never releases them).
#include "core/sample_block.h"

#include <cstdint>
#include <memory>
#include <span>

namespace quorvane {

struct TrackAudio {
    SampleBlock samples;         // left, right, left, right... full scale +-1.0
    std::uint64_t frames = 0;    // samples.size() / 2, rounded down
    std::uint32_t sample_rate = 0;

    TrackAudio() = default;
    TrackAudio(SampleBlock interleaved, std::uint32_t rate)
        : samples(std::move(interleaved)), frames(samples.size() / 2), sample_rate(rate) {}
    // A copy of samples made elsewhere.
    TrackAudio(std::span<const float> interleaved, std::uint32_t rate)
        : TrackAudio(SampleBlock(interleaved), rate) {}
};

using SharedTrackAudio = std::shared_ptr<const TrackAudio>;

}  // namespace quorvane
