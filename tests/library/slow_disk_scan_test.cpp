// The folder scan of files on a disk or share that crawls: a tag read that waits too long on
// the disk gives up, and the file becomes a track named after it.
#include <gtest/gtest.h>

#include <filesystem>

#include "../analysis/media_writer.h"
#include "library/folder_scan.h"
#include "support/stalling_bytes.h"

namespace quorvane {
namespace {

using namespace quorvane::testing;

TEST(SlowDiskScan, ATagReadWhoseReadsCrawlGivesUpWithTheFileName) {
    TempFolder dir("slow-disk-scan");
    const std::string plain = dir.file("plain.wav");
    ASSERT_EQ(write_media(plain, {"wav", "pcm_s16le"}, 44100, 2, channel_tones(2, 0.5, 44100)), "");
    const auto wav = read_bytes(plain);
    std::filesystem::remove(utf8_path(plain));
    const std::string slow = dir.file("lent.wav");
    write_bytes(slow, wav);
    StallingFiles disk;
    StallingFiles::Behaviour crawl{wav};
    crawl.per_read = std::chrono::milliseconds(250);
    crawl.most_per_read = 4096;
    disk.add(slow, crawl);

    LibraryLoad load = scan_folder(utf8_text(utf8_path(slow).parent_path()), std::nullopt, std::make_shared<ScanProgress>());
    ASSERT_TRUE(std::holds_alternative<Library>(load)) << std::get<std::string>(load);
    const Library& library = std::get<Library>(load);
    ASSERT_EQ(library.tracks.size(), 1u);
    // The track of a file that could not be read: named after it, without a length (a read that
    // waited the disk out would have found 500 ms).
    EXPECT_EQ(library.tracks[0].title, "lent");
    EXPECT_EQ(library.tracks[0].duration_ms, 0u);
}

}  // namespace
}  // namespace quorvane
