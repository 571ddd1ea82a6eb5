// Decoding: any bytes (after the first, which names the file) as an audio file a deck loads,
// with its cover; the analysis is given as known, so only the demuxers and decoders run.
#include "analysis/decode.h"
#include "fuzz_support.h"
#include "media_name.h"

using namespace quorvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string path = fuzz::write_scratch_file(fuzz::media_file_name(data, size),
                                                      fuzz::as_text(data + 1, size - 1));
    const DecodeResult result = decode_track(path, CachedAnalysis{});
    if (const auto* track = std::get_if<DecodedTrack>(&result)) {
        if (track->cover) fuzz::require(track->cover->width <= DECK_COVER_SIZE && track->cover->height <= DECK_COVER_SIZE);
    }
    return 0;
}
