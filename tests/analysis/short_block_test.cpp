// Blocks of a file's header that claim more bytes than the file holds: damage, told as
// damage, never as a disk that failed to read.
#include "analysis/cover.h"
#include "analysis/decode.h"
#include "library/tags.h"

#include "media_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>

namespace quorvane {
namespace short_block {
namespace {

// The FLAC with a PICTURE block inserted after its STREAMINFO, claiming `claimed` bytes of
// which only `body` are there before the rest of the file.
std::vector<std::uint8_t> flac_with_picture_block(std::vector<std::uint8_t> flac, std::uint32_t claimed,
                                                  const std::vector<std::uint8_t>& body) {
    const std::size_t after_streaminfo = 4 + 4 + 34;
    std::vector<std::uint8_t> block = {0x06, static_cast<std::uint8_t>(claimed >> 16),
                                       static_cast<std::uint8_t>(claimed >> 8), static_cast<std::uint8_t>(claimed)};
    const bool streaminfo_last = (flac[4] & 0x80) != 0;
    flac[4] &= 0x7F;
    if (streaminfo_last) block[0] |= 0x80;
    block.insert(block.end(), body.begin(), body.end());
    flac.insert(flac.begin() + static_cast<std::ptrdiff_t>(after_streaminfo), block.begin(), block.end());
    return flac;
}

TEST(ShortBlock, FlacPictureClaimingMoreThanTheFileIsDamage) {
    testing::TempFolder dir("short-block");
    const std::string plain = dir.file("plain.flac");
    ASSERT_EQ(testing::write_media(plain, {"flac", "flac"}, 44100, 2, testing::channel_tones(2, 0.5, 44100)), "");
    const auto flac = testing::read_bytes(plain);
    ASSERT_GT(flac.size(), 42u);
    ASSERT_EQ(std::string(flac.begin(), flac.begin() + 4), "fLaC");
    // The start of a PICTURE body: front cover, "image/png", no description, 600 x 300.
    const std::vector<std::uint8_t> start = {0, 0, 0, 3, 0, 0, 0, 9, 'i', 'm', 'a', 'g', 'e', '/', 'p', 'n', 'g',
                                             0, 0, 0, 0, 0, 0, 2, 0x58, 0, 0, 1, 0x2C};
    const std::string path = dir.file("claims.flac");
    testing::write_bytes(path, flac_with_picture_block(flac, 0xFFFFFF, start));

    const DecodeResult deck = decode_track(path, CachedAnalysis{});
    ASSERT_TRUE(std::holds_alternative<std::string>(deck));
    const std::string& refusal = std::get<std::string>(deck);
    EXPECT_NE(refusal.find("fichier endommagé"), std::string::npos) << refusal;
    EXPECT_EQ(refusal.find("disque"), std::string::npos) << refusal;
    EXPECT_FALSE(file_cover_thumbnail(path, DECK_COVER_SIZE));
    EXPECT_EQ(read_track_tags(path).title, "claims");
}

// A FLAC of 1 100 small pictures, one stream each to FFmpeg, which takes a thousand streams at
// most and says it lacks memory beyond: damage, on the deck as in the tag reading, which names
// the file after itself rather than failing.
TEST(ShortBlock, MoreStreamsThanFfmpegTakesAreDamage) {
    testing::TempFolder dir("many-pictures");
    const std::string plain = dir.file("plain.flac");
    ASSERT_EQ(testing::write_media(plain, {"flac", "flac"}, 44100, 2, testing::channel_tones(2, 0.5, 44100)), "");
    auto flac = testing::read_bytes(plain);
    // Front cover, "image/png", no description, 1 x 1, and eight bytes of picture.
    const std::vector<std::uint8_t> picture = {0, 0, 0, 3, 0, 0, 0, 9, 'i', 'm', 'a', 'g', 'e', '/', 'p', 'n', 'g',
                                               0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 24, 0, 0, 0, 0,
                                               0, 0, 0, 8, 0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    for (int i = 0; i < 1100; ++i)
        flac = flac_with_picture_block(std::move(flac), static_cast<std::uint32_t>(picture.size()), picture);
    const std::string path = dir.file("pictures.flac");
    testing::write_bytes(path, flac);

    const DecodeResult deck = decode_track(path, CachedAnalysis{});
    ASSERT_TRUE(std::holds_alternative<std::string>(deck));
    EXPECT_EQ(std::get<std::string>(deck), "format non reconnu : fichier endommagé");
    Track tags;
    ASSERT_NO_THROW(tags = read_track_tags(path));
    EXPECT_EQ(tags.title, "pictures");
}

}  // namespace
}  // namespace short_block
}  // namespace quorvane
