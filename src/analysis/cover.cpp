#include "analysis/cover.h"

#include "analysis/media.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <variant>

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#pragma GCC diagnostic ignored "-Wshadow"
#pragma GCC diagnostic ignored "-Wdouble-promotion"
#endif
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_JPEG
#define STBI_ONLY_PNG
#define STBI_ONLY_BMP
#define STBI_NO_STDIO
#define STBI_NO_HDR
#define STBI_NO_LINEAR
#define STBI_MAX_DIMENSIONS 8192
#include <stb_image.h>
#define STB_IMAGE_RESIZE_STATIC
#define STB_IMAGE_RESIZE_IMPLEMENTATION
#include <stb_image_resize.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace quorvane {

static_assert(COVER_MAX_SOURCE_SIDE == STBI_MAX_DIMENSIONS);

ImageSize fit_into_square(std::uint32_t width, std::uint32_t height, std::uint32_t size) {
    if (width == 0 || height == 0 || size == 0) return {};
    const double scale = std::min(static_cast<double>(size) / width, static_cast<double>(size) / height);
    auto side = [&](std::uint32_t v) {
        const double s = std::round(static_cast<double>(v) * scale);
        return static_cast<std::uint32_t>(std::max(1.0, s));
    };
    return {side(width), side(height)};
}

std::optional<RgbaImage> cover_thumbnail(std::span<const std::uint8_t> picture, std::uint32_t size) {
    if (picture.empty() || size == 0 ||
        picture.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        return std::nullopt;
    int w = 0, h = 0, comp = 0;
    stbi_uc* pixels = stbi_load_from_memory(picture.data(), static_cast<int>(picture.size()), &w, &h,
                                            &comp, 4);
    if (!pixels) return std::nullopt;
    struct Free {
        stbi_uc* p;
        ~Free() { stbi_image_free(p); }
    } free_pixels{pixels};
    if (w <= 0 || h <= 0) return std::nullopt;

    const ImageSize fit = fit_into_square(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), size);
    RgbaImage out;
    out.width = fit.width;
    out.height = fit.height;
    out.rgba.resize(static_cast<std::size_t>(fit.width) * fit.height * 4);
    const int ok = stbir_resize_uint8_generic(
        pixels, w, h, 0, out.rgba.data(), static_cast<int>(fit.width), static_cast<int>(fit.height), 0,
        4, 3, 0, STBIR_EDGE_CLAMP, STBIR_FILTER_BOX, STBIR_COLORSPACE_LINEAR, nullptr);
    if (!ok) return std::nullopt;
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
