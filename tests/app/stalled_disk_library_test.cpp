// The folder scan and the batch analysis of files on a disk or share that stops answering, through
// the application object: a file whose read blocks in the system is given up, the scan or the
// batch ends without it, and every other file is read.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "analysis/media_writer.h"
#include "app/batch_analysis.h"
#include "app_fixture.h"
#include "support/stalling_bytes.h"

namespace quorvane::testing {
namespace {

namespace fs = std::filesystem;

class StalledDiskLibraryTest : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        fs::create_directories(music());
        ASSERT_EQ(write_media(path("a.wav"), {"wav", "pcm_s16le"}, 44100, 2, channel_tones(2, 2.0, 44100)), "");
        const auto wav = read_bytes(path("a.wav"));
        for (const char* name : {"bloque.wav", "c.wav"}) write_bytes(path(name), wav);
        // The first read of this file waits until the test ends.
        disk_.add(path("bloque.wav"), {wav, 0});
        start();
        app_->tag_read_seconds = 0.2;
        app_->deck_load_read_seconds = 0.2;
    }
    void TearDown() override {
        disk_.release();
        // What was left in a read ends once the read comes back.
        EXPECT_TRUE(frames_until([] { return scan_workers_alive() == 0 && stuck_batch_files() == 0; }));
        AppTest::TearDown();
    }
    fs::path music() const { return root_ / "Musique"; }
    std::string path(const char* name) const { return (music() / name).string(); }

    StallingFiles disk_;
};

TEST_F(StalledDiskLibraryTest, AScanEndsWithoutTheFileWhoseReadBlocks) {
    app_->start_folder_scan(music().string(), gui_);
    // Until the scan has handed its library over, no frame runs: once the list shows the tracks,
    // its cover thread reads them too, the blocked file with them.
    for (int i = 0; i < 1000 && !app_->library_rx->senders_gone(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(app_->library_rx->senders_gone()) << "the scan waited for the blocked read";
    EXPECT_EQ(disk_.stalled(), 1) << "the scan's one read of the blocked file, given up";
    ASSERT_TRUE(frames_until([&] { return !app_->library_rx; }));
    ASSERT_TRUE(app_->library) << app_->status;
    const auto& tracks = app_->library->tracks;
    ASSERT_EQ(tracks.size(), 3u);
    EXPECT_EQ(tracks[0].duration_ms, 2000u);
    EXPECT_EQ(tracks[1].title, "bloque");
    EXPECT_EQ(tracks[1].duration_ms, 0u);
    EXPECT_EQ(tracks[2].duration_ms, 2000u);
}

TEST_F(StalledDiskLibraryTest, ABatchGoesOnPastTheFileWhoseReadBlocksAndEnds) {
    start_batch_analysis(*app_, {path("a.wav"), path("bloque.wav"), path("c.wav")}, gui_);
    ASSERT_TRUE(frames_until([&] { return !app_->analysis_batch; })) << "the batch waited for the blocked read";
    EXPECT_EQ(disk_.stalled(), 1);
    EXPECT_EQ(stuck_batch_files(), 1);
    EXPECT_TRUE(app_->status.starts_with("Analyse terminée : 3 morceaux")) << app_->status;
    EXPECT_TRUE(app_->analysis_memory.lookup(path("a.wav")));
    EXPECT_FALSE(app_->analysis_memory.lookup(path("bloque.wav")));
    EXPECT_TRUE(app_->analysis_memory.lookup(path("c.wav")));
}

// Files of a disk that does not answer, more than may wait at once: the batch waits for one of
// them to come back before it reads another, and the user's stop ends it meanwhile.
TEST_F(StalledDiskLibraryTest, ABatchWithTooManyBlockedFilesWaitsUntilStopped) {
    std::vector<std::string> paths{path("a.wav")};
    for (int i = 0; i <= MOST_STUCK_BATCH_FILES; ++i) {
        const std::string name = "bloque" + std::to_string(i) + ".wav";
        write_bytes(path(name.c_str()), read_bytes(path("a.wav")));
        disk_.add(path(name.c_str()), {read_bytes(path("a.wav")), 0});
        paths.push_back(path(name.c_str()));
    }
    start_batch_analysis(*app_, paths, gui_);
    const std::uint64_t answered = 1 + MOST_STUCK_BATCH_FILES;  // the last blocked file waits for room
    ASSERT_TRUE(frames_until([&] {
        return stuck_batch_files() == MOST_STUCK_BATCH_FILES && app_->analysis_batch && app_->analysis_batch->done == answered;
    }));
    EXPECT_EQ(disk_.stalled(), MOST_STUCK_BATCH_FILES);
    app_->analysis_batch->stop->store(true);
    ASSERT_TRUE(frames_until([&] { return !app_->analysis_batch; })) << "the batch went on waiting";
    EXPECT_TRUE(app_->status.starts_with("Analyse terminée : " + std::to_string(answered) + " morceaux")) << app_->status;
    EXPECT_EQ(disk_.stalled(), MOST_STUCK_BATCH_FILES);
}

}  // namespace
}  // namespace quorvane::testing
