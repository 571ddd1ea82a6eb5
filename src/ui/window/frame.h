#pragma once
// The per-frame update's window steps that live outside the application object; the steps
// that only change state are app/frame_steps.h. UI thread only.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/frame_steps.h"
#include "platform/gui.h"

namespace quorvane {

class App;

// Per frame: Q plays or pauses deck A, P deck B, unless a text field has the keyboard.
void handle_deck_keys(App& app, Gui& gui);

}  // namespace quorvane
