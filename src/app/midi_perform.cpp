/*
 * Turns controller events into changes of the application state and engine commands, and works out
 * which controller lights are lit. perform_midi_event sorts an event's value into button, absolute
 * or relative, and an action given a kind of value it has no use for leaves everything as it was.
 * Simple actions change the state first and then send the engine that same state, so that screen
 * and sound agree; the larger ones go through deck and playback functions. send_controller_lights
 * goes the other way: it reads the state alone, so a light follows a change whatever made it.
 */
#include "app/midi_perform.h"

#include <algorithm>
#include <cmath>

#include "app/app.h"
#include "app/deck_load.h"
#include "app/deck_ops.h"
#include "app/deck_state.h"
#include "app/sync.h"

namespace quorvane {
namespace {

// A release gives false, and so does a value that is not a button: the callers' single test thus
// also ignores a knob or a jog wheel bound to a button action.
bool pressed(const MidiValue& v) {
    const auto* b = std::get_if<MidiButton>(&v);
    return b && b->pressed;
}

// The row of the selected track among the shown ones; -1 when none is selected or shown.
long selected_row(const App& app) {
    // The selection is kept as an element of the list and not as a row number, so its row is
    // searched again at each call and stays right after the list was sorted or filtered.
    if (!app.selected_track) return -1;
    const auto& rows = app.displayed_tracks;
    const auto it = std::find(rows.begin(), rows.end(), *app.selected_track);
    return it == rows.end() ? -1 : static_cast<long>(it - rows.begin());
}

// A row past either end stops at that end. The empty list must return first: its upper bound would
// be -1, below the lower bound, which std::clamp does not allow.
void select_row(App& app, long row) {
    const auto& rows = app.displayed_tracks;
    if (rows.empty()) return;
    row = std::clamp(row, 0L, static_cast<long>(rows.size()) - 1);
    app.selected_track = rows[static_cast<std::size_t>(row)];
    app.scroll_to_row = static_cast<std::size_t>(row);
}

// Both graphic equalizer actions end here. The flag and all gains go out together, and the deck is
// only marked as changed: no file is written while a knob runs through its values.
void send_graphic_eq(App& app, std::size_t d) {
    DeckUi& deck = app.decks[d];
    app.send_engine(cmd::SetGraphicEq{d, deck.geq_on, deck.geq_gains});
    deck.geq_changed = true;
}

}  // namespace

// Two straight lines that meet at 0 dB in the middle, so each half of the knob has its own scale:
// 0 gives -26, 0.25 gives -13, 0.5 gives 0, 0.75 gives +3 and 1 gives +6.
float midi_eq_gain(float v) { return v < 0.5f ? 52.0f * v - 26.0f : 12.0f * (v - 0.5f); }

// Rounds the number of half decibels, then halves it: 0.6 gives 4.8, rounded to 5, so 2.5 dB.
float midi_geq_gain(float v) { return std::round(24.0f * (2.0f * v - 1.0f)) / 2.0f; }

void perform_midi_event(App& app, const MidiEvent& event, Gui& gui) {
    const MidiAction& a = event.action;
    // A deck number out of range becomes deck 0, so that the reference below is valid for every
    // event. The mixer and list actions don't use it.
    const std::size_t d = a.deck < DECK_COUNT ? a.deck : 0;
    DeckUi& deck = app.decks[d];
    const bool press = pressed(event.value);
    const auto* absolute = std::get_if<MidiAbsolute>(&event.value);
    const auto* relative = std::get_if<MidiRelative>(&event.value);
    // 0 also stands for "no absolute value", so a case that uses v has to test `absolute` first;
    // otherwise a button bound to the volume would close the fader.
    const float v = absolute ? absolute->value : 0.0f;

    switch (a.kind) {
    case MidiKind::Pfl:
        if (!press) return;
        deck.pfl = !deck.pfl;
        app.send_engine(cmd::SetPfl{d, deck.pfl});
        return;
    case MidiKind::Reverse:
        if (press) toggle_reverse(app, d);
        return;
    case MidiKind::PingPong:
        if (press) toggle_ping_pong(app, d);
        return;
    case MidiKind::LoopOff:
        if (!press) return;
        // The beat loop's length goes with the region, which also puts out the light of its Loop
        // button.
        deck.loop_region.reset();
        deck.beat_loop_beats.reset();
        deck.loop_in.reset();
        app.send_engine(cmd::SetLoop{d, std::nullopt});
        return;
    case MidiKind::NudgeMinus:
    case MidiKind::NudgePlus:
        // Press and release both count here: the offset lasts while the button is held. Other
        // kinds of value must leave first, as they would read as a release and end a nudge under
        // way.
        if (!std::holds_alternative<MidiButton>(event.value)) return;
        deck.nudge_midi = press ? (a.kind == MidiKind::NudgePlus ? NUDGE_OFFSET : -NUDGE_OFFSET) : 0.0;
        return;
    case MidiKind::Load:
        // Without a selected track nothing happens at all, and list playback goes on.
        if (!press || !app.selected_track) return;
        // List playback ends before the load is tried, even when the deck then refuses.
        end_list_playback(app);
        load_track_on_deck(app, d, *app.selected_track, gui, false);
        return;
    case MidiKind::Fx:
        if (!press || a.parameter >= FX_COUNT) return;
        deck.fx.on[a.parameter] = !deck.fx.on[a.parameter];
        app.send_engine(cmd::SetFx{d, deck.fx});
        return;
    case MidiKind::Pitch: {
        if (!absolute) return;
        // Spreads 0..1 over -1..+1 in the direction the user chose: 0.75 gives +0.5 when up is
        // faster, -0.5 otherwise. The deck's range then scales it.
        const float x = app.pitch_fader_up_faster ? 2.0f * v - 1.0f : 1.0f - 2.0f * v;
        set_pitch_by_hand(app, d, static_cast<double>(x) * PITCH_RANGES[std::min<std::size_t>(deck.pitch_range, 3)]);
        return;
    }
    case MidiKind::PitchZero:
        if (press) pitch_zero(app, d);
        return;
    case MidiKind::PitchGlide:
        if (press) progressive_return(app, d);
        return;
    case MidiKind::Volume:
        if (!absolute) return;
        deck.fader = v;
        app.send_engine(cmd::SetFader{d, v});
        return;
    case MidiKind::Eq:
        if (!absolute || a.parameter >= 3) return;
        deck.eq[a.parameter] = midi_eq_gain(v);
        app.send_engine(cmd::SetEq{d, deck.eq});
        return;
    case MidiKind::FxAmount:
        if (!absolute || a.parameter >= FX_COUNT) return;
        deck.fx.amount[a.parameter] = v;
        app.send_engine(cmd::SetFx{d, deck.fx});
        return;
    case MidiKind::Geq:
        if (!absolute || a.parameter >= EQ_BAND_COUNT) return;
        deck.geq_gains[a.parameter] = midi_geq_gain(v);
        send_graphic_eq(app, d);
        return;
    case MidiKind::GeqOn:
        if (!press) return;
        deck.geq_on = !deck.geq_on;
        send_graphic_eq(app, d);
        return;
    case MidiKind::Jog: {
        if (!relative) return;
        // On a playing deck the steps add up in jog_momentum and no seek is sent; a stopped deck
        // with a track moves at once.
        if (deck_playing(app, d)) {
            deck.jog_momentum += relative->step;
        } else if (deck.track) {
            // 10 ms of track time per step.
            const double rate = deck.track->sample_rate();
            // Positions count samples: at 44100 Hz a step of -3 moves back by 1323.
            app.send_engine(cmd::Seek{d, deck_position(app, d) + relative->step * 0.01 * rate});
        }
        return;
    }
    case MidiKind::Crossfader:
        if (!absolute) return;
        app.crossfader = v;
        app.send_engine(cmd::SetCrossfader{v});
        return;
    case MidiKind::Master:
        if (!absolute) return;
        // The top of the travel gives 1.2, so a gain of 1.0 lies at about 0.83.
        app.master_volume = 1.2f * v;
        app.send_engine(cmd::SetMaster{app.master_volume});
        return;
    case MidiKind::CueMix:
        if (!absolute) return;
        app.cue_mix = v;
        app.send_engine(cmd::SetCueMix{v});
        return;
    case MidiKind::CueVolume:
        if (!absolute) return;
        app.cue_volume = v;
        app.send_engine(cmd::SetCueVolume{v});
        return;
    case MidiKind::CrossA:
    case MidiKind::CrossMid:
    case MidiKind::CrossB: {
        if (!press) return;
        const float x = a.kind == MidiKind::CrossA ? 0.0f : a.kind == MidiKind::CrossMid ? 0.5f : 1.0f;
        app.crossfader = x;
        app.send_engine(cmd::SetCrossfader{x});
        return;
    }
    case MidiKind::Browse:
        if (!relative || app.displayed_tracks.empty()) return;
        // With no selected row the sum starts from -1: a step of +1 selects row 0, +3 selects row
        // 2, and a negative step is clamped to row 0.
        select_row(app, selected_row(app) + relative->step);
        return;
    case MidiKind::BrowseUp:
    case MidiKind::BrowseDown: {
        if (!press || app.displayed_tracks.empty()) return;
        const long row = selected_row(app);
        select_row(app, row < 0 ? 0 : row + (a.kind == MidiKind::BrowseUp ? -1 : 1));
        return;
    }
    case MidiKind::Play:
        if (press) play_pause_deck(app, d);
        return;
    case MidiKind::Cue:
        if (press) cue_deck(app, d);
        return;
    case MidiKind::Sync:
        if (press) toggle_sync(app, d);
        return;
    case MidiKind::KeyLock:
        if (press) toggle_key_lock(app, d, !deck.key_lock);
        return;
    case MidiKind::HotCue:
        if (press && a.parameter < 4) hot_cue(app, d, a.parameter);
        return;
    case MidiKind::Loop:
        // The light compares with this same table entry, so button and light share one index.
        if (press && a.parameter < BEAT_LOOP_LENGTHS.size()) set_beat_loop(app, d, BEAT_LOOP_LENGTHS[a.parameter]);
        return;
    case MidiKind::ListPlay:
        if (press) app.simple_playback_play_pause(gui);
        return;
    case MidiKind::ListPrev:
        if (press) app.simple_playback_previous(gui);
        return;
    case MidiKind::ListNext:
        if (press) app.simple_playback_next(gui);
        return;
    case MidiKind::ListStop:
        if (press) app.stop_simple_playback();
        return;
    }
}

void send_controller_lights(App& app) {
    MidiState& midi = app.midi;
    if (midi.input_names.empty()) return;
    // One state per key and frame: a key bound to several lit actions (possible through a
    // mapping file) is lit while any of them is, and sent only when that changes.
    std::vector<std::pair<MidiBinding, bool>> keys;
    // Only collects. Sending waits until all actions have been seen, since a later one may still
    // light a key that an earlier one left unlit. An action without a key is skipped.
    auto light = [&](const MidiAction& action, bool lit) {
        const auto key = midi.light_key(action);
        if (!key) return;
        auto it = std::find_if(keys.begin(), keys.end(), [&](const auto& k) { return k.first == *key; });
        if (it == keys.end()) keys.emplace_back(*key, lit);
        else it->second = it->second || lit;
    };
    // Lit while "Lecture simple" runs and its current deck plays.
    light(MidiAction::of(MidiKind::ListPlay),
          app.simple_playback && deck_playing(app, app.simple_playback->current_deck));
    // Actions without a deck are passed over, which is why ListPlay is handled before the loop.
    for (const MidiAction& a : MidiAction::table()) {
        if (!a.has_deck()) continue;
        const DeckUi& deck = app.decks[a.deck < DECK_COUNT ? a.deck : 0];
        bool lit = false;
        switch (a.kind) {
        case MidiKind::Play: lit = deck_playing(app, a.deck); break;
        case MidiKind::Sync: lit = deck.sync; break;
        case MidiKind::Pfl: lit = deck.pfl; break;
        case MidiKind::KeyLock: lit = deck.key_lock; break;
        case MidiKind::Reverse: lit = deck.reverse; break;
        case MidiKind::PingPong: lit = deck.ping_pong; break;
        case MidiKind::HotCue: lit = deck.hot_cues[a.parameter].has_value(); break;
        case MidiKind::Loop:
            lit = deck.beat_loop_beats && *deck.beat_loop_beats == BEAT_LOOP_LENGTHS[a.parameter];
            break;
        case MidiKind::Fx: lit = deck.fx.on[a.parameter]; break;
        case MidiKind::PitchGlide: lit = deck.gliding; break;
        case MidiKind::GeqOn: lit = deck.geq_on; break;
        // Goes on with the next action of the table, so a key bound only to such actions is not
        // collected and no "off" is sent for it.
        default: continue;  // no light
        }
        light(a, lit);
    }
    for (const auto& [key, lit] : keys) midi.send_light(key, lit);
}

}  // namespace quorvane
