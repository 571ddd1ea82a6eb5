// The deck rows, the mini overview, the waveform view and the drop zone driven through the
// headless GUI: what a click, a drag, the wheel or a drop changes on the deck and which
// engine commands it sends.
#include <gtest/gtest.h>
#include <imgui.h>

#include <cstring>

#include "app/deck_load.h"
#include "ui/deck/deck_header.h"
#include "ui/deck/deck_panel.h"
#include "ui/deck/deck_rows.h"
#include "ui/deck/waveform_view.h"
#include "ui/library/track_table.h"
#include "support/deck_fixture.h"

namespace quorvane::testing {
namespace {

constexpr float WIDTH = 700.0f;

class PanelTest : public DeckTest {
protected:
    void SetUp() override {
        DeckTest::SetUp();
        with_engine(44100);
        sent();
    }

    // A frame body drawing `draw` at the top left of a bare window of WIDTH points.
    HeadlessGui::Body in_window(std::function<void(Gui&)> draw) {
        return [this, draw](Gui& gui) {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(WIDTH, 600));
            ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
            ImGui::Begin("essai", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
            draw(gui);
            ImGui::End();
            ImGui::PopStyleVar();
        };
    }
    // Press at one point, move to another over a few frames, release there.
    void drag(float x0, float y0, float x1, float y1, const HeadlessGui::Body& body, int button = 0) {
        gui_.set_mouse(x0, y0);
        gui_.run_frame(body);
        gui_.set_button(button, true);
        gui_.run_frame(body);
        for (int i = 1; i <= 4; ++i) {
            gui_.set_mouse(x0 + (x1 - x0) * i / 4, y0 + (y1 - y0) * i / 4);
            gui_.run_frame(body);
        }
        gui_.set_button(button, false);
        gui_.run_frame(body);
    }
    float spacing() const { return ImGui::GetStyle().ItemSpacing.x; }
    DeckUi& deck(std::size_t d = 0) { return app_->decks[d]; }
};

TEST_F(PanelTest, TransportRowActsOnlyOnClicks) {
    put_track(0, 120.0);
    const float u = 100.0f, s = spacing();
    auto body = in_window([&](Gui& g) { deck_transport_row(*app_, g, 0, u); });
    for (int i = 0; i < 3; ++i) gui_.run_frame(body);
    EXPECT_TRUE(sent().empty());  // drawing sends nothing

    const float reverse_x = u + s + 1.2f * u + s + 0.95f * u;
    gui_.click(reverse_x, 14, body);
    EXPECT_TRUE(deck().reverse);
    EXPECT_EQ(sent(), (std::vector<std::string>{"command 6"}));
    gui_.click(reverse_x, 14, body);
    EXPECT_FALSE(deck().reverse);
    EXPECT_EQ(sent().size(), 1u);

    const float ping_x = u + s + 1.2f * u + s + 1.9f * u + s + 0.7f * u;
    gui_.click(ping_x, 14, body);
    EXPECT_TRUE(deck().ping_pong);
    EXPECT_EQ(sent(), (std::vector<std::string>{"command 7"}));

    // CUE on a stopped deck away from the CUE point moves the point there.
    set_playing(0, false, 5.0);
    gui_.click(u / 2, 14, body);
    EXPECT_DOUBLE_EQ(deck().cue_point, 5.0 * 44100);
    EXPECT_TRUE(sent().empty());

    // Play starts the deck.
    gui_.click(u + s + 0.6f * u, 14, body);
    EXPECT_EQ(sent(), (std::vector<std::string>{"SetPlaying(0, on)"}));
}

TEST_F(PanelTest, HotCuePadsJumpStoreAndClearThroughTheDeckOperations) {
    put_track(0, 120.0);
    deck().hot_cues[2] = 67.9;
    const float s = spacing();
    auto body = in_window([&](Gui& g) { hot_cue_row(*app_, g, 0); });
    gui_.run_frame(body);
    const float pad = (WIDTH - 54.0f - s - 3.0f * s) / 4.0f;
    auto pad_x = [&](int n) { return 54.0f + s + n * (pad + s) + pad / 2; };

    set_playing(0, true, 3.0);
    gui_.click(pad_x(2), 14, body);
    EXPECT_EQ(sent(), (std::vector<std::string>{"Seek(0, 2994390.0)"}));  // 67.9 s × 44100
    EXPECT_TRUE(meters(0).playing);

    set_playing(0, false, 10.0);
    gui_.click(pad_x(0), 14, body);
    ASSERT_TRUE(deck().hot_cues[0]);
    EXPECT_DOUBLE_EQ(*deck().hot_cues[0], 10.0);
    EXPECT_TRUE(sent().empty());

    // Right-click on the set pad 3: "Effacer ce repère" clears it.
    gui_.click(pad_x(2), 14, body, 1);
    const ImVec2 padding = ImGui::GetStyle().WindowPadding;
    gui_.click(pad_x(2) + padding.x + 20, 14 + padding.y + 8, body);
    EXPECT_FALSE(deck().hot_cues[2]);
    EXPECT_TRUE(deck().hot_cues[0]);
    EXPECT_TRUE(sent().empty());
}

TEST_F(PanelTest, PitchSliderFollowsTheRangeAndIgnoresTheSecondaryButton) {
    put_track(0, 120.0);
    deck().sync = true;
    auto body = in_window([&](Gui& g) { pitch_row(*app_, g, 0); });
    const float s = spacing();
    const float slider_left = 40.0f + s, slider_right = slider_left + (WIDTH - slider_left - 80.0f);
    const float mid = (slider_left + slider_right) / 2;

    // A right-button drag neither moves the pitch nor sends anything.
    drag(mid, 11, WIDTH + 50, 11, body, 1);
    EXPECT_DOUBLE_EQ(deck().pitch, 0.0);
    EXPECT_TRUE(deck().sync);
    EXPECT_TRUE(sent().empty());
    gui_.click(10, 500, body);  // closes any menu

    // Dragged past its right end in the ±8 % range: +8 %, SYNC off.
    drag(mid, 11, WIDTH + 50, 11, body);
    EXPECT_DOUBLE_EQ(deck().pitch, 0.08);
    EXPECT_FALSE(deck().sync);
    const auto commands = sent();
    ASSERT_FALSE(commands.empty());
    EXPECT_EQ(commands.back(), "SetSpeed(0, 1.0800)");

    // In the ±50 % range the same drag gives +50 %.
    deck().pitch_range = 3;
    drag(mid, 11, WIDTH + 50, 11, body);
    EXPECT_DOUBLE_EQ(deck().pitch, 0.5);
    EXPECT_EQ(sent().back(), "SetSpeed(0, 1.5000)");
}

TEST_F(PanelTest, SpeedRowReturnsToNormalSpeedAtOnceOrGliding) {
    put_track(0, 120.0);
    const float s = spacing();
    auto body = in_window([&](Gui& g) { speed_row(*app_, g, 0); });
    gui_.run_frame(body);
    const float zero_x = 44.0f + 12.0f, glide_x = 44.0f + 24.0f + s + 29.0f;

    deck().sync = true;
    gui_.click(zero_x, 14, body);
    EXPECT_FALSE(deck().sync);
    EXPECT_TRUE(sent().empty());  // already at normal speed

    deck().sync = true;
    gui_.click(glide_x, 14, body);  // pitch exactly 0: nothing
    EXPECT_TRUE(deck().sync);
    EXPECT_FALSE(deck().gliding);
    EXPECT_TRUE(sent().empty());

    deck().pitch = 0.05;
    gui_.click(glide_x, 14, body);
    EXPECT_TRUE(deck().gliding);
    EXPECT_FALSE(deck().sync);
    EXPECT_EQ(sent(), (std::vector<std::string>{"command 4"}));  // GlideSpeed
    deck().pitch = 0.03;  // reached so far
    gui_.click(glide_x, 14, body);
    EXPECT_FALSE(deck().gliding);
    EXPECT_EQ(sent(), (std::vector<std::string>{"SetSpeed(0, 1.0300)"}));

    // "0" during a return ends it and sends normal speed even at pitch 0.
    deck().pitch = 0.0;
    deck().gliding = true;
    gui_.click(zero_x, 14, body);
    EXPECT_FALSE(deck().gliding);
    EXPECT_EQ(sent(), (std::vector<std::string>{"SetSpeed(0, 1.0000)"}));

    // Holding the push nudge sets the on-screen offset; releasing it clears it.
    const float key_x = 44.0f + 24.0f + s + 58.0f + s;
    const float push_x = key_x + 40.0f + s + 44.0f + s + 34.0f + s + 17.0f;
    gui_.set_mouse(push_x, 14);
    gui_.run_frame(body);
    gui_.set_button(0, true);
    gui_.run_frame(body);
    gui_.run_frame(body);
    EXPECT_DOUBLE_EQ(deck().nudge_button, 0.04);
    gui_.set_button(0, false);
    gui_.run_frame(body);
    EXPECT_DOUBLE_EQ(deck().nudge_button, 0.0);
}

TEST_F(PanelTest, LoopRowsResizeAndSetFreeLoops) {
    put_track(0, 120.0);
    const float s = spacing(), w = 60.0f;
    auto loops = in_window([&](Gui& g) { beat_loop_row(*app_, g, 0, w); });
    const float half_x = 34.0f + s + 6 * (w + s) + w / 2, double_x = half_x + w + s;

    deck().loop_region = LoopRegion{1000, 1100};
    gui_.click(half_x, 14, loops);
    EXPECT_EQ(deck().loop_region, (LoopRegion{1000, 1100}));  // 50 frames would be too short
    EXPECT_TRUE(sent().empty());

    deck().loop_region = LoopRegion{1000, 1128};
    gui_.click(half_x, 14, loops);
    EXPECT_EQ(sent(), (std::vector<std::string>{"SetLoop(0, 1000.0, 1064.0)"}));

    deck().loop_region = LoopRegion{44100, 44100 + 4 * 22050};
    deck().beat_loop_beats = 4.0;
    gui_.click(double_x, 14, loops);
    EXPECT_EQ(deck().beat_loop_beats, 8.0);
    EXPECT_EQ(sent(), (std::vector<std::string>{"SetLoop(0, 44100.0, 220500.0)"}));

    // A beat-loop button goes through the deck operation: the same length clears the loop.
    gui_.click(34.0f + s + 4 * (w + s) + w / 2, 14, loops);  // "8"
    EXPECT_FALSE(deck().loop_region);
    EXPECT_EQ(sent(), (std::vector<std::string>{"SetLoop(0, none)"}));

    auto free = in_window([&](Gui& g) { free_loop_row(*app_, g, 0, w, s, WIDTH); });
    const float in_x = 10, out_x = 34.0f + w + s + s + w, exit_x = out_x + w + s + 100;
    set_playing(0, false, 0.0);
    meters(0).position = 100000;
    gui_.click(in_x, 14, free);
    EXPECT_EQ(deck().loop_in, 100000.0);
    meters(0).position = 50000;
    gui_.click(out_x, 14, free);
    EXPECT_EQ(deck().loop_region, (LoopRegion{50000, 100000}));
    EXPECT_FALSE(deck().beat_loop_beats);
    EXPECT_EQ(sent(), (std::vector<std::string>{"SetLoop(0, 50000.0, 100000.0)"}));
    gui_.click(exit_x, 14, free);
    EXPECT_FALSE(deck().loop_region);
    EXPECT_FALSE(deck().loop_in);
    EXPECT_EQ(sent(), (std::vector<std::string>{"SetLoop(0, none)"}));
    gui_.click(out_x, 14, free);  // the IN point went with the loop
    EXPECT_TRUE(sent().empty());
}

TEST_F(PanelTest, GridButtonsAndTempoFixesChangeTheTrackGrid) {
    put_track(0, 120.0, 0.002);
    const float s = spacing();
    auto body = in_window([&](Gui& g) { beat_grid_row(*app_, g, 0); });
    gui_.click(40.0f + s + 13.0f, 11, body);  // earlier
    EXPECT_NEAR(deck().track->first_beat, 0.497, 1e-9);
    deck().track->first_beat = 0.498;
    gui_.click(40.0f + s + 26.0f + s + 13.0f, 11, body);  // later
    EXPECT_NEAR(deck().track->first_beat, 0.003, 1e-9);
    EXPECT_TRUE(sent().empty());

    put_track(0, 87.0, 0.6);
    apply_tempo_factor(*app_, 0, 2.0);
    EXPECT_DOUBLE_EQ(*deck().track->bpm, 174.0);
    EXPECT_NEAR(deck().track->first_beat, 0.6 - 60.0 / 174.0, 1e-12);
    put_track(0, std::nullopt, 0.6);
    apply_tempo_factor(*app_, 0, 2.0);
    EXPECT_FALSE(deck().track->bpm);

    // Without a track the grid buttons do nothing.
    deck().track.reset();
    gui_.click(40.0f + s + 13.0f, 11, body);
    EXPECT_FALSE(deck().track);
}

TEST_F(PanelTest, MiniOverviewSeeksAndClampsDrags) {
    put_track(0, 120.0, 0.0, 44100, 10.0);
    auto body = in_window([&](Gui&) { mini_overview(*app_, 0); });
    gui_.click(WIDTH / 4, 17, body);
    auto commands = sent();
    ASSERT_FALSE(commands.empty());
    EXPECT_EQ(commands.back(), "Seek(0, 110250.0)");
    drag(WIDTH / 2, 17, WIDTH + 100, 17, body);
    EXPECT_EQ(sent().back(), "Seek(0, 441000.0)");
    drag(WIDTH / 2, 17, -100, 17, body);
    EXPECT_EQ(sent().back(), "Seek(0, 0.0)");
}

TEST_F(PanelTest, WaveformScrubsAgainstTheDragAndZoomsWithTheWheel) {
    put_track(0, 120.0, 0.0, 44100, 60.0);
    set_playing(0, false, 20.0);
    auto body = in_window([&](Gui& g) { waveform_view(*app_, g, 0, WAVEFORM_HEIGHT); });
    gui_.set_mouse(350, 55);
    gui_.run_frame(body);
    gui_.scroll_wheel(1.0f);  // one step up: 50 points
    gui_.run_frame(body);
    EXPECT_FLOAT_EQ(deck().waveform_span, 6.8f);

    // A drag of 35 points to the right over 700 points of 6.8 s goes back 0.34 s per frame
    // from the published position (which the test leaves where it is).
    gui_.set_button(0, true);
    gui_.run_frame(body);
    sent();
    gui_.set_mouse(385, 55);
    gui_.run_frame(body);
    const auto commands = sent();
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0], fmt::format("Seek(0, {:.1f})", 20.0 * 44100 - 6.8f * 35.0 / 700.0 * 44100));
    gui_.set_button(0, false);
    gui_.run_frame(body);

