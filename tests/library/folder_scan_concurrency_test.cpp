/*
 * Runs a folder scan with eight workers over 200 tiny files, twice on one cache, while a second
 * thread polls the shared progress counter. The injected reader stands in for tag parsing and
 * counts its calls, so the final count shows what the cache spared. Each round gets a fresh
 * progress object.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "library/folder_scan.h"
#include "library/tags.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;

// Eight workers share the file list, the cache and the counters while the progress is
// read from another thread; every file gets exactly one track in its slot.
TEST(FolderScanConcurrency, WorkersShareFilesCacheAndProgress) {
    fs::path root = fs::temp_directory_path() / ("quorvane_scan_mt_" + std::to_string(::getpid()));
    fs::remove_all(root);
    for (int d = 0; d < 8; ++d) {
        for (int f = 0; f < 25; ++f) {
            fs::create_directories(root / ("d" + std::to_string(d)));
            std::ofstream(root / ("d" + std::to_string(d)) / ("f" + std::to_string(f) + ".mp3")) << "x";
        }
    }
    // The cache lies inside the scanned root, but its folder holds no audio file and so adds no
    // playlist.
    const std::string cache = (root / "cfg" / "cache-dossier.tsv").string();
    std::atomic<int> reads{0};
    ScanOptions options;
    options.workers = 8;
    options.read_tags = [&](const std::string& path) {
        reads.fetch_add(1);
        Track t;
        t.title = fallback_title(path);
        t.location = path;
        return t;
    };
    for (int round = 0; round < 2; ++round) {
        auto progress = std::make_shared<ScanProgress>();
        std::atomic<bool> stop{false};
        std::thread watcher([&] {
            std::size_t last = 0;
            while (!stop.load()) {
                std::size_t done = progress->done.load();
                EXPECT_GE(done, last);
                last = done;
            }
        });
        LibraryLoad load = scan_folder(root.string(), cache, progress, options);
        // The watcher loops until this flag is set. It is joined before the assertions because a
        // failing ASSERT returns at once, and destroying a joinable std::thread terminates the
        // program.
        stop = true;
        watcher.join();
        ASSERT_TRUE(std::holds_alternative<Library>(load));
        const Library& lib = std::get<Library>(load);
        ASSERT_EQ(lib.tracks.size(), 200u);
        for (const Track& t : lib.tracks) EXPECT_EQ(t.title, fallback_title(*t.location));
        EXPECT_EQ(progress->done.load(), 200u);
        // One playlist for the whole folder plus one for each of d0 to d7.
        EXPECT_EQ(lib.playlists.size(), 9u);
    }
    EXPECT_EQ(reads.load(), 200);  // the second round came from the cache
    fs::remove_all(root);
}

}  // namespace
}  // namespace quorvane
