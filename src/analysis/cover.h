#pragma once
// Cover pictures: one embedded picture decoded (JPEG, PNG or BMP, recognised from its bytes)
// and fitted into a square with its aspect ratio kept. The decks take 512-pixel covers, the
// library 96-pixel thumbnails; both choose the picture the same way.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "platform/image.h"

struct AVFormatContext;

namespace quorvane {

// Width x height pixels of 8-bit red, green, blue, alpha (not premultiplied), row by row:
// the image the window layer uploads as a texture.
using RgbaImage = ColorImage;

// Pictures wider or taller than this are not decoded.
inline constexpr int COVER_MAX_SOURCE_SIDE = 8192;

// All that the cover step of a file holds at once beside the file's own bytes, whatever its
// pictures declare: one picture's decoding (below), the fitted image and the scaler. Nothing
// of a picture is held once the next one is tried.
inline constexpr std::size_t COVER_MOST_BYTES = std::size_t{64} << 20;

// Pictures whose decoding would hold more than this at once are not decoded: the decoder's
// frame (width x height x bytes per pixel of the form it decodes to) or, for a JPEG, its
// reduced rows with, when it has several scans (progressive), its store of coefficients. A
// progressive 3000 x 3000 JPEG of full colour resolution holds 53 MB.
inline constexpr std::size_t COVER_MAX_PICTURE_BYTES = std::size_t{56} << 20;

// The largest fitted image: the rest of COVER_MOST_BYTES, with room for the scaler.
inline constexpr std::uint32_t COVER_MAX_SIZE = 1024;

// The CPU time that the cover of one file may take, all the pictures it tries together: a
// JPEG is given up while it decodes once it is spent, no picture is begun after it.
inline constexpr std::int64_t COVER_MOST_CPU_NS = 1'000'000'000;

// The picture decoded (JPEG by libjpeg; its lossless and 12-bit sequential kinds, PNG and BMP
// by FFmpeg's own image decoders, a PNG with only the chunks that make its pixels) and scaled
// by area averaging to fit within size x size (small pictures are enlarged); a JPEG is reduced
// while it decodes to the nearest power-of-two size above the target (a progressive one read
// from only the scans that size needs). None when it does not decode, when its data is damaged
// (a JPEG cut short or with corrupt entropy-coded data, a PNG chunk whose checksum fails or a
// PNG whose rows end early, in any pass of an interlaced one), when its header declares more
// rows than its bytes can hold or more than COVER_MAX_PICTURE_BYTES, when a JPEG's progression
// has more scans or passes over its blocks than any real picture's, or when it takes more than
// COVER_MOST_CPU_NS.
std::optional<RgbaImage> cover_thumbnail(std::span<const std::uint8_t> picture, std::uint32_t size);

// The first embedded picture of an opened media file, in the order the demuxer lists them,
// for which cover_thumbnail gives an image, all of them within one COVER_MOST_CPU_NS; none
// when no picture decodes within it.
std::optional<RgbaImage> first_cover_thumbnail(const AVFormatContext& format, std::uint32_t size);

// The cover of an audio file: opened and probed as for decoding, then first_cover_thumbnail;
// none when the file cannot be opened or recognised or has no decodable picture.
std::optional<RgbaImage> file_cover_thumbnail(std::string_view path, std::uint32_t size);

// The fitted size: scale = min(size / width, size / height), each side rounded, at least 1.
struct ImageSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};
ImageSize fit_into_square(std::uint32_t width, std::uint32_t height, std::uint32_t size);

}  // namespace quorvane
