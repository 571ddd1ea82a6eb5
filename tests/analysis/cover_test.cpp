#include "analysis/cover.h"
#include "analysis/decode.h"
#include "library/cover_loader.h"

#include "jpeg_writer.h"
#include "media_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace quorvane {
namespace {

using testing::encode_picture;

TEST(CoverThumbnail, FitsIntoTheSquareKeepingTheAspect) {
    struct Row { const char* kind; int w, h; std::uint32_t size, want_w, want_h; };
    for (const Row& r : {Row{"png", 300, 600, 512, 256, 512}, Row{"jpg", 40, 40, 512, 512, 512},
                         Row{"bmp", 10, 5, 96, 96, 48}, Row{"png", 1000, 3, 96, 96, 1},
                         Row{"jpg", 640, 480, 96, 96, 72}}) {
        SCOPED_TRACE(std::string(r.kind) + " " + std::to_string(r.w) + "x" + std::to_string(r.h));
        const auto bytes = encode_picture(r.kind, r.w, r.h);
        const auto image = cover_thumbnail(bytes, r.size);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->width, r.want_w);
        EXPECT_EQ(image->height, r.want_h);
        EXPECT_EQ(image->rgba.size(), std::size_t{r.want_w} * r.want_h * 4);
        EXPECT_EQ(image->rgba[3], 255);  // opaque
    }
    EXPECT_EQ(fit_into_square(1, 1000, 96).width, 1u);
    EXPECT_EQ(fit_into_square(1, 1000, 96).height, 96u);
    EXPECT_EQ(fit_into_square(0, 10, 96).width, 0u);
}

TEST(CoverThumbnail, AveragesTheCoveredArea) {
    // 4 x 2: a black 2 x 2 square beside a white one, halved to 2 x 1.
    std::vector<std::uint8_t> rgb(4 * 2 * 3, 0);
    for (int y = 0; y < 2; ++y)
        for (int x = 2; x < 4; ++x)
            for (int c = 0; c < 3; ++c) rgb[(y * 4 + x) * 3 + c] = 255;
    const auto image = cover_thumbnail(testing::encode_rgb("png", 4, 2, rgb), 2);
    ASSERT_TRUE(image);
    ASSERT_EQ(image->width, 2u);
    ASSERT_EQ(image->height, 1u);
    EXPECT_EQ(image->rgba[0], 0);
    EXPECT_EQ(image->rgba[4], 255);

    // Enlarging a single red pixel keeps it red.
    const auto red = cover_thumbnail(testing::encode_rgb("bmp", 1, 1, {255, 0, 0}), 8);
    ASSERT_TRUE(red);
    ASSERT_EQ(red->width, 8u);
    for (std::size_t i = 0; i < red->rgba.size(); i += 4) {
        ASSERT_EQ(red->rgba[i], 255);
        ASSERT_EQ(red->rgba[i + 1], 0);
        ASSERT_EQ(red->rgba[i + 3], 255);
    }
}

// A picture of an odd width, red on its left half and blue on its right, keeps its colours
// up to both edges on every row: the last pixel of a row takes nothing of the next row's
// first, nor, on the last row, of the bytes after the picture.
TEST(CoverThumbnail, OddWidthKeepsItsEdgesColours) {
    struct Row {
        const char* kind;
        int w, h;
        std::uint32_t size;  // fitted down from an odd width (the JPEGs reduced to an eighth)
    };
    const Row rows[] = {{"jpg", 600, 328, 37}, {"jpg", 375, 375, 96}, {"png", 375, 201, 96}, {"jpg", 3000, 1504, 96}};
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.kind) + " " + std::to_string(r.w) + "x" + std::to_string(r.h));
        std::vector<std::uint8_t> rgb(std::size_t(r.w) * r.h * 3);
        for (std::size_t i = 0; i < rgb.size(); i += 3) {
            const bool right = static_cast<int>(i / 3 % r.w) >= r.w / 2;
            rgb[i] = right ? 30 : 200;
            rgb[i + 1] = right ? 60 : 30;
            rgb[i + 2] = right ? 210 : 60;
        }
        const auto image = cover_thumbnail(testing::encode_rgb(r.kind, r.w, r.h, rgb), r.size);
        ASSERT_TRUE(image);
        for (std::uint32_t y = 0; y < image->height; ++y) {
            SCOPED_TRACE("row " + std::to_string(y));
            const std::uint8_t* left = &image->rgba[std::size_t{y} * image->width * 4];
            const std::uint8_t* right = left + (image->width - 1) * 4;
            ASSERT_NEAR(left[0], 200, 10);
            ASSERT_NEAR(left[2], 60, 10);
            ASSERT_NEAR(right[0], 30, 10);
            ASSERT_NEAR(right[1], 60, 10);
            ASSERT_NEAR(right[2], 210, 10);
        }
    }
}

