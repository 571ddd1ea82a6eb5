/*
 * Lays out a deck's panel and handles what belongs to no single row: seeking in the overview
 * strip, the tempo correction and two popup menus. deck_panel draws the strip, computes the clock
 * from the deck's position, then calls the rows from top to bottom with widths derived from the
 * space left. The rows share the DeckUi of the deck, so a change made by one is seen by those
 * after it. The tempo factor is the exception: it is kept until the last row is drawn.
 */
#include "ui/deck/deck_panel.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>

#include "app/app.h"
#include "app/deck_load.h"
#include "app/deck_state.h"
#include "ui/deck/deck_display.h"
#include "ui/deck/deck_rows.h"
#include "ui/theme.h"

namespace quorvane {

void mini_overview(App& app, std::size_t deck) {
    // At least 1, because the width later divides the mouse offset and Dear ImGui does not accept
    // an invisible button of zero width.
    const float width = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
    const ImVec2 min = ImGui::GetCursorScreenPos();
    ImGui::InvisibleButton("overview", ImVec2(width, MINI_OVERVIEW_HEIGHT),
                           ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight |
                               ImGuiButtonFlags_MouseButtonMiddle);
    const bool active = ImGui::IsItemActive();
    // The left button seeks as soon as it is pressed; the right and middle ones seek once the
    // pointer has moved past the drag threshold.
    const bool seeking = active && (ImGui::IsMouseDown(ImGuiMouseButton_Left) || ImGui::IsMouseDragging(0) ||
                                    ImGui::IsMouseDragging(1) || ImGui::IsMouseDragging(2));
    const ImVec2 max(min.x + width, min.y + MINI_OVERVIEW_HEIGHT);
    ImDrawList* p = ImGui::GetWindowDrawList();
    p->AddRectFilled(min, max, rgb(DEEP));

    const DeckUi& d = app.decks[deck];
    if (!d.track) return;
    const LoadedTrack& track = *d.track;
    // A track of zero frames counts as one, so the divisions below stay defined.
    const double frames = track.frames() == 0 ? 1.0 : static_cast<double>(track.frames());
    const double played = deck_position(app, deck) / frames;
    const std::size_t columns = pixel_columns(width);
    const float centre = (min.y + max.y) * 0.5f;
    for (std::size_t k = 0; k < columns; ++k) {
        const float value = overview_column_peak(track.overview, columns, k);
        const float x = min.x + static_cast<float>(k) + 0.5f;
        // Compares the column's left edge with the played share: of 100 columns at half the track,
        // 0 to 49 are drawn as played and 50 is not, since 0.5 is not greater than 0.5.
        const bool done = played > static_cast<double>(k) / static_cast<double>(columns);
        p->AddLine(ImVec2(x, centre - 15.0f * value), ImVec2(x, centre + 15.0f * value), rgb(done ? ACTIVE : ACCENT));
    }
    auto x_of = [&](double frame) { return min.x + static_cast<float>(frame / frames * width); };
    if (d.loop_region) {
        const float x1 = x_of(d.loop_region->start);
        // At least 2 points wide, so that a short loop in a long track stays visible.
        const float x2 = std::max(x_of(d.loop_region->end), x1 + 2.0f);
        p->AddRectFilled(ImVec2(x1, min.y), ImVec2(x2, max.y), premultiplied(50, 50, 50, 50));
    }
    const double rate = track.sample_rate();
    for (const auto& cue : d.hot_cues) {
        if (!cue) continue;
        // Hot cues are stored in seconds and need the rate to become frames; the loop region and
        // cue_point are in frames already.
        const float x = x_of(*cue * rate);
        p->AddLine(ImVec2(x, min.y), ImVec2(x, max.y), rgb(AMBER));
    }
    const float cue_x = x_of(d.cue_point);
    p->AddLine(ImVec2(cue_x, min.y), ImVec2(cue_x, max.y), rgb(0xFFAA3C));
    const float head = min.x + static_cast<float>(played * width);
    p->AddLine(ImVec2(head, min.y), ImVec2(head, max.y), rgb(WHITE), 2.0f);

    if (seeking) {
        // The strip stays active while the pointer is dragged outside it, so the share is clamped:
        // 75 points into a width of 300 gives 0.25 of the frames, and anything left of the strip
        // gives 0. A seek is sent in each frame the gesture lasts.
        const float at = std::clamp((ImGui::GetIO().MousePos.x - min.x) / width, 0.0f, 1.0f);
        app.send_engine(cmd::Seek{deck, frames * at});
    }
}

void apply_tempo_factor(App& app, std::size_t deck, double factor) {
    DeckUi& d = app.decks[deck];
    if (!d.track || !d.track->bpm) return;
    // At 120 BPM with the first beat at 0.4 s, a factor of 2 gives 240 BPM, a beat of 0.25 s and a
    // first beat at 0.15 s.
    const TempoGrid grid = tempo_fixed({*d.track->bpm, d.track->first_beat}, factor);
    d.track->bpm = grid.bpm;
    d.track->first_beat = grid.first_beat;
    remember_deck_analysis(app, deck);
}

void deck_panel(App& app, Gui& gui, std::size_t deck) {
    ImGui::PushID("deck_panel");
    ImGui::PushID(static_cast<int>(deck));
    mini_overview(app, deck);

    const DeckUi& d = app.decks[deck];
    const DeckTimes times = d.track ? deck_times(deck_position(app, deck), d.track->frames(),
                                                 d.track->sample_rate(), d.pitch)
                                    : DeckTimes{};
    deck_time_display(gui, times);
    // The other deck is 1 - deck, so deck must be 0 or 1; a larger index would wrap around.
    const std::optional<double> factor = tempo_key_display(gui, d, app.decks[1 - deck]);

    const float s = ImGui::GetStyle().ItemSpacing.x;
    float avail = ImGui::GetContentRegionAvail().x;
    // 6.7 is the sum of the five button widths in units of u (1 + 1.2 + 1.9 + 1.4 + 1.2), and four
    // gaps lie between them.
    deck_transport_row(app, gui, deck, (avail - 4.0f * s) / 6.7f);
    avail = ImGui::GetContentRegionAvail().x;
    // A label of 34 points, eight equal widths and the eight gaps between these nine items fill
    // the row.
    const float w = (avail - 8.0f * s - 34.0f) / 8.0f;
    beat_loop_row(app, gui, deck, w);
    avail = ImGui::GetContentRegionAvail().x;
    free_loop_row(app, gui, deck, (avail - 8.0f * s - 34.0f) / 8.0f, s, avail);
    ImGui::Dummy(ImVec2(0.0f, 2.0f));
    pitch_row(app, gui, deck);
    speed_row(app, gui, deck);
    beat_grid_row(app, gui, deck);
    hot_cue_row(app, gui, deck);

    // Applied after the last row, so the rows of this frame are drawn before the correction
    // changes the grid.
    if (factor) apply_tempo_factor(app, deck, *factor);
    ImGui::PopID();
    ImGui::PopID();
}

void duration_choice_menu(App& app, Gui& gui, std::size_t deck, const MidiAction& learn) {
    DeckUi& d = app.decks[deck];
    for (float seconds : GLIDE_CHOICES) {
        if (ImGui::Selectable(glide_choice_text(seconds).c_str(), d.glide_seconds == seconds)) {
            d.glide_seconds = seconds;
            ImGui::CloseCurrentPopup();
        }
    }
    ImGui::Separator();
    deck_learn_menu(app, gui, learn);
}

void hot_cue_context_menu(bool pad_set, App& app, Gui& gui, std::size_t deck, std::size_t pad, const MidiAction& learn) {
    if (pad_set) {
        if (ImGui::Button("Effacer ce repère")) {
            app.decks[deck].hot_cues[pad].reset();
            remember_deck_analysis(app, deck);
            // A plain button does not close the popup it sits in, so this is done by hand.
            ImGui::CloseCurrentPopup();
        }
        ImGui::Separator();
    }
    deck_learn_menu(app, gui, learn);
}

}  // namespace quorvane
