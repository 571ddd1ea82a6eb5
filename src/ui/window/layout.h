#pragma once
// The window's panels as the per-frame update lays them out: the central "platines" area
// with deck A, the mixer and deck B, and the small text helpers the shell's panels share.
#include "platform/gui.h"

namespace quorvane {

class App;

// Central area layout constants.
inline constexpr float MIXER_COLUMN_WIDTH = 220.0f;
inline constexpr float MIN_DECK_COLUMN_WIDTH = 250.0f;
inline constexpr float COLUMN_MARGIN = 8.0f;

// The deck column width for an available width and a horizontal item spacing.
float deck_column_width(float available_width, float item_spacing);

// The central panel: the vertical scroll area "platines" with three framed columns.
void central_panel(App& app, Gui& gui);
// One column's content: the mixer (column 1) or a deck (columns 0 and 2).
void column_contents(App& app, Gui& gui, int column, float column_width);

}  // namespace quorvane