TEST(CoverThumbnail, RefusesWhatItCannotDecode) {
    const std::vector<std::uint8_t> garbage(200, 0x5A);
    EXPECT_FALSE(cover_thumbnail(garbage, 512));
    EXPECT_FALSE(cover_thumbnail({}, 512));
    // GIF is not one of the cover formats.
    const std::vector<std::uint8_t> gif = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0,
                                           0, 0, 0, 255, 255, 255, ',', 0, 0, 0, 0, 1, 0, 1, 0, 0,
                                           2, 2, 'D', 1, 0, ';'};
    EXPECT_FALSE(cover_thumbnail(gif, 96));
    // A truncated PNG.
    auto png = encode_picture("png", 64, 64);
    png.resize(png.size() / 2);
    EXPECT_FALSE(cover_thumbnail(png, 96));
    // Wider than the decoder accepts.
    const auto wide = encode_picture("png", COVER_MAX_SOURCE_SIDE + 1, 1);
    EXPECT_FALSE(cover_thumbnail(wide, 96));
    EXPECT_TRUE(cover_thumbnail(encode_picture("png", COVER_MAX_SOURCE_SIDE, 1), 96));
    EXPECT_FALSE(cover_thumbnail(encode_picture("jpg", COVER_MAX_SOURCE_SIDE + 1, 8), 96));
    EXPECT_TRUE(cover_thumbnail(encode_picture("jpg", COVER_MAX_SOURCE_SIDE, 8), 96));
}

// The JPEG without its Huffman tables (every DHT segment cut out).
std::vector<std::uint8_t> without_huffman_tables(const std::vector<std::uint8_t>& jpeg) {
    std::vector<std::uint8_t> out(jpeg.begin(), jpeg.begin() + 2);
    std::size_t i = 2;
    while (i + 4 <= jpeg.size() && jpeg[i] == 0xFF && jpeg[i + 1] != 0xDA) {
        const std::size_t length = (std::size_t{jpeg[i + 2]} << 8) | jpeg[i + 3];
        if (jpeg[i + 1] != 0xC4) out.insert(out.end(), jpeg.begin() + i, jpeg.begin() + i + 2 + length);
        i += 2 + length;
    }
    out.insert(out.end(), jpeg.begin() + i, jpeg.end());
    return out;
}

// Pictures from files users drop: damaged headers never crash and never read memory the
// decoder did not fill.
TEST(CoverThumbnail, DamagedJpegHeaders) {
    // A Huffman table whose code-length counts add up past 256.
    const std::vector<std::uint8_t> overfull_table = {0xFF, 0xD8, 0xFF, 0xC4, 0xFF, 0x00, 0x00, 0xFF, 0x74};
    EXPECT_FALSE(cover_thumbnail(overfull_table, 512));
    std::vector<std::uint8_t> counts = {0xFF, 0xD8, 0xFF, 0xC4, 0x00, 0x13, 0x00};
    for (int k = 0; k < 16; ++k) counts.push_back(0xFF);
    EXPECT_FALSE(cover_thumbnail(counts, 96));

    // The scan uses Huffman tables that no DHT segment defined: the decoder's standard tables
    // serve (the writer used those same tables), never uncleared memory.
    const auto jpeg = encode_picture("jpg", 64, 48);
    const auto bare = without_huffman_tables(jpeg);
    ASSERT_LT(bare.size(), jpeg.size());
    const auto image = cover_thumbnail(bare, 96);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 96u);
    EXPECT_EQ(image->height, 72u);

    // Every cut of a valid JPEG, and every single byte overwritten in its header.
    for (std::size_t n = 0; n < jpeg.size(); n += 7) {
        (void)cover_thumbnail({jpeg.data(), n}, 96);
    }
    for (std::size_t i = 2; i < std::min<std::size_t>(jpeg.size(), 700); ++i) {
        for (std::uint8_t value : {std::uint8_t{0x00}, std::uint8_t{0xFF}, std::uint8_t{0x7F}}) {
            auto damaged = jpeg;
            damaged[i] = value;
            (void)cover_thumbnail(damaged, 96);
        }
    }
}

