/*
 * Draws the left column from top to bottom each frame and turns input into changes of the
 * application's state. A search or a playlist click changes the filter and sets view_dirty, and
 * the source buttons start an import, a scan or a reload. What the table and its header ask for is
 * gathered in a TableRequests and carried out after the last row, so acting on it cannot disturb
 * the list being drawn. Without a library the column ends with the help text.
 */
#include "ui/library/library_panel.h"

#include <fmt/core.h>
#include <imgui.h>
#include <imgui_stdlib.h>

#include <algorithm>

#include "app/app.h"
#include "app/batch_analysis.h"
#include "app/frame_steps.h"
#include "app/settings.h"
#include "app/simple_playback.h"
#include "core/files.h"
#include "ui/library/batch_row.h"
#include "ui/library/library_widgets.h"
#include "ui/library/track_table.h"
#include "ui/theme.h"
#include "ui/widgets.h"

namespace quorvane {

using namespace library_ui;

// Row 0 gets its icon from its position, even if it is marked as a folder. A folder "Rock" of
// depth 2 at row 5 reads as eight spaces, "▸", two spaces, "Rock".
std::string playlist_row_text(const Playlist& playlist, std::size_t index) {
    std::string text;
    for (std::uint64_t d = 0; d < playlist.depth; ++d) text += "    ";
    text += index == 0 ? "♫" : playlist.folder ? "▸" : "≡";
    text += "  ";
    text += playlist.name;
    return text;
}

// Leaves room for two gaps and a third button of 30. With 300 available and a spacing of 8, each
// wide button gets (300 - 16 - 30) / 2 = 127; a row too narrow for that gives 0, not a negative
// width.
float source_button_width(float available, float spacing) {
    return std::max(0.0f, (available - 2.0f * spacing - 30.0f) / 2.0f);
}

void library_source_buttons(App& app, Gui& gui) {
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    const float wide = source_button_width(ImGui::GetContentRegionAvail().x, spacing);
    if (button("Ouvrir l'XML…", ImVec2(wide, 24.0f))) {
        // Without file dialogs the click does nothing, and an empty result from the dialog starts
        // nothing.
        if (app.file_dialogs) {
            if (auto path = app.file_dialogs->open_file({FileFilter{"Bibliothèque iTunes", {"xml"}}}))
                app.start_itunes_import(*path, gui);
        }
    }
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Bibliothèque iTunes / Musique exportée en XML");
    ImGui::SameLine();
    if (button("Scanner un dossier…", ImVec2(wide, 24.0f))) {
        if (app.file_dialogs) {
            if (auto folder = app.file_dialogs->choose_folder(std::nullopt)) app.start_folder_scan(*folder, gui);
        }
    }
    if (ImGui::IsItemHovered())
        ImGui::SetTooltip("Lit les étiquettes de tous les morceaux d'un dossier et de ses sous-dossiers");
    ImGui::SameLine();
    // Reloading needs a library to take the source from, and waits while library_rx is still set.
    const bool enabled = app.library && !app.library_rx;
    if (!enabled) ImGui::BeginDisabled();
    const bool reload = button("↻", ImVec2(std::max(30.0f, ImGui::GetContentRegionAvail().x), 24.0f));
    // `enabled` is fixed before the button is drawn, so BeginDisabled and EndDisabled stay paired.
    if (!enabled) ImGui::EndDisabled();
    // Without this flag ImGui reports a disabled button as not hovered, and the tooltip would be
    // missing.
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        ImGui::SetTooltip("Relire la bibliothèque (nouveaux morceaux)");
    if (reload && enabled) {
        // Copied, so that the source passed on does not live inside the library that the reload is
        // meant to replace.
        const std::string source = app.library->source;
        load_library_source(app, source, gui);
    }
}

std::optional<std::size_t> playlist_row(Gui& gui, const Library& library, std::size_t selected_playlist) {
    std::optional<std::size_t> clicked;
    const bool pushed = push_font(gui, 13.0f);
    for (std::size_t i = 0; i < library.playlists.size(); ++i) {
        const std::string text = playlist_row_text(library.playlists[i], i);
        // Playlists may share a name and depth, so the row number makes the id unique.
        ImGui::PushID(static_cast<int>(i));
        if (selectable(text, i == selected_playlist, 0, ImVec2(ImGui::GetContentRegionAvail().x, 0.0f)))
            clicked = i;
        ImGui::PopID();
    }
    pop_font(pushed);
    return clicked;
}

void track_count_header(App& app, Gui& gui, bool& start_analysis) {
    section_title(gui, fmt::format("Morceaux · {}", app.displayed_tracks.size()));
    ImGui::SameLine();
    analysis_row(gui, app.analysis_batch, start_analysis);
}

namespace {

void help_text(Gui& gui) {
    (void)gui;
    ImGui::Dummy(ImVec2(0.0f, 10.0f - ImGui::GetStyle().ItemSpacing.y));
    const ImVec4 normal = ImGui::GetStyleColorVec4(ImGuiCol_Text);
    // A packed text colour of 0xFF332211 comes out as 0x112233; the alpha is dropped.
    const auto normal_rgb = static_cast<std::uint32_t>(ImGui::ColorConvertFloat4ToU32(normal));
    // ImGui packs ABGR: back to RGB.
    const std::uint32_t rgb = ((normal_rgb & 0xFF) << 16) | (normal_rgb & 0xFF00) | ((normal_rgb >> 16) & 0xFF);
    wrapped_label("Deux façons d'amener ta musique :", LIGHT_RED);
    wrapped_label("• « Scanner un dossier… » : n'importe quel dossier de MP3, M4A, FLAC, WAV, AIFF… Chaque "
                  "sous-dossier devient une playlist.",
                  rgb);
    ImGui::Dummy(ImVec2(0.0f, 4.0f - ImGui::GetStyle().ItemSpacing.y));
    wrapped_label("• « Ouvrir l'XML… » : la bibliothèque iTunes / Musique, avec ses playlists. Pour créer l'XML :",
                  TEXT);
    wrapped_label("• Mac (Musique) : Réglages › Avancé › cocher « Partager le fichier XML de la bibliothèque », ou "
                  "Fichier › Bibliothèque › Exporter la bibliothèque…",
                  rgb);
    wrapped_label("• PC (iTunes) : Édition › Préférences › Avancé › « Partager le fichier XML de la bibliothèque "
                  "iTunes ».",
                  rgb);
    wrapped_label("Tu peux aussi glisser le fichier XML ou un dossier sur la fenêtre.", rgb);
}

// A running scan takes the place of the status message, which shows again once library_rx or
// scan_progress is gone.
void progress_or_status(App& app, Gui& gui) {
    if (app.library_rx && app.scan_progress) {
        // The two counters are read one after the other without ordering, which is enough for a
        // display. They may be from slightly different moments, hence the cap at 1 below; a total
        // of 0 gives an empty bar instead of a division by zero.
        const std::size_t done = app.scan_progress->done.load(std::memory_order_relaxed);
        const std::size_t total = app.scan_progress->total.load(std::memory_order_relaxed);
        const float fraction = total == 0 ? 0.0f : std::min(1.0f, static_cast<float>(done) / static_cast<float>(total));
        const std::string text = fmt::format("Scan : {} / {} morceaux", done, total);
        // ImGui fills its progress bar with the histogram colour.
        ImGui::PushStyleColor(ImGuiCol_PlotHistogram, rgb4(ACTIVE));
        ImGui::ProgressBar(fraction, ImVec2(ImGui::GetContentRegionAvail().x, 0.0f), text.c_str());
        ImGui::PopStyleColor();
    } else if (!app.status.empty()) {
        const bool pushed = push_font(gui, 11.0f);
        wrapped_label(app.status, GREY);
        pop_font(pushed);
    }
}

}  // namespace

void library_panel(App& app, Gui& gui) {
    // 1. Title.
    const bool folder = app.library && is_folder(app.library->source);
    section_title(gui, folder ? "Bibliothèque · dossier" : "Bibliothèque");
    // 2. Source buttons.
    library_source_buttons(app, gui);
    // 3. Search.
    ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x);
    // The field edits app.search_text in place; view_dirty is what tells the rest that the
    // displayed list is out of date.
    if (ImGui::InputTextWithHint("##recherche", "🔍  titre, artiste ou album", &app.search_text))
        app.view_dirty = true;
    probe_last_item("recherche");
    // 4. Progress or status.
    progress_or_status(app, gui);

