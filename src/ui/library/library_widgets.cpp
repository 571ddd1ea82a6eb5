/*
 * Sets fonts and colours for a label and takes them off again. push_font tells whether it pushed
 * anything, and pop_font must get that answer, or ImGui's font stack loses its balance.
 */
#include "ui/library/library_widgets.h"

#include <imgui.h>

#include "ui/theme.h"
#include "ui/widgets.h"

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
    const PaintMark mark = paint_mark();
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    probe_label(text, mark);
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
}

}  // namespace quorvane::library_ui