// A large JPEG is reduced while it decodes and then fitted, with its colours kept.
TEST(CoverThumbnail, LargeJpegReducedWhileDecoding) {
    std::vector<std::uint8_t> rgb(2000 * 1000 * 3);
    for (std::size_t i = 0; i < rgb.size(); i += 3) {
        rgb[i] = 200;
        rgb[i + 1] = 30;
        rgb[i + 2] = 60;
    }
    const auto image = cover_thumbnail(testing::encode_rgb("jpg", 2000, 1000, rgb), 512);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 512u);
    EXPECT_EQ(image->height, 256u);
    const std::size_t middle = (std::size_t{128} * 512 + 256) * 4;
    EXPECT_NEAR(image->rgba[middle], 200, 6);
    EXPECT_NEAR(image->rgba[middle + 1], 30, 6);
    EXPECT_NEAR(image->rgba[middle + 2], 60, 6);
    EXPECT_EQ(image->rgba[middle + 3], 255);
}

// JPEGs of kinds that libjpeg's 8-bit build refuses and FFmpeg decodes, written by hand: 8 x 8
// grey pixels of mid level, each coded as the smallest difference or block there is (one
// Huffman code of one bit).
std::vector<std::uint8_t> mid_grey_jpeg(std::uint8_t frame_marker, std::uint8_t precision) {
    const bool lossless = frame_marker == 0xC3;
    const bool progressive = frame_marker == 0xC2;
    std::vector<std::uint8_t> j = {0xFF, 0xD8};
    auto segment = [&](std::uint8_t marker, std::vector<std::uint8_t> body) {
        j.insert(j.end(), {0xFF, marker, 0, static_cast<std::uint8_t>(body.size() + 2)});
        j.insert(j.end(), body.begin(), body.end());
    };
    std::vector<std::uint8_t> one_code(16, 0);
    one_code[0] = 1;  // one code of 1 bit, for symbol 0: a difference of 0, or the end of block
    std::vector<std::uint8_t> tables = {0x00};
    tables.insert(tables.end(), one_code.begin(), one_code.end());
    tables.push_back(0x00);
    if (!lossless) {
        tables.push_back(0x10);
        tables.insert(tables.end(), one_code.begin(), one_code.end());
        tables.push_back(0x00);
        std::vector<std::uint8_t> quantisation(65, 1);
        quantisation[0] = 0x00;
        segment(0xDB, quantisation);
    }
    segment(0xC4, tables);
    segment(frame_marker, {precision, 0, 8, 0, 8, 1, 1, 0x11, 0});
    // Lossless: predictor 1 (the left neighbour); progressive: a first scan of the DC
    // coefficients only, the picture whole at its coarsest; otherwise every coefficient.
    const std::uint8_t start = lossless ? 1 : 0, end = lossless || progressive ? 0 : 63;
    segment(0xDA, {1, 1, 0x00, start, end, 0});
    // 64 one-bit differences, or one block's DC (and end of block) padded with ones.
    if (lossless) j.insert(j.end(), 8, 0x00);
    else j.push_back(progressive ? 0x7F : 0x3F);
    j.insert(j.end(), {0xFF, 0xD9});
    return j;
}

