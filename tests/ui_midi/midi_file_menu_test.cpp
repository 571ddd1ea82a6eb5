// Saving and opening mapping files through the dialogs, and the two menu entries.
#include <gtest/gtest.h>
#include <imgui.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "core/files.h"
#include "platform/gui_headless.h"
#include "../midi/temp_folder.h"
#include "ui/midi/midi_file_menu.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using K = MidiKind;

// The state starts with two bindings and one remembered light, so a test can tell a mapping that
// was replaced or left alone from one that was never filled. SetUp only names midi.tsv and does
// not create it. Several tests rely on that: if the file exists afterwards, the operation saved
// the state's own mapping.
class MappingFileMenuTest : public TempFolderTest {
protected:
    void SetUp() override {
        TempFolderTest::SetUp();
        midi_ = MidiState::with_mapping_file(path("midi.tsv"));
        midi_.mapping = {
            {MidiAction::of(K::Play, 0), MidiBinding{144, 0, 36, false}},
            {MidiAction::of(K::Jog, 1), MidiBinding{176, 1, 33, true}},
        };
        // Without an entry here, the checks that lights_sent is emptied by a successful open and
        // kept by a failed one would prove nothing.
        midi_.lights_sent[MidiBinding{144, 0, 36, false}] = true;
    }
    MidiState midi_;
    ScriptedFileDialogs dialogs_;
};

TEST_F(MappingFileMenuTest, SavesTheWholeMappingWhereTheUserChose) {
    const std::string file = path("Mon contrôleur.quorvane-midi");
    // The answer has to be queued before the call that opens the dialog; std::nullopt plays a
    // cancelled dialog.
    dialogs_.answer(file);
    EXPECT_EQ(save_mapping_with_dialog(midi_, dialogs_), "Mapping MIDI enregistré : " + file);
    // One line per binding in mapping order: the action, then the four binding fields separated by
    // tabs, with the flag as 0 or 1.
    EXPECT_EQ(read_file(file).bytes, "Play(0)\t144\t0\t36\t0\nJog(1)\t176\t1\t33\t1\n");
    ASSERT_EQ(dialogs_.calls().size(), 1u);
    const auto& call = dialogs_.calls()[0];
    EXPECT_EQ(call.kind, ScriptedFileDialogs::Kind::save);
    EXPECT_EQ(call.proposed_name, "Mon contrôleur.quorvane-midi");
    EXPECT_EQ(call.filters, (std::vector<FileFilter>{{"Mapping MIDI Quorvane", {"quorvane-midi"}}}));
    // Replaced whole, nothing left beside it.
    write(file, std::string(5000, 'x'));
    dialogs_.answer(file);
    save_mapping_with_dialog(midi_, dialogs_);
    // The 5000 bytes written before are far longer than the 37 of the mapping, so a write that did
    // not truncate would leave a tail of x here.
    EXPECT_EQ(read_file(file).bytes, "Play(0)\t144\t0\t36\t0\nJog(1)\t176\t1\t33\t1\n");
    // A count of one rules out a leftover temporary file, and also midi.tsv: saving to a chosen
    // file does not write the state's own one.
    EXPECT_EQ(std::distance(fs::directory_iterator(root_), fs::directory_iterator()), 1);
}

TEST_F(MappingFileMenuTest, ProposesTheFirstConnectedInputsName) {
    midi_.input_names = {"nanoKONTROL2:nanoKONTROL2 MIDI 1 20:0", "Autre"};
    // The port name goes into the proposal unchanged, colons and spaces included; the fixed name
    // is used only when no input is connected.
    EXPECT_EQ(proposed_mapping_file_name(midi_), "nanoKONTROL2:nanoKONTROL2 MIDI 1 20:0.quorvane-midi");
    midi_.input_names.clear();
    EXPECT_EQ(proposed_mapping_file_name(midi_), "Mon contrôleur.quorvane-midi");
}

TEST_F(MappingFileMenuTest, ReportsAFileThatCannotBeWritten) {
    // The parent folder does not exist, and saving reports that instead of creating it.
    dialogs_.answer(path("absent/m.quorvane-midi"));
    auto status = save_mapping_with_dialog(midi_, dialogs_);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, "Mapping non enregistré : fichier ou dossier introuvable");
    dialogs_.answer(std::nullopt);
    // Cancelling gives no status at all, which lets the caller keep the message it already shows.
    EXPECT_FALSE(save_mapping_with_dialog(midi_, dialogs_));
    EXPECT_FALSE(fs::exists(path("midi.tsv")));
}

