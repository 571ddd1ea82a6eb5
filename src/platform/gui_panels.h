#pragma once
// Panels around the window's edges, as the interface lays them out each frame: top and
// bottom panels as tall as their content, left and right side panels the user can resize
// by dragging their inner edge, and the central area in what is left. Each panel is an
// ImGui window without decoration placed at a computed rectangle.
#include <imgui.h>

#include <functional>
#include <map>
#include <optional>
#include <string>

namespace quorvane {

struct PanelStyle {
    std::optional<ImU32> fill;  // none: the style's window colour
    ImVec2 margin{8.0f, 8.0f};  // inner margin
    float border_width = 0.0f;
    ImU32 border_color = 0;
};

// Sizes that last from frame to frame (side panel widths, measured heights); kept by the
// application object.
struct PanelMemory {
    std::map<std::string, float, std::less<>> sizes;
};

class PanelLayout {
public:
    using Body = std::function<void()>;

    // Starts from the whole viewport.
    explicit PanelLayout(PanelMemory& memory);

    void top(const char* id, const PanelStyle& style, const Body& body);
    void bottom(const char* id, const PanelStyle& style, const Body& body);
    // A side panel of `default_width` at first, resizable within min..max.
    void left(const char* id, float default_width, float min_width, float max_width,
              const PanelStyle& style, const Body& body);
    void right(const char* id, float default_width, float min_width, float max_width,
               const PanelStyle& style, const Body& body);
    // The rest of the window.
    void central(const char* id, const PanelStyle& style, const Body& body);

    // The part of the window no panel has taken yet.
    ImVec2 free_min() const { return min_; }
    ImVec2 free_max() const { return max_; }

private:
    enum class Edge { top, bottom, left, right };
    void side(Edge edge, const char* id, float default_width, float min_width, float max_width,
              const PanelStyle& style, const Body& body);
    // Draws a panel window at the rectangle; returns the height its content needed.
    float panel(const char* id, ImVec2 pos, ImVec2 size, const PanelStyle& style,
                const Body& body, std::optional<Edge> resize_edge, float* width,
                float min_width, float max_width);

    PanelMemory& memory_;
    ImVec2 min_, max_;
};

}  // namespace quorvane
