// The "Contrôleur MIDI" window: its learn and forget buttons, the pitch-direction box, the
// refresh of the ports and its closing.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "../midi/temp_folder.h"
#include "app/settings.h"
#include "core/files.h"
#include "platform/gui_headless.h"
#include "platform/midi_ports_fake.h"
#include "ui/midi/midi_window.h"

namespace quorvane {
namespace {

using K = MidiKind;

ImVec2 centre(ImVec2 min, ImVec2 max) { return ImVec2((min.x + max.x) / 2, (min.y + max.y) / 2); }

// The port layer holds a raw pointer to ports_ while a test runs, so TearDown must reset it to
// null before this fixture's members are destroyed.
class MidiWindowTest : public TempFolderTest {
protected:
    void SetUp() override {
        TempFolderTest::SetUp();
        // The mapping path and the settings are both looked up through env_, so this entry has to
        // be in place before midi_mapping_path(env_) is called on the next line.
        env_.set("APPDATA", root_.string());
        midi_ = MidiState::with_mapping_file(midi_mapping_path(env_));
        platform::set_system_midi_ports(&ports_);
    }
    void TearDown() override {
        platform::set_system_midi_ports(nullptr);
        TempFolderTest::TearDown();
    }
    // The buttons of two rows in a plain window; `last` gets the rectangle of the last item
    // of each row (its learn toggle, or "✕" when bound).
    void rows(Gui& gui, std::vector<std::pair<ImVec2, ImVec2>>& last) {
        // The body runs again on each frame; without clearing, last[0] and last[1] would keep the
        // rectangles of the first frame.
        last.clear();
        // A fixed position and size keep a point measured in one frame valid for a click in a
        // later one.
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(500, 300));
        ImGui::Begin("rangées");
        for (const MidiAction& action : {MidiAction::of(K::Play, 0), MidiAction::of(K::Cue, 1)}) {
            // ImGui derives an item's identity from its label and the ID stack, so each row needs
            // its own ID for equal labels not to collide.
            ImGui::PushID(action.fmt_key().c_str());
            midi_command_row_buttons(gui, midi_, action, midi_.binding_of(action));
            // GetItemRectMin and GetItemRectMax describe the item submitted last, so they must be
            // read before anything else is drawn.
            last.emplace_back(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
            ImGui::PopID();
        }
        ImGui::End();
    }

