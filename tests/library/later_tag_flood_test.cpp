// Files whose tags flood the readers after the opening or inside chunks the opening passes
// over, in the folder scan and in the tag reading behind it: each is one track among the
// others, with its length and the real tags beside the flood, however it is named.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "../analysis/media_writer.h"
#include "../analysis/tag_floods.h"
#include "core/paths.h"
#include "library/folder_scan.h"
#include "library/tags.h"

namespace quorvane {
namespace {

using namespace quorvane::testing;

TEST(LaterTagFloods, EachFileIsOneTrackWithItsLengthInTheScanAndTheTagReading) {
    TempFolder dir("later-tag-floods");
    const auto tones = channel_tones(2, 1.0, 44100);
    auto encoded = [&](const char* name, const Encoding& enc) {
        const std::string path = dir.file(name);
        EXPECT_EQ(write_media(path, enc, 44100, 2, tones), "") << name;
        auto bytes = read_bytes(path);
        std::filesystem::remove(path);
        return bytes;
    };
    const auto ogg = encoded("plain.ogg", {"ogg", "libvorbis"});
    const auto mka = encoded("plain.mka", {"matroska", "flac"});
    const auto webm = encoded("plain.webm", {"webm", "libvorbis"});
    const auto wav = encoded("plain.wav", {"wav", "pcm_s16le"});
    const auto aiff = encoded("plain.aiff", {"aiff", "pcm_s16be"});
    constexpr std::size_t FLOOD = 100000;
    const auto flood_tags = matroska_tags(distinct_simple_tags(FLOOD));
    const auto id3 = id3v2_flood(FLOOD, Id3Frame::txxx, "Titre noy\xE9");
    // The length as the tag reading gives it: Matroska's from its segment, as long as the
    // deck plays it; a chain's length is TagLib's reading of its pages, not looked at here.
    constexpr std::int64_t UNCHECKED = -1;
    struct Row {
        const char* file;
        std::vector<std::uint8_t> bytes;
        const char* title;
        std::int64_t ms;
    };
    const Row rows[] = {
        {"chaine.ogg",
         chained_ogg(ogg, 2,
                     [](std::size_t i) {
                         return i == 0 ? std::vector<std::string>{"TITLE=Premier"} : distinct_comments(FLOOD);
                     }),
         "Premier", UNCHECKED},
        // Matroska and WebM named like Ogg files: the scan takes them, read for what they are.
        {"matroska.ogg", matroska_with_elements(mka, {matroska_tags({{"TITLE", "Titre"}}), flood_tags}), "Titre", 1000},
        {"webm.ogg", matroska_with_elements(webm, {flood_tags}), "webm", 1000},
        // The WAV's own INFO title stays: only the ID3 chunk is left out.
        {"id3.wav", wav_with_chunk(wav_with_chunk(wav, "LIST", {'I', 'N', 'F', 'O', 'I', 'N', 'A', 'M', 6, 0, 0, 0, 'T', 'i', 't', 'r', 'e', 0}), "id3 ", id3),
         "Titre", 1000},
        {"id3.aiff", aiff_with_chunk(aiff, "ID3 ", id3), "id3", 1000},
    };
    for (const Row& r : rows) write_bytes(dir.file(r.file), r.bytes);

    for (const Row& r : rows) {
        SCOPED_TRACE(r.file);
        const Track track = read_track_tags(dir.file(r.file));
        EXPECT_EQ(track.title, r.title);
        if (r.ms != UNCHECKED) {
            EXPECT_NEAR(static_cast<double>(track.duration_ms), static_cast<double>(r.ms), 60.0);
        }
    }

    const std::string folder = utf8_text(utf8_path(dir.file("x")).parent_path());
    LibraryLoad load = scan_folder(folder, std::nullopt, std::make_shared<ScanProgress>());
    ASSERT_TRUE(std::holds_alternative<Library>(load)) << std::get<std::string>(load);
    const Library& library = std::get<Library>(load);
    std::map<std::string, const Track*> by_file;
    for (const Track& t : library.tracks) by_file[std::string(*path_file_name(*t.location))] = &t;
    ASSERT_EQ(by_file.size(), std::size(rows));
    for (const Row& r : rows) {
        SCOPED_TRACE(r.file);
        ASSERT_TRUE(by_file.count(r.file));
        EXPECT_EQ(by_file[r.file]->title, r.title);
        if (r.ms != UNCHECKED) {
            EXPECT_NEAR(static_cast<double>(by_file[r.file]->duration_ms), static_cast<double>(r.ms), 60.0);
        }
    }
}

}  // namespace
}  // namespace quorvane
