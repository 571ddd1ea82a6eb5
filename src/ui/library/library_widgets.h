#pragma once
// Small drawing helpers the library's panels share beyond the program's widgets
// (ui/widgets.h): a pushed font of a size and a wrapped coloured label. UI thread only,
// inside an ImGui frame.
#include <cstdint>
#include <string_view>

#include "platform/gui.h"

namespace quorvane {

namespace library_ui {

// Pushes the nearest baked font of a size (nothing when the fonts are not there); pop with
// pop_font and the returned flag.
bool push_font(Gui& gui, float size, bool bold = false);
void pop_font(bool pushed);
// A label in a colour, wrapped to the available width.
void wrapped_label(std::string_view text, std::uint32_t rgb);

}  // namespace library_ui
}  // namespace quorvane
