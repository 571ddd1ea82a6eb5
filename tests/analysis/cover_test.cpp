#include "analysis/cover.h"
#include "analysis/decode.h"

#include "media_writer.h"

#include <gtest/gtest.h>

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

// The first picture of the file that decodes becomes the deck's 512-pixel cover.
TEST(CoverThumbnail, FirstDecodablePictureOfTheFile) {
    testing::TempFolder dir("covers");
    const std::string audio = dir.file("son.mp3");
    ASSERT_EQ(testing::write_media(audio, {"mp3", "libmp3lame", AV_SAMPLE_FMT_NONE, 128000}, 44100, 2,
                                   testing::channel_tones(2, 0.5, 44100)),
              "");
    const auto mp3 = testing::read_bytes(audio);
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
