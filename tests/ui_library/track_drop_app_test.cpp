// Library tracks dragged from the track table onto the decks, and row menus, in the whole
// window layout of a started application object.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "app/app_fixture.h"
#include "ui/library/track_table.h"

namespace quorvane::testing {
namespace {

class TrackDropTest : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        add_card();
        start({}, decoder_.decoder());
        for (const char* name : {"un", "deux", "trois"}) {
            put(file(name), "x");
            decoder_.answer(file(name), tone_track(4410));
        }
        install({"un", "deux", "trois"});
        frame();
    }
    std::string file(const std::string& name) const { return (root_ / (name + ".wav")).string(); }
    Library library_of(const std::vector<std::string>& names) const {
        Library library;
        library.source = root_.string();
        Playlist all{"Tout", {}, 0, false};
        for (const auto& name : names) {
            Track t;
            t.title = name;
            t.location = file(name);
            all.tracks.push_back(library.tracks.size());
            library.tracks.push_back(t);
        }
        library.playlists.push_back(all);
        return library;
    }
    void install(const std::vector<std::string>& names) {
        auto [tx, rx] = make_channel<LibraryLoad>();
        app_->library_rx = std::move(rx);
        tx.send(library_of(names));
        frame();
    }
    // The screen rectangle of the child window `name` (named "parent/name_ID").
    static ImRect window_rect(const std::string& name) {
        for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows) {
            const std::string n = w->Name;
            const auto at = n.rfind('/');
            if (w->WasActive && at != std::string::npos && n.compare(at + 1, name.size() + 1, name + "_") == 0) {
                return w->Rect();
            }
        }
        ADD_FAILURE() << "no window " << name;
        return {};
    }
    // The centre of row `row` of the track table.
    ImVec2 row_centre(std::size_t row) {
        const ImRect tracks = window_rect("tracks");
        return ImVec2(tracks.Min.x + 60.0f, tracks.Min.y + 17.0f + static_cast<float>(row) * (TRACK_ROW_HEIGHT + 5.0f));
    }
    // The middle of deck A's waveform, under the 84-pixel header and a 4-pixel gap.
    ImVec2 waveform_a() {
        const ImRect column = window_rect("colonne_a");
        return ImVec2((column.Min.x + column.Max.x) * 0.5f, column.Min.y + 11.0f + 84.0f + 5.0f + 4.0f + 5.0f + 55.0f);
    }
    // Presses at `from`, moves in steps to `to` and releases there, with a frame each.
    void drag(ImVec2 from, ImVec2 to) {
        gui_.set_mouse(from.x, from.y);
        frame();
        gui_.set_button(0, true);
        frame();
        for (int i = 1; i <= 8; ++i) {
            const float t = static_cast<float>(i) / 8.0f;
            gui_.set_mouse(from.x + (to.x - from.x) * t, from.y + (to.y - from.y) * t);
            frame();
        }
        gui_.set_button(0, false);
        frame();
        frame();
        frame();
    }

    ScriptedDecoder decoder_;
};

TEST_F(TrackDropTest, OneDropOnTheWaveformIsOneLoad) {
    drag(row_centre(1), waveform_a());
    EXPECT_EQ(app_->load_request_ids[0], 1u);
    EXPECT_EQ(app_->decks[0].library_index, std::optional<std::size_t>(1));
    EXPECT_EQ(app_->selected_track, std::optional<std::size_t>(1));
    ASSERT_TRUE(frames_until([&] { return !app_->decks[0].loading; }));
    EXPECT_EQ(decoder_.cached_seen().size(), 1u);
}

TEST_F(TrackDropTest, ADragFromAReplacedLibraryLoadsNothing) {
    const ImVec2 from = row_centre(0), to = waveform_a();
    gui_.set_mouse(from.x, from.y);
    frame();
    gui_.set_button(0, true);
    frame();
    for (int i = 1; i <= 8; ++i) {
        gui_.set_mouse(from.x + (to.x - from.x) * i / 8.0f, from.y + (to.y - from.y) * i / 8.0f);
        frame();
    }
    // A scan ends during the drag: the dragged index 0 now names "trois".
    install({"trois", "un"});
    gui_.set_button(0, false);
    frame();
    frame();
    EXPECT_EQ(app_->load_request_ids[0], 0u);
    EXPECT_FALSE(app_->decks[0].library_index);
    EXPECT_FALSE(app_->selected_track);
}

// The topmost open popup window, if one was drawn in the last frame.
const ImGuiWindow* shown_popup() {
    for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows) {
        if (w->Active && (w->Flags & ImGuiWindowFlags_Popup)) return w;
    }
    return nullptr;
}

TEST_F(TrackDropTest, AnOpenRowMenuActsOnlyOnItsOwnTrack) {
    for (bool replaced : {false, true}) {
        SCOPED_TRACE(replaced);
        install({"un", "deux", "trois"});
        const ImVec2 row = row_centre(1);
        gui_.set_mouse(row.x, row.y);
        frame();
        gui_.set_button(1, true);
        frame();
        gui_.set_button(1, false);
        frame();
        const ImGuiWindow* menu = shown_popup();
        ASSERT_TRUE(menu);
        // "Charger sur la platine A", the second entry, under the first and a separator.
        const float item = ImGui::GetFontSize() + ImGui::GetStyle().ItemSpacing.y;
        const ImVec2 load_a(menu->Pos.x + 30.0f, menu->Pos.y + ImGui::GetStyle().WindowPadding.y + 1.5f * item + 6.0f);
        const std::uint64_t before = app_->load_request_ids[0];
        if (replaced) {
            install({"trois", "deux", "un"});
            EXPECT_FALSE(shown_popup());
        }
        gui_.click(load_a.x, load_a.y, [&](Gui& g) { app_->frame(g); });
        frame();
        if (replaced) {
            EXPECT_EQ(app_->load_request_ids[0], before);
        } else {
            EXPECT_EQ(app_->load_request_ids[0], before + 1);
            EXPECT_EQ(app_->decks[0].title, "deux");
            ASSERT_TRUE(frames_until([&] { return !app_->decks[0].loading; }));
        }
    }
}

}  // namespace
}  // namespace quorvane::testing
