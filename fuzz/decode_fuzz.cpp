// Decoding: any bytes (after the first, which names the file) as an audio file a deck loads,
// with its cover; the analysis is given as known, so only the demuxers and decoders run.
// What a deck relies on is checked: every sample within full scale, a length within the
// budget (lowered here so that the fuzzer's memory limit is the budget's), a real rate.
#include "analysis/decode.h"
#include "fuzz_support.h"
#include "media_name.h"

#include <cmath>

using namespace quorvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string path = fuzz::write_scratch_file(fuzz::media_file_name(data, size),
                                                      fuzz::as_text(data + 1, size - 1));
    DecodeOptions options;
    options.max_frames = std::uint64_t{1} << 24;  // 128 MiB of stereo samples
    const DecodeResult result = decode_track(path, CachedAnalysis{}, options);
    if (const auto* track = std::get_if<DecodedTrack>(&result)) {
        if (track->cover) fuzz::require(track->cover->width <= DECK_COVER_SIZE && track->cover->height <= DECK_COVER_SIZE);
        const TrackAudio& audio = *track->audio;
        fuzz::require(audio.frames >= 1 && audio.frames <= options.max_frames);
        fuzz::require(audio.sample_rate >= MIN_TRACK_RATE && audio.sample_rate <= MAX_TRACK_RATE);
        for (const float v : audio.samples) fuzz::require(std::fabs(v) <= 1.0f);
    }
    return 0;
}
