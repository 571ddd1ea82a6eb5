#include "analysis/cover.h"

#include "analysis/media.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <variant>

namespace quorvane {

ImageSize fit_into_square(std::uint32_t width, std::uint32_t height, std::uint32_t size) {
    if (width == 0 || height == 0 || size == 0) return {};
    const double scale = std::min(static_cast<double>(size) / width, static_cast<double>(size) / height);
    auto side = [&](std::uint32_t v) {
        const double s = std::round(static_cast<double>(v) * scale);
        return static_cast<std::uint32_t>(std::max(1.0, s));
    };
    return {side(width), side(height)};
}

namespace {

// The decoder of the picture's format, recognised from its first bytes.
AVCodecID picture_codec(std::span<const std::uint8_t> p) {
    static constexpr std::uint8_t png[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (p.size() >= 3 && p[0] == 0xFF && p[1] == 0xD8 && p[2] == 0xFF) return AV_CODEC_ID_MJPEG;
    if (p.size() >= sizeof png && std::memcmp(p.data(), png, sizeof png) == 0) return AV_CODEC_ID_PNG;
    if (p.size() >= 2 && p[0] == 'B' && p[1] == 'M') return AV_CODEC_ID_BMP;
    return AV_CODEC_ID_NONE;
}

// What a JPEG's first frame header declares; none when no header comes before the scan
// data. Only chooses the decoding scale and bounds the memory: the decoder checks
// everything itself.
struct JpegHeader {
    ImageSize size;
    bool progressive = false;
    std::uint32_t components = 0;
};
std::optional<JpegHeader> jpeg_header(std::span<const std::uint8_t> p) {
    std::size_t i = 2;
    while (i + 4 <= p.size()) {
        if (p[i] != 0xFF) return std::nullopt;
        const std::uint8_t marker = p[i + 1];
        if (marker == 0xFF) {  // fill byte
            ++i;
            continue;
        }
        if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            i += 2;
            continue;
        }
        if (marker == 0xDA || marker == 0xD9) return std::nullopt;
        const std::size_t length = (std::size_t{p[i + 2]} << 8) | p[i + 3];
        const bool frame_header = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 &&
                                  marker != 0xCC;
        if (frame_header) {
            if (length < 8 || i + 10 > p.size()) return std::nullopt;
            const std::uint32_t h = (std::uint32_t{p[i + 5]} << 8) | p[i + 6];
            const std::uint32_t w = (std::uint32_t{p[i + 7]} << 8) | p[i + 8];
            const bool progressive = marker == 0xC2 || marker == 0xC6 || marker == 0xCA || marker == 0xCE;
            return JpegHeader{{w, h}, progressive, p[i + 9]};
        }
        if (length < 2) return std::nullopt;
        i += 2 + length;
    }
    return std::nullopt;
}

// The largest power-of-two reduction (up to the decoder's own limit) that keeps the longer
// side at or above `size`: the picture is then scaled down from the nearest size above.
int jpeg_reduction(const JpegHeader& header, std::uint32_t size, int max_lowres) {
    const std::uint32_t longer = std::max(header.size.width, header.size.height);
    int lowres = 0;
    while (lowres < max_lowres) {
        const std::uint32_t next = (longer + (1u << (lowres + 1)) - 1) >> (lowres + 1);
        if (next < size) break;
        ++lowres;
    }
    return lowres;
}

// A progressive JPEG is decoded from a store of every coefficient of the whole picture (two
// bytes per pixel and component at most), whatever the reduction.
bool jpeg_within_budget(const JpegHeader& header) {
    if (!header.progressive) return true;
    const double store = 2.0 * header.size.width * header.size.height * std::max(1u, header.components);
    return store <= static_cast<double>(COVER_MAX_PICTURE_BYTES);
}

// Deflate gives at most about 1032 bytes per byte it reads: a PNG whose header declares more
// filtered rows than its bytes can hold is not a picture but a lie about one.
constexpr double PNG_MOST_BYTES_PER_BYTE = 1100.0;

bool png_within_budget(std::span<const std::uint8_t> p) {
    // The IHDR chunk always comes first, right after the signature.
    if (p.size() < 8 + 8 + 13 || std::memcmp(p.data() + 12, "IHDR", 4) != 0) return false;
    auto u32 = [&](std::size_t at) {
        return (std::uint32_t{p[at]} << 24) | (std::uint32_t{p[at + 1]} << 16) | (std::uint32_t{p[at + 2]} << 8) |
               p[at + 3];
    };
    const double width = u32(16), height = u32(20);
    const std::uint8_t depth = p[24], colour = p[25];
    const int channels = colour == 2 ? 3 : colour == 4 ? 2 : colour == 6 ? 4 : 1;
    const double rows = height * (1.0 + std::ceil(width * channels * depth / 8.0));
    return rows <= PNG_MOST_BYTES_PER_BYTE * static_cast<double>(p.size()) + 65536.0;
}

// Frame buffers only for pictures within the side limit and the byte budget, so an
// oversized header costs no allocation.
int capped_get_buffer(AVCodecContext* context, AVFrame* frame, int flags) {
    const int width = std::max(context->coded_width, context->width);
    const int height = std::max(context->coded_height, context->height);
    if (width <= 0 || height <= 0 || width > COVER_MAX_SOURCE_SIDE || height > COVER_MAX_SOURCE_SIDE)
        return AVERROR_INVALIDDATA;
    const int bytes = av_image_get_buffer_size(static_cast<AVPixelFormat>(frame->format), frame->width,
                                               frame->height, 1);
    if (bytes <= 0 || static_cast<std::size_t>(bytes) > COVER_MAX_PICTURE_BYTES) return AVERROR_INVALIDDATA;
    return avcodec_default_get_buffer2(context, frame, flags);
}

struct ScalerFree {
    void operator()(SwsContext* s) const { sws_freeContext(s); }
};

}  // namespace

std::optional<RgbaImage> cover_thumbnail(std::span<const std::uint8_t> picture, std::uint32_t size) {
    if (picture.empty() || size == 0 || size > static_cast<std::uint32_t>(COVER_MAX_SOURCE_SIDE) ||
        picture.size() > static_cast<std::size_t>(std::numeric_limits<int>::max() - AV_INPUT_BUFFER_PADDING_SIZE))
        return std::nullopt;
    const AVCodecID id = picture_codec(picture);
    if (id == AV_CODEC_ID_NONE) return std::nullopt;
    const AVCodec* codec = avcodec_find_decoder(id);
    if (!codec) return std::nullopt;
    silence_ffmpeg_log();

    CodecContextPtr context(avcodec_alloc_context3(codec));
    PacketPtr packet(av_packet_alloc());
    FramePtr frame(av_frame_alloc());
    if (!context || !packet || !frame) return std::nullopt;
    context->thread_count = 1;
    context->max_pixels = static_cast<std::int64_t>(COVER_MAX_SOURCE_SIDE) * COVER_MAX_SOURCE_SIDE;
    context->get_buffer2 = capped_get_buffer;
    if (id == AV_CODEC_ID_PNG && !png_within_budget(picture)) return std::nullopt;
    if (id == AV_CODEC_ID_MJPEG) {
        if (const auto header = jpeg_header(picture)) {
            if (!jpeg_within_budget(*header)) return std::nullopt;
            context->lowres = jpeg_reduction(*header, size, codec->max_lowres);
        }
    }
    if (avcodec_open2(context.get(), codec, nullptr) < 0) return std::nullopt;

    // The decoders read past the end by up to the padding: the bytes go into a padded packet.
    if (av_new_packet(packet.get(), static_cast<int>(picture.size())) < 0) return std::nullopt;
    std::memcpy(packet->data, picture.data(), picture.size());
    if (avcodec_send_packet(context.get(), packet.get()) < 0) return std::nullopt;
    int got = avcodec_receive_frame(context.get(), frame.get());
    if (got == AVERROR(EAGAIN)) {
        avcodec_send_packet(context.get(), nullptr);
        got = avcodec_receive_frame(context.get(), frame.get());
    }
    if (got < 0 || frame->width <= 0 || frame->height <= 0) return std::nullopt;
    if (context->coded_width > COVER_MAX_SOURCE_SIDE || context->coded_height > COVER_MAX_SOURCE_SIDE)
        return std::nullopt;

    const ImageSize fit =
        fit_into_square(static_cast<std::uint32_t>(frame->width), static_cast<std::uint32_t>(frame->height), size);
    std::unique_ptr<SwsContext, ScalerFree> scaler(
        sws_getContext(frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
                       static_cast<int>(fit.width), static_cast<int>(fit.height), AV_PIX_FMT_RGBA,
                       SWS_AREA | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr, nullptr));
    if (!scaler) return std::nullopt;
    RgbaImage out;
    out.width = fit.width;
    out.height = fit.height;
    out.rgba.resize(static_cast<std::size_t>(fit.width) * fit.height * 4);
    std::uint8_t* planes[4] = {out.rgba.data(), nullptr, nullptr, nullptr};
    const int strides[4] = {static_cast<int>(fit.width * 4), 0, 0, 0};
    const int rows = sws_scale(scaler.get(), frame->data, frame->linesize, 0, frame->height, planes, strides);
    if (rows != static_cast<int>(fit.height)) return std::nullopt;
    return out;
}

std::optional<RgbaImage> first_cover_thumbnail(const AVFormatContext& format, std::uint32_t size) {
    for (unsigned i = 0; i < format.nb_streams; ++i) {
        const AVStream* st = format.streams[i];
        if (!(st->disposition & AV_DISPOSITION_ATTACHED_PIC)) continue;
        const AVPacket& pic = st->attached_pic;
        if (!pic.data || pic.size <= 0) continue;
        auto image = cover_thumbnail({pic.data, static_cast<std::size_t>(pic.size)}, size);
        if (image) return image;
    }
    return std::nullopt;
}

std::optional<RgbaImage> file_cover_thumbnail(std::string_view path, std::uint32_t size) {
    try {
        auto opened = MediaFile::open(path, false);
        const auto* media = std::get_if<MediaFile>(&opened);
        if (!media) return std::nullopt;
        return first_cover_thumbnail(*media->format(), size);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

}  // namespace quorvane
