// MIDI where the user meets it in the whole window: the header's LEARN and MIDI buttons,
// the "Contrôleur MIDI" window (its texts, "Actualiser", its close button), opening a
// configuration with a controller plugged in, and the learn menus of the controls and of
// the track table.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "app/configurations.h"
#include "app/settings.h"
#include "support/utf8_path.h"
#include "ui/library/track_table.h"
#include "ui/midi/midi_learn.h"
#include "ui/window/header.h"
#include "support/deck_fixture.h"

namespace quorvane::testing {
namespace {

using K = MidiKind;
using Bytes = std::vector<std::uint8_t>;

// Drives the program's windows in a headless Gui, with scripted MIDI ports and file dialogs in
// place of real ones. A test sets up ports, mapping or popup, runs frames, and then reads either
// the app's state or the texts that a frame wrote to ImGui's log. Clicks need real positions, so a
// frame has to be drawn before its buttons can be aimed at: some tests record item rectangles in
// their body, others sweep the pointer with find_item. Messages delivered to a port take effect in
// a later frame.
ImVec2 centre(ImVec2 min, ImVec2 max) { return ImVec2((min.x + max.x) / 2, (min.y + max.y) / 2); }

bool holds(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class MidiAppTest : public DeckTest {
protected:
    // A controller "Pad" with its lights, connected as "Actualiser" would.
    void plug(const std::string& mapping = "") {
        midi_ports_.inputs = {{"Pad"}};
        midi_ports_.outputs = {{"Pad"}};
        // The mapping goes to disk before reopen, which is handed its path. The default empty text
        // leaves a file without entries.
        put(root_ / "Quorvane" / "midi.tsv", mapping);
        app_->midi.reopen(gui_.waker(), midi_mapping_path(env_));
    }
    // One frame of `body`, returning the texts it drew (labels, buttons, check boxes) up to
    // the end of the first window that ends (a tooltip ends the record).
    std::string texts_of(const HeadlessGui::Body& body) {
        std::string out;
        gui_.run_frame([&](Gui& g) {
            // Logging to the clipboard makes ImGui collect the text of the items it draws.
            // LogFinish puts it on the clipboard, which has to be read while the frame's context
            // is current.
            ImGui::LogToClipboard();
            body(g);
            ImGui::LogFinish();
            const char* copied = ImGui::GetClipboardText();
            // A clipboard without text can give null, which becomes an empty string.
            out = copied ? copied : "";
        });
        return out;
    }
    std::string frame_texts() {
        return texts_of([&](Gui& g) { app_->frame(g); });
    }
    // Moves the pointer from `from` by `step` until the item `id` of the window is under it,
    // a frame of the whole program each time.
    std::optional<ImVec2> find_item(const char* window_name, const char* item, ImVec2 from, ImVec2 step) {
        ImGuiWindow* window = ImGui::FindWindowByName(window_name);
        if (!window) return std::nullopt;
        // The id is hashed from the window's own id, so this finds items placed directly in the
        // window, not those under a pushed id or in a child window.
        const ImGuiID id = window->GetID(item);
        // Gives up after 200 frames. With a step of 3 points the sweep covers 199 × 3 = 597
        // points, so a step has to be smaller than the item or it can jump over it.
        for (int i = 0; i < 200; ++i) {
            const ImVec2 at(from.x + step.x * static_cast<float>(i), from.y + step.y * static_cast<float>(i));
            gui_.set_mouse(at.x, at.y);
            frame();
            // HoveredId is set while the items are drawn, hence the check after the frame.
            if (ImGui::GetCurrentContext()->HoveredId == id) return at;
        }
        return std::nullopt;
    }
    void click(ImVec2 at) {
        gui_.click(at.x, at.y, [&](Gui& g) { app_->frame(g); });
    }
    // The cast is unchecked: the app's file_dialogs has to be a ScriptedFileDialogs.
    ScriptedFileDialogs& dialogs() { return static_cast<ScriptedFileDialogs&>(*app_->file_dialogs); }
};

TEST_F(MidiAppTest, TheHeadersLearnAndMidiButtons) {
    ImVec2 midi_min, midi_max;
    auto body = [&](Gui& g) {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(600, 80));
        ImGui::Begin("entête");
        header_tool_row(*app_, g);
        // MIDI is the last item header_tool_row draws, so the last item's rectangle is that
        // button's. It is known once the body has run for the first time.
        midi_min = ImGui::GetItemRectMin();
        midi_max = ImGui::GetItemRectMax();
        ImGui::End();
    };
    const std::string unplugged = texts_of(body);
    EXPECT_TRUE(holds(unplugged, "[ LEARN ] [ MIDI ]")) << unplugged;
    EXPECT_NEAR(midi_max.x - midi_min.x, 64.0f, 0.5f);
    EXPECT_NEAR(midi_max.y - midi_min.y, 28.0f, 0.5f);
    // LEARN, 64 points wide, sits 6 points left of MIDI.
    const ImVec2 learn(midi_min.x - 6.0f - 32.0f, (midi_min.y + midi_max.y) / 2);
    // A target is set before both clicks, so that clearing it is seen when learn mode goes on as
    // well as when it goes off.
    app_->midi.learn_target = MidiAction::of(K::Sync, 0);
    gui_.click(learn.x, learn.y, body);
    EXPECT_TRUE(app_->learn_mode);
    EXPECT_FALSE(app_->midi.learn_target);
    app_->midi.learn_target = MidiAction::of(K::Cue, 1);
    gui_.click(learn.x, learn.y, body);
    EXPECT_FALSE(app_->learn_mode);
    EXPECT_FALSE(app_->midi.learn_target);  // cleared both ways
    const ImVec2 midi = centre(midi_min, midi_max);
    gui_.click(midi.x, midi.y, body);
    EXPECT_TRUE(app_->midi_window_open);

    plug();
    const std::string plugged = texts_of(body);
    EXPECT_TRUE(holds(plugged, "[ LEARN ] [ MIDI ● ]")) << plugged;
}

TEST_F(MidiAppTest, TheWindowsTextsItsRefreshAndItsCloseButton) {
    app_->midi_window_open = true;
    frame();
    std::string shown = frame_texts();
    for (const char* text : {"Contrôleur MIDI", "Aucun contrôleur MIDI branché.", "Actualiser", "Fichier…",
                             "Fader de pitch : vers le haut = plus vite",
                             "Clique « Apprendre », puis bouge le bouton, le fader ou la jog du contrôleur.",
                             "Reçu : —", "Platine A", "Lecture / pause", "—", "Apprendre"})
        EXPECT_TRUE(holds(shown, text)) << text << "\n" << shown;

    // A controller plugged in since: "Actualiser" connects it, with its lights, and a
    // waiting target is cleared.
    midi_ports_.inputs = {{"Pad"}};
    midi_ports_.outputs = {{"Pad"}};
    put(root_ / "Quorvane" / "midi.tsv", "Play(0)\t144\t0\t36\t0\n");
    app_->midi.learn_target = MidiAction::of(K::Cue, 0);
    ImGuiWindow* window = ImGui::FindWindowByName("Contrôleur MIDI");
    ASSERT_NE(window, nullptr);
    // Starts 12 points inside the left edge and goes down in steps of 3 until the button is hit.
    const ImVec2 left(window->InnerRect.Min.x + 12.0f, window->InnerRect.Min.y);
    const auto refresh = find_item("Contrôleur MIDI", "Actualiser", left, ImVec2(0, 3));
    ASSERT_TRUE(refresh);
    for (int time = 0; time < 3; ++time) {  // each refresh keeps the controller
        click(*refresh);
        EXPECT_EQ(app_->midi.input_names, std::vector<std::string>{"Pad"});
        EXPECT_EQ(app_->midi.output_connections.size(), 1u);
        // A refresh that opened new ports without letting go of the old ones would count 2 here on
        // the second round.
        EXPECT_EQ(midi_ports_.open_inputs(), 1);
        EXPECT_EQ(midi_ports_.open_outputs(), 1);
    }
    EXPECT_FALSE(app_->midi.learn_target);
    // 0x90 is a note on the first channel: the low four bits are 0 and the text counts channels
    // from 1. It matches the Play(0) line written above, 144 being 0x90.
    midi_ports_.deliver(0, {0x90, 36, 127});
    gui_.set_mouse(-1, -1);  // no tooltip
    frame();                 // the window is drawn before the message is taken
    shown = frame_texts();
    EXPECT_TRUE(holds(shown, "Branché : Pad")) << shown;
    EXPECT_TRUE(holds(shown, "Reçu : Note 36 · canal 1 · valeur 127")) << shown;
    EXPECT_TRUE(holds(shown, "Note 36 · canal 1")) << shown;

    // The × of the title bar closes the window and cancels a waiting target.
    app_->midi.learn_target = MidiAction::of(K::Sync, 1);
    const ImRect title = window->TitleBarRect();
    // "#CLOSE" is the id ImGui itself gives the title bar's button. The sweep runs leftwards at
    // mid-height from the right edge.
    const auto close = find_item("Contrôleur MIDI", "#CLOSE", ImVec2(title.Max.x - 2.0f, title.GetCenter().y),
                                 ImVec2(-2, 0));
    ASSERT_TRUE(close);
    click(*close);
    EXPECT_FALSE(app_->midi_window_open);
    EXPECT_FALSE(app_->midi.learn_target);
    frame();
    // ImGui keeps a window's record after it is no longer drawn, so the lookup still succeeds and
    // Active tells whether it was shown. The extra frame above is needed because the clicked frame
    // may still have drawn it.
    EXPECT_FALSE(ImGui::FindWindowByName("Contrôleur MIDI")->Active);
}

TEST_F(MidiAppTest, OpeningAConfigurationKeepsTheControllerAndSendsItsLightsAgain) {
    plug("Pfl(0)\t144\t0\t5\t0\n");
    frame();
    // The first frame sends the light of the mapped pad, value 0 because pfl is off. Clearing the
    // record afterwards leaves just what the opened configuration causes.
    EXPECT_EQ(midi_ports_.sent(0), (std::vector<Bytes>{{0x90, 5, 0}}));
    midi_ports_.clear_sent();
    const std::string file = testing::utf8_text(root_ / testing::utf8_path("réglage.quorvane"));
    put(testing::utf8_path(file), "# Quorvane — configuration\n[reglages]\nfondu=3\n[midi]\nPfl(0)\t144\t0\t5\t0\nPlay(1)\t144\t1\t6\t0\n");
    // The answer has to be queued before the dialog is asked for.
    dialogs().answer(file);
    EXPECT_EQ(open_configuration_with_dialog(*app_, gui_), "Configuration ouverte (2 commandes MIDI) : " + file);
    EXPECT_EQ(app_->midi.input_names, std::vector<std::string>{"Pad"});
    EXPECT_EQ(app_->midi.output_connections.size(), 1u);
    EXPECT_EQ(midi_ports_.open_inputs(), 1);
    frame();
    // Pad 5 has not changed but is sent again, since the new mapping starts with no lights known
    // as sent. Play(1) is on channel 1, so its status is 144 + 1 = 0x91.
    EXPECT_EQ(midi_ports_.sent(0), (std::vector<Bytes>{{0x90, 5, 0}, {0x91, 6, 0}}));
    midi_ports_.deliver(0, {0x90, 5, 127});
    frame();
    EXPECT_TRUE(app_->decks[0].pfl);
}

TEST_F(MidiAppTest, TheLearnMenuOfAControl) {
    const MidiAction cue = MidiAction::of(K::Cue, 0);
    ImVec2 min, max;
    auto body = [&](Gui& g) {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(500, 300));
        ImGui::Begin("commande");
        const bool clicked = ImGui::Button("CUE", ImVec2(60, 28));
        // The response is taken from the last item, so nothing may be drawn between the button and
        // this call.
        midi_learnable(g, app_->learn_mode, app_->midi, Response::of_last_item(clicked), cue);
        min = ImGui::GetItemRectMin();
        max = ImGui::GetItemRectMax();
        ImGui::End();
    };
    gui_.run_frame(body);
    const ImVec2 at = centre(min, max);
    // The frame before this one gave the button its place. Mouse button 1 is the right one in
    // ImGui and opens the menu, which stays open for the records below.
    gui_.click(at.x, at.y, body, 1);
    std::string shown = texts_of(body);
    EXPECT_TRUE(holds(shown, "MIDI · Platine A · CUE")) << shown;
    EXPECT_TRUE(holds(shown, "Apprendre au contrôleur MIDI")) << shown;
    EXPECT_FALSE(holds(shown, "Oublier la commande MIDI")) << shown;

