// The folder scan of files on a disk or share that crawls or stops answering: a tag read that
// waits too long on the disk gives up, and the file becomes a track named after it, kept in no
// record; a read
// blocked in the system is left behind and the scan ends without it.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "../analysis/media_writer.h"
#include "../analysis/tag_floods.h"
#include "audio_fixtures.h"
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

    const std::string cache = dir.file("cache-dossier.tsv");
    LibraryLoad load = scan_folder(utf8_text(utf8_path(slow).parent_path()), cache, std::make_shared<ScanProgress>());
    ASSERT_TRUE(std::holds_alternative<Library>(load)) << std::get<std::string>(load);
    const Library& library = std::get<Library>(load);
    ASSERT_EQ(library.tracks.size(), 1u);
    // The track of a file that could not be read: named after it, without a length (a read that
    // waited the disk out would have found 500 ms).
    EXPECT_EQ(library.tracks[0].title, "lent");
    EXPECT_EQ(library.tracks[0].duration_ms, 0u);
    // Read again at the next scan, when the disk may answer.
    EXPECT_FALSE(load_scan_cache(cache).find(slow));
}

// A folder of half-second WAV files on a disk that stops answering for some of them (their
// first read blocks until the test lets it go), scanned on a thread of the test's own.
class BlockedDiskScan : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string model = dir_.file("modele.wav");
        ASSERT_EQ(write_media(model, {"wav", "pcm_s16le"}, 44100, 2, channel_tones(2, 0.5, 44100)), "");
        wav_ = read_bytes(model);
        std::filesystem::remove(utf8_path(model));
    }
    void TearDown() override {
        disk_.release();
        // Every worker left in a read ends once the read comes back.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (scan_workers_alive() > 0 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(scan_workers_alive(), 0);
    }

    void add(const std::string& folder, const std::string& name, bool blocked) {
        add(folder, name, wav_, blocked ? std::optional<StallingFiles::Behaviour>({wav_, 0}) : std::nullopt);
    }
    // A file of these bytes, on the disk and, with a behaviour, from the stand-in.
    void add(const std::string& folder, const std::string& name, const std::vector<std::uint8_t>& bytes,
             std::optional<StallingFiles::Behaviour> behaviour) {
        std::filesystem::create_directories(utf8_path(dir_.file(folder)));
        const std::string path = dir_.file(folder + "/" + name);
        write_bytes(path, bytes);
        if (behaviour) disk_.add(path, std::move(*behaviour));
    }

    // The scan's result, or none when it is still held once the test stops waiting (the blocked
    // reads are then let go, so that the scan ends before the test does).
    std::optional<LibraryLoad> scan(const std::string& folder, unsigned workers) {
        ScanOptions options;
        options.workers = workers;
        options.tag_read_seconds = 0.2;
        std::packaged_task<LibraryLoad()> task([this, folder, options] {
            return scan_folder(dir_.file(folder), cache_, std::make_shared<ScanProgress>(), options);
        });
        auto result = task.get_future();
        std::thread scanning(std::move(task));
        const bool ended = result.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
        stalled_at_end_ = disk_.stalled();
        if (!ended) disk_.release();
        scanning.join();
        if (!ended) return std::nullopt;
        return result.get();
    }

    TempFolder dir_{"blocked-disk-scan"};
    const std::string cache_ = dir_.file("cache-dossier.tsv");
    StallingFiles disk_;
    std::vector<std::uint8_t> wav_;
    int stalled_at_end_ = 0;
};

TEST_F(BlockedDiskScan, AFileWhoseReadBlocksIsGivenUpAndTheOthersAreAllRead) {
    for (const char* name : {"a.wav", "b.wav", "bloque.wav", "c.wav", "d.wav", "e.wav"})
        add("musique", name, std::string_view(name) == "bloque.wav");
    const auto load = scan("musique", 2);
    ASSERT_TRUE(load) << "the scan waited for the blocked read";
    ASSERT_TRUE(std::holds_alternative<Library>(*load)) << std::get<std::string>(*load);
    EXPECT_EQ(stalled_at_end_, 1);  // the scan ended while the read still waited
    const Library& library = std::get<Library>(*load);
    ASSERT_EQ(library.tracks.size(), 6u);
    for (const Track& track : library.tracks) {
        const bool blocked = track.title == "bloque";
        SCOPED_TRACE(track.title);
        EXPECT_EQ(track.duration_ms, blocked ? 0u : 500u);
    }
    // The file given up is read again at the next scan: no record of it is kept.
    const ScanCache cache = load_scan_cache(cache_);
    EXPECT_EQ(cache.size(), 5u);
    EXPECT_FALSE(cache.find(dir_.file("musique/bloque.wav")));
    EXPECT_TRUE(cache.find(dir_.file("musique/a.wav")));
}

