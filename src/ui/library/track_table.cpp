/*
 * Draws the displayed tracks as rows of one height and collects what the user asks of them.
 * track_table works out which rows are in view and library_table_rows builds only those, writing
 * clicks and menu choices into a TableRequests that carry_out_table_requests handles after
 * drawing. Two indices are in play: a row's place in app.displayed_tracks, and the track's index
 * in library.tracks, which requests and drags carry. A drag also carries the library generation,
 * so that it lapses when the library changes.
 */
#include "ui/library/track_table.h"

#include <fmt/core.h>
#include <imgui.h>
#include <imgui_internal.h>  // ImGui::GetItemID

#include <algorithm>
#include <cmath>
#include <cstring>

#include "app/app.h"
#include "app/deck_load.h"
#include "app/deck_ops.h"
#include "app/deck_state.h"
#include "app/simple_playback.h"
#include "library/track_texts.h"
#include "ui/library/library_widgets.h"
#include "ui/midi/midi_learn.h"
#include "ui/theme.h"
#include "ui/widgets.h"

namespace quorvane {

using namespace library_ui;

// The answer may be a deck without a track, when both are empty, so callers must test the track.
std::size_t reference_deck(const App& app) {
    if (auto louder = louder_deck(app)) return *louder;
    return app.decks[0].track ? 0 : 1;
}

// A deck that is still loading counts as taken. With both taken, the track goes opposite the
// louder deck: to 0 when deck 1 is louder, to 1 when deck 0 is louder or neither is.
std::size_t choose_load_deck(const App& app) {
    for (std::size_t d = 0; d < DECK_COUNT; ++d) {
        if (!app.decks[d].track && !app.decks[d].loading) return d;
    }
    return louder_deck(app) == std::optional<std::size_t>(1) ? 0 : 1;
}

// Gives a half-open range with a little slack at the bottom. With a pitch of 36, a top of 100 and
// a bottom of 400, first is floor(2.8) = 2 and last is ceil(11.1) + 1 = 13, so rows 2 to 12 are
// built.
std::pair<std::size_t, std::size_t> visible_row_range(float top, float bottom, std::size_t rows, float pitch) {
    if (rows == 0 || pitch <= 0.0f) return {0, 0};
    // Negative values are raised to 0 before the cast, as converting a negative double to an
    // unsigned type is undefined.
    const double first = std::max(0.0, std::floor(static_cast<double>(top) / pitch));
    const double last = std::max(0.0, std::ceil(static_cast<double>(bottom) / pitch) + 1.0);
    const auto f = std::min(rows, static_cast<std::size_t>(first));
    const auto l = std::min(rows, static_cast<std::size_t>(last));
    // Scrolled past the end, both values are cut to `rows` and the range is empty; it never runs
    // backwards.
    return {f, std::max(f, l)};
}

// Puts the row 102 points below the top of the view, so that some rows before it stay visible.
// With a pitch of 36, row 10 scrolls to 258, and rows 0 to 2 scroll to 0.
float scroll_offset_for_row(std::size_t row, float pitch) {
    return std::max(0.0f, pitch * static_cast<float>(row) - 102.0f);
}

void track_table(App& app, Gui& gui, TableRequests& requests) {
    // Worked out once for the whole table; it stays empty when the reference deck has no track or
    // the track has no key.
    const std::optional<std::uint8_t> reference_key = [&]() -> std::optional<std::uint8_t> {
        const DeckUi& deck = app.decks[reference_deck(app)];
        return deck.track ? deck.track->key : std::nullopt;
    }();
    if (!ImGui::BeginChild("tracks", ImVec2(0.0f, 0.0f), false, ImGuiWindowFlags_AlwaysVerticalScrollbar)) {
        ImGui::EndChild();
        return;
    }
    // Must equal the distance ImGui leaves between two rows, which is the row button's height plus
    // the item spacing; otherwise the skipped rows and the drawn ones would not line up.
    const float pitch = TRACK_ROW_HEIGHT + ImGui::GetStyle().ItemSpacing.y;
    // A request is used once. If the child was not visible, the return above leaves it for a later
    // frame. ImGui applies the new scroll at the next frame, so the range below still follows the
    // old one.
    if (app.scroll_to_row) {
        ImGui::SetScrollY(scroll_offset_for_row(*app.scroll_to_row, pitch));
        app.scroll_to_row.reset();
    }
    const std::size_t rows = app.displayed_tracks.size();
    const float top = ImGui::GetScrollY();
    const float bottom = top + ImGui::GetWindowHeight();
    const auto [first, last] = visible_row_range(top, bottom, rows, pitch);
    const ImVec2 start = ImGui::GetCursorPos();
    if (rows > 0) {
        // Jumps over the rows above the view as if they had been drawn.
        ImGui::SetCursorPos(ImVec2(start.x, start.y + static_cast<float>(first) * pitch));
        library_table_rows(app, gui, first, last, reference_key, requests);
        // The content keeps the height of every row.
        ImGui::SetCursorPos(ImVec2(start.x, start.y + static_cast<float>(rows) * pitch - ImGui::GetStyle().ItemSpacing.y));
        // An item is needed here, since moving the cursor alone does not reliably extend the
        // scrollable content.
        ImGui::Dummy(ImVec2(0.0f, 0.0f));
    }
    ImGui::EndChild();
}

namespace {

void draw_cover_placeholder(ImDrawList* draw, ImVec2 min) {
    const ImVec2 max(min.x + 30.0f, min.y + 30.0f);
    const ImVec2 centre(min.x + 15.0f, min.y + 15.0f);
    draw->AddRectFilled(min, max, rgb(DEEP), 1.0f);
    draw->AddCircle(centre, 0.32f * 30.0f, rgb(HOVER), 0, 1.0f);
    draw->AddCircleFilled(centre, 0.12f * 30.0f, rgb(ACTIVE));
}

void draw_text(ImDrawList* draw, ImFont* font, ImVec2 at, ImU32 ink, std::string_view text) {
    draw->AddText(font, font->FontSize, at, ink, text.data(), text.data() + text.size());
}

// Callers read FontSize and measure text at once, so they must get a real font even when the
// wanted size is not there.
ImFont* font_or_default(Gui& gui, float size) {
    ImFont* font = gui.font(size, false);
    return font ? font : ImGui::GetFont();
}

}  // namespace

// Each row is one invisible button with everything else painted over it through the draw list.
// Painting adds no ImGui item, so the click, focus and context menu tests at the end of the row
// still refer to that button. A widget inserted in between would take over those tests.
void library_table_rows(App& app, Gui& gui, std::size_t first, std::size_t last,
                        std::optional<std::uint8_t> reference_key, TableRequests& requests) {
    if (!app.library) return;
    const Library& library = *app.library;
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const float width = ImGui::GetContentRegionAvail().x;
    ImFont* title_font = font_or_default(gui, 13.0f);
    ImFont* small_font = font_or_default(gui, 11.0f);
    ImFont* tempo_font = font_or_default(gui, 10.0f);
    ImFont* badge_font = font_or_default(gui, 11.0f);

    for (std::size_t r = first; r < last && r < app.displayed_tracks.size(); ++r) {
        const std::size_t i = app.displayed_tracks[r];
        // Skips an index the current library does not have. This comes before the ids are pushed,
        // so their stack stays balanced.
        if (i >= library.tracks.size()) continue;
        const Track& track = library.tracks[i];
        // The row's widgets are of this track of this library: once the row shows another
        // track (a new library, a new search), a drag begun on it and its open menu end.
        ImGui::PushID(static_cast<int>(r));
        ImGui::PushID(static_cast<int>(i));
        ImGui::PushID(static_cast<int>(app.library_generation));
        const ImVec2 p = ImGui::GetCursorScreenPos();
        ImGui::InvisibleButton("##row", ImVec2(std::max(width, 1.0f), TRACK_ROW_HEIGHT));
        const ImGuiID row_id = ImGui::GetItemID();
        const PaintMark row_mark = paint_mark();
        const bool hovered = ImGui::IsItemHovered();

        // Only a track with a location can be dragged. ImGui copies the payload, so the local
        // `drag` need not outlive this block. The preview tooltip is off because draw_drag_label
        // paints its own.
        if (track.location && ImGui::BeginDragDropSource(ImGuiDragDropFlags_SourceNoPreviewTooltip)) {
            const TrackDrag drag{app.library_generation, i};
            ImGui::SetDragDropPayload(TRACK_DRAG_PAYLOAD, &drag, sizeof drag);
            ImGui::EndDragDropSource();
        }

        // The stripes follow the row number, so they alternate whatever tracks are shown; the
        // selection wins over the hover colour.
        std::uint32_t background = r % 2 == 1 ? WINDOW : PANEL;
        if (app.selected_track == i) {
            background = ACTIVE;
        } else if (hovered) {
            background = HOVER;
        }
        draw->AddRectFilled(p, ImVec2(p.x + width, p.y + TRACK_ROW_HEIGHT), rgb(background));

        // Duration, tempo and key, right-aligned at W - 8, in the last 68 points: the
        // upper and lower half of the row's right-hand cell.
        const float cell_x = p.x + width - 68.0f;
        const float half = p.y + TRACK_ROW_HEIGHT * 0.5f;
        const std::string duration = duration_text(track.duration_ms);
        const ImVec2 duration_size = small_font->CalcTextSizeA(small_font->FontSize, FLT_MAX, 0.0f, duration.c_str());
        const PaintMark duration_mark = paint_mark();
        draw_text(draw, small_font, ImVec2(p.x + width - 8.0f - duration_size.x, p.y + 10.0f - duration_size.y * 0.5f),
                  rgb(GREY), duration);
        probe_text_box(duration, ImVec2(cell_x, p.y), ImVec2(p.x + width, half), duration_mark, row_id);
        const TempoKeyText tempo = tempo_key_text(track, app.analysis_memory);
        if (!tempo.text.empty()) {
            // Highlights the text only when both the track and the reference deck have a key.
            const bool match = tempo.key && reference_key && keys_match(*tempo.key, *reference_key);
            const ImVec2 size = tempo_font->CalcTextSizeA(tempo_font->FontSize, FLT_MAX, 0.0f, tempo.text.c_str());
            const PaintMark tempo_mark = paint_mark();
            draw_text(draw, tempo_font, ImVec2(p.x + width - 8.0f - size.x, p.y + 25.0f - size.y * 0.5f),
                      rgb(match ? LIGHT_RED : GREY), tempo.text);
            probe_text_box(tempo.text, ImVec2(cell_x, half), ImVec2(p.x + width, p.y + TRACK_ROW_HEIGHT), tempo_mark,
                           row_id);
        }

        // Cover.
        const ImVec2 cover_min(p.x + 4.0f, p.y + 2.0f);
        std::optional<Texture> cover = app.cover_loader ? app.cover_loader->get(track) : std::nullopt;
        if (cover && *cover) {
            draw->AddImage(cover->imgui_id(), cover_min, ImVec2(cover_min.x + 30.0f, cover_min.y + 30.0f));
        } else {
            draw_cover_placeholder(draw, cover_min);
        }

        // Deck badges.
        int badges = 0;
        // Both decks may hold the same track. The badges then sit at 40 and 60, and the title
        // starts at 80 instead of 40.
        for (std::size_t d = 0; d < DECK_COUNT; ++d) {
            if (app.decks[d].library_index != i) continue;
            const ImVec2 bmin(p.x + 40.0f + 20.0f * static_cast<float>(badges), p.y + 9.0f);
            draw->AddRectFilled(bmin, ImVec2(bmin.x + 16.0f, bmin.y + 16.0f), rgb(ACCENT), 2.0f);
            const char* letter = deck_letter(d);
            const ImVec2 size = badge_font->CalcTextSizeA(badge_font->FontSize, FLT_MAX, 0.0f, letter);
            draw_text(draw, badge_font, ImVec2(bmin.x + 8.0f - size.x * 0.5f, bmin.y + 8.0f - size.y * 0.5f),
                      IM_COL32_WHITE, letter);
            ++badges;
        }
        probe_item(track.title, row_id, p, ImVec2(p.x + std::max(width, 1.0f), p.y + TRACK_ROW_HEIGHT), row_mark);

        // Title and second line, cut at W - 68.
        const float text_x = p.x + 40.0f + 20.0f * static_cast<float>(badges);
        draw->PushClipRect(p, ImVec2(cell_x, p.y + TRACK_ROW_HEIGHT), true);
        // A track without a location gets a cloud and grey ink.
        const std::string title = track.location ? track.title : fmt::format("☁ {}", track.title);
        const float title_height = title_font->FontSize;
        const PaintMark title_mark = paint_mark();
        draw_text(draw, title_font, ImVec2(text_x, p.y + 10.0f - title_height * 0.5f),
                  rgb(track.location ? TEXT : GREY), title);
        probe_text_box(title, ImVec2(text_x, p.y), ImVec2(cell_x, half), title_mark, row_id, true);
        const std::string second =
            track.album.empty() ? track.artist : fmt::format("{} — {}", track.artist, track.album);
        const PaintMark second_mark = paint_mark();
        draw_text(draw, small_font, ImVec2(text_x, p.y + 25.0f - small_font->FontSize * 0.5f), rgb(GREY), second);
        probe_text_box(second, ImVec2(text_x, half), ImVec2(cell_x, p.y + TRACK_ROW_HEIGHT), second_mark, row_id, true);
        draw->PopClipRect();

        // Clicks: select, double-click loads, the context menu.
        if (ImGui::IsItemClicked(ImGuiMouseButton_Left) || (ImGui::IsItemFocused() && ImGui::IsKeyPressed(ImGuiKey_Enter))) {
            // The first click of a pair has already asked for a selection, and the second asks for
            // a load. No deck is named, so choose_load_deck decides later.
            const bool twice = ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left);
            requests.row = TrackRowRequest{i, twice ? TrackRowRequest::Kind::load : TrackRowRequest::Kind::select,
                                           std::nullopt};
        }
        if (ImGui::BeginPopupContextItem("##menu")) {
            track_row_context_menu(app, i, requests);
            ImGui::EndPopup();
        }
        ImGui::PopID();
        ImGui::PopID();
        ImGui::PopID();
    }
}

