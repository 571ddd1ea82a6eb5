#include "ui/deck/waveform_view.h"

#include <fmt/core.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "app/app.h"
#include "app/deck_load.h"
#include "app/deck_ops.h"
#include "app/deck_state.h"
#include "ui/deck/deck_display.h"
#include "ui/deck/deck_rows.h"
#include "ui/library/track_table.h"
#include "ui/theme.h"

namespace quorvane {

namespace {

// A text centred in a box; `within` is the control the box belongs to, for the item probe.
void centred_text(Gui& gui, ImDrawList* p, float size, ImVec2 min, ImVec2 max, ImU32 colour, const std::string& text,
                  ImGuiID within = 0) {
    const ImVec2 ts = text_size(gui, size, false, text);
    const PaintMark mark = paint_mark();
    paint_text(gui, p, size, false, ImVec2((min.x + max.x - ts.x) * 0.5f, (min.y + max.y - ts.y) * 0.5f), colour, text);
    if (within) probe_text_box(text, min, max, mark, within);
}

// The text of a view without a track, centred; one too wide for the view (a long title
// while loading, an error message) is wrapped inside 6-point margins, the block centred.
void idle_text(Gui& gui, ImDrawList* p, ImVec2 min, ImVec2 max, const std::string& text, ImGuiID within) {
    constexpr float size = 13.0f;
    constexpr float margin = 6.0f;
    ImFont* font = gui.font(size, false);
    if (!font) font = ImGui::GetFont();
    const float room = std::max(max.x - min.x - 2.0f * margin, 1.0f);
    if (text_size(gui, size, false, text).x <= room) {
        centred_text(gui, p, size, min, max, rgb(GREY), text, within);
        return;
    }
    const ImVec2 block = font->CalcTextSizeA(size, FLT_MAX, room, text.c_str());
    const PaintMark mark = paint_mark();
    p->AddText(font, size, ImVec2(min.x + margin, std::max(min.y, (min.y + max.y - block.y) * 0.5f)), faded(rgb(GREY)),
               text.c_str(), nullptr, room);
    probe_text_box(text, min, max, mark, within);
}

}  // namespace

void drop_track_on_deck(App& app, Gui& gui, std::size_t deck, std::size_t track_index) {
    app.selected_track = track_index;
    end_list_playback(app);
    load_track_on_deck(app, deck, track_index, gui, false);
}

void deck_drop_zone(App& app, Gui& gui, const Response& view, std::size_t deck) {
    if (dragged_track_index(app) && ImGui::IsMouseHoveringRect(view.min, view.max)) {
        const bool playing = deck_playing(app, deck);
        ImDrawList* p = ImGui::GetForegroundDrawList();
        p->AddRectFilled(view.min, view.max, rgb(ACCENT, playing ? 20 : 50));
        p->AddRect(view.min, view.max, rgb(playing ? GREY : LIGHT_RED), 0.0f, 0, 2.0f);
        centred_text(gui, p, 16.0f, view.min, view.max, rgb(WHITE), drop_zone_text(deck, playing));
    }
    if (ImGui::BeginDragDropTarget()) {
        if (const ImGuiPayload* payload =
                ImGui::AcceptDragDropPayload(TRACK_DRAG_PAYLOAD, ImGuiDragDropFlags_AcceptNoDrawDefaultRect)) {
            // A track of a library replaced during the drag is not loaded: its index names another.
            if (auto index = dropped_track_index(app, payload->Data, payload->DataSize)) {
                drop_track_on_deck(app, gui, deck, *index);
            }
        }
        ImGui::EndDragDropTarget();
    }
}

void waveform_view(App& app, Gui& gui, std::size_t deck, float height) {
    ImGui::PushID("waveform");
    ImGui::PushID(static_cast<int>(deck));
    const float width = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
    const bool clicked = ImGui::InvisibleButton("view", ImVec2(width, height));
    ImGui::SetItemUsingMouseWheel();
    const Response view = Response::of_last_item(clicked);
    // A dragged library track is dropped on the deck column around the view: one target,
    // so one drop is one load and one overlay.
    const ImGuiIO& io = ImGui::GetIO();
    const bool scrub = deck_learnable(app, gui, view, MidiAction::of(MidiKind::Jog, deck)).held;

    const ImVec2 min = view.min, max = view.max;
    ImDrawList* p = ImGui::GetWindowDrawList();
    const PaintMark view_mark = paint_mark();
    p->PushClipRect(min, max, true);
    p->AddRectFilled(min, max, rgb(PANEL));
    const bool playing = deck_playing(app, deck);
    const ImU32 head = rgb(playing ? LIGHT_RED : TEXT);
    DeckUi& d = app.decks[deck];
    const std::string title = waveform_title_line(deck, d.title);

    if (!d.track) {
        idle_text(gui, p, min, max, waveform_idle_text(title, d.loading, d.message), view.id);
        p->PopClipRect();
        probe_item("view", view.id, min, max, view_mark);
        ImGui::PopID();
        ImGui::PopID();
        return;
    }

    const LoadedTrack& track = *d.track;
    const double rate = std::max<double>(track.sample_rate(), 1.0);
    const double span = shown_span(d.waveform_span, d.pitch);
    const double position = deck_position(app, deck);
    const double left_time = position / rate - span / 2.0;
    auto x_of = [&](double t) { return min.x + static_cast<float>((t - left_time) / span * width); };

    if (d.loop_region) {
        // Kept to the view: a loop that reaches past it is shaded up to the edge.
        const float from = std::clamp(x_of(d.loop_region->start / rate), min.x, max.x);
        const float to = std::clamp(x_of(d.loop_region->end / rate), min.x, max.x);
        if (to > from) p->AddRectFilled(ImVec2(from, min.y), ImVec2(to, max.y), premultiplied(40, 5, 6, 45));
    }

    const std::size_t columns = pixel_columns(width);
    const float centre = (min.y + max.y) * 0.5f;
    const float half = height / 2.0f - 2.0f;
    for (std::size_t i = 0; i < columns; ++i) {
        const auto col = waveform_column(track.overview, left_time, span, rate, columns, i);
        if (!col) continue;
        const Rgb body = waveform_colour(col->low);
        const Rgb env = envelope_colour(body);
        const float x = min.x + static_cast<float>(i) + 0.5f;
        p->AddLine(ImVec2(x, centre - col->peak * half), ImVec2(x, centre + col->peak * half),
                   premultiplied(env.r, env.g, env.b, 102));
        const float b = body_height(col->rms);
        p->AddLine(ImVec2(x, centre - b * half), ImVec2(x, centre + b * half), IM_COL32(body.r, body.g, body.b, 255));
    }

    if (track.bpm) {
        for (const GridLine& line : beat_grid_lines(*track.bpm, track.first_beat, left_time, span, width)) {
            // The beats just outside the view are not drawn.
            if (line.x < 0.0 || line.x > width) continue;
            const float x = min.x + static_cast<float>(line.x);
            p->AddLine(ImVec2(x, min.y), ImVec2(x, max.y),
                       line.strong ? premultiplied(110, 110, 110, 110) : premultiplied(30, 30, 30, 30));
        }
    }

    for (std::size_t pad = 0; pad < d.hot_cues.size(); ++pad) {
        if (!d.hot_cues[pad]) continue;
        const float x = x_of(*d.hot_cues[pad]);
        if (x < min.x || x > max.x) continue;
        p->AddLine(ImVec2(x, min.y), ImVec2(x, max.y), rgb(AMBER), 1.5f);
        // The flag hangs right of its line, or left of it at the view's right edge, so that
        // its number is always whole.
        const float flag_x = x + 12.0f <= max.x ? x : x - 12.0f;
        const ImVec2 flag_min(flag_x, max.y - 14.0f), flag_max(flag_x + 12.0f, max.y);
        p->AddRectFilled(flag_min, flag_max, rgb(AMBER));
        centred_text(gui, p, 10.0f, flag_min, flag_max, rgb(DEEP), fmt::format("{}", pad + 1), view.id);
    }

    const float mid = (min.x + max.x) * 0.5f;
    p->AddLine(ImVec2(mid, min.y), ImVec2(mid, max.y), head, 2.0f);
    // The view's own painting, then its texts, each in its own box: the title is cut where
    // the tempo's room begins.
    probe_item("view", view.id, min, max, view_mark);
    const ImVec2 title_max(std::max(min.x, max.x - 96.0f), std::min(max.y, min.y + 22.0f));
    p->PushClipRect(min, title_max, true);
    const PaintMark title_mark = paint_mark();
    paint_text(gui, p, 12.0f, false, ImVec2(min.x + 6.0f, min.y + 4.0f), rgb(TEXT), title);
    probe_text_box(title, min, title_max, title_mark, view.id, true);
    p->PopClipRect();
    if (track.bpm) {
        const std::string tempo = waveform_tempo_text((1.0 + d.pitch) * *track.bpm);
        const ImVec2 ts = text_size(gui, 13.0f, false, tempo);
        const PaintMark tempo_mark = paint_mark();
        paint_text(gui, p, 13.0f, false, ImVec2(max.x - 6.0f - ts.x, min.y + 4.0f), rgb(LIGHT_RED), tempo);
        probe_text_box(tempo, ImVec2(title_max.x, min.y), ImVec2(max.x, title_max.y), tempo_mark, view.id);
    }
    p->PopClipRect();

    if (scrub && io.MouseDelta.x != 0.0f) {
        app.send_engine(cmd::Seek{deck, scrub_position(position, span, io.MouseDelta.x, width, rate)});
    }
    if (view.hovered && io.MouseWheel != 0.0f) {
        d.waveform_span = zoomed_span(d.waveform_span, io.MouseWheel * WHEEL_STEP_POINTS);
    }
    ImGui::PopID();
    ImGui::PopID();
}

}  // namespace quorvane
