// The central "platines" area: deck A, the mixer and deck B side by side in framed columns
// inside a vertical scroll area.
#include "ui/window/layout.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

#include "app/app.h"
#include "ui/deck/deck_header.h"
#include "ui/deck/deck_panel.h"
#include "ui/deck/waveform_view.h"
#include "ui/mixer/effects_panel.h"
#include "ui/mixer/graphic_eq_panel.h"
#include "ui/mixer/mixer_panel.h"
#include "ui/theme.h"
#include "ui/widgets.h"

namespace quorvane {

float deck_column_width(float available_width, float item_spacing) {
    return std::max((available_width - MIXER_COLUMN_WIDTH - 2.0f * item_spacing) * 0.5f, MIN_DECK_COLUMN_WIDTH);
}

void column_contents(App& app, Gui& gui, int column, float column_width) {
    const float content = column_width - 2.0f * COLUMN_MARGIN - 2.0f;
    ImGui::PushItemWidth(content);
    // Nothing in a column grows past its content width.
    ImGui::Dummy(ImVec2(content, 0.0f));
    if (column == 1) {
        mixer_panel(app, gui);
    } else {
        const std::size_t deck = static_cast<std::size_t>(column / 2);
        deck_header(app, gui, deck);
        ImGui::Dummy(ImVec2(0.0f, 4.0f));
        waveform_view(app, gui, deck, WAVEFORM_HEIGHT);
        ImGui::Dummy(ImVec2(0.0f, 4.0f));
        deck_panel(app, gui, deck);
        effects_panel(app, gui, deck);
        graphic_eq_panel(app, gui, deck);
    }
    ImGui::PopItemWidth();
}

void central_panel(App& app, Gui& gui) {
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    // A row wider than the panel (deck columns at their minimum width) scrolls sideways
    // too, so that deck B stays within reach in a narrow window.
    ImGui::BeginChild("platines", ImVec2(0.0f, 0.0f), false, ImGuiWindowFlags_HorizontalScrollbar);
    // The width inside the area, beside its vertical scroll bar when it shows one, so that
    // deck B is not cut by the bar.
    const float deck_width = deck_column_width(ImGui::GetContentRegionAvail().x, spacing);
    // Each column is as tall as its content: the height it needed in the previous frame,
    // kept in the scroll area's storage (the first frame lets it fill the panel).
    ImGuiStorage* heights = ImGui::GetStateStorage();
    const float widths[3] = {deck_width, MIXER_COLUMN_WIDTH, deck_width};
    const char* ids[3] = {"colonne_a", "colonne_mixeur", "colonne_b"};
    for (int column = 0; column < 3; ++column) {
        if (column > 0) ImGui::SameLine(0.0f, spacing);
        const ImGuiID height_key = ImGui::GetID(ids[column]) + 1;
        const float height = heights->GetFloat(height_key, 0.0f);
        ImGui::PushStyleColor(ImGuiCol_ChildBg, rgb4(column == 1 ? WINDOW : PANEL));
        ImGui::PushStyleColor(ImGuiCol_Border, rgb4(OUTLINE));
        ImGui::PushStyleVar(ImGuiStyleVar_ChildBorderSize, 1.0f);
        ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, 0.0f);
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(COLUMN_MARGIN + 1.0f, COLUMN_MARGIN + 1.0f));
        ImGui::BeginChild(ids[column], ImVec2(widths[column], height), true,
                          ImGuiWindowFlags_AlwaysUseWindowPadding | ImGuiWindowFlags_NoScrollbar |
                              ImGuiWindowFlags_NoScrollWithMouse);
        column_contents(app, gui, column, widths[column]);
        // A column scrolled wholly out of view lays nothing out: it keeps its height.
        const ImGuiWindow* inner = ImGui::GetCurrentWindow();
        if (!inner->SkipItems)
            heights->SetFloat(height_key, std::ceil(inner->DC.CursorMaxPos.y - inner->Pos.y + COLUMN_MARGIN + 1.0f));
        ImGui::EndChild();
        // The whole deck column takes a library track dropped on it.
        if (column != 1) deck_drop_zone(app, gui, Response::of_last_item(false), static_cast<std::size_t>(column / 2));
        ImGui::PopStyleVar(3);
        ImGui::PopStyleColor(2);
    }
    ImGui::EndChild();
}

}  // namespace quorvane