    // Everything below reads the library, so the panel stops here without one.
    if (!app.library) {
        help_text(gui);
        return;
    }

    // 6. List playback.
    float fade = app.fade_seconds;
    const float available = ImGui::GetContentRegionAvail().x;
    if (app.simple_playback) {
        simple_playback_status(app, gui, available, fade);
    } else {
        simple_playback_button(app, gui, available, fade);
    }
    // The controls edit a local copy, so the setting is written only in a frame where the length
    // really changed.
    if (fade != app.fade_seconds) {
        app.fade_seconds = fade;
        write_setting("fondu", fade_setting_text(fade), app.env());
    }
    if (!app.library) return;  // a dialog or a control may not remove it, but stay safe

    // 7. Playlists.
    ImGui::Dummy(ImVec2(0.0f, 4.0f - ImGui::GetStyle().ItemSpacing.y));
    section_title(gui, "Playlists");
    {
        const float row_height = ImGui::GetTextLineHeightWithSpacing();
        const float content = row_height * static_cast<float>(app.library->playlists.size());
        // One line per playlist, up to 30 % of the height left. With lines of 17 and 600 left, 5
        // playlists take 85, while 20 would need 340 and get 180 with scrolling. The minimum of 1
        // below matters because ImGui reads a child height of 0 as "all that is left".
        const float height = std::min(content, 0.3f * ImGui::GetContentRegionAvail().y);
        if (ImGui::BeginChild("playlists", ImVec2(ImGui::GetContentRegionAvail().x, std::max(height, 1.0f)), false)) {
            if (auto clicked = playlist_row(gui, *app.library, app.selected_playlist)) {
                app.selected_playlist = *clicked;
                app.view_dirty = true;
            }
        }
        ImGui::EndChild();
    }

    // 8. Header row.
    ImGui::Dummy(ImVec2(0.0f, 4.0f - ImGui::GetStyle().ItemSpacing.y));
    // Made anew each frame, so a request is carried out once and does not linger.
    TableRequests requests;
    track_count_header(app, gui, requests.start_analysis);

    // 9. The table.
    track_table(app, gui, requests);

    // 10. Requests.
    if (requests.start_analysis) run_analysis_start(app, gui);
    carry_out_table_requests(app, gui, requests);
}

}  // namespace quorvane
