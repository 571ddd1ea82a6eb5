// The media writer of the tests as a library of its own for the Windows test programs: it
// holds the FFmpeg built with the encoders and muxers of the fixtures, and shows only this
// one plain function, so that FFmpeg never meets the program's own in one executable.
#define QUORVANE_MEDIA_WRITER_LIBRARY
#include "analysis/media_writer.h"

#include <algorithm>

extern "C" __declspec(dllexport) int quorvane_write_media(
    const char* path, const char* muxer, const char* encoder, int sample_format, std::int64_t bit_rate,
    int rate, int channels, const float* interleaved, std::size_t samples, std::size_t pictures,
    const int* picture_codecs, const std::uint8_t* const* picture_bytes, const std::size_t* picture_sizes,
    char* failure, std::size_t failure_size) {
    using namespace quorvane::testing;
    const Encoding enc{muxer, encoder, static_cast<AVSampleFormat>(sample_format), bit_rate};
    std::vector<AttachedPicture> attached;
    for (std::size_t i = 0; i < pictures; ++i)
        attached.push_back({static_cast<AVCodecID>(picture_codecs[i]),
                            std::vector<std::uint8_t>(picture_bytes[i], picture_bytes[i] + picture_sizes[i])});
    const std::string what =
        write_media(path, enc, rate, channels, std::vector<float>(interleaved, interleaved + samples), attached);
    if (failure_size > 0) {
        const std::size_t n = std::min(what.size(), failure_size - 1);
        std::copy_n(what.data(), n, failure);
        failure[n] = '\0';
    }
    return what.empty() ? 0 : -1;
}
