/*
 * Takes a control's response, lets MIDI learning claim it, and hands back what the control may
 * still act on. The response filter and the context menu entry both write app.midi.learn_target,
 * and the bright outline is drawn from that same value.
 */
#include "ui/learnable.h"

#include <imgui.h>

#include "app/app.h"
#include "ui/theme.h"

namespace quorvane {

Response learnable_control(App& app, Response r, const MidiAction& action) {
    ImDrawList* painter = ImGui::GetForegroundDrawList();
    const bool target = app.midi.learn_target && app.midi.learn_target->eq(action);
    if (app.learn_mode) {
        if (r.clicked || r.drag_started || r.secondary_clicked) app.midi.learn_target = action;
        // Cleared only after the line above has read the clicks, so the caller sees an idle
        // control while its rectangle stays usable.
        r.clicked = r.secondary_clicked = r.double_clicked = false;
        r.drag_started = r.dragged = r.drag_stopped = r.held = r.changed = false;
        if (!target)
            painter->AddRect(ImVec2(r.min.x - 1, r.min.y - 1), ImVec2(r.max.x + 1, r.max.y + 1),
                             premultiplied(0x73, 0x4E, 0x1A, 0x73), 3.0f, 0, 1.0f);
        if (app.midi.binding_of(action))
            painter->AddCircleFilled(ImVec2(r.max.x - 3, r.min.y + 3), 3.0f, rgb(AMBER), 12);
    }
    // Compared afresh, because the click above may have just made this action the target, while
    // `target` still holds the earlier answer.
    if (app.midi.learn_target && app.midi.learn_target->eq(action))
        painter->AddRect(ImVec2(r.min.x - 2, r.min.y - 2), ImVec2(r.max.x + 2, r.max.y + 2), rgb(AMBER), 3.0f, 0,
                         2.0f);
    return r;
}

void learn_menu_entries(App& app, const MidiAction& action) {
    const std::string title = "MIDI · " + action.command_label();
    ImGui::TextColored(rgb4(LIGHT_RED), "%s", title.c_str());
    const bool bound = app.midi.binding_of(action).has_value();
    if (ImGui::Button(bound ? "Réapprendre au contrôleur" : "Apprendre au contrôleur MIDI")) {
        app.midi.learn_target = action;
        ImGui::CloseCurrentPopup();
    }
}

}  // namespace quorvane
