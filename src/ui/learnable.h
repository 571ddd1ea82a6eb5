#pragma once
// The learn behaviour of a control that a MIDI controller can be taught: in learn mode a
// click, a grab or a secondary click on the control makes its action the learn target,
// and the control itself does not act; the target and, in learn mode, every learnable
// control are outlined in amber.
#include "midi/midi_action.h"
#include "ui/widgets.h"

namespace quorvane {

class App;

// The control's response after the learn behaviour; controls act on what they get back.
Response learnable_control(App& app, Response response, const MidiAction& action);

// The MIDI part of a control's context menu: the action's name, its binding, and the entry
// that makes it the learn target.
void learn_menu_entries(App& app, const MidiAction& action);

}  // namespace quorvane
