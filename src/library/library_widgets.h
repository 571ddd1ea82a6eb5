#pragma once
// Small drawing helpers the library's panels share beyond the program's widgets
// (ui/widgets.h): a pushed font of a size, a wrapped coloured label, and the MIDI learn pick
// of a list control. UI thread only, inside an ImGui frame.
#include <cstdint>
#include <string_view>

#include "midi/midi_action.h"
#include "platform/gui.h"

namespace quorvane {

class App;

namespace library_ui {

// Pushes the nearest baked font of a size (nothing when the fonts are not there); pop with
// pop_font and the returned flag.
bool push_font(Gui& gui, float size, bool bold = false);
void pop_font(bool pushed);
// A label in a colour, wrapped to the available width.
void wrapped_label(std::string_view text, std::uint32_t rgb);

// The learn pick of a list control, for the last item drawn: in learn mode a click (or a
// secondary click) makes `action` the learn target and is not reported, and the control is
// outlined in amber; the current target is outlined whether learn mode is on or not.
bool learnable_click(App& app, bool clicked, const MidiAction& action);

}  // namespace library_ui
}  // namespace quorvane
