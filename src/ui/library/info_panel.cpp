/*
 * Draws the deck being heard and one album under it, then acts on the clicks. The selection in
 * app.selected_track decides the album, and the shown deck's track stands in when nothing is
 * selected. Clicks are only noted while the rows are drawn; selecting, loading and starting
 * playback wait until the child window is closed.
 */
#include "ui/library/info_panel.h"

#include <fmt/core.h>
#include <imgui.h>

#include <algorithm>
#include <vector>

#include "app/app.h"
#include "app/deck_load.h"
#include "app/deck_ops.h"
#include "app/deck_state.h"
#include "app/simple_playback.h"
#include "ui/library/library_widgets.h"
#include "ui/library/track_table.h"
#include "ui/theme.h"
#include "ui/widgets.h"

namespace quorvane {

using namespace library_ui;

std::optional<std::size_t> shown_deck(const App& app) {
    if (auto louder = louder_deck(app)) return louder;
    for (std::size_t d = 0; d < DECK_COUNT; ++d) {
        if (app.decks[d].track) return d;
    }
    // With no deck to show, the panel draws the record and depends on the selection alone for its
    // album.
    return std::nullopt;
}

std::string now_playing_title(const App& app, std::optional<std::size_t> deck) {
    if (deck && deck_playing(app, *deck)) return fmt::format("En lecture · platine {}", deck_letter(*deck));
    return "En lecture";
}

// Absent parts leave no stray separator: year 1999, no genre and a tempo of 128.04 give "1999 ·
// 128.0 BPM détectés", and a track with none of the three gives an empty string.
std::string detail_line(const Track& track, std::optional<double> detected_bpm) {
    std::vector<std::string> parts;
    if (track.year) parts.push_back(fmt::format("{}", *track.year));
    if (!track.genre.empty()) parts.push_back(track.genre);
    if (detected_bpm) parts.push_back(fmt::format("{:.1f} BPM détectés", *detected_bpm));
    std::string line;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) line += " · ";
        line += parts[i];
    }
    return line;
}

// The number is padded as text, so 7 and 12 both take two columns and titles line up; a number of
// 100 or more pushes its title to the right.
std::string album_row_text(const Track& track) {
    const std::string number = track.track_number ? fmt::format("{}", *track.track_number) : std::string();
    return fmt::format("{:>2}  {}", number, track.title);
}

namespace {

// The six grooves have radii from 0.10 to 0.40 of the side, and the label's 0.08 stays inside the
// innermost. On a side of 300 that is 30 to 120, around a label of 24; the hole stays at 3
// whatever the size.
void draw_record(ImDrawList* draw, ImVec2 min, float side) {
    draw->AddRectFilled(min, ImVec2(min.x + side, min.y + side), rgb(DEEP));
    const ImVec2 centre(min.x + side * 0.5f, min.y + side * 0.5f);
    for (int i = 0; i < 6; ++i)
        draw->AddCircle(centre, (0.10f + 0.06f * static_cast<float>(i)) * side, rgb(HOVER), 0, 1.0f);
    draw->AddCircleFilled(centre, 0.08f * side, rgb(ACTIVE));
    draw->AddCircleFilled(centre, 3.0f, rgb(DEEP));
}

}  // namespace