// Records the choice only, because this runs while the rows are being drawn. Deck 0 is A and deck
// 1 is B.
void track_row_context_menu(App& app, std::size_t track, TableRequests& requests) {
    if (ImGui::MenuItem("▶  Lire la liste à partir d'ici")) requests.play_from_here = track;
    ImGui::Separator();
    if (ImGui::MenuItem("Charger sur la platine A"))
        requests.row = TrackRowRequest{track, TrackRowRequest::Kind::load, std::size_t{0}};
    if (ImGui::MenuItem("Charger sur la platine B"))
        requests.row = TrackRowRequest{track, TrackRowRequest::Kind::load, std::size_t{1}};
    ImGui::Separator();
    if (ImGui::BeginMenu("MIDI : parcourir et charger")) {
        midi_learn_browse_menu(app.midi);
        ImGui::EndMenu();
    }
}

void carry_out_table_requests(App& app, Gui& gui, const TableRequests& requests) {
    if (requests.learn_target) app.midi.learn_target = requests.learn_target;
    if (requests.play_from_here) {
        app.selected_track = *requests.play_from_here;
        // A copy, so the list handed over cannot change while the call works on `app`.
        const std::vector<std::size_t> shown = app.displayed_tracks;
        start_simple_playback(app, displayed_list_name(app.search_text, app.library ? &*app.library : nullptr,
                                                       app.selected_playlist),
                              shown, *requests.play_from_here, gui);
    }
    if (requests.row) {
        const TrackRowRequest& row = *requests.row;
        app.selected_track = row.track;
        if (row.kind == TrackRowRequest::Kind::load) {
            // A deck named in the menu is used as it is. A free choice is made before the list
            // playback ends, from the decks as they stand at that point.
            const std::size_t deck = row.deck ? *row.deck : choose_load_deck(app);
            end_list_playback(app);
            load_track_on_deck(app, deck, row.track, gui, false);
        }
    }
}

