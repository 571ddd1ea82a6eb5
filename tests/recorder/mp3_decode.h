#pragma once
// Decodes a whole MP3 file with LAME's own decoder (interleaved stereo, full scale 1.0).
#include <algorithm>
#include <cstdint>
#include <vector>

#include <lame/lame.h>

namespace quorvane::testing {

struct DecodedMp3 {
    std::vector<float> samples;
    int sample_rate = 0;
    int channels = 0;
};

inline DecodedMp3 decode_mp3(std::vector<std::uint8_t> bytes) {
    DecodedMp3 out;
    hip_t hip = hip_decode_init();
    std::vector<short> left(1152 * 4), right(1152 * 4);
    mp3data_struct info{};
    auto take = [&](int n) {
        for (int i = 0; i < n; ++i) {
            out.samples.push_back(left[i] / 32768.0f);
            out.samples.push_back(right[i] / 32768.0f);
        }
    };
    std::size_t at = 0;
    while (at < bytes.size()) {
        const std::size_t n = std::min<std::size_t>(1024, bytes.size() - at);
        int got = hip_decode1_headers(hip, bytes.data() + at, n, left.data(), right.data(), &info);
        at += n;
        while (got > 0) {
            take(got);
            got = hip_decode1_headers(hip, bytes.data(), 0, left.data(), right.data(), &info);
        }
        if (info.header_parsed) {
            out.sample_rate = info.samplerate;
            out.channels = info.stereo;
        }
    }
    hip_decode_exit(hip);
    return out;
}

// The decoder gives LAME's empty tag frame at the start as 1152 frames of silence, and the
// encoder delays its input by 1105 frames.
inline constexpr std::size_t MP3_LEAD_FRAMES = 1152 + 1105;

}  // namespace quorvane::testing