void info_panel(App& app, Gui& gui) {
    const std::optional<std::size_t> deck = shown_deck(app);
    section_title(gui, now_playing_title(app, deck));

    // The cover or a record, as wide as the panel.
    const float side = std::max(1.0f, ImGui::GetContentRegionAvail().x);
    // Read before the Dummy, which moves the cursor. The Dummy reserves the square, since draw
    // list calls take no room in the layout.
    const ImVec2 min = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(side, side));
    ImDrawList* draw = ImGui::GetWindowDrawList();
    // Two tests: that the deck holds a cover at all, and that the texture held converts to true.
    if (deck && app.decks[*deck].cover && *app.decks[*deck].cover) {
        draw->AddImage(app.decks[*deck].cover->imgui_id(), min, ImVec2(min.x + side, min.y + side));
    } else {
        draw_record(draw, min, side);
    }

    if (!app.library) return;
    const Library& library = *app.library;

    std::optional<std::size_t> album_of = app.selected_track;
    // An index past the end of the current library hides the track's labels instead of reading
    // outside the vector.
    if (deck && app.decks[*deck].library_index && *app.decks[*deck].library_index < library.tracks.size()) {
        const std::size_t g = *app.decks[*deck].library_index;
        const Track& track = library.tracks[g];
        const DeckUi& ui = app.decks[*deck];
        // ImGui adds its item spacing after the Dummy, so it is taken off here: with a spacing of
        // 4 the height is 2 and the cursor moves by 6.
        ImGui::Dummy(ImVec2(0.0f, 6.0f - ImGui::GetStyle().ItemSpacing.y));
        ImGui::PushTextWrapPos(0.0f);
        colored_label(gui, track.title, 18.0f, TEXT, true);
        colored_label(gui, track.artist, 14.0f, LIGHT_RED);
        colored_label(gui, track.album, GUI_DEFAULT_FONT_SIZE, GREY);
        // The tempo comes from the track loaded on the deck, the year and genre from the library's
        // entry.
        colored_label(gui, detail_line(track, ui.track ? ui.track->bpm : std::nullopt), 11.0f, GREY);
        ImGui::PopTextWrapPos();
        if (!album_of) album_of = g;
    }
    // This also catches a selection that lies outside the current library.
    if (!album_of || *album_of >= library.tracks.size()) return;

    const std::size_t u = *album_of;
    const std::vector<std::size_t> album = album_track_indices(library, u);
    const std::string album_name = library.tracks[u].album;
    ImGui::Dummy(ImVec2(0.0f, 8.0f - ImGui::GetStyle().ItemSpacing.y));

    // Header: "Lire l'album" and the album title.
    bool play_album = icon_button(gui, false, IconKind::Play, "Lire l'album", 112.0f, 22.0f).clicked;
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Lecture simple de l'album, à partir du morceau choisi");
    ImGui::SameLine();
    clipped_label(gui, fmt::format("ALBUM · {}", upper_case(album_name)), 11.0f, LIGHT_RED, true);

    // Both hold indices into library.tracks, not row numbers.
    std::optional<std::size_t> clicked, double_clicked;
    if (ImGui::BeginChild("album", ImVec2(0.0f, 0.0f), false)) {
        const bool pushed = push_font(gui, 12.0f);
        for (std::size_t n = 0; n < album.size(); ++n) {
            const std::size_t index = album[n];
            // An empty library_index equals no track index, so an empty deck marks no row.
            const bool on_deck = app.decks[0].library_index == index || app.decks[1].library_index == index;
            // The row number keeps ImGui ids apart when two rows have the same number and title.
            ImGui::PushID(static_cast<int>(n));
            ImGui::PushStyleColor(ImGuiCol_Text, rgb4(on_deck ? LIGHT_RED : TEXT));
            const std::string text = album_row_text(library.tracks[index]);
            if (selectable(text, app.selected_track == index, ImGuiSelectableFlags_AllowDoubleClick,
                                  ImVec2(ImGui::GetContentRegionAvail().x, 0.0f))) {
                clicked = index;
                if (ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) double_clicked = index;
            }
            ImGui::PopStyleColor();
            ImGui::PopID();
        }
        pop_font(pushed);
    }
    // ImGui wants EndChild even when BeginChild returned false.
    ImGui::EndChild();

    if (clicked) app.selected_track = clicked;
    if (double_clicked) {
        // The deck is chosen first, from the state of the decks before the list playback is ended.
        const std::size_t target = choose_load_deck(app);
        end_list_playback(app);
        load_track_on_deck(app, target, *double_clicked, gui, false);
    }
    if (play_album) {
        std::optional<std::size_t> chosen;
        // The selection is passed on only if it is in this album; otherwise `chosen` stays empty.
        if (app.selected_track && std::find(album.begin(), album.end(), *app.selected_track) != album.end())
            chosen = app.selected_track;
        start_simple_playback(app, fmt::format("Album « {} »", album_name), album, chosen, gui);
    }
}

}  // namespace quorvane