TEST_F(MappingFileMenuTest, OpeningReplacesSavesAndResendsTheLights) {
    const std::string file = path("autre.quorvane-midi");
    // The input mixes CRLF line ends, an unreadable line between valid ones, an action without
    // arguments and one with two. Reading must cope with each, and the saved copy below ends its
    // lines with a plain LF.
    write(file, "Cue(0)\t144\t0\t1\t0\r\nnot a line\r\nCrossB\t144\t0\t2\t0\r\nEq(1, 2)\t176\t1\t3\t0\r\n");
    dialogs_.answer(file);
    // Only the three understood lines are counted, not the four in the file.
    EXPECT_EQ(open_mapping_with_dialog(midi_, dialogs_), "Mapping MIDI ouvert : 3 commandes");
    ASSERT_EQ(midi_.mapping.size(), 3u);
    // The unreadable second line takes no slot, so the third line of the file lands at index 1.
    EXPECT_EQ(midi_.mapping[1].action, MidiAction::of(K::CrossB));
    // With the record of sent lights empty, no light counts as already sent under the new mapping.
    EXPECT_TRUE(midi_.lights_sent.empty());
    // The line it does not understand stays with the mapping, after its entries.
    EXPECT_EQ(read_file(path("midi.tsv")).bytes,
              "Cue(0)\t144\t0\t1\t0\nCrossB\t144\t0\t2\t0\nEq(1, 2)\t176\t1\t3\t0\nnot a line\n");
    EXPECT_EQ(dialogs_.calls()[0].kind, ScriptedFileDialogs::Kind::open);
    EXPECT_EQ(dialogs_.calls()[0].filters[0].extensions, std::vector<std::string>{"quorvane-midi"});

    // A file without a valid line empties the mapping.
    write(file, "rien\n");
    dialogs_.answer(file);
    // Text without a single valid line is still a successful open, unlike the unreadable files of
    // the next test, which keep the old mapping.
    EXPECT_EQ(open_mapping_with_dialog(midi_, dialogs_), "Mapping MIDI ouvert : 0 commandes");
    EXPECT_TRUE(midi_.mapping.empty());
}

TEST_F(MappingFileMenuTest, AFileThatCannotBeReadLeavesTheMapping) {
    const MidiMapping before = midi_.mapping;
    struct Case {
        std::string file;
        std::string status;
    } cases[] = {
        {path("absent.quorvane-midi"), "Mapping illisible : fichier ou dossier introuvable"},
        {path("latin1.quorvane-midi"), "Mapping illisible : le fichier n'est pas du texte UTF-8"},
        {path("dossier.quorvane-midi"), ""},
    };
    // The first line is valid, but the lone 0xE9 bytes are not UTF-8. The whole file must be
    // refused rather than its good line taken.
    write(path("latin1.quorvane-midi"), "Play(0)\t144\t0\t36\t0\n\xe9t\xe9\n");
    // A folder may carry the right extension too. Its exact message is left out of the table, so
    // only the common prefix is checked for it.
    fs::create_directories(path("dossier.quorvane-midi"));
    for (const Case& c : cases) {
        dialogs_.answer(c.file);
        auto status = open_mapping_with_dialog(midi_, dialogs_);
        ASSERT_TRUE(status);
        if (!c.status.empty()) {
            EXPECT_EQ(*status, c.status);
        }
        // rfind with position 0 can match only at the start, which makes this a "starts with"
        // test.
        EXPECT_EQ(status->rfind("Mapping illisible : ", 0), 0u) << *status;
        EXPECT_EQ(midi_.mapping, before);
        EXPECT_FALSE(midi_.lights_sent.empty());
    }
    dialogs_.answer(std::nullopt);
    EXPECT_FALSE(open_mapping_with_dialog(midi_, dialogs_));
    EXPECT_FALSE(fs::exists(path("midi.tsv")));
}

TEST_F(MappingFileMenuTest, MenuEntriesAskTheDialogsAndSetTheStatus) {
    HeadlessGui gui;
    std::string status = "avant";
    bool open_menu = true;
    bool menu_shown = false;
    // The body runs once per frame and captures by reference, so the test steers it through
    // open_menu and reads menu_shown after each frame.
    auto body = [&](Gui&) {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(600, 400));
        ImGui::Begin("midi", nullptr, ImGuiWindowFlags_NoDecoration);
        // The popup is requested in a single frame only. Asking again in each frame would reopen
        // the menu and hide that an entry closes it.
        if (open_menu) ImGui::OpenPopup("fichier");
        open_menu = false;
        // This position applies to the popup, the next window begun. Pinning it at (100, 100) is
        // what makes the click positions below computable.
        ImGui::SetNextWindowPos(ImVec2(100, 100));
        menu_shown = false;
        if (ImGui::BeginPopup("fichier")) {
            menu_shown = true;
            midi_mapping_file_menu(midi_, dialogs_, status);
            ImGui::EndPopup();
        }
        ImGui::End();
    };
    gui.run_frame(body);
    ASSERT_TRUE(menu_shown);
    const float line = ImGui::GetTextLineHeightWithSpacing();
    // The middle of the first entry: the popup's top edge, its padding and half a line. The second
    // entry lies one full line lower.
    const float first_y = 100 + ImGui::GetStyle().WindowPadding.y + line / 2;

    // The first entry saves, and the menu closes.
    const std::string file = path("m.quorvane-midi");
    dialogs_.answer(file);
    gui.click(150, first_y, body);
    EXPECT_EQ(status, "Mapping MIDI enregistré : " + file);
    // menu_shown describes the last frame drawn, so another frame is run after the click before
    // the menu is expected to be gone.
    gui.run_frame(body);
    EXPECT_FALSE(menu_shown);

    // The second one opens (cancelled here: the status stays).
    open_menu = true;
    gui.run_frame(body);
    dialogs_.answer(std::nullopt);
    gui.click(150, first_y + line, body);
    ASSERT_EQ(dialogs_.calls().size(), 2u);
    EXPECT_EQ(dialogs_.calls()[1].kind, ScriptedFileDialogs::Kind::open);
    EXPECT_EQ(status, "Mapping MIDI enregistré : " + file);
    gui.run_frame(body);
    EXPECT_FALSE(menu_shown);
}

}  // namespace
}  // namespace quorvane
