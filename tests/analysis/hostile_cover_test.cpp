// Covers made to hold the cover step: many slow pictures in one file, PNG chunks that inflate
// to gigabytes, headers that declare more rows than their bytes hold, rows that end early.
// Each through the two jobs the program runs for a file: the deck's 512-pixel cover (the
// deck-load thread's) and the table's 96-pixel thumbnail (the cover thread's).
#include "analysis/cover.h"
#include "analysis/decode.h"
#include "library/cover_loader.h"

#include "jpeg_writer.h"
#include "media_writer.h"
#include "support/peak_memory.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace quorvane {
// Named apart from the other cover tests, whose helpers share the unity build's units.
namespace hostile_cover {
namespace {

using testing::TempFolder;
using testing::TagPicture;

constexpr std::size_t MB = std::size_t{1} << 20;

struct Covers {
    std::optional<RgbaImage> deck, thumbnail;
};
Covers covers_of(const std::string& path) {
    return {file_cover_thumbnail(path, DECK_COVER_SIZE), load_cover_thumbnail(path, COVER_THUMBNAIL_SIZE)};
}

// The work's verdict is 0, and the memory it makes resident at its peak stays under `most`
// where that is measured (in a child process, on Linux); elsewhere only the verdict counts.
void expect_within(const std::function<int()>& work, std::size_t most) {
    const auto peak = testing::peak_growth_in_child(work);
    if (!peak) {
        EXPECT_EQ(work(), 0);
        return;
    }
    EXPECT_EQ(peak->verdict, 0);
    EXPECT_LT(peak->bytes, most);
}

// A half-second MP3 with the pictures in its ID3 tag.
std::string mp3_with(const TempFolder& dir, const std::string& name, const std::vector<TagPicture>& pictures) {
    const std::string plain = dir.file("plain-" + name);
    EXPECT_EQ(testing::write_media(plain, {"mp3", "libmp3lame", AV_SAMPLE_FMT_NONE, 64000}, 44100, 2,
                                   testing::channel_tones(2, 0.5, 44100)),
              "");
    auto bytes = testing::id3v2_with_pictures(pictures);
    const auto mp3 = testing::read_bytes(plain);
    bytes.insert(bytes.end(), mp3.begin(), mp3.end());
    const std::string path = dir.file(name);
    testing::write_bytes(path, bytes);
    return path;
}

// Every picture of a file is tried in turn until one decodes. A hundred progressive JPEGs
// of more scans than any real picture (each of their scans a pass over all of its blocks)
// are refused before any is decoded, so that the PNG behind them is the cover; the same PNG
// in front of them too.
TEST(HostileCover, SlowPicturesShareOneBudgetForTheFile) {
    TempFolder dir("slow-pictures");
    constexpr int side = 1024;  // 128 x 128 blocks
    std::vector<std::uint8_t> grey(std::size_t{side} * side);
    for (std::size_t i = 0; i < grey.size(); ++i) grey[i] = static_cast<std::uint8_t>(i % side * 255 / side);
    testing::JpegOptions options;
    options.pixels = JCS_GRAYSCALE;
    options.scans = testing::grey_progression(253);
    const TagPicture slow{"image/jpeg", testing::encode_jpeg(side, side, grey, options)};
    const TagPicture png{"image/png", testing::encode_picture("png", 64, 32)};

    std::vector<TagPicture> last(100, slow), first(100, slow);
    last.push_back(png);
    first.insert(first.begin(), png);
    for (const auto* pictures : {&last, &first}) {
        const Covers covers = covers_of(mp3_with(dir, pictures == &last ? "behind.mp3" : "in-front.mp3", *pictures));
        ASSERT_TRUE(covers.deck);
        EXPECT_EQ(covers.deck->width, 512u);
        ASSERT_TRUE(covers.thumbnail);
        EXPECT_EQ(covers.thumbnail->width, 96u);
    }
}

// A zTXt text or an iCCP profile whose deflate data inflates to 64 MiB, in a PNG cover stored
// by each kind of tag: never inflated (the cover needs only the pixels), so the cover costs
// what its pixels cost and shows.
TEST(HostileCover, CompressedPngChunksAreNeverInflated) {
    TempFolder dir("png-chunks");
    const auto pixels = testing::encode_picture("png", 64, 64);
    struct Chunk {
        const char* type;
        const char* keyword;
    };
    struct Container {
        const char* file;
        testing::Encoding encoding;
    };
    const Container containers[] = {
        {"bombe.mp3", {"mp3", "libmp3lame", AV_SAMPLE_FMT_NONE, 64000}},
        {"bombe.flac", {"flac", "flac"}},
        {"bombe.m4a", {"ipod", "aac", AV_SAMPLE_FMT_NONE, 64000}},
    };
    for (const Chunk chunk : {Chunk{"zTXt", "Comment"}, Chunk{"iCCP", "ICC Profile"}}) {
        const auto picture =
            testing::png_with_chunk(pixels, chunk.type, testing::compressed_chunk_body(chunk.keyword, 64 * MB));
        ASSERT_LT(picture.size(), 600000u);
        for (const Container& c : containers) {
            SCOPED_TRACE(std::string(chunk.type) + " in " + c.file);
            const std::string path = dir.file(c.file);
            ASSERT_EQ(testing::write_media(path, c.encoding, 44100, 2, testing::channel_tones(2, 0.5, 44100),
                                           {{AV_CODEC_ID_PNG, picture}}),
                      "");
            expect_within(
                [&] {
                    const Covers covers = covers_of(path);
                    if (!covers.deck || !covers.thumbnail) return 1;
                    return covers.deck->width == 512 && covers.thumbnail->width == 96 ? 0 : 2;
                },
                16 * MB);
        }
    }
}

// Headers that declare more rows than their bytes can hold, each within every other limit
// (sides, frame budget): refused before the decoder allocates the frame (cleared, 64 MB
// each), on both paths.
TEST(HostileCover, RowsBeyondTheirBytesCostNothing) {
    TempFolder dir("short-rows");
    struct Row {
        const char* what;
        std::vector<std::uint8_t> picture;
    };
    const Row rows[] = {
        // Only the PNG row check refuses it: 4096 x 4096 RGBA is the frame budget exactly.
        {"png 4096 x 4096 RGBA in a few dozen bytes", testing::lying_png(4096, 4096, 8, 6)},
        {"bmp 8192 x 8191 at 4 bits, 118 bytes of headers and 16 of pixels", testing::bmp_short_of_rows(8192, 8191, 4)},
        {"bmp 2048 x 8192 at 32 bits", testing::bmp_short_of_rows(2048, 8192, 32)},
        {"bmp 8192 x 8191 run-length coded, 16 bytes of runs", testing::bmp_short_of_rows(8192, 8191, 8, 1)},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        const std::string path = mp3_with(dir, "court.mp3", {{"image/png", r.picture}});
        expect_within(
            [&] {
                const Covers covers = covers_of(path);
                return covers.deck || covers.thumbnail ? 1 : 0;
            },
            16 * MB);
    }
    // Real BMPs within their bytes, rows padded to 4 bytes or not, still show.
    std::vector<std::uint8_t> unpadded = testing::bmp_short_of_rows(3, 2, 24, 0, 3 * 3 * 2);
    EXPECT_TRUE(cover_thumbnail(unpadded, 96));
    EXPECT_TRUE(cover_thumbnail(testing::encode_picture("bmp", 37, 20), 96));
}

// A PNG stands for its pixels alone: the chunks that make them are checked, the others are
// dropped, and a picture whose rows end early is damaged, as a JPEG cut short is.
TEST(HostileCover, PngChunksThatMakeThePixels) {
    TempFolder dir("png-pixels");
    const auto whole = testing::encode_picture("png", 64, 48);
    auto with_damaged_crc = [](std::vector<std::uint8_t> png, const char* type) {
        for (std::size_t at = 8; at + 12 <= png.size();) {
            std::size_t length = 0;
            for (int i = 0; i < 4; ++i) length = length << 8 | png[at + i];
            if (std::memcmp(&png[at + 4], type, 4) == 0) {
                png[at + 8 + length] ^= 0x01;
                break;
            }
            at += length + 12;
        }
        return png;
    };
    const auto text = testing::png_with_chunk(whole, "tEXt", {'T', 'i', 't', 'l', 'e', 0, 'x'});
    auto without_end = whole;
    without_end.resize(whole.size() - 12);
    auto cut_in_data = whole;
    cut_in_data.resize(whole.size() - 40);
    struct Row {
        const char* what;
        std::vector<std::uint8_t> picture;
        bool shown;
    };
    const Row rows[] = {
        {"whole", whole, true},
        {"with a text", text, true},
        {"with a damaged text, which is dropped", with_damaged_crc(text, "tEXt"), true},
        {"without its end chunk", without_end, true},
        {"its header damaged", with_damaged_crc(whole, "IHDR"), false},
        {"its image data damaged", with_damaged_crc(whole, "IDAT"), false},
        {"an unknown chunk it cannot be drawn without", testing::png_with_chunk(whole, "QUVR", {1, 2, 3}), false},
        {"cut in its image data", cut_in_data, false},
        {"missing its last row", testing::png_declaring_height(testing::encode_picture("png", 64, 47), 48), false},
        {"missing half its rows", testing::png_declaring_height(testing::encode_picture("png", 64, 24), 48), false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        const Covers covers = covers_of(mp3_with(dir, "pixels.mp3", {{"image/png", r.picture}}));
        ASSERT_EQ(covers.deck.has_value(), r.shown);
        ASSERT_EQ(covers.thumbnail.has_value(), r.shown);
        if (!r.shown) continue;
        EXPECT_EQ(covers.deck->width, 512u);
        EXPECT_EQ(covers.deck->height, 384u);
        EXPECT_EQ(covers.thumbnail->height, 72u);
    }
}

}  // namespace
}  // namespace hostile_cover
}  // namespace quorvane