TEST(CoverThumbnail, JpegKindsLeftToFfmpegStillShow) {
    struct Case {
        const char* name;
        std::uint8_t frame_marker, precision;
        bool shown;
    };
    const Case cases[] = {
        {"lossless", 0xC3, 8, true},
        {"12-bit sequential", 0xC1, 12, true},
        {"12-bit progressive", 0xC2, 12, false},  // its coefficients are not held for FFmpeg
        {"hierarchical", 0xC5, 8, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto image = cover_thumbnail(mid_grey_jpeg(c.frame_marker, c.precision), 96);
        ASSERT_EQ(bool(image), c.shown);
        if (!image) continue;
        EXPECT_EQ(image->width, 96u);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(image->rgba[(std::size_t{48} * 96 + 48) * 4 + k], 128, 2);
    }
}

// A picture in four flat quadrants (top left, top right, bottom left, bottom right), written
// by libjpeg in the colour space given: what it must look like whatever the reduction.
struct Rgb {
    int r, g, b;
};
constexpr Rgb QUADRANTS[4] = {{200, 30, 60}, {40, 180, 90}, {30, 60, 210}, {230, 220, 40}};

Rgb as_seen(J_COLOR_SPACE space, Rgb c) {
    if (space != JCS_GRAYSCALE) return c;
    const int y = static_cast<int>(std::lround(0.299 * c.r + 0.587 * c.g + 0.114 * c.b));
    return {y, y, y};
}

testing::JpegOptions jpeg_options(J_COLOR_SPACE pixels, bool progressive = false, int scans = 0) {
    testing::JpegOptions options;
    options.pixels = pixels;
    options.progressive = progressive;
    if (scans > 0) options.scans = testing::grey_progression(scans);
    return options;
}

std::vector<std::uint8_t> quadrants_jpeg(int w, int h, const testing::JpegOptions& options) {
    const int components = options.pixels == JCS_GRAYSCALE ? 1 : options.pixels == JCS_CMYK ? 4 : 3;
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(w) * h * components);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const Rgb c = as_seen(options.pixels, QUADRANTS[(y >= h / 2 ? 2 : 0) + (x >= w / 2 ? 1 : 0)]);
            std::uint8_t* p = &pixels[(static_cast<std::size_t>(y) * w + x) * components];
            if (components == 1) {
                p[0] = static_cast<std::uint8_t>(c.r);
            } else if (components == 3) {
                p[0] = static_cast<std::uint8_t>(c.r);
                p[1] = static_cast<std::uint8_t>(c.g);
                p[2] = static_cast<std::uint8_t>(c.b);
            } else {
                // Adobe CMYK holds its inks inverted (255: no ink): as much black as the
                // brightest channel leaves room for, and each channel is then its inverted
                // ink times the inverted black.
                const int k = std::max({c.r, c.g, c.b});
                for (int i = 0; i < 3; ++i) {
                    const int v = i == 0 ? c.r : i == 1 ? c.g : c.b;
                    p[i] = static_cast<std::uint8_t>((v * 255 + k / 2) / k);
                }
                p[3] = static_cast<std::uint8_t>(k);
            }
        }
    return testing::encode_jpeg(w, h, pixels, options);
}

void expect_quadrants(const RgbaImage& image, J_COLOR_SPACE space) {
    for (int q = 0; q < 4; ++q) {
        SCOPED_TRACE("quadrant " + std::to_string(q));
        const std::size_t x = image.width * (q % 2 == 0 ? 1 : 3) / 4;
        const std::size_t y = image.height * (q < 2 ? 1 : 3) / 4;
        const std::uint8_t* p = &image.rgba[(y * image.width + x) * 4];
        const Rgb want = as_seen(space, QUADRANTS[q]);
        EXPECT_NEAR(p[0], want.r, 8);
        EXPECT_NEAR(p[1], want.g, 8);
        EXPECT_NEAR(p[2], want.b, 8);
        EXPECT_EQ(p[3], 255);
    }
}

// Reduced while it decodes by each power of two, or whole, or enlarged: the same picture every time,
// the right way up, in its own colours, fitted into the square.
TEST(CoverThumbnail, JpegAtEveryReduction) {
    struct Row {
        const char* what;
        int w, h;
        std::uint32_t size, want_w, want_h;
        testing::JpegOptions options;
    };
    const auto rgb = jpeg_options(JCS_RGB), progressive = jpeg_options(JCS_RGB, true);
    const Row rows[] = {
        {"1/8", 800, 600, 96, 96, 72, rgb},
        {"1/8 exactly", 800, 600, 100, 100, 75, rgb},
        {"1/4", 800, 600, 160, 160, 120, rgb},
        {"1/2", 800, 600, 256, 256, 192, rgb},
        {"1/2 exactly", 800, 600, 400, 400, 300, rgb},
        {"whole", 800, 600, 480, 480, 360, rgb},
        {"whole, scaled a little", 800, 600, 720, 720, 540, rgb},
        {"enlarged", 800, 600, 1000, 1000, 750, rgb},
        {"portrait", 600, 800, 160, 120, 160, rgb},
        {"odd sides", 1001, 333, 96, 96, 32, rgb},
        {"progressive 1/8", 800, 600, 96, 96, 72, progressive},
        {"progressive 1/2", 800, 600, 256, 256, 192, progressive},
        {"grey 1/4", 800, 600, 160, 160, 120, jpeg_options(JCS_GRAYSCALE)},
        {"grey progressive", 800, 600, 384, 384, 288, jpeg_options(JCS_GRAYSCALE, true)},
        {"adobe cmyk 1/2", 800, 600, 256, 256, 192, jpeg_options(JCS_CMYK)},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        const auto image = cover_thumbnail(quadrants_jpeg(r.w, r.h, r.options), r.size);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->width, r.want_w);
        EXPECT_EQ(image->height, r.want_h);
        ASSERT_EQ(image->rgba.size(), std::size_t{image->width} * image->height * 4);
        expect_quadrants(*image, r.options.pixels);
    }
}

