/*
 * Draws the mixer column and exchanges its state with the engine: deck strips on top, then
 * crossfader and master, then headphones and input side by side. A slider or knob works on a local
 * copy of its value, and only a reported change is stored in App or DeckUi and sent as a command.
 * Where a control can be learnt, its response passes through midi_learnable before it is acted on.
 * Levels come the other way, read from the engine on each drawing, and are zero when there is
 * none.
 */
#include "ui/mixer/mixer_panel.h"

#include <fmt/core.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "app/app.h"
#include "app/deck_state.h"
#include "ui/knob.h"
#include "ui/midi/midi_learn.h"
#include "ui/theme.h"
#include "ui/widgets.h"

namespace quorvane {

namespace {

constexpr const char* SET_IN_SOUND_TEXT = "à régler dans SON…";

// Moves the cursor so that an item of `width` sits in the middle of the available width.
void centre_next(float width) {
    // With 200 available and an item of 72, the cursor moves 64 to the right. An item too wide for
    // the space leaves the cursor alone, so it starts at the left edge.
    const float free = ImGui::GetContentRegionAvail().x - width;
    if (free > 0.0f) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + free * 0.5f);
}

// A table cell starts on the row's text baseline, which the frames of the cell before it
// set; the strips start from their own top instead, so both stand at one height.
void start_cell_at_top() { ImGui::GetCurrentWindow()->DC.CurrLineTextBaseOffset = 0.0f; }

// The width of a check box with its label.
float checkbox_width(const char* label) {
    // The box is a square as high as a frame, followed by the inner gap and the text.
    return ImGui::GetFrameHeight() + ImGui::GetStyle().ItemInnerSpacing.x + ImGui::CalcTextSize(label).x;
}

float deck_level(const App& app, std::size_t deck) {
    // The engine and its meters can each be absent, so both are tested before the deck's level is
    // read.
    if (!app.engine || !app.engine->meters) return 0.0f;
    return app.engine->meters->decks[deck].level.load(std::memory_order_relaxed);
}

float shared_level(const App& app, bool input) {
    if (!app.engine) return 0.0f;
    const auto& level = input ? app.engine->input_level : app.engine->master_level;
    // The level itself is a pointer that may be null even when the engine exists.
    return level ? level->load() : 0.0f;
}

}  // namespace

// Steps of 1/32 have exact binary forms, so positions built from them carry no rounding residue:
// 33.34 * 32 = 1066.88 rounds to 1067, giving 33.34375.
float round_to_32nd(float length) { return std::round(length * 32.0f) / 32.0f; }

std::string eq_knob_text(std::string_view label, float db) { return fmt::format("{} : {:+.1f} dB", label, db); }
// A mix of 0 is all pre-listen and 1 is all master; 0.25 reads as 75 % and 25 %.
std::string cue_mix_text(float mix) {
    return fmt::format("Casque : {:.0f} % pré-écoute, {:.0f} % master", (1.0f - mix) * 100.0f, mix * 100.0f);
}
std::string cue_volume_text(float volume) { return fmt::format("Volume casque : {:.0f} %", volume * 100.0f); }
std::string input_gain_text(float db) { return fmt::format("Gain d'entrée : {:+.1f} dB", db); }

// Needs both an engine and a chosen route, so a missing engine counts as no headphones.
bool headphones_available(const App& app) { return app.engine && app.engine->routing.headphones.has_value(); }
bool input_available(const App& app) { return app.engine && app.engine->routing.input.has_value(); }

