/*
 * Lays out a deck's three effect slots and reports their edits to the engine as one command. One
 * FxSettings copy is handed by reference from effects_panel through effect_list and effect_slot to
 * effect_knobs, and the widgets write into it on the way. The effect number ties everything
 * together: it indexes the name and default tables, the copy's switches and amounts, and the MIDI
 * action. Delay length and flanger period are positions in beat tables, so labels go through
 * fx_beats_label.
 */
#include "ui/mixer/effects_panel.h"

#include <fmt/core.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>

#include "app/app.h"
#include "ui/knob.h"
#include "ui/midi/midi_learn.h"
#include "ui/mixer/mixer_panel.h"
#include "ui/theme.h"
#include "ui/widgets.h"

namespace quorvane {

namespace {

struct Effect {
    const char* name;
    const char* tooltip;
};
// The order must follow FX_DELAY and FX_ECHO, because effect_knobs picks the second knob by the
// same index.
constexpr Effect EFFECTS[FX_COUNT] = {
    {"DELAY", "Répétitions nettes, calées sur le tempo"},
    {"ECHO", "Écho à bande : chaque répétition plus sombre ; la queue continue quand on coupe"},
    {"FLANGER", "Balayage métallique, calé sur le tempo"},
};
constexpr float AMOUNT_DEFAULTS[FX_COUNT] = {0.5f, 0.5f, 0.7f};

}  // namespace

// The four fractions have exact binary forms, so comparing floats with == finds them reliably.
std::string fx_beats_label(float beats) {
    if (beats == 0.125f) return "1/8";
    if (beats == 0.25f) return "1/4";
    if (beats == 0.5f) return "1/2";
    if (beats == 0.75f) return "3/4";
    return fmt::format("{}", beats);
}

// Two knob cells are counted as 92 wide: a slot of 120 gives (120 - 92) / 2 = 14, and a slot of 80
// gives 0 instead of a negative lead.
float effect_knobs_lead(float slot_width) { return round_to_32nd(std::max((slot_width - 92.0f) / 2.0f, 0.0f)); }

void effects_panel(App& app, Gui& gui, std::size_t deck) {
    ImGui::Dummy(ImVec2(0.0f, 6.0f));
    ImGui::Separator();
    section_title(gui, "Effets");
    FxSettings copy = app.decks[deck].fx;
    // The 8 is the two gaps of 4 that effect_list sets between three slots; 308 available gives
    // 100 each.
    const float slot_width = (ImGui::GetContentRegionAvail().x - 8.0f) / 3.0f;
    ImGui::PushID(static_cast<int>(deck));
    effect_list(app, gui, copy, deck, slot_width);
    ImGui::PopID();
    // Exact comparison: a NaN counts as a change.
    if (!(copy == app.decks[deck].fx) && !app.learn_mode) {
        app.decks[deck].fx = copy;
        app.send_engine(cmd::SetFx{deck, copy});
    }
}

void effect_list(App& app, Gui& gui, FxSettings& copy, std::size_t deck, float slot_width) {
    // A child area is a whole number of points wide: its content keeps to that.
    slot_width = std::floor(slot_width);
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(4.0f, ImGui::GetStyle().ItemSpacing.y));
    for (std::size_t effect = 0; effect < FX_COUNT; ++effect) {
        if (effect > 0) ImGui::SameLine();
        const std::string id = fmt::format("##effet{}", effect);
        // EndChild has to follow whatever BeginChild returns, so the result is not tested.
        ImGui::BeginChild(id.c_str(), ImVec2(slot_width, 92.0f), false,
                          ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
        effect_slot(app, gui, copy, deck, effect, EFFECTS[effect].name, EFFECTS[effect].tooltip, slot_width);
        ImGui::EndChild();
    }
    ImGui::PopStyleVar();
}

void effect_slot(App& app, Gui& gui, FxSettings& copy, std::size_t deck, std::size_t effect, std::string_view name,
                 std::string_view tooltip, float slot_width) {
    Response r = toggle_button(gui, copy.on[effect], name, slot_width);
    hover_text(tooltip);
    r = midi_learnable(gui, app.learn_mode, app.midi, r, MidiAction::of(MidiKind::Fx, deck, effect));
    if (r.clicked) copy.on[effect] = !copy.on[effect];
    effect_knobs(app, gui, copy, deck, effect, slot_width);
}

void effect_knobs(App& app, Gui& gui, FxSettings& copy, std::size_t deck, std::size_t effect, float slot_width) {
    // Zero horizontal spacing keeps the lead and both cells flush, as the centring sum assumes.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0.0f, ImGui::GetStyle().ItemSpacing.y));
    const float lead = effect_knobs_lead(slot_width);
    // A slot narrower than its two knob cells shares itself between them.
    const float cell = std::min(KNOB_WIDTH, std::floor(slot_width / 2.0f));
    if (lead > 0.0f) {
        ImGui::Dummy(ImVec2(lead, KNOB_HEIGHT));
        ImGui::SameLine();
    }
    // The amount goes through a local and is stored only if the response still says changed after
    // the learn step. The second knob writes straight into the copy; in learn mode effects_panel
    // drops that copy, so the stored settings stay as they were.
    float amount = copy.amount[effect];
    Response r = knob(gui, amount, 0.0f, 1.0f, AMOUNT_DEFAULTS[effect], "DOSE",
                      [](float v) { return fmt::format("Dosage : {:.0f} %", v * 100.0f); }, {}, cell);
    r = midi_learnable(gui, app.learn_mode, app.midi, r, MidiAction::of(MidiKind::FxAmount, deck, effect));
    if (r.changed) copy.amount[effect] = amount;
    ImGui::SameLine();
    if (effect == FX_DELAY) {
        const std::string label =
            fmt::format("{} T", fx_beats_label(DELAY_BEATS[fx_table_index(copy.delay_length)]));
        knob(gui, copy.delay_length, 0.0f, 5.0f, 2.0f, label, [](float v) {
            return fmt::format("Retard : {} temps", fx_beats_label(DELAY_BEATS[fx_table_index(v)]));
        }, "longueur", cell);
    } else if (effect == FX_ECHO) {
        // The range ends at 0.95, below full feedback, so repeats asked for here lose level each
        // time.
        knob(gui, copy.echo_feedback, 0.0f, 0.95f, 0.6f, "RETOUR",
             [](float v) { return fmt::format("Retour : {:.0f} %", v * 100.0f); }, {}, cell);
    } else {
        const std::string label =
            fmt::format("{} T", fx_beats_label(FLANGER_BEATS[fx_table_index(copy.flanger_period)]));
        knob(gui, copy.flanger_period, 0.0f, 5.0f, 2.0f, label, [](float v) {
            return fmt::format("Un balayage tous les {} temps", fx_beats_label(FLANGER_BEATS[fx_table_index(v)]));
        }, "periode", cell);
    }
    ImGui::PopStyleVar();
}

}  // namespace quorvane