    // Without a track the view neither scrubs nor zooms.
    deck().track.reset();
    gui_.scroll_wheel(1.0f);
    drag(350, 55, 400, 55, body);
    EXPECT_FLOAT_EQ(deck().waveform_span, 6.8f);
    EXPECT_TRUE(sent().empty());
}

TEST_F(PanelTest, DroppedTrackBecomesTheChosenTrackAndLoadsUnlessTheDeckPlays) {
    Library library;
    Track track;
    track.title = "Nuit";
    track.location = (root_ / "absent.wav").string();
    library.tracks = {track, track};
    app_->library = library;
    TrackDrag dragged{app_->library_generation, 1};
    auto body = in_window([&](Gui& g) {
        ImGui::Button("colonne", ImVec2(700, WAVEFORM_HEIGHT));
        deck_drop_zone(*app_, g, Response::of_last_item(false), 0);
        ImGui::SetCursorScreenPos(ImVec2(0, 300));
        ImGui::Button("ligne", ImVec2(200, 30));
        if (ImGui::BeginDragDropSource()) {
            ImGui::SetDragDropPayload(TRACK_DRAG_PAYLOAD, &dragged, sizeof dragged);
            ImGui::EndDragDropSource();
        }
    });

    set_playing(0, true, 1.0);
    drag(100, 315, 350, 55, body);
    EXPECT_EQ(app_->selected_track, 1u);
    EXPECT_EQ(app_->status, "La platine A joue : arrête-la avant d'y charger un morceau.");
    EXPECT_FALSE(deck().library_index);

    set_playing(0, false, 1.0);
    dragged.track = 0;
    drag(100, 315, 350, 55, body);
    EXPECT_EQ(app_->selected_track, 0u);
    EXPECT_EQ(deck().library_index, 0u);
    EXPECT_EQ(deck().title, "Nuit");
}

TEST(DeckHeaderAlbum, ShownOnlyForATrackOfTheLoadedLibraryWithAnAlbum) {
    DeckUi deck;
    Library library;
    Track with_album, without;
    with_album.album = "Nocturnes";
    library.tracks = {with_album, without};
    std::optional<Library> loaded = library;
    EXPECT_FALSE(deck_album(loaded, deck));  // nothing ever loaded
    deck.library_index = 0;
    EXPECT_EQ(deck_album(loaded, deck), "Nocturnes");
    EXPECT_FALSE(deck_album(std::nullopt, deck));
    deck.library_index = 1;
    EXPECT_FALSE(deck_album(loaded, deck));
    deck.library_index = 2;  // outside the current track list
    EXPECT_FALSE(deck_album(loaded, deck));
}

}  // namespace
}  // namespace quorvane::testing
