// The batch analysis's row in the track table's header.
#include "ui/library/batch_row.h"

#include <fmt/core.h>
#include <imgui.h>

#include "ui/library/library_widgets.h"
#include "ui/theme.h"
#include "ui/widgets.h"

namespace quorvane {

using namespace library_ui;

namespace {
// The toolkit's compact button: no extra vertical margin inside.
bool small_button(Gui& gui, const char* text, const char* tooltip) {
    const bool pushed = push_font(gui, 11.0f);
    const bool clicked = quorvane::small_button(text);
    pop_font(pushed);
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", tooltip);
    return clicked;
}

// A label placed so that it ends at `right`.
void label_ending_at(Gui& gui, float right, const std::string& text, std::uint32_t rgb) {
    const bool pushed = push_font(gui, 10.0f);
    const float width = ImGui::CalcTextSize(text.c_str()).x;
    ImGui::SameLine();
    ImGui::SetCursorPosX(right - width);
    ImGui::PushStyleColor(ImGuiCol_Text, rgb4(rgb));
    ImGui::TextUnformatted(text.c_str());
    ImGui::PopStyleColor();
    pop_font(pushed);
}
}  // namespace

void analysis_row(Gui& gui, std::optional<AnalysisBatch>& batch, bool& start) {
    // Right to left: the button at the right edge, its text to the button's left.
    const float right = ImGui::GetCursorPosX() + ImGui::GetContentRegionAvail().x;
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    const bool running = batch.has_value();
    const char* text = running ? "■" : "Analyser";
    const bool pushed = push_font(gui, 11.0f);
    const float button_width = ImGui::CalcTextSize(text).x + 2.0f * ImGui::GetStyle().FramePadding.x;
    pop_font(pushed);
    const float row_x = ImGui::GetCursorPosX();
    const float row_y = ImGui::GetCursorPosY();

    ImGui::SetCursorPos(ImVec2(right - button_width, row_y));
    if (running) {
        if (small_button(gui, text, "Arrêter l'analyse") && batch->stop) batch->stop->store(true);
        label_ending_at(gui, right - button_width - spacing, fmt::format("analyse {} / {}", batch->done, batch->total),
                        LIGHT_RED);
    } else {
        if (small_button(gui, text, "Calcule le BPM et la tonalité de la liste affichée, en fond ; gardés en mémoire"))
            start = true;
        label_ending_at(gui, right - button_width - spacing, "double-clic → platine", GREY);
    }
    (void)row_x;
}

}  // namespace quorvane
