/*
 * Draws the MIDI controller window and applies what the user changes in it. show_midi_window is
 * the per-frame entry: it draws the status lines, the header and a scrolling table with a row per
 * action, then handles a refresh or a close once drawing is over. The rows edit the MidiState
 * directly, sharing its learn target with the rest of the interface. MidiWindowFields holds
 * references, so changes to the open flag, the pitch direction and the status reach their owner at
 * once.
 */
#include "ui/midi/midi_window.h"

#include <fmt/format.h>
#include <imgui.h>

#include "app/settings.h"
#include "ui/midi/midi_file_menu.h"
#include "ui/theme.h"
#include "ui/widgets.h"

namespace quorvane {
namespace {

std::string joined(const std::vector<std::string>& names) {
    std::string out;
    for (const std::string& name : names) {
        if (!out.empty()) out += ", ";
        out += name;
    }
    return out;
}

// 0 deck A, 1 deck B, 2 the global actions.
int group_of(const MidiAction& action) { return action.has_deck() ? (action.deck == 0 ? 0 : 1) : 2; }

}  // namespace

void midi_window(Gui& gui, MidiWindowFields& app, bool& refresh_request) {
    if (app.midi.input_names.empty())
        colored_label(gui, "Aucun contrôleur MIDI branché.", GUI_DEFAULT_FONT_SIZE, LIGHT_RED);
    else
        colored_label(gui, fmt::format("Branché : {}", joined(app.midi.input_names)), GUI_DEFAULT_FONT_SIZE, TEXT);
    midi_window_header(gui, app, refresh_request);
    colored_label(gui, "Clique « Apprendre », puis bouge le bouton, le fader ou la jog du contrôleur.", 11.0f,
                  GREY);
    colored_label(gui, fmt::format("Reçu : {}", app.midi.last_message.value_or("—")), 11.0f, GREY);
    ImGui::Separator();
    if (ImGui::BeginChild("midi défilement")) midi_command_list_area(gui, app.midi);
    // EndChild is required even when BeginChild returned false, unlike EndPopup and EndTable,
    // which are called only after a successful begin.
    ImGui::EndChild();
}

void midi_window_header(Gui&, MidiWindowFields& app, bool& refresh_request) {
    if (ImGui::Button("Actualiser")) refresh_request = true;
    hover_text("Après avoir branché un contrôleur");
    ImGui::SameLine();
    if (ImGui::Button("Fichier…")) ImGui::OpenPopup("midi fichier");
    if (ImGui::BeginPopup("midi fichier")) {
        midi_mapping_file_menu(app.midi, app.dialogs, app.status);
        ImGui::EndPopup();
    }
    ImGui::SameLine();
    // Checkbox has already flipped the flag when it returns true, so the setting is written with
    // the new value, and only on a change.
    if (ImGui::Checkbox("Fader de pitch : vers le haut = plus vite", &app.pitch_fader_up_faster))
        write_setting("midi_pitch", app.pitch_fader_up_faster ? "haut_plus" : "haut_moins", app.env);
}

void midi_command_list_area(Gui& gui, MidiState& midi) {
    // 12 points between columns and 4 between rows.
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(6.0f, 2.0f));
    if (ImGui::BeginTable("midi", 3, ImGuiTableFlags_RowBg)) {
        midi_command_list(gui, midi);
        ImGui::EndTable();
    }
    // Kept outside the table test so that the pushed style is popped even when the table is not
    // drawn.
    ImGui::PopStyleVar();
}

void midi_command_list(Gui& gui, MidiState& midi) {
    static const char* const headings[] = {"Platine A", "Platine B", "Mixer et bibliothèque"};
    // No group has the number -1, so the first action always gets a heading. A heading is written
    // whenever the group changes from one row to the next, so the action table has to keep each
    // group together or headings would repeat.
    int previous = -1;
    for (const MidiAction& action : MidiAction::table()) {
        const int group = group_of(action);
        if (group != previous) {
            ImGui::TableNextRow();
            ImGui::TableSetColumnIndex(0);
            colored_label(gui, headings[group], GUI_DEFAULT_FONT_SIZE, LIGHT_RED, true);
            previous = group;
        }
        ImGui::TableNextRow();
        ImGui::TableSetColumnIndex(0);
        ImGui::TextUnformatted(action.label().c_str());
        ImGui::TableSetColumnIndex(1);
        const auto binding = midi.binding_of(action);
        if (binding) colored_label(gui, midi_binding_text(*binding), 11.0f, TEXT);
        else colored_label(gui, "—", 11.0f, GREY);
        ImGui::TableSetColumnIndex(2);
        midi_command_row_buttons(gui, midi, action, binding);
    }
}

void midi_command_row_buttons(Gui& gui, MidiState& midi, const MidiAction& action,
                              const std::optional<MidiBinding>& binding) {
    // The key serves as the widget identity: the buttons carry the same labels on many rows, and
    // ImGui tells them apart by the part after "##".
    const std::string key = action.fmt_key();
    const bool waiting = midi.learn_target && midi.learn_target->eq(action);
    // The button works as a switch: a click on the waiting row cancels, and a click on another row
    // moves the target there, so a single action waits at a time.
    if (toggle_button(gui, waiting, waiting ? "Bouge une commande…" : "Apprendre", 150.0f, key).clicked) {
        if (waiting) midi.learn_target.reset();
        else midi.learn_target = action;
    }
    if (binding) {
        ImGui::SameLine();
        if (ImGui::Button(fmt::format("✕##{}", key).c_str())) midi.forget(action);
        hover_text("Oublier");
    }
}

void show_midi_window(Gui& gui, MidiWindowFields& app, const std::optional<std::string>& mapping_file) {
    if (!app.open) return;
    bool refresh_request = false;
    // Begin sets this to false when the close box is clicked. The flag is local so that closing
    // can also drop the learn target below.
    bool still_open = true;
    ImGui::SetNextWindowSize(ImVec2(560.0f, 640.0f), ImGuiCond_FirstUseEver);
    if (ImGui::Begin("Contrôleur MIDI", &still_open, ImGuiWindowFlags_NoCollapse))
        midi_window(gui, app, refresh_request);
    // End must be called whatever Begin returned, for example when the window is fully clipped.
    ImGui::End();
    // Done after End because the rows above still read the state while they are drawn.
    if (refresh_request) app.midi.reopen(gui.waker(), mapping_file);
    if (!still_open) {
        app.open = false;
        app.midi.learn_target.reset();
    }
}

}  // namespace quorvane
