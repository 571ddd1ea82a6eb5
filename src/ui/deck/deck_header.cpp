/*
 * Draws the cover square of a deck and the text column beside it. deck_header first submits an
 * invisible button of the square's size, which gives the hit area and the MIDI learn target, then
 * paints the picture over that rectangle with draw-list calls. The texts follow on the same line
 * as one group. What is shown is read afresh from the app's state in the frame, and the deck's
 * fields are not written here.
 */
#include "ui/deck/deck_header.h"

#include <imgui.h>

#include "app/app.h"
#include "app/deck_state.h"
#include "library/library.h"
#include "midi/midi_action.h"
#include "ui/deck/deck_display.h"
#include "ui/deck/deck_rows.h"
#include "ui/theme.h"
#include "ui/widgets.h"

namespace quorvane {

namespace {

void paint_cover(Gui& gui, const DeckUi& d, std::size_t deck, bool playing, ImVec2 min, ImGuiID cover_id) {
    ImDrawList* p = ImGui::GetWindowDrawList();
    const ImVec2 max(min.x + COVER_SIDE, min.y + COVER_SIDE);
    if (d.cover && *d.cover) {
        p->AddImage(d.cover->imgui_id(), min, max);
    } else {
        p->AddRectFilled(min, max, rgb(DEEP));
        const ImVec2 centre((min.x + max.x) * 0.5f, (min.y + max.y) * 0.5f);
        // Grooves of radius 11.76, 18.48, 25.2 and 31.92, all inside the square's half side of 42.
        for (int k = 0; k < 4; ++k) p->AddCircle(centre, 11.76f + k * 6.72f, rgb(HOVER), 48, 1.0f);
        p->AddCircleFilled(centre, 10.08f, rgb(ACTIVE), 32);
    }
    p->AddRect(min, max, rgb(OUTLINE), 0.0f, 0, 1.0f);
    // The badge comes after the picture and the outline because later draw-list calls cover
    // earlier ones.
    const ImVec2 badge_max(min.x + 24.0f, min.y + 24.0f);
    p->AddRectFilled(min, badge_max, rgb(playing ? ACCENT : ACTIVE));
    const char* letter = deck_letter(deck);
    const ImVec2 ts = text_size(gui, 15.0f, false, letter);
    const PaintMark mark = paint_mark();
    paint_text(gui, p, 15.0f, false, ImVec2(min.x + (24.0f - ts.x) * 0.5f, min.y + (24.0f - ts.y) * 0.5f), rgb(WHITE),
               letter);
    probe_text_box(letter, min, badge_max, mark, cover_id);
}

}  // namespace

std::optional<std::string> deck_album(const std::optional<Library>& library, const DeckUi& d) {
    // The tests run left to right, so the index is compared with the track count once both are
    // known to hold a value.
    if (!library || !d.library_index || *d.library_index >= library->tracks.size()) return std::nullopt;
    const std::string& album = library->tracks[*d.library_index].album;
    if (album.empty()) return std::nullopt;
    return album;
}

void deck_title_block(Gui& gui, const std::string& status, const std::optional<Library>& library,
                      const DeckUi& d, std::size_t) {
    // The group stacks its lines at the x where it begins, right of the cover; without it the
    // second line would fall back to the window's left edge. An empty status takes no line, so the
    // title moves up.
    ImGui::BeginGroup();
    ImGui::Dummy(ImVec2(0.0f, 4.0f));
    if (!status.empty()) colored_label(gui, status, 10.0f, LIGHT_RED, true);
    clipped_label(gui, header_title(d.title), 16.0f, TEXT, true);
    clipped_label(gui, d.artist, GUI_DEFAULT_FONT_SIZE, GREY);
    if (const auto album = deck_album(library, d)) clipped_label(gui, *album, 11.0f, GREY);
    ImGui::EndGroup();
}

void deck_header(App& app, Gui& gui, std::size_t deck) {
    ImGui::PushID("deck_header");
    // The deck index in the id stack keeps the "cover" buttons of two decks apart.
    ImGui::PushID(static_cast<int>(deck));
    const std::string status = status_word(louder_deck(app), deck);
    const DeckUi& d = app.decks[deck];
    const ImVec2 min = ImGui::GetCursorScreenPos();
    const bool clicked = ImGui::InvisibleButton("cover", ImVec2(COVER_SIDE, COVER_SIDE));
    const Response cover = Response::of_last_item(clicked);
    hover_text("Clic droit : MIDI « charger le morceau choisi »");
    // A plain click does nothing else: the square is only the Load action's learn target.
    deck_learnable(app, gui, cover, MidiAction::of(MidiKind::Load, deck));
    const PaintMark mark = paint_mark();
    paint_cover(gui, d, deck, deck_playing(app, deck), min, cover.id);
    probe_item("cover", cover.id, min, ImVec2(min.x + COVER_SIDE, min.y + COVER_SIDE), mark);
    ImGui::SameLine();
    deck_title_block(gui, status, app.library, d, deck);
    ImGui::PopID();
    ImGui::PopID();
}

}  // namespace quorvane
