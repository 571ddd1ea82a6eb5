#pragma once
// Choosing the learn target from the main window: learn mode (every learnable control is
// outlined in amber and a click picks it instead of acting), the MIDI part of the
// controls' context menus, the browse-and-load entries of the track table, and the two
// banners telling what is waited for. UI thread only, inside a frame.
#include <optional>
#include <string>
#include <vector>

#include "midi/midi_state.h"
#include "platform/gui.h"
#include "ui/widgets.h"

namespace quorvane {

// Call on the response of a control's widget, with the control's action; act on what it
// returns. In learn mode a click, a grab or a right click makes the action the learn
// target, and the clicks, drags, hold and change are taken out of the response so that the
// control does not act. Draws the outlines and the bound dot on the foreground layer.
Response learn_highlight(bool learn_mode, MidiState& midi, Response response, const MidiAction& action);
// learn_highlight, plus a context menu on the control (right click, outside learn mode)
// holding midi_learn_menu.
Response midi_learnable(Gui& gui, bool learn_mode, MidiState& midi, Response response, const MidiAction& action);

// The MIDI part of a control's context menu: its title, its binding, "Apprendre…" or
// "Réapprendre…", and "Oublier la commande MIDI" when bound.
void midi_learn_menu(Gui& gui, MidiState& midi, const MidiAction& action);
// The five learn entries of the track table's menu: Browse, BrowseUp, BrowseDown, then
// Load of deck A and of deck B.
void midi_learn_browse_menu(MidiState& midi);

// The texts of the two banners.
std::string learn_mode_banner_text();
std::string learn_wait_banner_text(const std::vector<std::string>& input_names, const MidiAction& target);

// The header tool row's MIDI controls, side by side: the "LEARN" toggle inverts learn mode
// and clears the learn target; the "MIDI" button ("MIDI ●" while an input is connected)
// opens the MIDI window.
void midi_header_buttons(Gui& gui, MidiState& midi, bool& midi_window_open, bool& learn_mode);

// Escape and the banners, at the start of the MIDI step: Escape ends learn mode together
// with the target when learn mode is on, and clears the target alone otherwise. Returns
// the banners to show in this frame ("bandeau learn", then "bandeau midi"); none while the
// MIDI window is open.
std::vector<std::string> handle_learn_keys(bool& learn_mode, MidiState& midi, bool midi_window_open,
                                           bool escape_pressed);
// Whether Escape was pressed in this frame.
bool escape_pressed();
// Draws a banner above every panel: top centre of the window, 70 points down.
void draw_learn_banner(Gui& gui, const std::string& text);

}  // namespace quorvane
