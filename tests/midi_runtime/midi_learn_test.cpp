// Learn mode: Escape, the banners and the picking of controls.
#include <gtest/gtest.h>
#include <imgui.h>

#include "../midi/temp_folder.h"
#include "platform/gui_headless.h"
#include "platform/midi_ports_fake.h"
#include "ui/midi/midi_learn.h"

namespace quorvane {
namespace {

using K = MidiKind;

// Every row gets a fresh MidiState and one call of handle_learn_keys, which takes learn_mode by
// reference so that it can switch it off and returns the banners to show. In the rows, Escape
// clears both the mode and the target and leaves no banner, while an open window only hides the
// banners and changes neither.
TEST(LearnKeysTest, EscapeAndTheBanners) {
    const MidiAction cue = MidiAction::of(K::Cue, 1);
    const std::string learn = learn_mode_banner_text();
    // The waiting text depends on whether an input is connected. Deck index 1 is shown as "Platine
    // B".
    const std::string waiting_unplugged =
        "Aucun contrôleur MIDI branché — « Platine B · CUE » attendra (Échap : annuler)";
    const std::string waiting = "Bouge le bouton du contrôleur pour « Platine B · CUE »  ·  Échap : annuler";
    struct Case {
        bool learn_mode;
        bool target;
        bool window_open;
        bool escape;
        bool plugged;
        std::vector<std::string> banners;
        bool learn_mode_after;
        bool target_after;
    };
    // When learn mode and a target are both set, only the waiting text is returned: the fourth row
    // gives {waiting}, not {learn, waiting}.
    const Case cases[] = {
        {true, false, false, false, false, {learn}, true, false},
        {true, false, false, true, false, {}, false, false},
        {true, false, true, false, false, {}, true, false},          // the window shows the state
        {true, true, false, false, true, {waiting}, true, true},
        {true, true, false, true, true, {}, false, false},           // one press ends both
        {false, true, false, false, false, {waiting_unplugged}, false, true},
        {false, true, false, true, false, {}, false, false},         // learn mode stays off
        {false, true, true, false, true, {}, false, true},
        {false, false, false, true, true, {}, false, false},
    };
    for (const Case& c : cases) {
        MidiState midi;
        // A name in input_names is enough to count as plugged in, so no port has to be opened
        // here.
        if (c.plugged) midi.input_names = {"Pad"};
        if (c.target) midi.learn_target = cue;
        bool learn_mode = c.learn_mode;
        EXPECT_EQ(handle_learn_keys(learn_mode, midi, c.window_open, c.escape), c.banners);
        EXPECT_EQ(learn_mode, c.learn_mode_after);
        EXPECT_EQ(midi.learn_target.has_value(), c.target_after);
    }
}

TEST(LearnHighlightTest, LearnModePicksTheControlAndKeepsItFromActing) {
    HeadlessGui gui;
    MidiState midi;
    midi.mapping = {{MidiAction::of(K::Cue, 0), MidiBinding{144, 0, 1, false}}};
    Response pressed;
    pressed.min = ImVec2(10, 10);
    pressed.max = ImVec2(50, 30);
    // All four flags start true, so the check after the pick shows that each of them was cleared.
    pressed.clicked = pressed.changed = pressed.held = pressed.dragged = true;
    Response grabbed = pressed;
    // Without the click, drag_started is left to trigger the pick of the fader.
    grabbed.clicked = false;
    grabbed.drag_started = true;

    gui.run_frame([&](Gui&) {
        // Outside learn mode the control acts and nothing is picked.
        Response r = learn_highlight(false, midi, pressed, MidiAction::of(K::Cue, 0));
        EXPECT_TRUE(r.clicked && r.changed);
        EXPECT_FALSE(midi.learn_target);
        // In learn mode a click picks the CUE button and the deck does not act on it.
        r = learn_highlight(true, midi, pressed, MidiAction::of(K::Cue, 0));
        EXPECT_FALSE(r.clicked || r.changed || r.held || r.dragged);
        EXPECT_EQ(midi.learn_target, MidiAction::of(K::Cue, 0));
        // A fader is picked the moment it is grabbed.
        r = learn_highlight(true, midi, grabbed, MidiAction::of(K::Volume, 1));
        EXPECT_FALSE(r.drag_started || r.changed);
        EXPECT_EQ(midi.learn_target, MidiAction::of(K::Volume, 1));
        // The target's control: only the thick outline; other controls the thin one; the
        // bound one its dot.
        ImDrawList* painter = ImGui::GetForegroundDrawList();
        // Vertices are appended to the foreground list as the frame goes on, so the growth of the
        // buffer across a call measures what that call drew.
        const int before = painter->VtxBuffer.Size;
        // This response carries no click or drag, so nothing new is picked: the target stays
        // Volume(1) from the step above. That makes this call the target's own control and the
        // Sync(1) call below another one.
        learn_highlight(true, midi, Response{0, ImVec2(10, 10), ImVec2(50, 30)}, MidiAction::of(K::Volume, 1));
        const int target_vertices = painter->VtxBuffer.Size - before;
        learn_highlight(true, midi, Response{0, ImVec2(10, 10), ImVec2(50, 30)}, MidiAction::of(K::Sync, 1));
        const int thin_vertices = painter->VtxBuffer.Size - before - target_vertices;
        EXPECT_GT(target_vertices, 0);
        EXPECT_GT(thin_vertices, 0);
        const int plain = painter->VtxBuffer.Size;
        learn_highlight(false, midi, Response{0, ImVec2(10, 10), ImVec2(50, 30)}, MidiAction::of(K::Sync, 1));
        EXPECT_EQ(painter->VtxBuffer.Size, plain);  // nothing drawn outside learn mode
    });
}

class LearnMenuTest : public TempFolderTest {};

// The mapping is assigned directly, which writes no file, so the text read back at the end can
// only come from the save made by forget.
TEST_F(LearnMenuTest, ForgettingAnActionBoundTwiceRemovesBothEntriesAndSaves) {
    MidiState midi = MidiState::with_mapping_file(path("midi.tsv"));
    midi.mapping = parse_mapping_text("Play(0)\t144\t0\t1\t0\nCue(0)\t144\t0\t2\t0\nPlay(0)\t144\t0\t3\t0\n");
    // Entries are matched by action, not by key: notes 1 and 3 both go, and Cue(0) on note 2
    // stays.
    midi.forget(MidiAction::of(K::Play, 0));
    EXPECT_EQ(format_midi_mapping(midi.mapping), "Cue(0)\t144\t0\t2\t0\n");
    EXPECT_EQ(read_mapping_file(path("midi.tsv")), midi.mapping);
}

}  // namespace
}  // namespace quorvane
