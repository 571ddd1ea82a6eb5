#pragma once
// Decoding a whole audio file for a deck: interleaved stereo float at the file's rate, the
// waveform overview, the cover picture, and the tempo, first beat and key unless the caller
// already knows them.
#include "analysis/cover.h"
#include "analysis/overview.h"
#include "engine/track_audio.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quorvane {

// The stored analysis of a file: with it, decode_track runs no detection.
struct CachedAnalysis {
    std::optional<double> bpm;
    double first_beat = 0.0;
    std::optional<std::uint8_t> key;  // 0-11 major, 12-23 minor
};

struct DecodedTrack {
    std::optional<double> bpm;          // detected: rounded to 0.01; cached: as stored
    std::vector<OverviewBin> overview;  // one bin per 256 frames of the mono mix
    std::optional<RgbaImage> cover;     // fitted into 512 x 512
    SharedTrackAudio audio;
    double first_beat = 0.0;            // seconds; 0 when no tempo was found
    std::optional<std::uint8_t> key;
};

// Either the decoded track or a French error text.
using DecodeResult = std::variant<DecodedTrack, std::string>;

inline constexpr std::uint32_t DECK_COVER_SIZE = 512;

// Blocking; shares nothing, so any number of calls may run at once on any threads.
DecodeResult decode_track(std::string_view path, const std::optional<CachedAnalysis>& cached);

// The shared holder of decoded samples (one reference).
SharedTrackAudio alloc_track_audio(SampleBlock&& interleaved, std::uint32_t rate);

// (left + right) x 0.5 per whole frame.
std::vector<float> downmix_to_mono(std::span<const float> interleaved);

}  // namespace quorvane