// Turns a payload back into a track index, or nothing if it no longer fits: wrong size, no
// library, another generation or an index out of range. The generation matters because the same
// index in a new library may be a different track.
std::optional<std::size_t> dropped_track_index(const App& app, const void* data, int size) {
    if (!data || size != static_cast<int>(sizeof(TrackDrag))) return std::nullopt;
    TrackDrag drag;
    // Copied byte by byte, so the payload's memory need not be aligned for a TrackDrag.
    std::memcpy(&drag, data, sizeof drag);
    if (!app.library || drag.generation != app.library_generation || drag.track >= app.library->tracks.size()) {
        return std::nullopt;
    }
    return drag.track;
}

std::optional<std::size_t> dragged_track_index(const App& app) {
    // Looks at the drag under way without accepting it. The context is tested first because
    // GetDragDropPayload needs one.
    const ImGuiPayload* payload = ImGui::GetCurrentContext() ? ImGui::GetDragDropPayload() : nullptr;
    if (!payload || !payload->IsDataType(TRACK_DRAG_PAYLOAD)) return std::nullopt;
    return dropped_track_index(app, payload->Data, payload->DataSize);
}

void draw_drag_label(App& app, Gui& gui) {
    const std::optional<std::size_t> dragged = dragged_track_index(app);
    if (!dragged || !ImGui::IsMousePosValid()) return;
    // app.library needs no test here: an index is returned only when the library is there and has
    // that track.
    const std::string text = fmt::format("♫  {}  →  A / B", app.library->tracks[*dragged].title);
    ImFont* font = font_or_default(gui, 13.0f);
    const ImVec2 size = font->CalcTextSizeA(font->FontSize, FLT_MAX, 0.0f, text.c_str());
    const ImVec2 mouse = ImGui::GetMousePos();
    const ImVec2 min(mouse.x + 14.0f, mouse.y + 6.0f);
    // The 16 and 10 are the margins of both sides together, 8 at the left and right and 5 above
    // and below, matching the text's offset.
    const ImVec2 max(min.x + size.x + 16.0f, min.y + size.y + 10.0f);
    ImDrawList* draw = ImGui::GetForegroundDrawList();
    draw->AddRectFilled(min, max, rgb(ACCENT), 3.0f);
    draw->AddText(font, font->FontSize, ImVec2(min.x + 8.0f, min.y + 5.0f), IM_COL32_WHITE, text.c_str());
}

}  // namespace quorvane