// How far two images of the same size are apart, channel by channel: the most and the mean.
struct Difference {
    int most = 0;
    double mean = 0.0;
};
Difference difference(const RgbaImage& a, const RgbaImage& b) {
    Difference out;
    double sum = 0.0;
    for (std::size_t i = 0; i < a.rgba.size(); ++i) {
        const int d = std::abs(int{a.rgba[i]} - int{b.rgba[i]});
        out.most = std::max(out.most, d);
        sum += d;
    }
    out.mean = sum / static_cast<double>(a.rgba.size());
    return out;
}

// A progressive JPEG holds the same coefficients as its baseline twin, only in other scans:
// its thumbnail (reduced to an eighth, read from its scans of DC coefficients alone) and its
// cover reduced by half are the very pixels of the twin's, for a picture of fine detail in
// every block; reduced to a quarter, read without the scans of the two lowest bits of its AC
// coefficients, it differs from the twin by two levels on average (this picture is all fine
// detail, the worst for it) and nowhere by an eighth of the range.
TEST(CoverThumbnail, ProgressiveShowsWhatBaselineShows) {
    constexpr int w = 1600, h = 1200;
    std::vector<std::uint8_t> rgb(std::size_t{w} * h * 3);
    std::uint32_t state = 7;
    for (std::size_t i = 0; i < rgb.size(); ++i) {
        state = state * 1664525u + 1013904223u;
        rgb[i] = static_cast<std::uint8_t>((i / 3 % w) * 160 / w + (state >> 26));
    }
    const auto plain = testing::encode_jpeg(w, h, rgb);
    // libjpeg's own progression, and one whose first pass of luminance AC coefficients leaves
    // three bits out (refined by one bit in each of three scans), of which only the two
    // lowest are left out as libjpeg's are.
    testing::JpegOptions progressive;
    progressive.progressive = true;
    testing::JpegOptions three_bits;
    auto scan = [](std::initializer_list<int> components, int ss, int se, int ah, int al) {
        jpeg_scan_info s{};
        s.comps_in_scan = static_cast<int>(components.size());
        std::copy(components.begin(), components.end(), s.component_index);
        s.Ss = ss;
        s.Se = se;
        s.Ah = ah;
        s.Al = al;
        return s;
    };
    three_bits.scans = {scan({0, 1, 2}, 0, 0, 0, 1), scan({0}, 1, 63, 0, 3), scan({1}, 1, 63, 0, 1),
                        scan({2}, 1, 63, 0, 1),       scan({0}, 1, 63, 3, 2), scan({0}, 1, 63, 2, 1),
                        scan({0, 1, 2}, 0, 0, 1, 0), scan({1}, 1, 63, 1, 0), scan({2}, 1, 63, 1, 0),
                        scan({0}, 1, 63, 1, 0)};
    const auto scanned = testing::encode_jpeg(w, h, rgb, progressive);
    const auto split = testing::encode_jpeg(w, h, rgb, three_bits);
    for (const std::uint32_t size : {96u, 150u, 400u, DECK_COVER_SIZE}) {
        SCOPED_TRACE(size);
        const auto a = cover_thumbnail(plain, size), b = cover_thumbnail(scanned, size);
        const auto c = cover_thumbnail(split, size);
        ASSERT_TRUE(a);
        ASSERT_TRUE(b);
        ASSERT_TRUE(c);
        ASSERT_EQ(b->rgba.size(), a->rgba.size());
        EXPECT_TRUE(c->rgba == b->rgba);  // coefficients as precise whatever the progression
        if (size != 400) {
            EXPECT_TRUE(b->rgba == a->rgba);
            continue;
        }
        const Difference d = difference(*a, *b);
        EXPECT_LT(d.most, 32);
        EXPECT_LT(d.mean, 2.5);
    }
}

// The bytes of an MP3 of half a second, for the pictures of a test to be put in front of;
// empty when it could not be written.
std::vector<std::uint8_t> half_second_mp3(const testing::TempFolder& dir) {
    const std::string audio = dir.file("son.mp3");
    if (!testing::write_media(audio, {"mp3", "libmp3lame", AV_SAMPLE_FMT_NONE, 128000}, 44100, 2,
                              testing::channel_tones(2, 0.5, 44100))
             .empty())
        return {};
    return testing::read_bytes(audio);
}

