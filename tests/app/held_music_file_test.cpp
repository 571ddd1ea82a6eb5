// A music file that cannot be read for a while (another program holds it, its permission is
// taken away) through the application as the user meets it: the scan shows it by its name,
// the deck says why it does not load, and once the file is free again "↻" reads its tags and
// the deck loads it; nothing was kept of it as read.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "analysis/media_writer.h"
#include "app/deck_load.h"
#include "app_fixture.h"
#include "support/held_file.h"

namespace quorvane::testing {
namespace {

namespace fs = std::filesystem;

class HeldMusicFileTest : public AppTest {
protected:
    fs::path music() const { return root_ / "Musique"; }

    // Two 2-second WAV files in the music folder; the application started on it.
    void start_on_two_tracks() {
        fs::create_directories(music());
        for (const char* name : {"a.wav", "b.wav"})
            ASSERT_EQ(write_media((music() / name).string(), {"wav", "pcm_s16le"}, 44100, 2,
                                  channel_tones(2, 2.0, 44100)),
                      "");
    }
    void scan() {
        if (!app_) {
            add_card();
            start({music().string()});
        } else {
            app_->start_folder_scan(music().string(), gui_);  // "↻"
        }
        ASSERT_TRUE(frames_until([&] { return !app_->library_rx; }));
        ASSERT_TRUE(app_->library);
        ASSERT_EQ(app_->library->tracks.size(), 2u) << app_->status;
    }
    const Track& track(std::size_t i) const { return app_->library->tracks[i]; }
    // Loads track i on deck A; its message, or none when it loaded.
    std::optional<std::string> load(std::size_t i) {
        load_track_on_deck(*app_, 0, i, gui_, false);
        EXPECT_TRUE(frames_until([&] { return !app_->decks[0].loading; }));
        EXPECT_EQ(app_->decks[0].track.has_value(), !app_->decks[0].message);
        return app_->decks[0].message;
    }
};

TEST_F(HeldMusicFileTest, AFileHeldDuringAScanIsReadOnceFreeAndTheDeckSaysWhy) {
    start_on_two_tracks();
    HeldFile held(music() / "a.wav");
    ASSERT_TRUE(held.held());
    scan();
    EXPECT_EQ(track(0).title, "a");
    EXPECT_EQ(track(0).duration_ms, 0u);
    EXPECT_EQ(track(1).duration_ms, 2000u);
#ifdef _WIN32
    EXPECT_EQ(load(0), std::optional<std::string>("fichier utilisé par un autre programme"));
#else
    EXPECT_EQ(load(0), std::optional<std::string>("accès refusé"));
#endif
    // A rescan while it is still held reads it again, and again finds it held.
    scan();
    EXPECT_EQ(track(0).duration_ms, 0u);

    held.release();
    scan();
    EXPECT_EQ(track(0).duration_ms, 2000u);
    EXPECT_EQ(track(1).duration_ms, 2000u);
    EXPECT_EQ(load(0), std::nullopt);
}

#ifdef _WIN32
// Another program that reads the file and shares it for reading only does not keep the
// program from it.
TEST_F(HeldMusicFileTest, AFileSharedForReadingIsScannedAndLoaded) {
    start_on_two_tracks();
    HeldFile held(music() / "a.wav", HeldFile::Sharing::read);
    ASSERT_TRUE(held.held());
    scan();
    EXPECT_EQ(track(0).duration_ms, 2000u);
    EXPECT_EQ(load(0), std::nullopt);
}
#endif

}  // namespace
}  // namespace quorvane::testing