void mixer_panel(App& app, Gui& gui) {
    const bool headphones = headphones_available(app);
    const bool input = input_available(app);

    ImGui::BeginGroup();
    centre_next(text_size(gui, 11.0f, true, "MIXER").x);
    section_title(gui, "Mixer");
    ImGui::EndGroup();

    // EndTable may be called only when BeginTable returned true, which is why it sits inside the
    // block.
    if (ImGui::BeginTable("##mixer_strips", 2, ImGuiTableFlags_SizingStretchSame)) {
        for (std::size_t deck = 0; deck < DECK_COUNT; ++deck) {
            ImGui::TableNextColumn();
            start_cell_at_top();
            // Both strips use the same widget names, such as ##fader, so the deck number has to be
            // part of their ids.
            ImGui::PushID(static_cast<int>(deck));
            channel_strip(app, gui, deck);
            ImGui::PopID();
        }
        ImGui::EndTable();
    }
    ImGui::Dummy(ImVec2(0.0f, 6.0f));
    crossfader_section(app, gui);
    ImGui::Dummy(ImVec2(0.0f, 4.0f));
    ImGui::Separator();
    if (ImGui::BeginTable("##mixer_monitor", 2, ImGuiTableFlags_SizingStretchSame)) {
        ImGui::TableNextColumn();
        start_cell_at_top();
        headphone_section(app, gui, headphones);
        ImGui::TableNextColumn();
        start_cell_at_top();
        input_section(app, gui, input);
        ImGui::EndTable();
    }
}

void channel_strip(App& app, Gui& gui, std::size_t deck) {
    DeckUi& d = app.decks[deck];
    const char* letter = deck_letter(deck);
    centre_next(text_size(gui, GUI_DEFAULT_FONT_SIZE, true, letter).x);
    colored_label(gui, letter, GUI_DEFAULT_FONT_SIZE, LIGHT_RED, true);

    centre_next(72.0f);
    Response pfl = toggle_button(gui, d.pfl, "CASQUE", 72.0f);
    hover_text("Pré-écoute de la platine au casque (avant le fader)");
    pfl = midi_learnable(gui, app.learn_mode, app.midi, pfl, MidiAction::of(MidiKind::Pfl, deck));
    if (pfl.clicked) {
        d.pfl = !d.pfl;
        app.send_engine(cmd::SetPfl{deck, d.pfl});
    }

    // High, mid, low, one under the other, edited on one copy sent once.
    static constexpr std::array<const char*, 3> LABELS = {"GRAVES", "MÉDIUMS", "AIGUS"};
    std::array<float, 3> eq = d.eq;
    bool eq_changed = false;
    // Band 0 is the low one, in LABELS, in the deck's eq array and in the MIDI action alike. Only
    // the drawing order is reversed, to put the highs on top.
    for (std::size_t band : {std::size_t{2}, std::size_t{1}, std::size_t{0}}) {
        centre_next(KNOB_WIDTH);
        const std::string label = LABELS[band];
        float value = eq[band];
        // The lambda holds the label by reference, which is valid only within this pass of the
        // loop.
        Response r = knob(gui, value, -26.0f, 6.0f, 0.0f, label,
                          [&label](float v) { return eq_knob_text(label, v); });
        r = midi_learnable(gui, app.learn_mode, app.midi, r, MidiAction::of(MidiKind::Eq, deck, band));
        if (r.changed) {
            eq[band] = value;
            eq_changed = true;
        }
    }
    if (eq_changed) {
        d.eq = eq;
        app.send_engine(cmd::SetEq{deck, eq});
    }

    // Adds up what channel_fader puts on one line: the slider, one item gap and 10 for the meter.
    // A change to either width there must be repeated here.
    centre_next(ImGui::GetFrameHeight() + ImGui::GetStyle().ItemSpacing.x + 10.0f);
    channel_fader(app, gui, deck);
}

void channel_fader(App& app, Gui& gui, std::size_t deck) {
    DeckUi& d = app.decks[deck];
    float value = d.fader;
    Response r = vertical_slider("##fader", value, 0.0f, 1.0f, 120.0f);
    r = midi_learnable(gui, app.learn_mode, app.midi, r, MidiAction::of(MidiKind::Volume, deck));
    if (r.changed) {
        d.fader = value;
        app.send_engine(cmd::SetFader{deck, value});
    }
    ImGui::SameLine();
    // Shows the level measured by the engine, not the fader position, at the slider's height of
    // 120.
    level_meter(deck_level(app, deck), 120.0f, "vu");
}