    // The mapping changes under the open menu, so the next frame shows the bound form without
    // another click. 176 is a control change, and channel 2 is shown as canal 3.
    app_->midi.mapping = parse_mapping_text("Cue(0)\t176\t2\t7\t0\n");
    shown = texts_of(body);
    EXPECT_TRUE(holds(shown, "CC 7 · canal 3")) << shown;
    EXPECT_TRUE(holds(shown, "Réapprendre au contrôleur")) << shown;
    EXPECT_TRUE(holds(shown, "Oublier la commande MIDI")) << shown;
}

TEST_F(MidiAppTest, TheTrackTablesLearnMenu) {
    bool open = true;
    ImVec2 min, max;
    TableRequests requests;
    auto body = [&](Gui&) {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(700, 400));
        ImGui::Begin("table");
        if (open) ImGui::OpenPopup("menu");
        // The popup is asked for in one frame only; asking again in every frame could reopen it
        // and disturb the submenu.
        open = false;
        if (ImGui::BeginPopup("menu")) {
            track_row_context_menu(*app_, 0, requests);
            // While the submenu is closed, its entry is the last item and its rectangle is noted.
            // Once it is open, the noted place is kept.
            if (!ImGui::IsPopupOpen("MIDI : parcourir et charger")) {
                min = ImGui::GetItemRectMin();
                max = ImGui::GetItemRectMax();
            }
            ImGui::EndPopup();
        }
        ImGui::End();
    };
    std::string shown = texts_of(body);
    EXPECT_TRUE(holds(shown, "MIDI : parcourir et charger")) << shown;
    gui_.run_frame(body);  // the menu has its size and place
    const ImVec2 at = centre(min, max);
    gui_.set_mouse(at.x, at.y);
    // Hovering opens the submenu, which can take more than a frame; the last of the three records
    // is the one examined.
    for (int i = 0; i < 3; ++i) shown = texts_of(body);
    const std::string entries[] = {"Apprendre : Parcourir la liste (encodeur)",
                                   "Apprendre : " + MidiAction::of(K::BrowseUp).command_label(),
                                   "Apprendre : " + MidiAction::of(K::BrowseDown).command_label(),
                                   "Apprendre : Platine A · Charger le morceau choisi",
                                   "Apprendre : Platine B · Charger le morceau choisi"};
    std::size_t from = 0;
    for (const std::string& entry : entries) {  // in this order
        const std::size_t found = shown.find(entry, from);
        // Each search starts where the previous match ended, so an entry out of order is not
        // found. Stopping here also keeps npos out of the sum below, where it would wrap round.
        ASSERT_NE(found, std::string::npos) << entry << "\n" << shown;
        from = found + entry.size();
    }
}

}  // namespace
}  // namespace quorvane::testing