// A shop's 3000-pixel cover in a track, as the program reads it (the cover thread's job, the
// deck's cover): the progressive twin of a baseline picture, whose scans the decoder reads
// only in part (the thumbnail from the scans of DC coefficients, the deck's cover without
// those of the two lowest bits), shows what the twin shows, with colour at half and at full
// resolution.
TEST(CoverThumbnail, ProgressiveShopCoverInATrack) {
    testing::TempFolder dir("covers-shop");
    const auto mp3 = half_second_mp3(dir);
    ASSERT_FALSE(mp3.empty());
    constexpr int side = 3000;
    std::vector<std::uint8_t> rgb(std::size_t{side} * side * 3);
    std::uint32_t state = 11;
    for (std::size_t i = 0; i < rgb.size(); ++i) {
        state = state * 1664525u + 1013904223u;
        const std::size_t x = i / 3 % side, y = i / 3 / side;
        const std::size_t ramp = i % 3 == 0 ? x : i % 3 == 1 ? y : x + y;
        rgb[i] = static_cast<std::uint8_t>(ramp * 150 / (2 * side) + (state >> 26));
    }
    for (const bool full_chroma : {false, true}) {
        SCOPED_TRACE(full_chroma ? "4:4:4" : "4:2:0");
        std::string paths[2];
        for (const bool progressive : {false, true}) {
            testing::JpegOptions options;
            options.quality = 90;
            options.progressive = progressive;
            options.full_chroma = full_chroma;
            std::vector<std::uint8_t> bytes =
                testing::id3v2_with_pictures({{"image/jpeg", testing::encode_jpeg(side, side, rgb, options)}});
            bytes.insert(bytes.end(), mp3.begin(), mp3.end());
            paths[progressive] = dir.file(progressive ? "progressive.mp3" : "baseline.mp3");
            testing::write_bytes(paths[progressive], bytes);
        }
        for (const std::uint32_t size : {COVER_THUMBNAIL_SIZE, DECK_COVER_SIZE}) {
            SCOPED_TRACE(size);
            const auto baseline = load_cover_thumbnail(paths[0], size);
            const auto progressive = load_cover_thumbnail(paths[1], size);
            ASSERT_TRUE(baseline);
            ASSERT_TRUE(progressive);
            EXPECT_EQ(baseline->width, size);
            EXPECT_EQ(baseline->height, size);
            ASSERT_EQ(progressive->rgba.size(), baseline->rgba.size());
            const Difference d = difference(*baseline, *progressive);
            if (size == COVER_THUMBNAIL_SIZE) {
                EXPECT_EQ(d.most, 0);  // the very same coefficients, the corners too
                continue;
            }
            EXPECT_LT(d.most, 16);
            EXPECT_LT(d.mean, 1.2);
        }
    }
}

// Where a JPEG's entropy-coded data begins: right after its first scan header.
std::size_t scan_data_start(const std::vector<std::uint8_t>& jpeg) {
    std::size_t i = 2;
    while (i + 4 <= jpeg.size() && jpeg[i] == 0xFF && jpeg[i + 1] != 0xDA)
        i += 2 + ((std::size_t{jpeg[i + 2]} << 8) | jpeg[i + 3]);
    return i + 2 + ((std::size_t{jpeg[i + 2]} << 8) | jpeg[i + 3]);
}

