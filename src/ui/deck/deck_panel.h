#pragma once
// A deck's panel under its waveform: the mini overview of the whole track (a click or a
// drag seeks), then the control rows, top to bottom: clock, tempo and key, transport,
// beat loops, free loop, pitch, speed, beat grid and hot cues. Also the two context menus
// of those rows that are the panel's own: the duration of the progressive return and the
// hot-cue pad menu. UI thread only, inside a frame.
#include <cstddef>

#include "midi/midi_action.h"
#include "platform/gui.h"

namespace quorvane {

class App;

inline constexpr float MINI_OVERVIEW_HEIGHT = 34.0f;

void deck_panel(App& app, Gui& gui, std::size_t deck);

// The mini overview strip across the available width (drawn in every state; the track's
// columns, loop, cues and play head only with a track).
void mini_overview(App& app, std::size_t deck);

// "1 s" … "16 s" for the progressive return's duration, then the MIDI entries of `learn`.
void duration_choice_menu(App& app, Gui& gui, std::size_t deck, const MidiAction& learn);

// "Effacer ce repère" for a set pad, then the pad's MIDI entries.
void hot_cue_context_menu(bool pad_set, App& app, Gui& gui, std::size_t deck, std::size_t pad, const MidiAction& learn);

// The deck panel's tempo correction: tempo × factor, the first beat kept within the new
// beat, and the result stored with the file's analysis. Nothing without a tempo.
void apply_tempo_factor(App& app, std::size_t deck, double factor);

}  // namespace quorvane
