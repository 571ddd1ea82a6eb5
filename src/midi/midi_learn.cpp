#include "midi/midi_learn.h"

#include <fmt/format.h>
#include <imgui.h>

namespace quorvane {
namespace {

ImU32 rgba(unsigned rgb, unsigned alpha = 255) {
    return IM_COL32((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF, alpha);
}
ImVec4 colour(unsigned rgb) {
    return ImVec4(((rgb >> 16) & 0xFF) / 255.0f, ((rgb >> 8) & 0xFF) / 255.0f, (rgb & 0xFF) / 255.0f, 1.0f);
}

void small_text(const std::string& text, std::optional<unsigned> rgb) {
    ImGuiIO& io = ImGui::GetIO();
    ImFont* font = nullptr;
    // The font of size 11 when the atlas has it.
    for (ImFont* f : io.Fonts->Fonts)
        if (f->FontSize == 11.0f) {
            font = f;
            break;
        }
    if (font) ImGui::PushFont(font);
    if (rgb) ImGui::TextColored(colour(*rgb), "%s", text.c_str());
    else ImGui::TextUnformatted(text.c_str());
    if (font) ImGui::PopFont();
}

}  // namespace

bool learn_highlight(bool learn_mode, MidiState& midi, const MidiAction& action, bool acted) {
    ImDrawList* painter = ImGui::GetForegroundDrawList();
    const ImVec2 min = ImGui::GetItemRectMin();
    const ImVec2 max = ImGui::GetItemRectMax();
    const bool is_target = midi.learn_target && midi.learn_target->eq(action);
    if (learn_mode) {
        // A fader or a knob is picked the moment it is grabbed.
        if (ImGui::IsItemClicked(ImGuiMouseButton_Left) || ImGui::IsItemClicked(ImGuiMouseButton_Right) ||
            ImGui::IsItemActivated())
            midi.learn_target = action;
        acted = false;
        if (!(midi.learn_target && midi.learn_target->eq(action)))
            painter->AddRect(ImVec2(min.x - 1, min.y - 1), ImVec2(max.x + 1, max.y + 1),
                             IM_COL32(0xFF, 0xAE, 0x3A, 115), 3.0f, 0, 1.0f);
        if (midi.binding_of(action))
            painter->AddCircleFilled(ImVec2(max.x - 3, min.y + 3), 3.0f, rgba(MIDI_LEARN_RGB));
    }
    if (is_target || (midi.learn_target && midi.learn_target->eq(action)))
        painter->AddRect(ImVec2(min.x - 2, min.y - 2), ImVec2(max.x + 2, max.y + 2), rgba(MIDI_LEARN_RGB), 3.0f,
                         0, 2.0f);
    return acted;
}

bool midi_learnable(bool learn_mode, MidiState& midi, const MidiAction& action, bool acted) {
    acted = learn_highlight(learn_mode, midi, action, acted);
    // In learn mode the right click picks the control instead of opening the menu.
    if (!learn_mode && ImGui::BeginPopupContextItem(action.fmt_key().c_str())) {
        midi_learn_menu(midi, action);
        ImGui::EndPopup();
    }
    return acted;
}

void midi_learn_menu(MidiState& midi, const MidiAction& action) {
    small_text(fmt::format("MIDI · {}", action.command_label()), 0xFF4548u);
    const auto binding = midi.binding_of(action);
    if (binding) small_text(midi_binding_text(*binding), std::nullopt);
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

std::optional<std::string> handle_learn_keys(bool& learn_mode, MidiState& midi, bool midi_window_open,
                                             bool escape) {
    std::optional<std::string> banner;
    if (learn_mode) {
        if (escape) {
            learn_mode = false;
            midi.learn_target.reset();
        } else if (!midi.learn_target && !midi_window_open) {
            banner = learn_mode_banner_text();
        }
    }
    if (midi.learn_target) {
        if (escape) midi.learn_target.reset();
        else if (!midi_window_open) banner = learn_wait_banner_text(midi.input_names, *midi.learn_target);
    }
    return banner;
}

bool escape_pressed() {
    const int key = ImGui::GetKeyIndex(ImGuiKey_Escape);
    return key >= 0 && ImGui::IsKeyPressed(key, false);
}

void draw_learn_banner(Gui& gui, const std::string& text) {
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImDrawList* painter = ImGui::GetForegroundDrawList();
    // The strong style: the bold face of the interface's size.
    ImFont* font = gui.font(GUI_DEFAULT_FONT_SIZE, true);
    if (!font) font = ImGui::GetFont();
    const float size = font->FontSize;
    const ImVec2 text_size = font->CalcTextSizeA(size, FLT_MAX, 0.0f, text.c_str());
    const ImVec2 box(text_size.x + 28.0f, text_size.y + 16.0f);
    const ImVec2 min(viewport->WorkPos.x + (viewport->WorkSize.x - box.x) / 2.0f, viewport->WorkPos.y + 70.0f);
    const ImVec2 max(min.x + box.x, min.y + box.y);
    painter->AddRectFilled(min, max, rgba(0x2C080A), 3.0f);
    painter->AddRect(min, max, rgba(MIDI_LEARN_RGB), 3.0f, 0, 1.5f);
    painter->AddText(font, size, ImVec2(min.x + 14.0f, min.y + 8.0f), IM_COL32_WHITE, text.c_str());
}

}  // namespace quorvane
