// When the window draws: a change that arrives from another thread (a deck load's result)
// wakes it, and its next frames show the change once the engine has taken it; with nothing
// playing and the pointer resting over any panel, the frames stop, so the run loop waits.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <chrono>
#include <thread>

#include "app/deck_load.h"
#include "ui/widgets.h"
#include "app_fixture.h"

namespace quorvane::testing {
namespace {

constexpr std::uint64_t RATE = 44100;

class WindowWakeTest : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        add_card();
        start({}, decoder_.decoder());
        set_item_probe(&probe_);
        Library library;
        library.source = root_.string();
        for (const char* name : {"long", "court"}) {
            put(file(name), "x");
            Track t;
            t.title = name;
            t.location = file(name);
            library.tracks.push_back(t);
        }
        library.playlists.push_back(Playlist{"Tout", {0, 1}, 0, false});
        app_->library = std::move(library);
        app_->view_dirty = true;
        decoder_.answer(file("long"), tone_track(150 * RATE));
        decoder_.answer(file("court"), tone_track(20 * RATE));
    }
    void TearDown() override {
        set_item_probe(nullptr);
        AppTest::TearDown();
    }
    std::string file(const std::string& name) const { return (root_ / (name + ".wav")).string(); }

    // Whether deck A's column painted the text this frame.
    bool deck_a_shows(const std::string& text) const {
        for (const ProbedItem& item : probe_.labels)
            if (item.label == text && item.window.find("colonne_a") != std::string::npos) return true;
        return false;
    }
    // What the last frame asked of the run loop, cleared.
    bool asked_for_a_frame() {
        const bool asked = gui_.redraw_requested() || gui_.redraw_after().has_value();
        gui_.clear_requests();
        return asked;
    }
    // Frames until the GUI asks for none (at most `limit`); the count drawn. While the
    // stream runs, a buffer is rendered before each frame.
    int frames_until_rest(int limit = 20, bool stream_runs = true) {
        for (int n = 1; n <= limit; ++n) {
            gui_.clear_requests();
            if (stream_runs) render();
            frame();
            if (!asked_for_a_frame()) return n;
        }
        return limit + 1;
    }

    ScriptedDecoder decoder_;
    ItemProbe probe_;
};

TEST_F(WindowWakeTest, ALoadOntoAStoppedDeckWakesTheWindowAndItsNextFrameShowsTheNewTrack) {
    // The former track, stopped at its end: "2:29" and "-0:00".
    load_track_on_deck(*app_, 0, 0, gui_, false);
    ASSERT_TRUE(frames_until([&] { return !app_->decks[0].loading; }));
    app_->send_engine(cmd::Seek{0, 149.9 * RATE});
    render();
    frames_until_rest();
    ASSERT_TRUE(deck_a_shows("2:29"));

    decoder_.gate(file("court"));
    load_track_on_deck(*app_, 0, 1, gui_, false);
    EXPECT_LE(frames_until_rest(), 5) << "a pending load draws no frames of its own";
    (void)gui_.waker_state()->take_request();
    decoder_.open(file("court"));
    // The load's thread wakes the window once its result is sent, and the woken frame
    // installs the track. (Other threads may wake it too, a thumbnail of the list that comes
    // late on a loaded machine: a frame they wake finds no result yet and the wait goes on.)
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (app_->decks[0].loading && std::chrono::steady_clock::now() < end) {
        if (!gui_.waker_state()->take_request()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        // Until the engine has taken the track, the frames go on.
        gui_.clear_requests();
        frame();
    }
    ASSERT_FALSE(app_->decks[0].loading) << "no wake came with the load's result";
    EXPECT_TRUE(asked_for_a_frame());
    render();
    frame();
    EXPECT_TRUE(deck_a_shows("0:00"));
    EXPECT_TRUE(deck_a_shows("-0:20"));
    EXPECT_FALSE(deck_a_shows("2:29"));
    // Then the window rests.
    EXPECT_LE(frames_until_rest(), 2);
}

TEST_F(WindowWakeTest, AStreamThatStopsTakingCommandsIsWaitedForAFewFramesOnly) {
    frames_until_rest();
    app_->send_engine(cmd::SetPlaying{0, false});
    // No buffer is rendered: the engine never takes it.
    EXPECT_LE(frames_until_rest(60, false), 40);
}

// The centre of the first shown window whose name holds the text.
std::optional<ImVec2> window_centre(const std::string& part) {
    for (ImGuiWindow* w : GImGui->Windows)
        if (w->Active && !w->Hidden && std::string(w->Name).find(part) != std::string::npos)
            return ImVec2(w->Pos.x + w->Size.x * 0.5f, w->Pos.y + w->Size.y * 0.5f);
    return std::nullopt;
}

TEST_F(WindowWakeTest, WithNothingPlayingThePointerOverAnyPanelSettlesInAFewFrames) {
    load_track_on_deck(*app_, 0, 0, gui_, false);
    ASSERT_TRUE(frames_until([&] { return !app_->decks[0].loading; }));
    render();
    frames_until_rest();
    for (const char* panel : {"colonne_mixeur", "colonne_a", "colonne_b", "library", "info", "header", "status"}) {
        SCOPED_TRACE(panel);
        const auto at = window_centre(panel);
        ASSERT_TRUE(at);
        gui_.set_mouse(at->x, at->y);
        EXPECT_LE(frames_until_rest(), 3);
        // The pointer resting: the frames asked for stay none.
        for (int i = 0; i < 10; ++i) {
            frame();
            EXPECT_FALSE(asked_for_a_frame());
        }
    }
}

}  // namespace
}  // namespace quorvane::testing