void crossfader_section(App& app, Gui& gui) {
    ImGui::BeginGroup();
    const char* title = "A  ‹  CROSSFADER  ›  B";
    centre_next(text_size(gui, 10.0f, false, title).x);
    colored_label(gui, title, 10.0f, GREY);

    float position = app.crossfader;
    // Leaves 8 on each side; the lower bound keeps the length positive in a very narrow column.
    const float length = std::max(ImGui::GetContentRegionAvail().x - 16.0f, 1.0f);
    centre_next(length);
    Response r = horizontal_slider("##crossfader", position, 0.0f, 1.0f, length);
    r = midi_learnable(gui, app.learn_mode, app.midi, r, MidiAction::of(MidiKind::Crossfader));
    if (r.changed) {
        app.crossfader = position;
        app.send_engine(cmd::SetCrossfader{position});
    }
    // The buttons write the same app.crossfader and send the same command as the slider, so the
    // slider shows a jump on the next frame.
    crossfader_buttons(app, gui);

    ImGui::Dummy(ImVec2(0.0f, 6.0f));
    centre_next(text_size(gui, 10.0f, false, "MASTER").x);
    colored_label(gui, "MASTER", 10.0f, GREY);
    master_slider(app, gui);
    centre_next(std::max(ImGui::GetContentRegionAvail().x - 16.0f, 1.0f));
    master_level_bar(shared_level(app, false), "master");

    ImGui::Dummy(ImVec2(0.0f, 6.0f));
    centre_next(checkbox_width("Caler la suivante"));
    // Writes straight into app.sync_next; no engine command is sent from here.
    checkbox("Caler la suivante", &app.sync_next);
    hover_text(
        "Le morceau chargé sur la platine libre prend le tempo de celui qui joue, attend sur son premier temps et "
        "part en phase");
    ImGui::EndGroup();
}

void crossfader_buttons(App& app, Gui& gui) {
    // The 110 covers three buttons of 30 and leaves 20 for the two gaps. An available width of 250
    // gives a lead of 70; below 110 the lead is negative and the buttons start at the left edge.
    const float lead = round_to_32nd((ImGui::GetContentRegionAvail().x - 110.0f) / 2.0f);
    if (lead > 0.0f) {
        ImGui::Dummy(ImVec2(lead, 22.0f));
        ImGui::SameLine(0.0f, 0.0f);  // the leading space alone, no item gap after it
    }
    struct Jump {
        const char* text;
        float position;
        MidiKind kind;
    };
    static constexpr Jump JUMPS[] = {{"A", 0.0f, MidiKind::CrossA}, {"½", 0.5f, MidiKind::CrossMid},
                                     {"B", 1.0f, MidiKind::CrossB}};
    for (std::size_t i = 0; i < std::size(JUMPS); ++i) {
        if (i > 0) ImGui::SameLine();
        // The part after ## is not displayed, but with the index it gives each button its own id.
        const std::string label = fmt::format("{}##cross{}", JUMPS[i].text, i);
        const bool clicked = button(label, ImVec2(30.0f, 22.0f));
        // A plain button only reports a click, so the full response is built from the last item.
        // This has to happen before another item is drawn.
        const Response r = midi_learnable(gui, app.learn_mode, app.midi, Response::of_last_item(clicked), MidiAction::of(JUMPS[i].kind));
        if (r.clicked) {
            app.crossfader = JUMPS[i].position;
            app.send_engine(cmd::SetCrossfader{JUMPS[i].position});
        }
    }
}

void master_slider(App& app, Gui& gui) {
    float volume = app.master_volume;
    const float length = std::max(ImGui::GetContentRegionAvail().x - 30.0f, 1.0f);
    centre_next(length);
    // The range goes up to 1.2, past the 1.0 where the channel faders end.
    Response r = horizontal_slider("##master", volume, 0.0f, 1.2f, length);
    r = midi_learnable(gui, app.learn_mode, app.midi, r, MidiAction::of(MidiKind::Master));
    if (r.changed) {
        app.master_volume = volume;
        app.send_engine(cmd::SetMaster{volume});
    }
}

