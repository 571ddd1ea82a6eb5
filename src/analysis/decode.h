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

// The most frames a decoded track may hold: 2^29 (4 GiB of stereo samples, 3 h 22 min at
// 44.1 kHz). A file that decodes past it, or whose header asks for more up front, is refused
// rather than allowed to take the machine's memory.
inline constexpr std::uint64_t MAX_TRACK_FRAMES = std::uint64_t{1} << 29;

// The rates a real file is recorded at; a header outside them is damage.
inline constexpr std::uint32_t MIN_TRACK_RATE = 8000;
inline constexpr std::uint32_t MAX_TRACK_RATE = 768000;

struct DecodeOptions {
    // Whether the cover is decoded with the audio. A deck load leaves it for after the
    // track is playable; the batch analysis has no use for it.
    bool cover = true;
    std::uint64_t max_frames = MAX_TRACK_FRAMES;
};

// Blocking; shares nothing, so any number of calls may run at once on any threads.
DecodeResult decode_track(std::string_view path, const std::optional<CachedAnalysis>& cached,
                          const DecodeOptions& options = {});

// The refusal of a file whose packets took the demuxer longer than any real file's
// (MEDIA_PACKETS_CPU_SECONDS): metadata of a kind that is not counted before the opening.
inline constexpr std::string_view PACKETS_TIMEOUT_TEXT = "délai dépassé en lisant le fichier : fichier endommagé";

// The refusal of a track longer than `max_frames` at `rate`.
std::string too_long_text(std::uint64_t max_frames, std::uint32_t rate);

// The shared holder of decoded samples (one reference).
SharedTrackAudio alloc_track_audio(SampleBlock&& interleaved, std::uint32_t rate);

// (left + right) x 0.5 per whole frame.
std::vector<float> downmix_to_mono(std::span<const float> interleaved);

}  // namespace quorvane
