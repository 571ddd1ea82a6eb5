// Music files are only ever read: a folder watched as a sync client, a backup tool or a media
// server watches it sees every file of a scan, a rescan, a batch analysis, the deck loads and
// the covers opened for reading and closed, never opened for writing, modified or touched.
#include <gtest/gtest.h>

#ifdef __linux__
#include <sys/inotify.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "analysis/media_writer.h"
#include "app/batch_analysis.h"
#include "app/deck_load.h"
#include "app_fixture.h"

namespace quorvane::testing {
namespace {

namespace fs = std::filesystem;

#ifdef __linux__

// What inotify said of each file name of one folder, as a mask of every event seen.
class FolderWatch {
public:
    explicit FolderWatch(const fs::path& folder) {
        fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd_ >= 0)
            watch_ = inotify_add_watch(fd_, folder.c_str(),
                                       IN_OPEN | IN_CLOSE_NOWRITE | IN_CLOSE_WRITE | IN_MODIFY | IN_ATTRIB);
    }
    ~FolderWatch() {
        if (fd_ >= 0) close(fd_);
    }
    bool watching() const { return fd_ >= 0 && watch_ >= 0; }

    // Every event queued so far, by file name.
    std::map<std::string, std::uint32_t> events() {
        alignas(inotify_event) char buffer[65536];
        while (true) {
            const ssize_t n = read(fd_, buffer, sizeof buffer);
            if (n <= 0) break;
            for (char* p = buffer; p < buffer + n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(p);
                if (e->len > 0) seen_[e->name] |= e->mask;
                p += sizeof(inotify_event) + e->len;
            }
        }
        return seen_;
    }

private:
    int fd_ = -1;
    int watch_ = -1;
    std::map<std::string, std::uint32_t> seen_;
};

class MusicFilesReadOnlyTest : public AppTest {
protected:
    fs::path music() const { return root_ / "Musique"; }
    std::string file(const std::string& name) const { return (music() / name).string(); }
};

// One file of each container TagLib reads for the scan, each with a cover where the format
// holds one, goes through everything the program does with music files.
TEST_F(MusicFilesReadOnlyTest, NoScanLoadAnalysisOrCoverOpensAFileForWriting) {
    fs::create_directories(music());
    const std::vector<float> tones = channel_tones(2, 2.0, 44100);
    const AttachedPicture png{AV_CODEC_ID_PNG, encode_picture("png", 8, 8)};
    struct Made {
        const char* name;
        Encoding encoding;
        std::vector<AttachedPicture> pictures;
    };
    const std::vector<Made> made = {
        {"a.mp3", {"mp3", "libmp3lame", AV_SAMPLE_FMT_NONE, 128000}, {png}},
        {"b.flac", {"flac", "flac"}, {png}},
        {"c.m4a", {"ipod", "aac", AV_SAMPLE_FMT_NONE, 128000}, {png}},
        {"d.ogg", {"ogg", "libvorbis"}, {}},
        {"e.wav", {"wav", "pcm_s16le"}, {}},
        {"f.aiff", {"aiff", "pcm_s16be"}, {}},
    };
    std::vector<std::string> files;
    for (const Made& m : made) {
        ASSERT_EQ(write_media(file(m.name), m.encoding, 44100, 2, tones, m.pictures), "") << m.name;
        files.push_back(file(m.name));
    }
    FolderWatch watch(music());
    ASSERT_TRUE(watch.watching());

    add_card();
    start({music().string()});
    ASSERT_TRUE(frames_until([&] { return app_->library && app_->library->tracks.size() == files.size(); }))
        << app_->status;
    start_batch_analysis(*app_, files, gui_);
    ASSERT_TRUE(frames_until([&] { return !app_->analysis_batch || app_->analysis_batch->done == files.size(); }));
    for (const std::string& f : files) EXPECT_NE(app_->analysis_memory.lookup(f), nullptr) << f;
    for (std::size_t i = 0; i < files.size(); ++i) {
        load_track_on_deck(*app_, i % 2, i, gui_, false);
        ASSERT_TRUE(frames_until([&] { return !app_->decks[i % 2].loading; }));
        EXPECT_TRUE(app_->decks[i % 2].track) << made[i].name << ": " << app_->decks[i % 2].message.value_or("");
    }
    ASSERT_TRUE(app_->cover_loader);
    for (const Track& t : app_->library->tracks) app_->cover_loader->get(t);
    ASSERT_TRUE(frames_until([&] {
        std::size_t answered = 0;
        for (const auto& [key, texture] : app_->cover_loader->thumbnails()) answered += texture.has_value();
        return answered == 3;
    }));
    // "↻": the rescan takes every file from the scan cache, and reads their times.
    app_->start_folder_scan(music().string(), gui_);
    ASSERT_TRUE(frames_until([&] { return !app_->library_rx; }));

    const auto events = watch.events();
    for (const Made& m : made) {
        SCOPED_TRACE(m.name);
        ASSERT_TRUE(events.count(m.name));
        const std::uint32_t mask = events.at(m.name);
        EXPECT_TRUE(mask & IN_CLOSE_NOWRITE);
        EXPECT_FALSE(mask & IN_CLOSE_WRITE);
        EXPECT_FALSE(mask & IN_MODIFY);
        EXPECT_FALSE(mask & IN_ATTRIB);
    }
    EXPECT_EQ(events.size(), made.size());  // nothing made beside them either
}

#endif

}  // namespace
}  // namespace quorvane::testing
