/*
 * Draws the knob, sliders and meters in one pass per frame: an ImGui item is submitted first, its
 * response gives the rectangle and pointer state, and the painting follows from these. In the knob
 * and the sliders, input changes the caller's value before the dial or rail is painted, so the
 * picture already shows this frame's change. Positions are reduced to a 0..1 fraction: the knob
 * maps it to an angle, the sliders to a length of rail, and both meters derive theirs from
 * decibels through one shared scale. A response must be read before another item is submitted, as
 * it describes the last one.
 */
#include "ui/knob.h"

#include <algorithm>
#include <cmath>

#include "ui/theme.h"

namespace quorvane {

// Dividing by 24 puts the first point exactly on t0 and the 25th on t1. Screen y grows downwards,
// so a growing angle turns clockwise.
std::array<ImVec2, 25> arc_points(float start, float sweep, ImVec2 centre, float radius, float t0, float t1) {
    std::array<ImVec2, 25> points;
    for (int i = 0; i < 25; ++i) {
        const float t = t0 + float(i) * (t1 - t0) / 24.0f;
        const float angle = start + sweep * t;
        points[i] = ImVec2(centre.x + radius * std::cos(angle), centre.y + radius * std::sin(angle));
    }
    return points;
}

// With a range of -12..12, a move of 40 points up (dy = -40) adds 40 * 24 / 160 = 6.
float knob_drag_value(float value, float minimum, float maximum, float dy) {
    return std::clamp(value - dy * (maximum - minimum) / KNOB_DRAG_RANGE, minimum, maximum);
}

Response knob(Gui& gui, float& value, float minimum, float maximum, float default_value, std::string_view label,
              const std::function<std::string(float)>& hover, std::string_view id, float width) {
    // The span divides below, so maximum must be greater than minimum.
    const float span = maximum - minimum;
    const float neutral = (default_value - minimum) / span;
    const std::string key = std::string("##knob:") + std::string(id.empty() ? label : id);
    const PaintMark mark = paint_mark();
    const bool clicked = ImGui::InvisibleButton(key.c_str(), ImVec2(width, KNOB_HEIGHT),
                                                ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight |
                                                    ImGuiButtonFlags_MouseButtonMiddle);
    Response r = Response::of_last_item(clicked);
    // Kept so that the drag and the double click are judged together: a double click on a knob
    // already at its default reports no change.
    const float before = value;
    if (ImGui::IsItemActive()) {
        const float dy = ImGui::GetIO().MouseDelta.y;
        if (dy != 0.0f) value = knob_drag_value(value, minimum, maximum, dy);
    }
    if (r.double_clicked) value = default_value;  // after the drag: a double click wins
    r.changed = value != before;

    const float t = (value - minimum) / span;
    ImDrawList* p = ImGui::GetWindowDrawList();
    p->PushClipRect(ImVec2(r.min.x - 2, r.min.y - 2), ImVec2(r.max.x + 2, r.max.y + 2), true);
    const ImVec2 centre((r.min.x + r.max.x) * 0.5f, r.min.y + 21.0f);
    const auto track = arc_points(KNOB_ARC_START, KNOB_ARC_SWEEP, centre, KNOB_ARC_RADIUS, 0.0f, 1.0f);
    p->AddPolyline(track.data(), 25, faded(rgb(OUTLINE)), ImDrawFlags_None, 3.0f);
    // The arc runs between the neutral point and the value, whichever is lower first. Over -12..12
    // with default 0, a value of 6 gives t = 0.75 and an arc from 0.5 to 0.75; at the default it
    // has no length.
    const auto arc = arc_points(KNOB_ARC_START, KNOB_ARC_SWEEP, centre, KNOB_ARC_RADIUS, std::min(t, neutral),
                                std::max(t, neutral));
    p->AddPolyline(arc.data(), 25, faded(rgb(r.hovered ? LIGHT_RED : ACCENT)), ImDrawFlags_None, 3.0f);
    p->AddCircleFilled(centre, 11.0f, faded(rgb(WINDOW)), 32);
    p->AddCircle(centre, 11.0f, faded(rgb(OUTLINE)), 32, 1.0f);
    const float angle = KNOB_ARC_START + t * KNOB_ARC_SWEEP;
    p->AddLine(centre, ImVec2(centre.x + 10.0f * std::cos(angle), centre.y + 10.0f * std::sin(angle)), faded(rgb(TEXT)),
               2.0f);
    const float size = fitted_text_size(10.0f, 7.0f, width - 2.0f,
                                        [&](float s) { return text_size(gui, s, false, label).x; });
    const ImVec2 ls = text_size(gui, size, false, label);
    paint_text(gui, p, size, false, ImVec2(centre.x - ls.x * 0.5f, r.max.y - 6.0f - ls.y * 0.5f), rgb(GREY), label);
    p->PopClipRect();
    probe_last_item(id.empty() ? label : id, mark, id.empty());

    // An empty `hover` means no tooltip; calling it would throw.
    if (r.hovered && hover) {
        ImGui::BeginTooltip();
        const std::string text = hover(value) + KNOB_HINT;
        ImGui::TextUnformatted(text.c_str());
        ImGui::EndTooltip();
    }
    return r;
}

// The floor of 0.00001 holds silence at -100 dB, where log10(0) would give minus infinity.
float level_db(float level) { return 20.0f * std::log10(std::max(level, 0.00001f)); }

namespace {
float level_fraction(float level) { return std::clamp((level_db(level) + 40.0f) / 40.0f, 0.0f, 1.0f); }
}  // namespace

// Each segment stands for 2 dB. A level of 0.1 is -20 dB, fraction 0.5, so 10 segments; rounding
// lights the first one from about -39 dB.
int level_meter_lit(float level) { return static_cast<int>(std::round(level_fraction(level) * 20.0f)); }

// The unlit test comes first, so the colour bands apply to lit segments only: 0..12 reach up to
// -14 dB, 13..16 up to -6 dB and 17..19 up to 0 dB.
std::uint32_t level_segment_colour(int segment, int lit) {
    if (segment >= lit) return HOVER;
    if (segment <= 12) return ACCENT;
    if (segment <= 16) return LIGHT_RED;
    return WHITE;
}

// The whole bar takes one colour, and both limits are exclusive: 0.5 is about -6.02 dB and still
// ACCENT.
std::uint32_t master_bar_colour(float level) {
    const float db = level_db(level);
    return db > -1.0f ? WHITE : db > -6.0f ? LIGHT_RED : ACCENT;
}

namespace {
// A Dummy takes up space without handling clicks, hence the false. PopID leaves the last item as
// it was, so the response still describes the Dummy.
Response hover_only_item(std::string_view id, ImVec2 size) {
    const std::string key = std::string("##meter:") + std::string(id);
    ImGui::PushID(key.c_str());
    ImGui::Dummy(size);
    ImGui::PopID();
    return Response::of_last_item(false);
}
}  // namespace

Response level_meter(float level, float height, std::string_view id) {
    Response r = hover_only_item(id, ImVec2(10.0f, height));
    ImDrawList* p = ImGui::GetWindowDrawList();
    p->AddRectFilled(r.min, r.max, faded(rgb(DEEP)), 1.0f);
    const int lit = level_meter_lit(level);
    const float h = (r.max.y - r.min.y) / 20.0f;
    for (int i = 0; i < 20; ++i) {
        // Segments are stacked upwards from the bottom edge, each inset by 1 point, which leaves 2
        // points between neighbours. At a height of 120 a segment is 4 points high; the height
        // must exceed 40 for them to have any.
        const float lower = r.max.y - float(i) * h;
        p->AddRectFilled(ImVec2(r.min.x + 1, lower - h + 1), ImVec2(r.max.x - 1, lower - 1),
                         faded(rgb(level_segment_colour(i, lit))));
    }
    return r;
}

Response master_level_bar(float level, std::string_view id) {
    const float width = std::max(ImGui::GetContentRegionAvail().x - 16.0f, 1.0f);
    Response r = hover_only_item(id, ImVec2(width, 8.0f));
    ImDrawList* p = ImGui::GetWindowDrawList();
    p->AddRectFilled(r.min, r.max, rgb(DEEP), 1.0f);
    const float f = level_fraction(level);
    if (f > 0.0f)
        p->AddRectFilled(r.min, ImVec2(r.min.x + f * width, r.max.y), rgb(master_bar_colour(level)), 1.0f);
    return r;
}

// On the frame of the release the button no longer counts as down, so the release is tested
// separately.
bool secondary_pointer_active() {
    return ImGui::IsMouseDown(ImGuiMouseButton_Right) || ImGui::IsMouseReleased(ImGuiMouseButton_Right);
}

namespace {

Response slider(const char* id, float& value, float minimum, float maximum, float length, bool vertical) {
    // ImGui edits this copy, so a change can be dropped without touching the caller's value.
    float moved = value;
    bool changed;
    const float thickness = ImGui::GetFrameHeight();
    const PaintMark mark = paint_mark();
    if (vertical) {
        changed = ImGui::VSliderFloat(id, ImVec2(thickness, length), &moved, minimum, maximum, "",
                                      ImGuiSliderFlags_AlwaysClamp);
    } else {
        ImGui::SetNextItemWidth(length > 0.0f ? length : SLIDER_WIDTH);
        changed = ImGui::SliderFloat(id, &moved, minimum, maximum, "", ImGuiSliderFlags_AlwaysClamp);
    }
    probe_last_item(id, mark);
    Response r = Response::of_last_item(false);
    // A click is reported on the left release that ends a drag, and only with the pointer still
    // over the slider.
    r.clicked = r.hovered && ImGui::IsMouseReleased(ImGuiMouseButton_Left) && r.drag_stopped;
    if (changed && !secondary_pointer_active()) {
        value = moved;
        r.changed = true;
    }
    // Uses `value`, not `moved`, so a dropped change does not move the fill.
    fill_slider_rail(r.min, r.max, std::clamp((value - minimum) / (maximum - minimum), 0.0f, 1.0f), vertical);
    return r;
}

}  // namespace

void fill_slider_rail(ImVec2 min, ImVec2 max, float t, bool vertical) {
    // Written as a negation so that NaN returns too, as 0 / 0 from a slider whose minimum equals
    // its maximum.
    if (!(t > 0.0f)) return;
    t = std::min(t, 1.0f);
    const float pad = 2.0f, grab = ImGui::GetStyle().GrabMinSize;
    ImDrawList* p = ImGui::GetWindowDrawList();
    if (vertical) {
        // The handle's travel is the rail less the padding and the handle itself. At a height of
        // 116 with a handle of 12 it is 100, so t = 0.25 fills 25 points, from the bottom padding
        // to the handle's lower edge.
        const float usable = (max.y - min.y) - 2 * pad - grab;
        const float top = max.y - pad - grab - t * usable;
        p->AddRectFilled(ImVec2(min.x + pad, top + grab), ImVec2(max.x - pad, max.y - pad), faded(rgb(ACCENT, 150)), 1.0f);
    } else {
        const float usable = (max.x - min.x) - 2 * pad - grab;
        const float right = min.x + pad + t * usable;
        p->AddRectFilled(ImVec2(min.x + pad, min.y + pad), ImVec2(right, max.y - pad), faded(rgb(ACCENT, 150)), 1.0f);
    }
}

Response vertical_slider(const char* id, float& value, float minimum, float maximum, float length) {
    return slider(id, value, minimum, maximum, length, true);
}

Response horizontal_slider(const char* id, float& value, float minimum, float maximum, float length) {
    return slider(id, value, minimum, maximum, length, false);
}

}  // namespace quorvane
