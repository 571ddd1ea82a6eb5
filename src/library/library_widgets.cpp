/*
 * Helpers for the library panels that wrap ImGui's push and pop pairs and layer MIDI learning over
 * an item already drawn. They keep no state of their own: the learn target and mode live in App,
 * and the item rectangle comes from ImGui.
 */
#include "library/library_widgets.h"

#include <imgui.h>

#include "app/app.h"
#include "ui/theme.h"

namespace quorvane::library_ui {

bool push_font(Gui& gui, float size, bool bold) {
    ImFont* font = gui.font(size, bold);
    if (!font) return false;
    ImGui::PushFont(font);
    return true;
}

void pop_font(bool pushed) {
    if (pushed) ImGui::PopFont();
}

void wrapped_label(std::string_view text, std::uint32_t rgb) {
    ImGui::PushStyleColor(ImGuiCol_Text, rgb4(rgb));
    ImGui::PushTextWrapPos(0.0f);
    // The explicit end pointer lets the view lack a terminator, and a '%' in a title stays
    // literal.
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
}

bool learnable_click(App& app, bool clicked, const MidiAction& action) {
    const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
    ImDrawList* draw = ImGui::GetWindowDrawList();
    // Read before the click below changes it, so a newly picked control gets its thick outline on
    // the next frame.
    const bool target = app.midi.learn_target && app.midi.learn_target->eq(action);
    if (app.learn_mode) {
        if (clicked || ImGui::IsItemClicked(ImGuiMouseButton_Right)) app.midi.learn_target = action;
        if (!target)
            draw->AddRect(ImVec2(min.x - 1, min.y - 1), ImVec2(max.x + 1, max.y + 1), IM_COL32(0xFF, 0xAE, 0x3A, 0x73),
                          3.0f, 0, 1.0f);
        clicked = false;
    }
    if (target)
        draw->AddRect(ImVec2(min.x - 2, min.y - 2), ImVec2(max.x + 2, max.y + 2), IM_COL32(0xFF, 0xAE, 0x3A, 0xFF), 3.0f,
                      0, 2.0f);
    return clicked;
}

}  // namespace quorvane::library_ui
