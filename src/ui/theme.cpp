/*
 * Turns the palette into an ImGui style: the dark defaults go in first, the palette is written
 * over them as float colours, and sizes and spacing follow. The work is done on whichever style is
 * passed in, and applying the theme is the same call on the current context's style. A separate
 * integer conversion turns premultiplied colours into the straight-alpha form that ImGui blends.
 * Nothing is kept between calls.
 */
#include "ui/theme.h"

namespace quorvane {

// Undoes the multiplication by dividing each channel by a/255, rounding to the nearest integer.
// For (60, 14, 14, 60) the red is (15300 + 30) / 60 = 255 and the others are (3570 + 30) / 60 =
// 60, giving (255, 60, 60) at alpha 60.
ImU32 premultiplied(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
    // Zero alpha has no straight form and would divide by zero below.
    if (a == 0) return IM_COL32(0, 0, 0, 0);
    auto straight = [a](std::uint8_t c) {
        const int v = (int(c) * 255 + a / 2) / a;
        // A channel larger than its alpha would exceed 255 and wrap in the cast.
        return static_cast<std::uint8_t>(v > 255 ? 255 : v);
    };
    return IM_COL32(straight(r), straight(g), straight(b), a);
}

void theme_style(ImGuiStyle& style) {
    // Must come first: it writes the whole colour table, so entries not set below keep their dark
    // value.
    ImGui::StyleColorsDark(&style);
    ImVec4* c = style.Colors;

    // Inert widgets: labels, separators, frames around groups.
    c[ImGuiCol_Text] = rgb4(TEXT);
    c[ImGuiCol_TextDisabled] = rgb4(GREY);
    c[ImGuiCol_ChildBg] = rgb4(PANEL, 0.0f);  // child areas take the panel they sit in
    c[ImGuiCol_Separator] = rgb4(OUTLINE);
    c[ImGuiCol_SeparatorHovered] = rgb4(GREY);
    c[ImGuiCol_SeparatorActive] = rgb4(ACCENT);

    // Idle, hovered and pressed (or open) widgets.
    c[ImGuiCol_Button] = rgb4(WINDOW);
    c[ImGuiCol_ButtonHovered] = rgb4(HOVER);
    c[ImGuiCol_ButtonActive] = rgb4(ACTIVE);
    c[ImGuiCol_FrameBg] = rgb4(WINDOW);
    c[ImGuiCol_FrameBgHovered] = rgb4(HOVER);
    c[ImGuiCol_FrameBgActive] = rgb4(ACTIVE);
    c[ImGuiCol_Header] = rgb4(ACTIVE);
    c[ImGuiCol_HeaderHovered] = rgb4(HOVER);
    c[ImGuiCol_HeaderActive] = rgb4(ACTIVE);
    c[ImGuiCol_Tab] = rgb4(WINDOW);
    c[ImGuiCol_TabHovered] = rgb4(HOVER);
    c[ImGuiCol_TabActive] = rgb4(ACTIVE);
    c[ImGuiCol_TabUnfocused] = rgb4(WINDOW);
    c[ImGuiCol_TabUnfocusedActive] = rgb4(ACTIVE);
    c[ImGuiCol_CheckMark] = rgb4(TEXT);
    c[ImGuiCol_SliderGrab] = rgb4(TEXT);
    c[ImGuiCol_SliderGrabActive] = rgb4(WHITE);
    c[ImGuiCol_ResizeGrip] = rgb4(OUTLINE);
    c[ImGuiCol_ResizeGripHovered] = rgb4(GREY);
    c[ImGuiCol_ResizeGripActive] = rgb4(ACCENT);
    c[ImGuiCol_ScrollbarGrab] = rgb4(OUTLINE);
    c[ImGuiCol_ScrollbarGrabHovered] = rgb4(GREY);
    c[ImGuiCol_ScrollbarGrabActive] = rgb4(ACCENT);

    // Selection, windows, panels and the deepest backgrounds.
    c[ImGuiCol_TextSelectedBg] = rgb4(ACTIVE);
    c[ImGuiCol_NavHighlight] = rgb4(LIGHT_RED);
    c[ImGuiCol_DragDropTarget] = rgb4(LIGHT_RED);
    c[ImGuiCol_WindowBg] = rgb4(WINDOW);
    c[ImGuiCol_PopupBg] = rgb4(WINDOW);
    c[ImGuiCol_Border] = rgb4(OUTLINE);
    // Zero alpha leaves the border without a visible shadow.
    c[ImGuiCol_BorderShadow] = rgb4(DEEP, 0.0f);
    c[ImGuiCol_MenuBarBg] = rgb4(PANEL);
    c[ImGuiCol_TitleBg] = rgb4(DEEP);
    c[ImGuiCol_TitleBgActive] = rgb4(PANEL);
    c[ImGuiCol_TitleBgCollapsed] = rgb4(DEEP);
    c[ImGuiCol_ScrollbarBg] = rgb4(DEEP);
    c[ImGuiCol_TableHeaderBg] = rgb4(PANEL);
    c[ImGuiCol_TableBorderStrong] = rgb4(OUTLINE);
    c[ImGuiCol_TableBorderLight] = rgb4(OUTLINE);
    c[ImGuiCol_TableRowBg] = rgb4(WINDOW, 0.0f);
    c[ImGuiCol_TableRowBgAlt] = rgb4(WINDOW);
    c[ImGuiCol_PlotHistogram] = rgb4(ACCENT);
    c[ImGuiCol_PlotLines] = rgb4(LIGHT_RED);

    style.FrameRounding = 2.0f;
    style.GrabRounding = 2.0f;
    style.TabRounding = 2.0f;
    style.FrameBorderSize = 1.0f;
    style.WindowBorderSize = 1.0f;
    style.PopupBorderSize = 1.0f;
    set_theme_spacing(style);
}

// Needs a current ImGui context.
void apply_theme() { theme_style(ImGui::GetStyle()); }

void set_theme_spacing(ImGuiStyle& style) {
    style.ItemSpacing = ImVec2(6.0f, 5.0f);
    style.FramePadding = ImVec2(8.0f, 3.0f);
}

}  // namespace quorvane
