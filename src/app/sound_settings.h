#pragma once
// The "Réglages son" window's state: an edited copy of the audio routing (master device and
// pair, headphones, input) that takes effect only when "Appliquer" succeeds. The window
// itself is drawn by ui/window/sound_settings.
#include <optional>
#include <string>

#include "engine/audio_routing.h"
#include "engine/devices.h"

namespace quorvane {

class App;

struct SoundSettings {
    AudioRouting routing;             // being edited
    AudioDeviceLists devices;         // shown
    std::optional<std::string> error; // of the last failed apply
};

// Opens the "Réglages son" window with fresh device lists and the routing in force (the
// default routing without an engine); nothing while it is open.
void open_sound_settings(App& app);

// The frame's watch of the sound output (before the deck keys, so that a press acts on
// what the window shows): a master stream that failed, stopped or no longer calls back is
// released and the decks stop where they are; a running recording counts the time without
// sound from then until an apply brings the output back.
void watch_sound_output(App& app);

// What the frame does after the body: an apply opens the edited routing (saved and the
// window closed on success; on failure the error is kept and the saved routing opened
// again), a refresh lists the devices again. Returns whether the window stays open.
bool carry_out_sound_settings(App& app, SoundSettings& settings, bool apply, bool refresh);

}  // namespace quorvane
