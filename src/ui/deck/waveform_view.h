#pragma once
// A deck's scrolling waveform under its header: a few seconds of the track centred on the
// play head, coloured by the share of low frequencies, with the beat grid, the loop, the
// hot-cue flags, the title and the current tempo. Dragging scrubs and the wheel zooms; a
// library track dragged from the track table is dropped on the deck column around it. UI
// thread only.
#include <cstddef>

#include "platform/gui.h"
#include "ui/widgets.h"

namespace quorvane {

class App;

inline constexpr float WAVEFORM_HEIGHT = 110.0f;
// Points of scroll per wheel step, as the span's zoom rule counts them.
inline constexpr float WHEEL_STEP_POINTS = 50.0f;

void waveform_view(App& app, Gui& gui, std::size_t deck, float height);

// The drop target of a deck, run after the deck column (the last item), which holds the
// waveform view: the overlay while a library track is dragged over it, and the load when
// it is dropped. It is the deck's only target, so a drop loads once.
void deck_drop_zone(App& app, Gui& gui, const Response& view, std::size_t deck);

// A track dropped on the deck: it becomes the chosen track, list playback ends, and the
// track is loaded (a playing deck refuses with its status text).
void drop_track_on_deck(App& app, Gui& gui, std::size_t deck, std::size_t track_index);

}  // namespace quorvane