// A damaged picture is no cover, never a picture with grey or stale blocks shown as if it were
// the cover; what lies only around the picture's data does not make it one.
TEST(CoverThumbnail, DamagedJpegDataIsNoCover) {
    for (const bool progressive : {false, true}) {
        SCOPED_TRACE(progressive ? "progressive" : "baseline");
        const auto jpeg = quadrants_jpeg(320, 240, jpeg_options(JCS_RGB, progressive));
        const std::size_t data = scan_data_start(jpeg);
        ASSERT_LT(data + 1000, jpeg.size());
        std::size_t middle = data + (jpeg.size() - data) / 2;
        while (jpeg[middle - 1] == 0xFF) ++middle;

        auto cut = jpeg;
        cut.resize(middle);
        // A run of stuffed 0xFF bytes: 64 one bits, which no Huffman code is.
        auto corrupt = jpeg;
        for (std::size_t k = 0; k < 16; k += 2) {
            corrupt[middle + k] = 0xFF;
            corrupt[middle + k + 1] = 0x00;
        }
        // An end marker in the middle of the data.
        auto early_end = jpeg;
        early_end[middle] = 0xFF;
        early_end[middle + 1] = 0xD9;
        auto no_end_marker = jpeg;
        no_end_marker.resize(jpeg.size() - 2);
        auto padded = jpeg;
        padded.insert(padded.end() - 2, 100, 0x00);
        // A comment segment with garbage after it, before the frame header.
        auto junk_in_header = jpeg;
        const std::vector<std::uint8_t> comment = {0xFF, 0xFE, 0x00, 0x04, 'q', 'v', 0x12, 0x34};
        junk_in_header.insert(junk_in_header.begin() + 2, comment.begin(), comment.end());

        struct Row {
            const char* what;
            const std::vector<std::uint8_t>& bytes;
            bool decodes;
        };
        const Row rows[] = {
            {"whole", jpeg, true},
            {"cut in the middle of its data", cut, false},
            {"corrupt entropy-coded data", corrupt, false},
            {"end marker in its data", early_end, false},
            {"without its end marker", no_end_marker, true},
            {"padding before its end marker", padded, true},
            {"junk among its header segments", junk_in_header, true},
        };
        for (const Row& r : rows) {
            SCOPED_TRACE(r.what);
            const auto image = cover_thumbnail(r.bytes, 96);
            ASSERT_EQ(image.has_value(), r.decodes);
            if (image) expect_quadrants(*image, JCS_RGB);
        }
    }
}

// A progressive picture may have more scans than libjpeg writes, but not as many as only a
// file made to keep the decoder busy has: each scan is a pass over the blocks of its
// components, and a grey picture's scans each pass over all of its blocks. Refused before
// anything is decoded, at either size (a thumbnail reduced to an eighth reads only the scans
// of DC coefficients, but is refused the same).
TEST(CoverThumbnail, ProgressiveJpegScansHaveALimit) {
    struct Row {
        int scans;
        bool decodes;
    };
    for (const Row& r : {Row{1, true}, Row{6, true}, Row{12, true}, Row{13, false}, Row{64, false}, Row{253, false}}) {
        SCOPED_TRACE(std::to_string(r.scans) + " scans");
        const auto bytes = quadrants_jpeg(800, 512, jpeg_options(JCS_GRAYSCALE, false, r.scans));
        for (const std::uint32_t size : {96u, DECK_COVER_SIZE}) {
            const auto image = cover_thumbnail(bytes, size);
            ASSERT_EQ(image.has_value(), r.decodes) << size;
            if (image) expect_quadrants(*image, JCS_GRAYSCALE);
        }
    }
    // libjpeg's own progression of a colour picture: ten scans, 14 passes over 3 components.
    const auto colour = quadrants_jpeg(800, 512, jpeg_options(JCS_RGB, true));
    for (const std::uint32_t size : {96u, DECK_COVER_SIZE}) {
        const auto image = cover_thumbnail(colour, size);
        ASSERT_TRUE(image) << size;
        expect_quadrants(*image, JCS_RGB);
    }
}

// An interlaced PNG whose image data ends before its last pass is done is damaged, in any
// pass, as one of plain rows cut short is: no cover rather than one with stripes of black.
TEST(CoverThumbnail, InterlacedPngCutShortInAnyPass) {
    constexpr std::uint32_t w = 64, h = 48;
    const std::size_t whole = testing::interlaced_png(w, h).size();
    // The bytes of each pass: the last one holds every odd row (24 rows of 65 bytes), the one
    // before it every other pixel of the even rows (24 rows of 33 bytes).
    const std::size_t all_rows = 24 * 65 + 24 * 33 + 12 * 33 + 12 * 17 + 6 * 17 + 6 * 9 + 6 * 9;
    struct Row {
        const char* what;
        std::size_t rows_kept;
        bool end_chunk;
        bool shown;
    };
    for (const Row& r : {Row{"whole", all_rows, true, true}, Row{"whole without its end chunk", all_rows, false, true},
                         Row{"without its last pass", all_rows - 24 * 65, true, false},
                         Row{"without its last pass and its end chunk", all_rows - 24 * 65, false, false},
                         Row{"without the last row of its last pass", all_rows - 65, true, false},
                         Row{"cut in its third pass", 6 * 9 + 6 * 9 + 20, true, false},
                         Row{"only its first pass", 6 * 9, true, false}}) {
        SCOPED_TRACE(r.what);
        const auto png = testing::interlaced_png(w, h, r.rows_kept, r.end_chunk);
        if (r.rows_kept == all_rows && r.end_chunk) {
            ASSERT_EQ(png.size(), whole);
        }
        for (const std::uint32_t size : {96u, DECK_COVER_SIZE}) {
            const auto image = cover_thumbnail(png, size);
            ASSERT_EQ(image.has_value(), r.shown) << size;
            if (!image) continue;
            EXPECT_EQ(image->width, size);
            for (std::size_t i = 0; i < image->rgba.size(); i += 4) EXPECT_NEAR(image->rgba[i], 128, 1) << i / 4;
        }
    }
}

