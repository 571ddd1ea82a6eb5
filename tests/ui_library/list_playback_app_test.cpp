// "Lecture simple" through a started application object: the real engine on the fake audio
// host renders the decks, so positions move and tracks really end.
#include <gtest/gtest.h>

#include "app/app_fixture.h"
#include "app/deck_load.h"
#include "app/simple_playback.h"

namespace quorvane::testing {
namespace {

class ListAppTest : public AppTest {
protected:
    // Tracks "x", "y", "z" of the given lengths in frames at 44100 Hz.
    void start_with_tracks(std::array<std::uint64_t, 3> frames) {
        add_card();
        start({}, decoder_.decoder());
        Library library;
        library.source = root_.string();
        Playlist all{"Tout", {}, 0, false};
        const char* names[] = {"x", "y", "z"};
        for (std::size_t i = 0; i < 3; ++i) {
            const std::string path = (root_ / (std::string(names[i]) + ".wav")).string();
            put(path, "x");
            decoder_.answer(path, tone_track(frames[i]));
            Track t;
            t.title = names[i];
            t.location = path;
            all.tracks.push_back(i);
            library.tracks.push_back(t);
        }
        library.playlists.push_back(all);
        auto [tx, rx] = make_channel<LibraryLoad>();
        app_->library_rx = std::move(rx);
        tx.send(std::move(library));
        frame();
        ASSERT_TRUE(app_->library);
    }
    // Renders one buffer and runs one frame, until the condition holds (at most 5 s).
    bool play_until(const std::function<bool()>& done) {
        return frames_until([&] {
            render();
            return done();
        });
    }

    ScriptedDecoder decoder_;
};

TEST_F(ListAppTest, APreListenedNextTrackStartsFromItsBeginning) {
    start_with_tracks({4410, 44100, 44100});
    // Deck B holds y, pre-listened and paused at 0.6 s.
    load_track_on_deck(*app_, 1, 1, gui_, false);
    ASSERT_TRUE(frames_until([&] { return !app_->decks[1].loading; }));
    app_->send_engine(cmd::Seek{1, 0.6 * 44100});
    render();
    ASSERT_NEAR(deck_position(*app_, 1), 26460.0, 1.0);

    start_simple_playback(*app_, "Liste", {0, 1, 2}, 0, gui_);
    ASSERT_TRUE(play_until([&] { return app_->simple_playback && app_->simple_playback->current_deck == 1; }));
    render();
    EXPECT_TRUE(deck_playing(*app_, 1));
    EXPECT_LE(deck_position(*app_, 1), 2 * 256.0);  // from its start, not from 0.6 s
    EXPECT_EQ(app_->decks[1].library_index, std::optional<std::size_t>(1));
}

TEST_F(ListAppTest, ATrackListedTwicePlaysAgainFromItsStart) {
    start_with_tracks({4410, 4410, 4410});
    start_simple_playback(*app_, "Liste", {0, 1, 0}, 0, gui_);
    // x on A, then y on B, then x again on A, which stood at the end of its track.
    ASSERT_TRUE(play_until([&] { return app_->simple_playback && app_->simple_playback->position == 2; }));
    EXPECT_EQ(app_->simple_playback->current_deck, 0u);
    render();
    EXPECT_TRUE(deck_playing(*app_, 0));
    EXPECT_LE(deck_position(*app_, 0), 2 * 256.0);
    ASSERT_TRUE(play_until([&] { return !app_->simple_playback; }));
    EXPECT_EQ(app_->status, LIST_FINISHED_TEXT);
}

TEST_F(ListAppTest, TheListPlayPauseDuringAPendingLoadDecidesWhetherTheComingTrackStarts) {
    start_with_tracks({44100, 44100, 44100});
    load_track_on_deck(*app_, 0, 2, gui_, false);  // z installed on A
    ASSERT_TRUE(frames_until([&] { return !app_->decks[0].loading; }));
    decoder_.gate(*app_->library->tracks[0].location);
    start_simple_playback(*app_, "Liste", {0, 1}, 0, gui_);
    ASSERT_TRUE(app_->decks[0].loading);
    // Pause while x decodes: z, still installed, does not start, and x will not either.
    app_->simple_playback_play_pause(gui_);
    render();
    EXPECT_FALSE(deck_playing(*app_, 0));
    EXPECT_TRUE(app_->simple_playback->paused_by_user);
    // Resume, still during the decode: nothing plays until x is there, then x plays.
    app_->simple_playback_play_pause(gui_);
    render();
    EXPECT_FALSE(deck_playing(*app_, 0));
    decoder_.open(*app_->library->tracks[0].location);
    ASSERT_TRUE(frames_until([&] { return !app_->decks[0].loading; }));
    render();
    EXPECT_TRUE(deck_playing(*app_, 0));
    EXPECT_EQ(app_->decks[0].track->frames(), 44100u);
    EXPECT_EQ(app_->decks[0].title, "x");
}

}  // namespace
}  // namespace quorvane::testing
