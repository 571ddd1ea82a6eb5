#pragma once
// The decoded audio of one track: interleaved stereo float, shared by reference count
// between the interface and the engine's deck. Immutable once built.
#include <cstdint>
#include <memory>
#include <vector>

namespace quorvane {

struct TrackAudio {
    std::vector<float> samples;  // left, right, left, right... full scale +-1.0
    std::uint64_t frames = 0;    // samples.size() / 2, rounded down
    std::uint32_t sample_rate = 0;

    TrackAudio() = default;
    TrackAudio(std::vector<float> interleaved, std::uint32_t rate)
        : samples(std::move(interleaved)), frames(samples.size() / 2), sample_rate(rate) {}
};

using SharedTrackAudio = std::shared_ptr<const TrackAudio>;

}  // namespace quorvane
