#pragma once
// The program's look over ImGui's dark style: the red-on-black palette and the theme the
// application object applies once at start-up, before anything is drawn.
#include <imgui.h>

#include <cstdint>

namespace quorvane {

// Palette, as 0xRRGGBB.
inline constexpr std::uint32_t ACCENT = 0xE31E24;      // active and selected fills, playing badge
inline constexpr std::uint32_t LIGHT_RED = 0xFF4548;   // emphasised text, selected outlines
inline constexpr std::uint32_t TEXT = 0xF2E9E7;        // normal text and glyphs
inline constexpr std::uint32_t GREY = 0xA68F8C;        // secondary text, hovered outlines
inline constexpr std::uint32_t PANEL = 0x120D0D;       // panel fill, inert widgets
inline constexpr std::uint32_t WINDOW = 0x1B1313;      // window fill, idle widgets
inline constexpr std::uint32_t DEEP = 0x080606;        // deepest background
inline constexpr std::uint32_t HOVER = 0x2C080A;       // hovered widgets
inline constexpr std::uint32_t ACTIVE = 0x5C0C10;      // pressed and open widgets, selection
inline constexpr std::uint32_t OUTLINE = 0x3A1C1C;     // outline of idle widgets and windows
inline constexpr std::uint32_t AMBER = 0xFFAE3A;       // hot-cue markers, MIDI learn
inline constexpr std::uint32_t WHITE = 0xFFFFFF;

// The slider length of the theme, where a slider sets none of its own.
inline constexpr float SLIDER_WIDTH = 160.0f;

// A palette colour as ImGui's packed colour, with a straight alpha.
constexpr ImU32 rgb(std::uint32_t colour, std::uint8_t alpha = 255) {
    return IM_COL32((colour >> 16) & 0xFF, (colour >> 8) & 0xFF, colour & 0xFF, alpha);
}
// The same as four floats.
inline ImVec4 rgb4(std::uint32_t colour, float alpha = 1.0f) {
    return ImVec4(((colour >> 16) & 0xFF) / 255.0f, ((colour >> 8) & 0xFF) / 255.0f,
                  (colour & 0xFF) / 255.0f, alpha);
}
// A colour given premultiplied (r, g, b already multiplied by a), as ImGui's straight form.
ImU32 premultiplied(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a);

// ImGui's dark colours with the palette on widgets, windows, panels and selections, corner
// radius 2 on widgets, a 1-pixel outline on frames and windows, then the shared spacing.
void apply_theme();
// The same on one style (what apply_theme installs as the current style).
void theme_style(ImGuiStyle& style);

// The spacing every style of the theme shares: item spacing 6 x 5, button inner margin
// 8 x 3 (the slider width of 160 is set where sliders are laid out).
void set_theme_spacing(ImGuiStyle& style);
inline constexpr float THEME_SLIDER_WIDTH = 160.0f;

}  // namespace quorvane
