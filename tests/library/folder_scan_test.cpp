/*
 * Builds small folder trees on disk, scans them and checks the resulting tracks, playlists, cache
 * and progress. A fixture gives each test an empty root with a cache path beside it; helpers
 * create files, run the scan and reduce the library to file names. Some tests inject a reader to
 * count or disturb the tag reads, others let real tag parsing run on generated audio. The last
 * tests call the worker, extension and playlist rules directly, without touching the disk.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <stdexcept>

#include "audio_fixtures.h"
#include "../analysis/tag_floods.h"
#include "core/paths.h"
#include "library/folder_scan.h"
#include "library/tags.h"
#include "support/utf8_path.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using namespace quorvane::testing;

// The cache path is outside the scanned root, and its folder is not created here: the scan has to
// make it when it saves.
class FolderScan : public ::testing::Test {
protected:
    void SetUp() override {
        base_ = fs::temp_directory_path() / ("quorvane_scan_" + std::to_string(::getpid()));
        // Clears what an earlier run under the same process number may have left, since a stale
        // cache would change the read counts.
        fs::remove_all(base_);
        root_ = base_ / "Root";
        fs::create_directories(root_);
        cache_ = (base_ / "cfg" / "cache-dossier.tsv").string();
    }
    void TearDown() override { fs::remove_all(base_); }

    // Takes a UTF-8 path relative to the root, creates missing folders through write_bytes and
    // returns the full path as UTF-8. By default the file is empty, so its title can come from its
    // name alone.
    std::string touch(const std::string& rel, const std::string& bytes = {}) {
        fs::path p = root_ / utf8_path(rel);
        write_bytes(p, bytes);
        return utf8_text(p);
    }
    Library scan(const ScanOptions& options = {}, std::shared_ptr<ScanProgress> progress = nullptr) {
        if (!progress) progress = std::make_shared<ScanProgress>();
        LibraryLoad load = scan_folder(root_.string(), cache_, progress, options);
        // The streamed error text is evaluated only when the check fails, so std::get does not
        // throw on success. After a failure an empty library is returned, and the test goes on to
        // its own assertions.
        EXPECT_TRUE(std::holds_alternative<Library>(load)) << std::get<std::string>(load);
        return std::holds_alternative<Library>(load) ? std::get<Library>(std::move(load)) : Library{};
    }
    std::vector<std::string> names(const Library& lib) {
        std::vector<std::string> out;
        for (const Track& t : lib.tracks) out.push_back(std::string(*path_file_name(*t.location)));
        return out;
    }

    fs::path base_, root_;
    std::string cache_;
};

// A reader that counts its calls and names each track after its file.
struct CountingReader {
    // Shared by pointer, so copies of the reader held in scan options add to the same count;
    // atomic because several workers may call it at once.
    std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
    Track operator()(const std::string& path) const {
        calls->fetch_add(1);
        Track t;
        t.title = fallback_title(path);
        t.location = path;
        return t;
    }
};

TEST_F(FolderScan, PlaylistsPerFolder) {
    touch("a.mp3");
    touch("Rock/b.mp3");
    touch("Rock/Concerts/c.mp3");
    touch("Jazz/d.mp3");
    touch("Vide/notes.txt");
    Library lib = scan();
    EXPECT_EQ(lib.source, root_.string());
    ASSERT_EQ(lib.tracks.size(), 4u);
    // Path order: upper-case names before lower-case ones.
    EXPECT_EQ(names(lib), (std::vector<std::string>{"d.mp3", "c.mp3", "b.mp3", "a.mp3"}));
    struct Expected {
        std::string name;
        std::vector<std::size_t> tracks;
        std::uint64_t depth;
        bool folder;
    };
    // Titles a, b, c, d sit at indices 3, 2, 1, 0. Rock covers its subfolder's track too, hence
    // {1, 2}, and is marked as a folder because Concerts lies below it. Vide holds no audio file
    // and gets no playlist.
    std::vector<Expected> expected = {{"Tout le dossier", {3, 2, 1, 0}, 0, false},  // album order: by title
                                      {"Jazz", {0}, 0, false},
                                      {"Rock", {1, 2}, 0, true},
                                      {"Concerts", {1}, 1, false}};
    ASSERT_EQ(lib.playlists.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(lib.playlists[i].name, expected[i].name);
        EXPECT_EQ(lib.playlists[i].tracks, expected[i].tracks) << expected[i].name;
        EXPECT_EQ(lib.playlists[i].depth, expected[i].depth) << expected[i].name;
        EXPECT_EQ(lib.playlists[i].folder, expected[i].folder) << expected[i].name;
    }
    EXPECT_EQ(lib.tracks[3].title, "a");
    // The title is followed by three separators, the other searchable texts being empty.
    EXPECT_EQ(lib.tracks[3].search_text, "a   ");
}

TEST_F(FolderScan, FolderOrderAndNames) {
    touch("A/x.mp3");
    touch("A/X/y.mp3");
    touch("A B/z.mp3");
    touch("Cafe\u0301/w.mp3");
    Library lib = scan();
    std::vector<std::string> playlist_names;
    for (const Playlist& p : lib.playlists) playlist_names.push_back(p.name);
    // Folders compare by component: as plain bytes the space in "A B" would sort before the slash
    // after "A" and put it ahead of A and X. The decomposed accent in the last folder's name comes
    // out as the single character é.
    EXPECT_EQ(playlist_names, (std::vector<std::string>{"Tout le dossier", "A", "X", "A B", "Caf\u00e9"}));
    EXPECT_EQ(lib.playlists[2].depth, 1u);
    EXPECT_TRUE(lib.playlists[1].folder);
    EXPECT_FALSE(lib.playlists[3].folder);
    // The run of tracks found by search equals the definition by whole components.
    for (std::size_t i = 1; i < lib.playlists.size(); ++i) {
        std::string dir = utf8_text(utf8_path(*lib.tracks[lib.playlists[i].tracks[0]].location).parent_path());
        // The first track of A is in its subfolder X, since "X" sorts before "x.mp3", so the
        // parent of that track would be the wrong folder to compare.
        if (lib.playlists[i].name == "A") dir = (root_ / "A").string();
        EXPECT_EQ(lib.playlists[i].tracks, folder_track_indices(lib.tracks, dir)) << lib.playlists[i].name;
    }
}

TEST_F(FolderScan, WhichFilesAreFound) {
    // Extensions match in either case. The names starting with a dot, the file inside a dot folder
    // and the mp4, wma and opus files are absent from the expected list.
    for (const char* f : {"A.MP3", "b.Flac", "c.AIFF", "d.mp4", "e.wma", "f.opus", ".mp3", ".cache/g.mp3",
                          "sub/.h.wav", "10.mp3", "2.mp3", "a.mp3", "B.mp3", "x.caf", "y.oga", "z.aac"}) {
        touch(f);
    }
    // This folder is outside the root and reachable just through the links. The link to the folder
    // is not followed, or "linked.mp3" would appear; the link to the file counts as a track under
    // the link's own name.
    fs::create_directories(base_ / "elsewhere");
    write_bytes(base_ / "elsewhere" / "linked.mp3", "");
    std::vector<std::string> found{"10.mp3", "2.mp3", "A.MP3", "B.mp3", "a.mp3", "b.Flac", "c.AIFF",
                                   "lien-fichier.mp3", "x.caf", "y.oga", "z.aac"};
#ifdef _WIN32
    // Names that differ only in case are one file there: "a.mp3" wrote over "A.MP3".
    std::erase(found, "a.mp3");
    // Windows makes links only for an administrator or in developer mode (Wine not at all).
    std::error_code no_links;
    fs::create_directory_symlink(base_ / "elsewhere", root_ / "lien", no_links);
    if (!no_links) fs::create_symlink(base_ / "elsewhere" / "linked.mp3", root_ / "lien-fichier.mp3", no_links);
    if (no_links) std::erase(found, "lien-fichier.mp3");
#else
    fs::create_directory_symlink(base_ / "elsewhere", root_ / "lien");
    fs::create_symlink(base_ / "elsewhere" / "linked.mp3", root_ / "lien-fichier.mp3");
#endif
    Library lib = scan();
    EXPECT_EQ(names(lib), found);
    // "sub" has a hidden file alone, so the playlist of the whole folder is the single one left.
    EXPECT_EQ(lib.playlists.size(), 1u);
}

TEST_F(FolderScan, Errors) {
    auto progress = std::make_shared<ScanProgress>();
    const std::string missing = (base_ / "nope").string();
    EXPECT_EQ(std::get<std::string>(scan_folder(missing, cache_, progress)), "dossier introuvable : " + missing);
    // A path naming a file gives the same message as a missing folder.
    const std::string file = touch("file.mp3");
    EXPECT_EQ(std::get<std::string>(scan_folder(file, cache_, progress)), "dossier introuvable : " + file);
    // The audio file must go first, so that the next scan meets a folder that exists but has no
    // audio.
    fs::remove(file);
    touch("notes.txt");
    touch("cover.jpg");
    EXPECT_EQ(std::get<std::string>(scan_folder(root_.string(), cache_, progress)),
              "aucun fichier son dans ce dossier");
    // None of the three failed scans may leave a cache behind.
    EXPECT_FALSE(fs::exists(cache_));
}

// A file whose tags flood the reader is one track among the others, named after its file; the
// scan reads the rest as usual.
TEST_F(FolderScan, ATagFloodIsOneTrackAmongTheOthers) {
    const auto flood = id3v2_flood(100000, Id3Frame::comm, "Titre noy\xE9");
    touch("Album/1 Déluge.mp3", std::string(flood.begin(), flood.end()) + mp3_bytes(40));
    const auto real = id3v24_text_frames({{"TIT2", "Vrai titre"}});
    touch("Album/2 Calme.mp3", std::string(real.begin(), real.end()) + mp3_bytes(40));
    const Library lib = scan();
    ASSERT_EQ(lib.tracks.size(), 2u);
    EXPECT_EQ(lib.tracks[0].title, "1 Déluge");
    // The audio frames after the flooded tags still give a length: 40 frames of 1152 samples at
    // 44100 Hz last about 1045 ms.
    EXPECT_GT(lib.tracks[0].duration_ms, 0u);
    EXPECT_EQ(lib.tracks[1].title, "Vrai titre");
}

TEST_F(FolderScan, CacheSavesTagReads) {
    touch("a.mp3");
    touch("b/c.mp3");
    std::string d = touch("b/d.wav");
    CountingReader reader;
    ScanOptions options{reader, 3};
    Library first = scan(options);
    EXPECT_EQ(reader.calls->load(), 3);
    ASSERT_TRUE(fs::exists(cache_));
    Library second = scan(options);
    EXPECT_EQ(reader.calls->load(), 3);  // nothing read again
    EXPECT_EQ(second.tracks, first.tracks);
    // Moves the time stamp and leaves the contents alone, so the time by itself must make the
    // entry stale. The count then goes from 3 to 4.
    fs::last_write_time(d, fs::last_write_time(d) + std::chrono::seconds(5));
    scan(options);
    EXPECT_EQ(reader.calls->load(), 4);  // only the touched file
}

TEST_F(FolderScan, CacheServesOneFolderAtATime) {
    touch("a.mp3");
    fs::path other = base_ / "Other";
    write_bytes(other / "b.mp3", "");
    CountingReader reader;
    scan({reader, 2});
    // Scans another folder with the same cache path and no progress object. The saved cache must
    // then name b.mp3 and no longer a.mp3.
    ASSERT_TRUE(std::holds_alternative<Library>(scan_folder(other.string(), cache_, nullptr, {reader, 2})));
    std::ifstream in(cache_);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text.find("a.mp3"), std::string::npos);
    EXPECT_NE(text.find("b.mp3"), std::string::npos);
}

TEST_F(FolderScan, AThrowingReaderCostsOnlyItsFile) {
    // Three-digit numbers keep byte order equal to numeric order, so f107 is the track at index 7.
    for (int i = 0; i < 20; ++i) touch("f" + std::to_string(100 + i) + ".mp3");
    ScanOptions options;
    options.workers = 4;
    options.read_tags = [](const std::string& path) -> Track {
        if (path.find("f107") != std::string::npos) throw std::runtime_error("bad tags");
        Track t;
        t.title = "read";
        t.location = path;
        return t;
    };
    auto progress = std::make_shared<ScanProgress>();
    Library lib = scan(options, progress);
    ASSERT_EQ(lib.tracks.size(), 20u);
    // The failed read leaves a track titled after its file, and the file still counts as done,
    // which lets the progress reach its total.
    EXPECT_EQ(lib.tracks[7].title, "f107");
    EXPECT_EQ(lib.tracks[8].title, "read");
    EXPECT_EQ(progress->done.load(), 20u);
    EXPECT_EQ(progress->total.load(), 20u);
}

TEST_F(FolderScan, ProgressTotalIsKnownDuringReads) {
    for (int i = 0; i < 5; ++i) touch(std::to_string(i) + ".wav");
    auto progress = std::make_shared<ScanProgress>();
    std::atomic<bool> total_seen{true};
    ScanOptions options;
    options.read_tags = [&](const std::string& path) {
        // Checked inside the reader because the total has to be set before the first read begins.
        // The result goes into an atomic flag, as reads may run on several threads.
        if (progress->total.load() != 5) total_seen = false;
        return read_track_tags(path);
    };
    scan(options, progress);
    EXPECT_TRUE(total_seen.load());
    EXPECT_EQ(progress->done.load(), 5u);
}

TEST_F(FolderScan, RealTagsThroughTheScan) {
    touch("Album/01.wav", wav_bytes(44100, 44100));
    touch("Album/broken.flac", "fLaC garbage");
    Library lib = scan();
    ASSERT_EQ(lib.tracks.size(), 2u);
    EXPECT_EQ(lib.tracks[0].title, "01");
    // 44100 frames at 44100 Hz make 1000 ms. The broken FLAC file has the right signature but no
    // readable header, so it stays in the library with its file name and a duration of zero.
    EXPECT_EQ(lib.tracks[0].duration_ms, 1000u);
    EXPECT_EQ(lib.tracks[1].title, "broken");
    EXPECT_EQ(lib.tracks[1].duration_ms, 0u);
}

TEST(FolderScanRules, WorkerCount) {
    // Zero selects 4 workers, 2 is kept, and 16 is lowered to 8.
    EXPECT_EQ(scan_worker_count(0), 4u);
    EXPECT_EQ(scan_worker_count(2), 2u);
    EXPECT_EQ(scan_worker_count(16), 8u);
    EXPECT_TRUE(is_audio_extension("FLAC"));
    EXPECT_FALSE(is_audio_extension("mp4"));
    // A lone byte that is not valid UTF-8 must be refused as an extension.
    EXPECT_FALSE(is_audio_extension("mp\xE9"));
}

// Backslash paths are split on every platform, as the paths are plain text here. The track
// directly in the root belongs to no folder playlist, and the playlist of the whole folder is not
// part of this result, so three remain.
TEST(FolderScanRules, PlaylistsOfWindowsPaths) {
    std::vector<Track> tracks(4);
    tracks[0].location = "D:\\Root\\a.mp3";
    tracks[1].location = "D:\\Root\\Jazz\\d.mp3";
    tracks[2].location = "D:\\Root\\Rock\\b.mp3";
    tracks[3].location = "D:\\Root\\Rock\\Concerts\\c.mp3";
    std::vector<Playlist> p = folder_playlists(tracks, "D:\\Root");
    ASSERT_EQ(p.size(), 3u);
    EXPECT_EQ(p[0].name, "Jazz");
    EXPECT_EQ(p[1].name, "Rock");
    // Rock takes its own track 2 and track 3 from Concerts, which follows it one level deeper.
    EXPECT_EQ(p[1].tracks, (std::vector<std::size_t>{2, 3}));
    EXPECT_TRUE(p[1].folder);
    EXPECT_EQ(p[2].depth, 1u);
}

}  // namespace
}  // namespace quorvane