// A share that stops answering for every file: workers given up are replaced only while few are
// stuck, the files no worker is left for are named after themselves, and the scan still ends.
TEST_F(BlockedDiskScan, WorkersStuckOnTheDiskAreBoundedAndTheScanEnds) {
    add("partage", "a.wav", false);
    constexpr int BLOCKED = MOST_SCAN_WORKERS_ALIVE + 2;
    for (int i = 0; i < BLOCKED; ++i) add("partage", "b" + std::to_string(10 + i) + ".wav", true);
    const auto load = scan("partage", 2);
    ASSERT_TRUE(load) << "the scan waited for the blocked reads";
    ASSERT_TRUE(std::holds_alternative<Library>(*load)) << std::get<std::string>(*load);
    EXPECT_EQ(stalled_at_end_, MOST_SCAN_WORKERS_ALIVE);
    EXPECT_EQ(scan_workers_alive(), MOST_SCAN_WORKERS_ALIVE);
    const Library& library = std::get<Library>(*load);
    ASSERT_EQ(library.tracks.size(), static_cast<std::size_t>(BLOCKED + 1));
    EXPECT_EQ(library.tracks[0].duration_ms, 500u);
    for (std::size_t i = 1; i < library.tracks.size(); ++i) {
        EXPECT_EQ(library.tracks[i].title, "b" + std::to_string(9 + i));
        EXPECT_EQ(library.tracks[i].duration_ms, 0u);
    }
    EXPECT_EQ(load_scan_cache(cache_).size(), 1u);

    // While they wait, a scan of a folder on a disk that answers has room of its own: its files
    // are read.
    add("local", "x.wav", false);
    add("local", "y.wav", false);
    const auto other = scan("local", 2);
    ASSERT_TRUE(other && std::holds_alternative<Library>(*other));
    for (const Track& track : std::get<Library>(*other).tracks) EXPECT_EQ(track.duration_ms, 500u) << track.title;
    EXPECT_EQ(scan_workers_alive(), MOST_SCAN_WORKERS_ALIVE);
    // Scanned again and again, the share that stopped answering holds no more threads than the
    // process allows the scans together.
    for (int again = 0; again < 4; ++again) ASSERT_TRUE(scan("partage", 2));
    EXPECT_EQ(scan_workers_alive(), MOST_SCAN_THREADS);
}

std::vector<std::uint8_t> tagged_mp3(const std::string& title) {
    std::vector<std::uint8_t> bytes = id3v24_text_frames({{"TIT2", title}});
    const std::string frames = mp3_bytes();
    bytes.insert(bytes.end(), frames.begin(), frames.end());
    return bytes;
}

// TagLib takes a file's bytes where every other reader takes them: from a stand-in that holds a
// tag which the copy on the disk lacks, the tag's title.
TEST(TagLibBytes, TagLibReadsTheBytesOfTheStandIn) {
    TempFolder dir("taglib-bytes");
    const std::string path = dir.file("morceau.mp3");
    write_bytes(std::filesystem::path(utf8_path(path)), mp3_bytes());
    StallingFiles disk;
    disk.add(path, {tagged_mp3("Titre du disque")});
    const Track track = read_track_tags(path);
    EXPECT_EQ(track.title, "Titre du disque");
    EXPECT_GT(track.duration_ms, 0u);
}

// TagLib's reads wait on the disk under the same watch and budget as FFmpeg's: once the prober
// has recognised the file, TagLib's own opening blocks or crawls, and the file is given up or
// gives up, named after itself, while the other file is read.
TEST_F(BlockedDiskScan, TagLibsReadsAreWatchedAndTimedLikeTheOthers) {
    const auto mp3 = tagged_mp3("Titre");
    StallingFiles::Behaviour blocked{mp3, 0};
    blocked.openings_before_stall = 1;
    StallingFiles::Behaviour crawling{mp3};
    crawling.per_read = std::chrono::milliseconds(50);
    crawling.most_per_read = 256;
    crawling.openings_before_stall = 1;
    struct Case {
        const char* folder;
        StallingFiles::Behaviour behaviour;
        int stalled;  // reads still waiting when the scan ends
    } cases[] = {{"lent", crawling, 0}, {"bloque", blocked, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        add(c.folder, "a.wav", false);
        add(c.folder, "morceau.mp3", mp3, c.behaviour);
        const auto load = scan(c.folder, 2);
        ASSERT_TRUE(load) << "the scan waited for the blocked read";
        ASSERT_TRUE(std::holds_alternative<Library>(*load)) << std::get<std::string>(*load);
        EXPECT_EQ(stalled_at_end_, c.stalled);
        const Library& library = std::get<Library>(*load);
        ASSERT_EQ(library.tracks.size(), 2u);
        EXPECT_EQ(library.tracks[0].duration_ms, 500u);
        EXPECT_EQ(library.tracks[1].title, "morceau");
        EXPECT_EQ(library.tracks[1].duration_ms, 0u);
        // Read again at the next scan.
        EXPECT_FALSE(load_scan_cache(cache_).find(dir_.file(std::string(c.folder) + "/morceau.mp3")));
    }
}

}  // namespace
}  // namespace quorvane
