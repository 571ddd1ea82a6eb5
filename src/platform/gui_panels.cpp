/*
 * Divides the window among docked panels by shrinking one free rectangle, min_ to max_, which
 * starts as the main viewport's work area. Edge panels each cut a strip from it and central takes
 * the rest, so the order of calls decides which panel gets a corner. They all go through panel(),
 * which opens the ImGui window, runs the body and measures its height. PanelMemory carries sizes
 * between frames by id, so a top or bottom panel is drawn with the height measured the frame
 * before.
 */
#include "platform/gui_panels.h"

#include <algorithm>

namespace quorvane {
namespace {

constexpr ImGuiWindowFlags PANEL_FLAGS =
    ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
    ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoNav |
    ImGuiWindowFlags_NoScrollWithMouse;

// The grab strip on a side panel's inner edge.
constexpr float RESIZE_GRIP = 6.0f;

}  // namespace

PanelLayout::PanelLayout(PanelMemory& memory) : memory_(memory) {
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    min_ = vp->WorkPos;
    max_ = ImVec2(vp->WorkPos.x + vp->WorkSize.x, vp->WorkPos.y + vp->WorkSize.y);
}

float PanelLayout::panel(const char* id, ImVec2 pos, ImVec2 size, const PanelStyle& style,
                         const Body& body, std::optional<Edge> resize_edge, float* width,
                         float min_width, float max_width) {
    ImGui::SetNextWindowPos(pos);
    ImGui::SetNextWindowSize(ImVec2(std::max(size.x, 0.0f), std::max(size.y, 0.0f)));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, style.margin);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, style.border_width);
    int colors = 0;
    if (style.fill) {
        ImGui::PushStyleColor(ImGuiCol_WindowBg, *style.fill);
        ++colors;
    }
    if (style.border_width > 0.0f) {
        ImGui::PushStyleColor(ImGuiCol_Border, style.border_color);
        ++colors;
    }
    ImGui::Begin(id, nullptr, PANEL_FLAGS);
    // Begin has already read these values; popping them now keeps the body's own child windows and
    // popups from inheriting them.
    ImGui::PopStyleVar(3);
    ImGui::PopStyleColor(colors);
    const float top = ImGui::GetCursorPosY();
    ImGui::BeginGroup();
    body();
    ImGui::EndGroup();
    // The starting cursor position supplies the top margin: with margins of 8, a body 100 high
    // gives 8 + 100 + 8 = 116.
    const float content = ImGui::GetItemRectSize().y + top + style.margin.y;

    if (resize_edge && width) {
        const ImVec2 wpos = ImGui::GetWindowPos();
        // Edge::left means docked at the left, so the grip is on the right side: x 0 and width 200
        // put it at 194.
        const float edge_x = *resize_edge == Edge::left ? wpos.x + size.x - RESIZE_GRIP
                                                        : wpos.x;
        // The grip lies in the margin, outside the content's clipping.
        ImGui::PushClipRect(wpos, ImVec2(wpos.x + size.x, wpos.y + size.y), false);
        ImGui::SetCursorScreenPos(ImVec2(edge_x, wpos.y));
        ImGui::InvisibleButton("##largeur", ImVec2(RESIZE_GRIP, std::max(size.y, 1.0f)));
        ImGui::PopClipRect();
        if (ImGui::IsItemHovered() || ImGui::IsItemActive())
            ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW);
        // The button stays active while the mouse is held, even when the pointer leaves the strip.
        // The new width goes through the pointer into PanelMemory and shows on the next frame.
        if (ImGui::IsItemActive()) {
            const float dx = ImGui::GetIO().MouseDelta.x;
            *width = std::clamp(*width + (*resize_edge == Edge::left ? dx : -dx), min_width,
                                max_width);
        }
    }
    ImGui::End();
    return content;
}

void PanelLayout::top(const char* id, const PanelStyle& style, const Body& body) {
    float& height = memory_.sizes.try_emplace(id, 0.0f).first->second;
    const float h = std::min(height, max_.y - min_.y);
    // ImGui takes a window size of 0 as auto-fit, hence at least 1, even on the first frame when
    // the stored height is still 0.
    height = panel(id, min_, ImVec2(max_.x - min_.x, std::max(h, 1.0f)), style, body,
                   std::nullopt, nullptr, 0, 0);
    // Takes the height used for this frame, not the one just measured, so the next panel starts
    // where this one was placed.
    min_.y += h;
}

void PanelLayout::bottom(const char* id, const PanelStyle& style, const Body& body) {
    float& height = memory_.sizes.try_emplace(id, 0.0f).first->second;
    const float h = std::min(height, max_.y - min_.y);
    height = panel(id, ImVec2(min_.x, max_.y - h), ImVec2(max_.x - min_.x, std::max(h, 1.0f)),
                   style, body, std::nullopt, nullptr, 0, 0);
    max_.y -= h;
}

void PanelLayout::side(Edge edge, const char* id, float default_width, float min_width,
                       float max_width, const PanelStyle& style, const Body& body) {
    float& width = memory_.sizes.try_emplace(id, default_width).first->second;
    width = std::clamp(width, min_width, max_width);
    // Limits the drawn width but not the stored one: a stored 300 with 200 free draws 200, and
    // returns to 300 when the window grows.
    const float w = std::min(width, max_.x - min_.x);
    const ImVec2 pos = edge == Edge::left ? min_ : ImVec2(max_.x - w, min_.y);
    panel(id, pos, ImVec2(w, max_.y - min_.y), style, body, edge, &width, min_width, max_width);
    if (edge == Edge::left) min_.x += w;
    else max_.x -= w;
}

void PanelLayout::left(const char* id, float default_width, float min_width, float max_width,
                       const PanelStyle& style, const Body& body) {
    side(Edge::left, id, default_width, min_width, max_width, style, body);
}

void PanelLayout::right(const char* id, float default_width, float min_width, float max_width,
                        const PanelStyle& style, const Body& body) {
    side(Edge::right, id, default_width, min_width, max_width, style, body);
}

void PanelLayout::central(const char* id, const PanelStyle& style, const Body& body) {
    panel(id, min_, ImVec2(max_.x - min_.x, max_.y - min_.y), style, body, std::nullopt,
          nullptr, 0, 0);
    min_ = max_;
}

}  // namespace quorvane