// The first picture of the file that decodes becomes the deck's 512-pixel cover.
TEST(CoverThumbnail, FirstDecodablePictureOfTheFile) {
    testing::TempFolder dir("covers");
    const auto mp3 = half_second_mp3(dir);
    ASSERT_FALSE(mp3.empty());
    const std::vector<std::uint8_t> garbage(200, 0x33);

    struct Row {
        const char* name;
        std::vector<testing::TagPicture> pictures;
        std::optional<std::pair<std::uint32_t, std::uint32_t>> cover;
    };
    const Row rows[] = {
        {"bad-then-png.mp3", {{"image/jpeg", garbage}, {"image/png", encode_picture("png", 300, 600)}},
         std::pair<std::uint32_t, std::uint32_t>{256, 512}},
        {"small-jpeg.mp3", {{"image/jpeg", encode_picture("jpg", 40, 40)}},
         std::pair<std::uint32_t, std::uint32_t>{512, 512}},
        {"only-bad.mp3", {{"image/png", garbage}}, std::nullopt},
        {"none.mp3", {}, std::nullopt},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        std::vector<std::uint8_t> bytes;
        if (!r.pictures.empty()) bytes = testing::id3v2_with_pictures(r.pictures);
        bytes.insert(bytes.end(), mp3.begin(), mp3.end());
        const std::string path = dir.file(r.name);
        testing::write_bytes(path, bytes);
        DecodeResult result = decode_track(path, CachedAnalysis{});
        ASSERT_TRUE(std::holds_alternative<DecodedTrack>(result)) << std::get<std::string>(result);
        const DecodedTrack& t = std::get<DecodedTrack>(result);
        ASSERT_EQ(t.cover.has_value(), r.cover.has_value());
        if (r.cover) {
            EXPECT_EQ(t.cover->width, r.cover->first);
            EXPECT_EQ(t.cover->height, r.cover->second);
        }
        EXPECT_NEAR(static_cast<double>(t.audio->frames), 22050.0, 2400.0);
    }
}

// Pictures stored by the containers' own tag blocks: FLAC PICTURE, MP4 "covr", ID3 APIC.
TEST(CoverThumbnail, PicturesOfEachTagKind) {
    testing::TempFolder dir("covers-tags");
    struct Row { const char* file; testing::Encoding enc; };
    const Row rows[] = {
        {"cover.flac", {"flac", "flac"}},
        {"cover.m4a", {"ipod", "aac", AV_SAMPLE_FMT_NONE, 128000}},
        {"cover.mp3", {"mp3", "libmp3lame", AV_SAMPLE_FMT_NONE, 128000}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.file);
        const std::string path = dir.file(r.file);
        ASSERT_EQ(testing::write_media(path, r.enc, 44100, 2, testing::channel_tones(2, 0.5, 44100),
                                       {{AV_CODEC_ID_PNG, encode_picture("png", 600, 300)}}),
                  "");
        DecodeResult result = decode_track(path, CachedAnalysis{});
        ASSERT_TRUE(std::holds_alternative<DecodedTrack>(result)) << std::get<std::string>(result);
        const DecodedTrack& t = std::get<DecodedTrack>(result);
        ASSERT_TRUE(t.cover);
        EXPECT_EQ(t.cover->width, 512u);
        EXPECT_EQ(t.cover->height, 256u);
        // The library's thumbnails come from the same picture.
        const auto thumb = file_cover_thumbnail(path, 96);
        ASSERT_TRUE(thumb);
        EXPECT_EQ(thumb->width, 96u);
        EXPECT_EQ(thumb->height, 48u);
    }
    EXPECT_FALSE(file_cover_thumbnail(dir.file("absent.mp3"), 96));
    const std::string plain = dir.file("plain.wav");
    ASSERT_EQ(testing::write_media(plain, {"wav", "pcm_s16le"}, 44100, 2, testing::channel_tones(2, 0.1, 44100)), "");
    EXPECT_FALSE(file_cover_thumbnail(plain, 96));
}

}  // namespace
}  // namespace quorvane