    FakeEnvironment env_;
    platform::FakeMidiPorts ports_;
    MidiState midi_;
    ScriptedFileDialogs dialogs_;
    bool open_ = true;
    bool up_faster_ = false;
    std::string status_;
    // The tests expect changes made through this struct to show up in midi_ and up_faster_, so it
    // can be rebuilt on each frame without losing state.
    MidiWindowFields fields() { return MidiWindowFields{midi_, open_, up_faster_, dialogs_, status_, env_}; }
};

TEST_F(MidiWindowTest, LearnButtonsPickOneTargetAndCancelIt) {
    HeadlessGui gui;
    std::vector<std::pair<ImVec2, ImVec2>> last;
    auto body = [&](Gui& g) { rows(g, last); };
    gui.run_frame(body);
    // The centres are copied out because each later frame refills the vector they come from.
    const ImVec2 play = centre(last[0].first, last[0].second), cue = centre(last[1].first, last[1].second);
    gui.click(play.x, play.y, body);
    EXPECT_EQ(midi_.learn_target, MidiAction::of(K::Play, 0));
    gui.click(cue.x, cue.y, body);
    EXPECT_EQ(midi_.learn_target, MidiAction::of(K::Cue, 1));  // only the second waits
    gui.click(cue.x, cue.y, body);
    EXPECT_FALSE(midi_.learn_target);  // the lit button cancels the wait
}

TEST_F(MidiWindowTest, TheForgetButtonIsOnBoundRowsOnlyAndRemovesEveryEntryOfTheAction) {
    // Cue(1) has two entries with Play(0) between them, so removing just the first match, or
    // everything after it, would fail the comparisons below.
    midi_.mapping = parse_mapping_text("Cue(1)\t144\t0\t1\t0\nPlay(0)\t144\t0\t2\t0\nCue(1)\t176\t0\t3\t0\n");
    HeadlessGui gui;
    std::vector<std::pair<ImVec2, ImVec2>> last, unbound;
    auto body = [&](Gui& g) { rows(g, last); };
    gui.run_frame(body);
    const float cross_width = last[1].second.x - last[1].first.x;
    EXPECT_LT(cross_width, 100.0f);  // "✕", not the 150-point toggle
    const ImVec2 cross = centre(last[1].first, last[1].second);
    gui.click(cross.x, cross.y, body);
    EXPECT_EQ(format_midi_mapping(midi_.mapping), "Play(0)\t144\t0\t2\t0\n");
    // The mapping file must already hold the new text after the click, with no separate save step.
    EXPECT_EQ(read_file(*midi_mapping_path(env_)).bytes, "Play(0)\t144\t0\t2\t0\n");
    // rows looks up the binding before it draws the buttons, so the frame that handles the click
    // can still show the row as bound; another frame measures the new layout.
    gui.run_frame(body);
    EXPECT_NEAR(last[1].second.x - last[1].first.x, 150.0f, 1.0f);  // the toggle is last again
}

TEST_F(MidiWindowTest, ThePitchBoxWritesItsSettingEachWay) {
    HeadlessGui gui;
    ImVec2 box_min, box_max;
    bool refresh = false;
    auto body = [&](Gui& g) {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(900, 100));
        ImGui::Begin("entête");
        MidiWindowFields f = fields();
        midi_window_header(g, f, refresh);
        box_min = ImGui::GetItemRectMin();
        box_max = ImGui::GetItemRectMax();
        ImGui::End();
    };
    gui.run_frame(body);
    // Aims 8 points inside the left edge of the header's last item, at mid-height; a box from y 10
    // to 30 is clicked at y 20.
    const ImVec2 box = ImVec2(box_min.x + 8, (box_min.y + box_max.y) / 2);
    gui.click(box.x, box.y, body);
    EXPECT_TRUE(up_faster_);
    EXPECT_EQ(read_setting("midi_pitch", env_), "haut_plus");
    gui.click(box.x, box.y, body);
    EXPECT_FALSE(up_faster_);
    EXPECT_EQ(read_setting("midi_pitch", env_), "haut_moins");
    // Toggling the box must not also request a refresh of the ports.
    EXPECT_FALSE(refresh);
}

TEST_F(MidiWindowTest, ARefreshOpensThePortsAgainAndClearsTheTarget) {
    HeadlessGui gui;
    ports_.inputs = {{"Pad"}};
    midi_.learn_target = MidiAction::of(K::Sync, 0);
    bool refresh = true;
    // What the per-frame update does after drawing the window when "Actualiser" was clicked.
    gui.run_frame([&](Gui& g) {
        MidiWindowFields f = fields();
        midi_window(g, f, refresh);
        // Assigning through f replaces the fixture's whole state, which is how the pending target
        // disappears and the input names get filled.
        if (refresh) f.midi = MidiState::open(g.waker(), midi_mapping_path(env_));
    });
    EXPECT_FALSE(midi_.learn_target);
    EXPECT_EQ(midi_.input_names, std::vector<std::string>{"Pad"});
    EXPECT_EQ(ports_.open_inputs(), 1);
}

TEST_F(MidiWindowTest, TheWindowIsDrawnOnlyWhileOpen) {
    HeadlessGui gui;
    gui.run_frame([&](Gui& g) {
        MidiWindowFields f = fields();
        show_midi_window(g, f, std::nullopt);
        ImGuiWindow* window = ImGui::FindWindowByName("Contrôleur MIDI");
        // ASSERT_NE leaves just this lambda on failure, which is enough to protect the dereference
        // that follows.
        ASSERT_NE(window, nullptr);
        EXPECT_TRUE(window->Active);
    });
    open_ = false;
    midi_.learn_target = MidiAction::of(K::Cue, 0);
    gui.run_frame([&](Gui& g) {
        MidiWindowFields f = fields();
        show_midi_window(g, f, std::nullopt);
        // ImGui keeps a window's record after it stops being submitted, so the lookup still finds
        // the one from the first frame, provided the same gui is used; Active tells whether this
        // frame drew it.
        EXPECT_FALSE(ImGui::FindWindowByName("Contrôleur MIDI")->Active);
    });
}

}  // namespace
}  // namespace quorvane
