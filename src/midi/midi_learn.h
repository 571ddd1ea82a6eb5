#pragma once
// Choosing the learn target from the main window: learn mode (every learnable control is
// outlined in amber and a click picks it instead of acting), the MIDI part of the
// controls' context menus, the browse-and-load entries of the track table, and the two
// banners telling what is waited for. UI thread only, inside a frame.
#include <string>
#include <vector>

#include "midi/midi_state.h"

namespace quorvane {

// The learn colour, amber #FFAE3A.
inline constexpr unsigned MIDI_LEARN_RGB = 0xFFAE3A;

// Call right after the control's widget, with what the widget reported this frame
// (clicked, changed). In learn mode a click, a grab or a right click on the control makes
// its action the target, and the control must not act: the result is then false. Draws
// the outlines and the bound dot on the foreground layer.
bool learn_highlight(bool learn_mode, MidiState& midi, const MidiAction& action, bool acted);
// learn_highlight, plus a context menu on the control (right click) holding midi_learn_menu.
bool midi_learnable(bool learn_mode, MidiState& midi, const MidiAction& action, bool acted);

// The MIDI part of a control's context menu: its title, its binding, "Apprendre…" or
// "Réapprendre…", and "Oublier la commande MIDI" when bound.
void midi_learn_menu(MidiState& midi, const MidiAction& action);
// The five learn entries of the track table's menu: Browse, BrowseUp, BrowseDown, then
// Load of deck A and of deck B.
void midi_learn_browse_menu(MidiState& midi);

// The texts of the two banners.
std::string learn_mode_banner_text();
std::string learn_wait_banner_text(const std::vector<std::string>& input_names, const MidiAction& target);

// Escape and the banners, at the start of the MIDI step: Escape ends learn mode together
// with the target when learn mode is on, and clears the target alone otherwise; the
// banners are not shown while the MIDI window is open. Returns the banner text drawn, if any.
std::optional<std::string> handle_learn_keys(bool& learn_mode, MidiState& midi, bool midi_window_open,
                                             bool escape_pressed);
// Whether Escape was pressed in this frame.
bool escape_pressed();
// Draws a banner above every panel: top centre of the window, 70 points down.
void draw_learn_banner(Gui& gui, const std::string& text);

}  // namespace quorvane
