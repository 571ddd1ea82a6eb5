#pragma once
// The control rows of a deck panel, each one left-to-right row with its items centred
// vertically: the track clock, the tempo and key display, the transport row, the beat-loop
// and free-loop rows, the pitch and speed rows, the beat-grid row and the hot-cue pads.
// They own no state: they read and change the deck's DeckUi, call the deck operations and
// send the matching engine commands. UI thread only, inside a frame.
#include <cstddef>
#include <optional>

#include "midi/midi_action.h"
#include "platform/gui.h"
#include "ui/deck/deck_display.h"
#include "ui/widgets.h"

namespace quorvane {

class App;
struct DeckUi;

// Elapsed time (size 20) and "-" remaining time (size 14).
void deck_time_display(Gui& gui, DeckTimes times);
// CUE, play/pause, REVERSE, A/R and SYNC over 6.7 units u.
void deck_transport_row(App& app, Gui& gui, std::size_t deck, float u);
// "LOOP", the six beat loops and ÷2 / ×2, buttons of width w.
void beat_loop_row(App& app, Gui& gui, std::size_t deck, float w);
// "IN", "OUT" and the loop exit, from the loop width w, the spacing s and the row width.
void free_loop_row(App& app, Gui& gui, std::size_t deck, float w, float s, float row_width);
// "PITCH" and the pitch slider in per cent of the deck's range.
void pitch_row(App& app, Gui& gui, std::size_t deck);
// "0", the progressive return, "KEY", the range and the two nudge buttons.
void speed_row(App& app, Gui& gui, std::size_t deck);
// The four entries of the range combo box; choosing one only sets the range.
void pitch_range_choice(DeckUi& deck);
// The current and original tempo, ÷2 / ×2 and the key; returns the factor asked for.
std::optional<double> tempo_key_display(Gui& gui, const DeckUi& deck, const DeckUi& other);
// "GRILLE": 5 ms earlier / later, the exact tempo and "1er temps ici".
void beat_grid_row(App& app, Gui& gui, std::size_t deck);
// "HOT CUE" and the four pads.
void hot_cue_row(App& app, Gui& gui, std::size_t deck);

// A learnable control of the deck: learn mode may take the control's response (the
// control must not act then); its right-click menu offers the MIDI entries.
Response deck_learnable(App& app, Gui& gui, Response response, const MidiAction& action);
// Learn mode's outline and pick only, for controls whose right-click opens a menu of
// their own.
Response deck_learn_highlight(App& app, Response response, const MidiAction& action);
// The MIDI-learn entries of a deck control's own context menu.
void deck_learn_menu(App& app, Gui& gui, const MidiAction& action);

}  // namespace quorvane
