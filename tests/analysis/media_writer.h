#pragma once
// Writes small audio files with FFmpeg's own muxers and encoders, so that the decoding
// tests and benchmarks make their fixtures on the spot: any container and codec the
// library was built with, any rate and channel count, plus tag and picture helpers.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/crc.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include "../support/utf8_path.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <iterator>
#include <string>
#include <vector>

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#endif
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace quorvane::testing {

struct Encoding {
    const char* muxer;    // FFmpeg muxer name: "wav", "ogg", "ipod"...
    const char* encoder;  // FFmpeg encoder name: "pcm_s16le", "libvorbis"...
    AVSampleFormat sample_format = AV_SAMPLE_FMT_NONE;  // none: the encoder's first
    std::int64_t bit_rate = 0;
};

// A picture stored by the muxer itself (FLAC PICTURE block, MP4 "covr", ID3 APIC).
struct AttachedPicture {
    AVCodecID codec = AV_CODEC_ID_PNG;  // or AV_CODEC_ID_MJPEG
    std::vector<std::uint8_t> bytes;
};

#if defined(_WIN32) && !defined(QUORVANE_MEDIA_WRITER_LIBRARY)
// On Windows the program's FFmpeg has no encoder or muxer: the writer lives in a library of
// the tests' own (tests/support/windows/media_writer_library.cpp), built with an FFmpeg of the
// encoders and muxers below and nothing else, which keeps its FFmpeg to itself.
extern "C" __declspec(dllimport) int quorvane_write_media(
    const char* path, const char* muxer, const char* encoder, int sample_format, std::int64_t bit_rate,
    int rate, int channels, const float* interleaved, std::size_t samples, std::size_t pictures,
    const int* picture_codecs, const std::uint8_t* const* picture_bytes, const std::size_t* picture_sizes,
    char* failure, std::size_t failure_size);

inline std::string write_media(const std::string& path, const Encoding& enc, int rate, int channels,
                               const std::vector<float>& interleaved,
                               const std::vector<AttachedPicture>& pictures = {}) {
    std::vector<int> codecs;
    std::vector<const std::uint8_t*> bytes;
    std::vector<std::size_t> sizes;
    for (const AttachedPicture& p : pictures) {
        codecs.push_back(p.codec);
        bytes.push_back(p.bytes.data());
        sizes.push_back(p.bytes.size());
    }
    char failure[64] = "";
    quorvane_write_media(path.c_str(), enc.muxer, enc.encoder, enc.sample_format, enc.bit_rate, rate, channels,
                         interleaved.data(), interleaved.size(), pictures.size(), codecs.data(), bytes.data(),
                         sizes.data(), failure, sizeof failure);
    return failure;
}
#else
// Encodes interleaved float samples of `channels` channels into `path`, with the pictures
// attached; an empty text on success, else what failed.
inline std::string write_media(const std::string& path, const Encoding& enc, int rate, int channels,
                               const std::vector<float>& interleaved,
                               const std::vector<AttachedPicture>& pictures = {}) {
    AVFormatContext* oc = nullptr;
    if (avformat_alloc_output_context2(&oc, nullptr, enc.muxer, path.c_str()) < 0 || !oc)
        return "muxer";
    const AVCodec* codec = avcodec_find_encoder_by_name(enc.encoder);
#if defined(QUORVANE_MEDIA_WRITER_LIBRARY)
    // FFmpeg's own Vorbis and Opus encoders stand in for the libraries of the same formats.
    if (!codec && std::strcmp(enc.encoder, "libvorbis") == 0) codec = avcodec_find_encoder_by_name("vorbis");
    if (!codec && std::strcmp(enc.encoder, "libopus") == 0) codec = avcodec_find_encoder_by_name("opus");
#endif
    if (!codec) {
        avformat_free_context(oc);
        return "encoder";
    }
    AVStream* st = avformat_new_stream(oc, nullptr);
    std::vector<AVStream*> picture_streams;
    for (const AttachedPicture& p : pictures) {
        AVStream* ps = avformat_new_stream(oc, nullptr);
        ps->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
        ps->codecpar->codec_id = p.codec;
        ps->codecpar->width = 16;
        ps->codecpar->height = 16;
        ps->disposition = AV_DISPOSITION_ATTACHED_PIC;
        ps->time_base = AVRational{1, 90000};
        picture_streams.push_back(ps);
    }
    AVCodecContext* c = avcodec_alloc_context3(codec);
    c->sample_rate = rate;
    av_channel_layout_default(&c->ch_layout, channels);
    c->sample_fmt = enc.sample_format != AV_SAMPLE_FMT_NONE ? enc.sample_format : codec->sample_fmts[0];
    if (enc.bit_rate) c->bit_rate = enc.bit_rate;
    c->time_base = AVRational{1, rate};
    c->strict_std_compliance = FF_COMPLIANCE_EXPERIMENTAL;
    if (oc->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    std::string failure;
    SwrContext* swr = nullptr;
    AVFrame* frame = av_frame_alloc();
    AVPacket* pkt = av_packet_alloc();
    auto write_packets = [&]() {
        while (avcodec_receive_packet(c, pkt) == 0) {
            av_packet_rescale_ts(pkt, c->time_base, st->time_base);
            pkt->stream_index = st->index;
            av_interleaved_write_frame(oc, pkt);
        }
    };
    do {
        if (avcodec_open2(c, codec, nullptr) < 0) { failure = "open encoder"; break; }
        avcodec_parameters_from_context(st->codecpar, c);
        st->time_base = AVRational{1, rate};
        if (avio_open(&oc->pb, path.c_str(), AVIO_FLAG_WRITE) < 0) { failure = "open file"; break; }
        if (avformat_write_header(oc, nullptr) < 0) { failure = "header"; break; }
        for (std::size_t i = 0; i < pictures.size(); ++i) {
            AVPacket* pp = av_packet_alloc();
            av_new_packet(pp, static_cast<int>(pictures[i].bytes.size()));
            std::memcpy(pp->data, pictures[i].bytes.data(), pictures[i].bytes.size());
            pp->stream_index = picture_streams[i]->index;
            pp->flags |= AV_PKT_FLAG_KEY;
            pp->pts = pp->dts = 0;
            av_interleaved_write_frame(oc, pp);
            av_packet_free(&pp);
        }
        AVChannelLayout in_layout;
        av_channel_layout_default(&in_layout, channels);
        swr_alloc_set_opts2(&swr, &c->ch_layout, c->sample_fmt, rate, &in_layout, AV_SAMPLE_FMT_FLT,
                            rate, 0, nullptr);
        av_opt_set_int(swr, "dither_method", 0, 0);
        if (!swr || swr_init(swr) < 0) { failure = "swr"; break; }
        const bool variable = (codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE) || c->frame_size == 0;
        const int frame_size = variable ? 1024 : c->frame_size;
        const long total = static_cast<long>(interleaved.size()) / channels;
        std::vector<float> block;
        for (long at = 0; at < total; at += frame_size) {
            int n = static_cast<int>(std::min<long>(frame_size, total - at));
            block.assign(interleaved.begin() + at * channels, interleaved.begin() + (at + n) * channels);
            if (!variable && n < frame_size &&
                !(codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME)) {
                block.resize(static_cast<std::size_t>(frame_size) * channels, 0.0f);
                n = frame_size;
            }
            av_frame_unref(frame);
            frame->nb_samples = n;
            frame->format = c->sample_fmt;
            frame->sample_rate = rate;
            av_channel_layout_copy(&frame->ch_layout, &c->ch_layout);
            av_frame_get_buffer(frame, 0);
            const auto* src = reinterpret_cast<const std::uint8_t*>(block.data());
            swr_convert(swr, frame->extended_data, n, &src, n);
            frame->pts = at;
            if (avcodec_send_frame(c, frame) < 0) { failure = "encode"; break; }
            write_packets();
        }
        if (!failure.empty()) break;
        avcodec_send_frame(c, nullptr);
        write_packets();
        av_write_trailer(oc);
    } while (false);
    swr_free(&swr);
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&c);
    if (oc->pb) avio_closep(&oc->pb);
    avformat_free_context(oc);
    return failure;
}
#endif

inline std::vector<std::uint8_t> read_bytes(const std::string& path) {
    std::ifstream in(utf8_path(path), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_bytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(utf8_path(path), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// An ID3v2.3 tag holding one APIC frame per picture (front cover, no description).
struct TagPicture {
    std::string mime;
    std::vector<std::uint8_t> bytes;
};
inline std::vector<std::uint8_t> id3v2_with_pictures(const std::vector<TagPicture>& pictures) {
    std::vector<std::uint8_t> frames;
    for (const TagPicture& p : pictures) {
        std::vector<std::uint8_t> body;
        body.push_back(0);  // ISO-8859-1
        body.insert(body.end(), p.mime.begin(), p.mime.end());
        body.push_back(0);
        body.push_back(3);  // front cover
        body.push_back(0);  // empty description
        body.insert(body.end(), p.bytes.begin(), p.bytes.end());
        const std::uint32_t n = static_cast<std::uint32_t>(body.size());
        const std::uint8_t head[10] = {'A', 'P', 'I', 'C', std::uint8_t(n >> 24), std::uint8_t(n >> 16),
                                       std::uint8_t(n >> 8), std::uint8_t(n), 0, 0};
        frames.insert(frames.end(), head, head + 10);
        frames.insert(frames.end(), body.begin(), body.end());
    }
    const std::uint32_t n = static_cast<std::uint32_t>(frames.size());
    std::vector<std::uint8_t> tag = {'I', 'D', '3', 3, 0, 0,
                                     std::uint8_t((n >> 21) & 0x7F), std::uint8_t((n >> 14) & 0x7F),
                                     std::uint8_t((n >> 7) & 0x7F), std::uint8_t(n & 0x7F)};
    tag.insert(tag.end(), frames.begin(), frames.end());
    return tag;
}

// An RGB picture (3 bytes per pixel, row by row) encoded as "png", "jpg" or "bmp".
inline std::vector<std::uint8_t> encode_rgb(const char* kind, int w, int h,
                                            const std::vector<std::uint8_t>& rgb) {
    std::vector<std::uint8_t> out;
    auto sink = [](void* ctx, void* data, int size) {
        auto* v = static_cast<std::vector<std::uint8_t>*>(ctx);
        v->insert(v->end(), static_cast<std::uint8_t*>(data), static_cast<std::uint8_t*>(data) + size);
    };
    const std::string k = kind;
    if (k == "png") stbi_write_png_to_func(sink, &out, w, h, 3, rgb.data(), w * 3);
    else if (k == "jpg") stbi_write_jpg_to_func(sink, &out, w, h, 3, rgb.data(), 90);
    else stbi_write_bmp_to_func(sink, &out, w, h, 3, rgb.data());
    return out;
}

// A PNG chunk: length, type, body and the CRC of type and body.
inline void put_png_chunk(std::vector<std::uint8_t>& out, const char* type, const std::vector<std::uint8_t>& body) {
    auto be32 = [&](std::uint32_t x) {
        for (int i = 3; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(x >> (8 * i)));
    };
    be32(static_cast<std::uint32_t>(body.size()));
    const std::size_t typed = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), body.begin(), body.end());
    be32(av_crc(av_crc_get_table(AV_CRC_32_IEEE_LE), 0xFFFFFFFFu, out.data() + typed, out.size() - typed) ^
         0xFFFFFFFFu);
}

// A PNG of a few dozen bytes whose header declares width x height at the bit depth and
// colour type given, with a scrap of deflate data after it: a valid start, no picture.
inline std::vector<std::uint8_t> lying_png(std::uint32_t width, std::uint32_t height, std::uint8_t depth,
                                           std::uint8_t colour) {
    std::vector<std::uint8_t> out = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    std::vector<std::uint8_t> ihdr;
    for (const std::uint32_t x : {width, height})
        for (int i = 3; i >= 0; --i) ihdr.push_back(static_cast<std::uint8_t>(x >> (8 * i)));
    ihdr.insert(ihdr.end(), {depth, colour, 0, 0, 0});
    put_png_chunk(out, "IHDR", ihdr);
    put_png_chunk(out, "IDAT", {0x78, 0x9C, 0x63, 0x60, 0x18, 0x05, 0xA3, 0x60, 0x14, 0x0C});
    put_png_chunk(out, "IEND", {});
    return out;
}

// The PNG with a chunk of the type and body given right after its header chunk.
inline std::vector<std::uint8_t> png_with_chunk(const std::vector<std::uint8_t>& png, const char* type,
                                                const std::vector<std::uint8_t>& body) {
    std::vector<std::uint8_t> chunk;
    put_png_chunk(chunk, type, body);
    std::vector<std::uint8_t> out(png.begin(), png.begin() + 33);  // signature and IHDR
    out.insert(out.end(), chunk.begin(), chunk.end());
    out.insert(out.end(), png.begin() + 33, png.end());
    return out;
}

// The PNG with its header declaring `height` rows (its CRC made valid), whatever its data holds.
inline std::vector<std::uint8_t> png_declaring_height(std::vector<std::uint8_t> png, std::uint32_t height) {
    for (int i = 0; i < 4; ++i) png[20 + i] = static_cast<std::uint8_t>(height >> (8 * (3 - i)));
    const std::uint32_t crc =
        av_crc(av_crc_get_table(AV_CRC_32_IEEE_LE), 0xFFFFFFFFu, png.data() + 12, 17) ^ 0xFFFFFFFFu;
    for (int i = 0; i < 4; ++i) png[29 + i] = static_cast<std::uint8_t>(crc >> (8 * (3 - i)));
    return png;
}

// An interlaced grey PNG of w x h pixels, all of mid grey, written by hand: its seven passes
// of rows (filter type 0), of which only the first `bytes` bytes are kept (all of them by
// default), in stored deflate blocks; with its end chunk or without.
inline std::vector<std::uint8_t> interlaced_png(std::uint32_t w, std::uint32_t h, std::size_t bytes = SIZE_MAX,
                                         bool end_chunk = true) {
    struct Pass {
        std::uint32_t x0, y0, dx, dy;
    };
    constexpr Pass adam7[7] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                               {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
    std::vector<std::uint8_t> rows;
    for (const Pass& p : adam7) {
        const std::uint32_t pw = w > p.x0 ? (w - p.x0 + p.dx - 1) / p.dx : 0;
        const std::uint32_t ph = h > p.y0 ? (h - p.y0 + p.dy - 1) / p.dy : 0;
        if (pw == 0) continue;
        for (std::uint32_t y = 0; y < ph; ++y) {
            rows.push_back(0);
            rows.insert(rows.end(), pw, 128);
        }
    }
    rows.resize(std::min(bytes, rows.size()));
    std::vector<std::uint8_t> zlib = {0x78, 0x01};
    std::uint32_t a = 1, b = 0;
    for (std::size_t at = 0;;) {
        const std::size_t n = std::min<std::size_t>(65535, rows.size() - at);
        const bool last = at + n == rows.size();
        zlib.insert(zlib.end(), {static_cast<std::uint8_t>(last), static_cast<std::uint8_t>(n),
                                 static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(~n),
                                 static_cast<std::uint8_t>(~n >> 8)});
        zlib.insert(zlib.end(), rows.begin() + static_cast<std::ptrdiff_t>(at),
                    rows.begin() + static_cast<std::ptrdiff_t>(at + n));
        at += n;
        if (last) break;
    }
    for (const std::uint8_t v : rows) {
        a = (a + v) % 65521;
        b = (b + a) % 65521;
    }
    for (int i = 3; i >= 0; --i) zlib.push_back(static_cast<std::uint8_t>((b << 16 | a) >> (8 * i)));
    std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    std::vector<std::uint8_t> header;
    for (const std::uint32_t v : {w, h})
        for (int i = 3; i >= 0; --i) header.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    header.insert(header.end(), {8, 0, 0, 0, 1});  // 8-bit grey, interlaced
    put_png_chunk(png, "IHDR", header);
    put_png_chunk(png, "IDAT", zlib);
    if (end_chunk) put_png_chunk(png, "IEND", {});
    return png;
}

// A zlib stream of `size` zero bytes: a literal zero, then copies of 258 bytes at distance 1
// in deflate's fixed codes (13 bits each), so about 1.6 KB for every 256 KB it inflates to.
inline std::vector<std::uint8_t> zlib_zeros(std::size_t size) {
    std::vector<std::uint8_t> out = {0x78, 0x01};
    std::uint64_t bits = 0;
    int held = 0;
    auto put = [&](std::uint32_t value, int n) {  // least significant bit first
        bits |= std::uint64_t{value} << held;
        held += n;
        while (held >= 8) {
            out.push_back(static_cast<std::uint8_t>(bits));
            bits >>= 8;
            held -= 8;
        }
    };
    auto code = [&](std::uint32_t c, int n) {  // Huffman codes go most significant bit first
        std::uint32_t reversed = 0;
        for (int i = 0; i < n; ++i) reversed |= ((c >> i) & 1u) << (n - 1 - i);
        put(reversed, n);
    };
    put(1, 1);  // the last block
    put(1, 2);  // of fixed codes
    std::size_t left = size;
    if (left > 0) {
        code(0x30, 8);  // literal 0
        --left;
    }
    for (; left >= 258; left -= 258) {
        code(0xC5, 8);  // length 258
        code(0x00, 5);  // distance 1
    }
    for (; left > 0; --left) code(0x30, 8);
    code(0x00, 7);  // end of block
    if (held > 0) put(0, 8 - held);
    const std::uint32_t adler = static_cast<std::uint32_t>(size % 65521) << 16 | 1u;
    for (int i = 3; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(adler >> (8 * i)));
    return out;
}

// A PNG chunk body that inflates to `size` zero bytes: a zTXt text or an iCCP profile.
inline std::vector<std::uint8_t> compressed_chunk_body(const char* keyword, std::size_t size) {
    std::vector<std::uint8_t> body(keyword, keyword + std::strlen(keyword));
    body.push_back(0);
    body.push_back(0);  // compression method: deflate
    const auto stream = zlib_zeros(size);
    body.insert(body.end(), stream.begin(), stream.end());
    return body;
}

// A BMP file whose headers (file header, 40-byte information header, the palette of its
// depth: 118 bytes at 4 bits a pixel) declare width x height, in the coding given (0
// uncompressed, 1 RLE8, 2 RLE4), followed by only `pixel_bytes` bytes of pixels.
inline std::vector<std::uint8_t> bmp_short_of_rows(std::int32_t width, std::int32_t height, std::uint16_t depth,
                                                   std::uint32_t coding = 0, std::uint32_t pixel_bytes = 16) {
    const std::uint32_t palette = depth <= 8 ? 4u << depth : 0;
    const std::uint32_t header = 14 + 40 + palette;
    std::vector<std::uint8_t> out;
    auto le = [&](std::uint32_t x, int n) {
        for (int i = 0; i < n; ++i) out.push_back(static_cast<std::uint8_t>(x >> (8 * i)));
    };
    out.insert(out.end(), {'B', 'M'});
    le(header + pixel_bytes, 4);  // file size
    le(0, 4);
    le(header, 4);  // where the pixels start
    le(40, 4);
    le(static_cast<std::uint32_t>(width), 4);
    le(static_cast<std::uint32_t>(height), 4);
    le(1, 2);  // planes
    le(depth, 2);
    le(coding, 4);
    for (int i = 0; i < 5; ++i) le(0, 4);
    for (std::uint32_t i = 0; i < palette / 4; ++i) le(i * 0x111111u, 4);
    out.resize(out.size() + pixel_bytes, 0x5A);
    return out;
}

// A w x h picture of a gradient.
inline std::vector<std::uint8_t> encode_picture(const char* kind, int w, int h) {
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t* p = &rgb[(static_cast<std::size_t>(y) * w + x) * 3];
            p[0] = static_cast<std::uint8_t>(255 * x / std::max(1, w - 1));
            p[1] = 40;
            p[2] = static_cast<std::uint8_t>(255 * y / std::max(1, h - 1));
        }
    return encode_rgb(kind, w, h, rgb);
}

// Interleaved tones, channel c at `base_hz` + c x `step_hz`.
inline std::vector<float> channel_tones(int channels, double seconds, int rate, double base_hz = 440.0,
                                        double step_hz = 220.0, float amplitude = 0.4f) {
    const std::size_t frames = static_cast<std::size_t>(seconds * rate);
    std::vector<float> out(frames * static_cast<std::size_t>(channels));
    for (std::size_t i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            out[i * channels + c] = amplitude * static_cast<float>(std::sin(
                2.0 * M_PI * (base_hz + c * step_hz) * static_cast<double>(i) / rate));
    return out;
}

// MPEG-1 Layer I at 48 kHz, 384 kbit/s, stereo, which FFmpeg cannot encode: every frame
// carries a constant in subband 1 of the left channel, which the synthesis filter bank turns
// into a 1500 Hz tone, and nothing in the right channel.
inline std::vector<std::uint8_t> layer1_tones(int frames) {
    constexpr std::size_t FRAME_BYTES = 12 * 384000 / 48000 * 4;  // 384
    std::vector<std::uint8_t> out;
    for (int f = 0; f < frames; ++f) {
        std::vector<std::uint8_t> frame(FRAME_BYTES, 0);
        std::size_t bit = 0;
        auto put = [&](unsigned value, int bits) {
            for (int i = bits - 1; i >= 0; --i, ++bit)
                if ((value >> i) & 1u) frame[bit / 8] |= static_cast<std::uint8_t>(0x80u >> (bit % 8));
        };
        put(0xFFF, 12);  // sync
        put(1, 1);       // MPEG-1
        put(3, 2);       // layer I
        put(1, 1);       // no CRC
        put(12, 4);      // 384 kbit/s
        put(1, 2);       // 48 kHz
        put(0, 2);       // no padding, private bit
        put(0, 2);       // stereo
        put(0, 6);       // mode extension, copyright, original, emphasis
        // Allocation: 4 bits per sample (code 3) for left subband 1 only.
        for (int sb = 0; sb < 32; ++sb)
            for (int ch = 0; ch < 2; ++ch) put((sb == 1 && ch == 0) ? 3 : 0, 4);
        put(12, 6);  // scale factor of left subband 1
        for (int sample = 0; sample < 12; ++sample) put(0xE, 4);
        out.insert(out.end(), frame.begin(), frame.end());
    }
    return out;
}

// A folder of its own for one test, removed with it.
class TempFolder {
public:
    explicit TempFolder(const std::string& name) {
        path_ = std::filesystem::temp_directory_path() /
                ("quorvane-" + name + "-" + std::to_string(::getpid()));
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~TempFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    std::string file(const std::string& name) const { return utf8_text(path_ / utf8_path(name)); }

private:
    std::filesystem::path path_;
};

}  // namespace quorvane::testing
