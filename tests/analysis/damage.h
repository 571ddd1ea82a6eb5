#pragma once
// Damaged copies of encoded files, as a bad disk, a broken download or a careless re-muxing
// tool leaves them: bits flipped in the coded audio only, the container's framing left whole
// and its checksums made valid again where it has them (Ogg pages), so that what reaches the
// decoder is damage that no container check catches.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/crc.h>
}

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace quorvane::testing {

// Byte ranges [first, second) that hold coded audio.
using ByteRanges = std::vector<std::pair<std::size_t, std::size_t>>;

// Ogg: the bodies of the pages after the first three (the codec's headers), so that the
// stream still opens; the page CRCs are recomputed after the flips by `fix_ogg_checksums`.
inline ByteRanges ogg_audio_ranges(const std::vector<std::uint8_t>& b) {
    ByteRanges out;
    std::size_t at = 0;
    int page = 0;
    while (at + 27 <= b.size() && std::memcmp(&b[at], "OggS", 4) == 0) {
        const std::size_t segments = b[at + 26];
        std::size_t body = 0;
        for (std::size_t i = 0; i < segments && at + 27 + i < b.size(); ++i) body += b[at + 27 + i];
        const std::size_t start = at + 27 + segments;
        if (page >= 3 && start + body <= b.size() && body > 0) out.emplace_back(start, start + body);
        at = start + body;
        ++page;
    }
    return out;
}

inline void fix_ogg_checksums(std::vector<std::uint8_t>& b) {
    const AVCRC* table = av_crc_get_table(AV_CRC_32_IEEE);
    std::size_t at = 0;
    while (at + 27 <= b.size() && std::memcmp(&b[at], "OggS", 4) == 0) {
        const std::size_t segments = b[at + 26];
        std::size_t body = 0;
        for (std::size_t i = 0; i < segments && at + 27 + i < b.size(); ++i) body += b[at + 27 + i];
        const std::size_t end = at + 27 + segments + body;
        if (end > b.size()) break;
        std::memset(&b[at + 22], 0, 4);
        const std::uint32_t crc = av_crc(table, 0, &b[at], end - at);
        // FFmpeg's table gives the Ogg checksum byte-swapped: written most significant first.
        for (int i = 0; i < 4; ++i) b[at + 22 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
        at = end;
    }
}

// Where each packet of an Ogg stream begins, as byte offsets in the file, the codec's header
// packets included; a packet continued over pages begins on the first.
inline std::vector<std::size_t> ogg_packet_starts(const std::vector<std::uint8_t>& b) {
    std::vector<std::size_t> out;
    std::size_t at = 0;
    bool inside = false;  // the last segment read ended inside a packet
    while (at + 27 <= b.size() && std::memcmp(&b[at], "OggS", 4) == 0) {
        const std::size_t segments = b[at + 26];
        std::size_t body = at + 27 + segments;
        for (std::size_t i = 0; i < segments && at + 27 + i < b.size(); ++i) {
            const std::size_t lace = b[at + 27 + i];
            if (!inside) out.push_back(body);
            inside = lace == 255;
            body += lace;
        }
        at = body;
    }
    return out;
}

// MPEG audio frames without CRC: each frame after its four header bytes (and the first
// frame, which the encoder fills with its own information tag, left whole).
inline ByteRanges mpeg_audio_ranges(const std::vector<std::uint8_t>& b) {
    static const int rates[] = {44100, 48000, 32000};
    static const int kbps[] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
    ByteRanges out;
    std::size_t at = 0;
    if (b.size() > 10 && std::memcmp(b.data(), "ID3", 3) == 0)
        at = 10 + ((b[6] & 0x7fu) << 21 | (b[7] & 0x7fu) << 14 | (b[8] & 0x7fu) << 7 | (b[9] & 0x7fu));
    int frame = 0;
    while (at + 4 <= b.size()) {
        // MPEG-1 layer III only, which is what the fixtures hold.
        if (b[at] != 0xff || (b[at + 1] & 0xfe) != 0xfa) break;
        const int bitrate = (b[at + 2] >> 4) & 15, rate = (b[at + 2] >> 2) & 3, padding = (b[at + 2] >> 1) & 1;
        if (bitrate == 0 || bitrate == 15 || rate == 3) break;
        const std::size_t length = static_cast<std::size_t>(144 * kbps[bitrate] * 1000 / rates[rate] + padding);
        if (frame > 0 && at + length <= b.size()) out.emplace_back(at + 4, at + length);
        at += length;
        ++frame;
    }
    return out;
}

// MP4 and CAF: the payload of the media data ("mdat" box, "data" chunk).
inline ByteRanges media_data_range(const std::vector<std::uint8_t>& b) {
    for (std::size_t i = 4; i + 4 < b.size(); ++i) {
        if (std::memcmp(&b[i], "mdat", 4) == 0) {
            const std::uint32_t size = static_cast<std::uint32_t>(b[i - 4]) << 24 | b[i - 3] << 16 | b[i - 2] << 8 | b[i - 1];
            if (size > 8 && i - 4 + size <= b.size()) return {{i + 4, i - 4 + size}};
        }
        if (std::memcmp(&b[i], "data", 4) == 0 && i >= 8 && i + 12 <= b.size() && b[0] == 'c' && b[1] == 'a') {
            return {{i + 16, b.size()}};  // CAF: size (8), edit count (4)
        }
    }
    return {};
}

// ADTS without CRC: each frame after its seven header bytes.
inline ByteRanges adts_audio_ranges(const std::vector<std::uint8_t>& b) {
    ByteRanges out;
    std::size_t at = 0;
    while (at + 7 <= b.size() && b[at] == 0xff && (b[at + 1] & 0xf0) == 0xf0) {
        const std::size_t length = (b[at + 3] & 3u) << 11 | b[at + 4] << 3 | b[at + 5] >> 5;
        const std::size_t header = (b[at + 1] & 1) ? 7 : 9;
        if (length <= header || at + length > b.size()) break;
        out.emplace_back(at + header, at + length);
        at += length;
    }
    return out;
}

// `flips` bits flipped at places spread over the ranges (a fixed pseudo-random sequence).
inline void flip_bits(std::vector<std::uint8_t>& b, const ByteRanges& ranges, int flips, std::uint32_t seed = 7) {
    std::size_t total = 0;
    for (const auto& r : ranges) total += r.second - r.first;
    if (total == 0) return;
    std::uint32_t state = seed;
    for (int i = 0; i < flips; ++i) {
        state = state * 1664525u + 1013904223u;
        std::size_t at = state % total;
        for (const auto& r : ranges) {
            if (at < r.second - r.first) {
                b[r.first + at] ^= static_cast<std::uint8_t>(1u << (state >> 29));
                break;
            }
            at -= r.second - r.first;
        }
    }
}

// A copy of an encoded file (written by the muxer named) with `flips` bits flipped in its
// coded audio and its checksums made valid again.
inline std::vector<std::uint8_t> damaged_copy(const std::string& muxer, std::vector<std::uint8_t> b, int flips,
                                              std::uint32_t seed = 7) {
    ByteRanges ranges;
    if (muxer == "ogg") ranges = ogg_audio_ranges(b);
    else if (muxer == "mp3") ranges = mpeg_audio_ranges(b);
    else if (muxer == "adts") ranges = adts_audio_ranges(b);
    else ranges = media_data_range(b);
    flip_bits(b, ranges, flips, seed);
    if (muxer == "ogg") fix_ogg_checksums(b);
    return b;
}

// The file decoded by FFmpeg with its default settings, as its command-line tool decodes it:
// channels 0 and 1 as interleaved float (the second is the first again for a mono file).
inline std::vector<float> ffmpeg_stereo(const std::string& path) {
    std::vector<float> out;
    AVFormatContext* fmt = nullptr;
    if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) return out;
    avformat_find_stream_info(fmt, nullptr);
    const int index = av_find_best_stream(fmt, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    const AVCodec* codec = avcodec_find_decoder(fmt->streams[index]->codecpar->codec_id);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(ctx, fmt->streams[index]->codecpar);
    ctx->pkt_timebase = fmt->streams[index]->time_base;
    avcodec_open2(ctx, codec, nullptr);
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    auto take = [&] {
        while (avcodec_receive_frame(ctx, frame) == 0) {
            const auto f = static_cast<AVSampleFormat>(frame->format);
            const bool planar = av_sample_fmt_is_planar(f);
            const int channels = frame->ch_layout.nb_channels;
            auto sample = [&](int c, int i) -> float {
                const int ch = std::min(c, channels - 1);
                const std::uint8_t* base = frame->extended_data[planar ? ch : 0];
                const int at = planar ? i : i * channels + ch;
                switch (av_get_packed_sample_fmt(f)) {
                    case AV_SAMPLE_FMT_S16: return reinterpret_cast<const std::int16_t*>(base)[at] * (1.0f / 32768.0f);
                    case AV_SAMPLE_FMT_S32: return static_cast<float>(reinterpret_cast<const std::int32_t*>(base)[at]) * (1.0f / 2147483648.0f);
                    case AV_SAMPLE_FMT_FLT: return reinterpret_cast<const float*>(base)[at];
                    default: return NAN;
                }
            };
            for (int i = 0; i < frame->nb_samples; ++i) {
                out.push_back(sample(0, i));
                out.push_back(sample(1, i));
            }
        }
    };
    while (av_read_frame(fmt, pkt) >= 0) {
        if (pkt->stream_index == index && avcodec_send_packet(ctx, pkt) >= 0) take();
        av_packet_unref(pkt);
    }
    avcodec_send_packet(ctx, nullptr);
    take();
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
    avformat_close_input(&fmt);
    return out;
}

}  // namespace quorvane::testing
