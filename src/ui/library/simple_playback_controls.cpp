// The "Lecture simple" controls of the library panel.
#include <fmt/core.h>
#include <imgui.h>

#include <algorithm>

#include "app/app.h"
#include "app/simple_playback.h"
#include "ui/midi/midi_learn.h"
#include "ui/theme.h"
#include "ui/widgets.h"

namespace quorvane {


// Returns true only when a different length is picked; picking the current one again changes
// nothing. The lengths are compared exactly, so a `fade` that is not among the options still shows
// as the closed text but marks no row.
bool fade_length_combo(float& fade) {
    bool changed = false;
    ImGui::SetNextItemWidth(86.0f);
    const std::string closed = fade_length_label(fade);
    if (begin_combo("##fondu", closed)) {
        for (float option : FADE_LENGTH_OPTIONS) {
            const std::string text = fade_length_label(option);
            if (selectable(text, option == fade) && option != fade) {
                fade = option;
                changed = true;
            }
        }
        // ImGui wants EndCombo only when the combo was opened.
        ImGui::EndCombo();
    }
    return changed;
}

void simple_playback_button(App& app, Gui& gui, float available_width, float& fade) {
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    // Keeps 110 points for the fade combo: with 300 available and a spacing of 8 the button is 182
    // wide. Under 198 available it stays at 80 and the row runs over.
    const float width = std::max(80.0f, available_width - 110.0f - spacing);
    const std::string text = fmt::format("Lire la liste · {}", app.displayed_tracks.size());
    Response response = icon_button(gui, false, IconKind::Play, text, width, 26.0f, "lire-liste");
    hover_text("Lecture simple : la playlist, ou les résultats de la recherche, à partir du morceau choisi");
    // The click is taken from what midi_learnable returns, not from the button's own response.
    const bool clicked =
        midi_learnable(gui, app.learn_mode, app.midi, response, MidiAction::of(MidiKind::ListPlay)).clicked;
    ImGui::SameLine();
    fade_length_combo(fade);
    if (clicked) app.simple_playback_play_pause(gui);
}

namespace {

// Notes which button was clicked and acts only after the whole row is drawn, because stopping or
// changing track alters the playback that the row is showing.
void simple_playback_bar(App& app, Gui& gui, float& fade) {
    const std::size_t cur = app.simple_playback->current_deck;
    const bool playing = deck_playing(app, cur);
    enum class Act { none, previous, play_pause, next, stop } act = Act::none;

    // One button of the row, tied to its own MIDI action; a null `tip` means no tooltip.
    auto button = [&](IconKind icon, bool selected, const char* id, const char* tip, MidiKind kind) {
        Response response = icon_button(gui, selected, icon, "", 34.0f, 24.0f, id);
        if (tip) hover_text(tip);
        return midi_learnable(gui, app.learn_mode, app.midi, response, MidiAction::of(kind)).clicked;
    };
    if (button(IconKind::Previous, false, "liste-prec", "Morceau précédent (ou début du morceau)", MidiKind::ListPrev))
        act = Act::previous;
    ImGui::SameLine();
    // This shares ListPlay with the button that starts the list, so one binding serves both.
    if (button(playing ? IconKind::Pause : IconKind::Play, playing, "liste-lecture", nullptr, MidiKind::ListPlay))
        act = Act::play_pause;
    ImGui::SameLine();
    if (button(IconKind::Next, false, "liste-suiv", "Morceau suivant", MidiKind::ListNext)) act = Act::next;
    ImGui::SameLine();
    if (button(IconKind::Stop, false, "liste-stop", "Arrêter la lecture simple", MidiKind::ListStop)) act = Act::stop;
    ImGui::SameLine();
    fade_length_combo(fade);

    switch (act) {
    case Act::previous: app.simple_playback_previous(gui); break;
    case Act::play_pause: app.simple_playback_play_pause(gui); break;
    case Act::next: app.simple_playback_next(gui); break;
    case Act::stop: app.stop_simple_playback(); break;
    case Act::none: break;
    }
}

}  // namespace

void simple_playback_status(App& app, Gui& gui, float available_width, float& fade) {
    if (!app.simple_playback) return;
    const SimplePlayback& list = *app.simple_playback;
    // Both texts are built before the bar is drawn, and `list` is not read after it: a click there
    // can end the playback it refers to.
    const std::string name = list.name;
    const std::string counter =
        fmt::format("{} / {} · {}", list.position + 1, list.tracks.size(), app.decks[list.current_deck].title);

    // A framed box: margin 6, fill #2C080A, 1-pixel accent border, corner radius 2.
    ImDrawList* draw = ImGui::GetWindowDrawList();
    // The box's size is known only once its content is laid out. The content goes to channel 1
    // first and the box to channel 0 afterwards; merging puts the box underneath.
    draw->ChannelsSplit(2);
    draw->ChannelsSetCurrent(1);
    const ImVec2 top_left = ImGui::GetCursorScreenPos();
    ImGui::BeginGroup();
    ImGui::SetCursorScreenPos(ImVec2(top_left.x + 6.0f, top_left.y + 6.0f));
    // The inner group starts at the inset position, so each new line returns to the 6-point margin
    // instead of the window's edge.
    ImGui::BeginGroup();
    section_title(gui, "Lecture simple");
    ImGui::SameLine();
    colored_label(gui, name, 11.0f, GREY);
    colored_label(gui, counter, GUI_DEFAULT_FONT_SIZE, TEXT, true);
    simple_playback_bar(app, gui, fade);
    ImGui::EndGroup();
    ImGui::EndGroup();
    const ImVec2 inner_max = ImGui::GetItemRectMax();
    // At least the available width less 14, wider if the content and its margin need it, and never
    // beyond what is available. With 300 available, content ending at 250 gives 286, and content
    // ending at 310 gives 300.
    const float width = std::max(available_width - 14.0f, inner_max.x - top_left.x + 6.0f);
    const ImVec2 bottom_right(top_left.x + std::min(width, available_width), inner_max.y + 6.0f);
    draw->ChannelsSetCurrent(0);
    draw->AddRectFilled(top_left, bottom_right, rgb(HOVER), 2.0f);
    draw->AddRect(top_left, bottom_right, rgb(ACCENT), 2.0f, 0, 1.0f);
    draw->ChannelsMerge();
    // Moves below the box, whose lower margin the groups did not count; the empty Dummy then makes
    // ImGui include that position in the layout.
    ImGui::SetCursorScreenPos(ImVec2(top_left.x, bottom_right.y + ImGui::GetStyle().ItemSpacing.y));
    ImGui::Dummy(ImVec2(0.0f, 0.0f));
}

}  // namespace quorvane