// Without headphones only the title colour changes and a hint appears; the knobs still work, and
// their values are stored and sent.
void headphone_section(App& app, Gui& gui, bool headphones_available) {
    ImGui::BeginGroup();
    centre_next(text_size(gui, 10.0f, true, "CASQUE").x);
    colored_label(gui, "CASQUE", 10.0f, headphones_available ? LIGHT_RED : GREY, true);
    // Exactly two knob widths, which holds because headphone_knobs sets the horizontal spacing to
    // zero.
    centre_next(2.0f * KNOB_WIDTH);
    headphone_knobs(app, gui);
    if (!headphones_available) {
        centre_next(text_size(gui, 9.0f, false, SET_IN_SOUND_TEXT).x);
        colored_label(gui, SET_IN_SOUND_TEXT, 9.0f, GREY);
    }
    ImGui::EndGroup();
}

void headphone_knobs(App& app, Gui& gui) {
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0.0f, ImGui::GetStyle().ItemSpacing.y));
    float mix = app.cue_mix;
    Response r = knob(gui, mix, 0.0f, 1.0f, 0.5f, "MIX", cue_mix_text);
    r = midi_learnable(gui, app.learn_mode, app.midi, r, MidiAction::of(MidiKind::CueMix));
    if (r.changed) {
        app.cue_mix = mix;
        app.send_engine(cmd::SetCueMix{mix});
    }
    ImGui::SameLine();
    float volume = app.cue_volume;
    // Reuses the response variable, so the mix change must be handled before this line.
    r = knob(gui, volume, 0.0f, 1.0f, 0.8f, "VOL.", cue_volume_text);
    r = midi_learnable(gui, app.learn_mode, app.midi, r, MidiAction::of(MidiKind::CueVolume));
    if (r.changed) {
        app.cue_volume = volume;
        app.send_engine(cmd::SetCueVolume{volume});
    }
    ImGui::PopStyleVar();
}

void input_section(App& app, Gui& gui, bool input_available) {
    ImGui::BeginGroup();
    input_strip(app, gui, input_available);
    if (!input_available) {
        centre_next(text_size(gui, 9.0f, false, SET_IN_SOUND_TEXT).x);
        colored_label(gui, SET_IN_SOUND_TEXT, 9.0f, GREY);
    }
    ImGui::EndGroup();
}

void input_strip(App& app, Gui& gui, bool input_available) {
    // The flag is passed in instead of making the call conditional, so EndDisabled always has its
    // partner. While disabled, neither the switch nor the gain knob reacts.
    ImGui::BeginDisabled(!input_available);
    centre_next(72.0f);
    const Response r = toggle_button(gui, app.input_on, "ENTRÉE", 72.0f);
    hover_text("Micro ou ligne dans le master (et l'enregistrement)");
    if (r.clicked) {
        app.input_on = !app.input_on;
        // The command carries switch and gain together, so the gain knob sends the current switch
        // as well, and a gain set while the input is off still reaches the engine.
        app.send_engine(cmd::SetInputMonitor{app.input_on, app.input_gain});
    }
    input_gain_knob(app, gui);
    ImGui::EndDisabled();
}

void input_gain_knob(App& app, Gui& gui) {
    centre_next(KNOB_WIDTH + ImGui::GetStyle().ItemSpacing.x + 10.0f);
    // The gain is stored as a linear factor and shown in dB: 0.5 reads as about -6.0. The lower
    // bound of 0.0001, or -80 dB, keeps the logarithm finite for a gain of zero.
    float db = 20.0f * std::log10(std::max(app.input_gain, 0.0001f));
    const Response r = knob(gui, db, -30.0f, 18.0f, 0.0f, "GAIN", input_gain_text);
    if (r.changed) {
        // Converted back only on a change, so drawing the knob does not let the stored gain drift
        // through repeated rounding. The top of the range, +18 dB, is a factor of about 7.94.
        app.input_gain = std::pow(10.0f, db / 20.0f);
        app.send_engine(cmd::SetInputMonitor{app.input_on, app.input_gain});
    }
    ImGui::SameLine();
    level_meter(shared_level(app, true), 52.0f, "entree");
}

}  // namespace quorvane
