/*
 * Lets the user pick, on the main window itself, the action that the next controller movement
 * should be bound to. The shared state is midi.learn_target: clicks in learn mode, the context
 * menus and the browse entries set it, while Escape and the LEARN toggle clear it. Controls pass
 * their widget response through midi_learnable or learn_highlight and act on the returned copy,
 * which is emptied of input in learn mode. The key handling turns the same state into banner
 * texts, which are drawn separately.
 */
#include "ui/midi/midi_learn.h"

#include <fmt/format.h>
#include <imgui.h>

#include "ui/theme.h"

namespace quorvane {

Response learn_highlight(bool learn_mode, MidiState& midi, Response response, const MidiAction& action) {
    ImDrawList* painter = ImGui::GetForegroundDrawList();
    const ImVec2 min = response.min, max = response.max;
    // Learn mode reads the input flags first and clears them afterwards; in the other order no
    // control could ever be picked. A new pick simply overwrites an earlier target.
    if (learn_mode) {
        // A fader or a knob is picked the moment it is grabbed.
        if (response.clicked || response.drag_started || response.secondary_clicked) midi.learn_target = action;
        response.clicked = response.secondary_clicked = response.double_clicked = false;
        response.drag_started = response.dragged = response.drag_stopped = false;
        response.held = response.changed = false;
        // The current target skips this thin outline because it gets the thicker one below.
        if (!(midi.learn_target && midi.learn_target->eq(action)))
            painter->AddRect(ImVec2(min.x - 1, min.y - 1), ImVec2(max.x + 1, max.y + 1),
                             premultiplied(0x73, 0x4E, 0x1A, 0x73), 3.0f, 0, 1.0f);
        // The dot marks actions that already have a binding, so the user sees in learn mode which
        // controls are taken.
        if (midi.binding_of(action)) painter->AddCircleFilled(ImVec2(max.x - 3, min.y + 3), 3.0f, rgb(AMBER));
    }
    // Outside the learn mode test on purpose: a target chosen from a context menu is outlined too,
    // although learn mode is off.
    if (midi.learn_target && midi.learn_target->eq(action))
        painter->AddRect(ImVec2(min.x - 2, min.y - 2), ImVec2(max.x + 2, max.y + 2), rgb(AMBER), 3.0f, 0, 2.0f);
    return response;
}

Response midi_learnable(Gui& gui, bool learn_mode, MidiState& midi, Response response, const MidiAction& action) {
    // The response is replaced by the filtered one, so the popup test below and the caller both
    // see the same version.
    response = learn_highlight(learn_mode, midi, response, action);
    // In learn mode the right click was taken out of the response: it picks the control.
    const std::string popup = "midi " + action.fmt_key();
    if (response.secondary_clicked) ImGui::OpenPopup(popup.c_str());
    // The popup opens on one frame but is drawn by this call on the following ones, so the control
    // has to keep calling this function while its menu is up. The action's key in the name keeps
    // the menus of different controls apart.
    if (ImGui::BeginPopup(popup.c_str())) {
        midi_learn_menu(gui, midi, action);
        ImGui::EndPopup();
    }
    return response;
}

void midi_learn_menu(Gui& gui, MidiState& midi, const MidiAction& action) {
    colored_label(gui, fmt::format("MIDI · {}", action.command_label()), 11.0f, LIGHT_RED);
    const auto binding = midi.binding_of(action);
    if (binding) colored_label(gui, midi_binding_text(*binding), 11.0f, TEXT);
    // Choosing this only sets the target; an existing binding is not touched here.
    if (ImGui::Button(binding ? "Réapprendre au contrôleur" : "Apprendre au contrôleur MIDI")) {
        midi.learn_target = action;
        ImGui::CloseCurrentPopup();
    }
    if (binding && ImGui::Button("Oublier la commande MIDI")) {
        midi.forget(action);
        ImGui::CloseCurrentPopup();
    }
}

void midi_learn_browse_menu(MidiState& midi) {
    const MidiAction actions[] = {MidiAction::of(MidiKind::Browse), MidiAction::of(MidiKind::BrowseUp),
                                  MidiAction::of(MidiKind::BrowseDown), MidiAction::of(MidiKind::Load, 0),
                                  MidiAction::of(MidiKind::Load, 1)};
    bool picked = false;
    for (const MidiAction& action : actions) {
        // Every button is drawn in the frame of the click.
        if (ImGui::Button(fmt::format("Apprendre : {}", action.command_label()).c_str())) {
            midi.learn_target = action;
            picked = true;
        }
    }
    if (picked) ImGui::CloseCurrentPopup();
}

void midi_header_buttons(Gui& gui, MidiState& midi, bool& midi_window_open, bool& learn_mode) {
    constexpr float WIDTH = 64.0f, HEIGHT = 28.0f, SPACING = 6.0f;
    // The toggle is drawn with the value from before the click, so its new look appears on the
    // next frame.
    const Response learn = toggle_button(gui, learn_mode, "LEARN", WIDTH, "learn");
    hover_text("Mode apprentissage MIDI : clique une commande, puis bouge le bouton du contrôleur");
    if (learn.clicked) {
        learn_mode = !learn_mode;
        // Cleared when entering as well as when leaving, so learn mode starts with nothing picked
        // and leaves no pending target behind.
        midi.learn_target.reset();
    }
    ImGui::SameLine(0.0f, SPACING);
    if (button(midi.input_names.empty() ? "MIDI##midi" : "MIDI ●##midi", ImVec2(WIDTH, HEIGHT)))
        midi_window_open = true;
    hover_text("Contrôleur MIDI : toutes les commandes");
}

std::string learn_mode_banner_text() {
    return "Mode LEARN : clique une commande (cernée d'ambre), puis bouge le bouton du contrôleur  ·  "
           "LEARN ou Échap : sortir";
}

std::string learn_wait_banner_text(const std::vector<std::string>& input_names, const MidiAction& target) {
    if (input_names.empty())
        return fmt::format("Aucun contrôleur MIDI branché — « {} » attendra (Échap : annuler)",
                           target.command_label());
    return fmt::format("Bouge le bouton du contrôleur pour « {} »  ·  Échap : annuler", target.command_label());
}

// Returns at most one banner: the first needs an empty target and the second needs a set one.
// Escape is handled even while the MIDI window is open; only the banners are held back then.
std::vector<std::string> handle_learn_keys(bool& learn_mode, MidiState& midi, bool midi_window_open,
                                           bool escape) {
    std::vector<std::string> banners;
    if (learn_mode) {
        if (escape) {
            learn_mode = false;
            // Resetting the target here also makes the second block below be skipped, so one press
            // ends both.
            midi.learn_target.reset();
        } else if (!midi.learn_target && !midi_window_open) {
            banners.push_back(learn_mode_banner_text());
        }
    }
    if (midi.learn_target) {
        if (escape) midi.learn_target.reset();
        else if (!midi_window_open) banners.push_back(learn_wait_banner_text(midi.input_names, *midi.learn_target));
    }
    return banners;
}

bool escape_pressed() {
    const int key = ImGui::GetKeyIndex(ImGuiKey_Escape);
    // A negative index means the key has no mapping and must not be passed on. Key repeat is off,
    // so holding Escape counts as one press and does not first cancel a target and then do more.
    return key >= 0 && ImGui::IsKeyPressed(key, false);
}

void draw_learn_banner(Gui& gui, const std::string& text) {
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImDrawList* painter = ImGui::GetForegroundDrawList();
    const float size = GUI_DEFAULT_FONT_SIZE;
    const ImVec2 inner = text_size(gui, size, true, text);
    // The padding is 14 points on each side and 8 above and below, matching the text offset used
    // at the end. A text 372 wide gives a box of 400, which in a work area 1280 wide starts 440
    // from its left edge.
    const ImVec2 box(inner.x + 28.0f, inner.y + 16.0f);
    const ImVec2 min(viewport->WorkPos.x + (viewport->WorkSize.x - box.x) / 2.0f, viewport->WorkPos.y + 70.0f);
    const ImVec2 max(min.x + box.x, min.y + box.y);
    painter->AddRectFilled(min, max, rgb(HOVER), 3.0f);
    painter->AddRect(min, max, rgb(AMBER), 3.0f, 0, 1.5f);
    paint_text(gui, painter, size, true, ImVec2(min.x + 14.0f, min.y + 8.0f), rgb(WHITE), text);
}

}  // namespace quorvane
