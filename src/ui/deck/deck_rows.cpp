/*
 * Builds the control rows of a deck panel from Dear ImGui widgets placed by the small Row helper.
 * Row::item sets the cursor before a widget and Row::end moves below the whole row, so items of
 * different heights stay aligned. The MIDI-learnable controls pass their Response through
 * deck_learnable or deck_learn_highlight, and the code acts on the Response that comes back.
 * Actions then go to the deck operations, to the engine as a SetLoop command, or straight into
 * DeckUi and its track. tempo_key_display changes nothing itself and hands the chosen factor to
 * its caller.
 */
#include "ui/deck/deck_rows.h"

#include <fmt/core.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "app/app.h"
#include "app/deck_load.h"
#include "app/deck_ops.h"
#include "app/deck_state.h"
#include "app/sync.h"
#include "ui/deck/deck_panel.h"
#include "ui/knob.h"
#include "ui/midi/midi_learn.h"
#include "ui/theme.h"
#include "ui/widgets.h"

namespace quorvane {

namespace {

// One left-to-right row of a fixed height whose items are centred vertically. An item
// whose width is given and that would cross the column's right edge starts a second row
// of the same height under the first, so that no control ends up out of reach in a
// narrow column.
class Row {
public:
    // Starts the row at the current cursor. Positions are kept in screen coordinates, so the right
    // edge adds the window's position to its content limit, which Dear ImGui gives relative to the
    // window.
    explicit Row(float height) : height_(height) {
        const ImVec2 p = ImGui::GetCursorScreenPos();
        left_ = p.x;
        top_ = p.y;
        right_ = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
    }
    // Places the cursor for the next item of height h (and width w when known).
    void item(float h, float w = 0.0f) {
        // The first item skips SameLine, which would put it beside the last item of the row above.
        if (!first_) {
            ImGui::SameLine();
            // SameLine has already moved the cursor to where the item would begin, so x + w is its
            // right end. The half point keeps rounding from wrapping an item that just fits; a
            // width of 0 never wraps.
            if (w > 0.0f && ImGui::GetCursorScreenPos().x + w > right_ + 0.5f) {
                // top_ itself moves down, so later items and end() work from the second line.
                top_ += height_ + ImGui::GetStyle().ItemSpacing.y;
                ImGui::SetCursorScreenPos(ImVec2(left_, top_ + (height_ - h) * 0.5f));
                return;
            }
        }
        first_ = false;
        // Replaces the y that SameLine chose: an item of height 22 in a row of 28 starts 3 points
        // below the top.
        ImGui::SetCursorScreenPos(ImVec2(ImGui::GetCursorScreenPos().x, top_ + (height_ - h) * 0.5f));
    }
    // Moves below the row.
    void end() {
        // Goes back to the row's corner and reserves its full height. Without this the next row
        // would start under the last item, which may be shorter than the row and centred in it.
        ImGui::SetCursorScreenPos(ImVec2(left_, top_));
        ImGui::Dummy(ImVec2(0.0f, height_));
    }
    // Width left in the row from the cursor (after SameLine).
    static float remaining() { return ImGui::GetContentRegionAvail().x; }

private:
    float left_ = 0.0f, top_ = 0.0f, right_ = 0.0f, height_;
    bool first_ = true;
};

// A label of size 11 in GREY inside a box of w × h, vertically centred.
void box_label(Gui& gui, const char* text, float w, float h) {
    const ImVec2 p = ImGui::GetCursorScreenPos();
    const PaintMark mark = paint_mark();
    // The box takes its place in the layout with the given size, whatever the text measures; the
    // text is then painted over it, flush left.
    ImGui::Dummy(ImVec2(w, h));
    const ImVec2 ts = text_size(gui, 11.0f, false, text);
    paint_text(gui, ImGui::GetWindowDrawList(), 11.0f, false, ImVec2(p.x, p.y + (h - ts.y) * 0.5f), rgb(GREY), text);
    probe_label(text, mark);
}

double track_rate(const DeckUi& d) { return d.track ? static_cast<double>(d.track->sample_rate()) : 0.0; }

// Replaces the deck's tempo grid and stores it with the file's analysis.
void store_grid(App& app, std::size_t deck, TempoGrid grid) {
    // Dereferences the track without a test, so callers must have checked that the deck has one.
    LoadedTrack& track = *app.decks[deck].track;
    track.bpm = grid.bpm;
    track.first_beat = grid.first_beat;
    remember_deck_analysis(app, deck);
}

}  // namespace

// Callers must test the returned Response, not the one they passed in.
Response deck_learnable(App& app, Gui& gui, Response response, const MidiAction& action) {
    return midi_learnable(gui, app.learn_mode, app.midi, response, action);
}

// For controls whose right click opens a popup of their own; that popup then shows the MIDI
// entries through deck_learn_menu.
Response deck_learn_highlight(App& app, Response response, const MidiAction& action) {
    return learn_highlight(app.learn_mode, app.midi, response, action);
}

void deck_learn_menu(App& app, Gui& gui, const MidiAction& action) { midi_learn_menu(gui, app.midi, action); }

void deck_time_display(Gui& gui, DeckTimes times) {
    Row row(26.0f);
    const std::string elapsed = clock_text(times.elapsed);
    const std::string remaining = "-" + clock_text(times.remaining);
    // The two texts differ in size, so each gives its own height to be centred in the row.
    row.item(text_size(gui, 20.0f, false, elapsed).y);
    colored_label(gui, elapsed, 20.0f, TEXT);
    row.item(text_size(gui, 14.0f, false, remaining).y);
    colored_label(gui, remaining, 14.0f, GREY);
    row.end();
}

// u is the unit of width: the five buttons take 1, 1.2, 1.9, 1.4 and 1.2 of it. The caller divides
// the row accordingly, so a changed factor here needs the same change there.
void deck_transport_row(App& app, Gui& gui, std::size_t deck, float u) {
    DeckUi& d = app.decks[deck];
    // Read once, before the buttons, so the play button's icon and tooltip agree even when CUE was
    // clicked in this frame.
    const bool playing = deck_playing(app, deck);
    Row row(28.0f);

    row.item(28.0f);
    Response r = toggle_button(gui, false, "CUE", u, "cue");
    hover_text("En lecture : revient au point CUE. À l'arrêt : pose le point CUE ici.");
    if (deck_learnable(app, gui, r, MidiAction::of(MidiKind::Cue, deck)).clicked) cue_deck(app, deck);

    row.item(28.0f);
    // The id "play" stays the same while the icon changes between play and pause.
    r = icon_button(gui, playing, playing ? IconKind::Pause : IconKind::Play, "", 1.2f * u, 28.0f, "play");
    hover_text(playing ? "Pause" : "Lecture");
    if (deck_learnable(app, gui, r, MidiAction::of(MidiKind::Play, deck)).clicked) play_pause_deck(app, deck);

    row.item(28.0f);
    r = icon_button(gui, d.reverse, IconKind::Left, "REVERSE", 1.9f * u, 28.0f);
    if (deck_learnable(app, gui, r, MidiAction::of(MidiKind::Reverse, deck)).clicked) toggle_reverse(app, deck);

    row.item(28.0f);
    r = icon_button(gui, d.ping_pong, IconKind::BackAndForth, "A/R", 1.4f * u, 28.0f);
    hover_text("Boucle aller-retour : la boucle se lit en avant, puis en arrière, et ainsi de suite "
               "(lance une boucle pour l'entendre)");
    if (deck_learnable(app, gui, r, MidiAction::of(MidiKind::PingPong, deck)).clicked) toggle_ping_pong(app, deck);

    row.item(28.0f);
    r = toggle_button(gui, d.sync, "SYNC", 1.2f * u, "sync");
    hover_text("Cale le tempo et les temps sur l'autre platine, puis les garde calés");
    if (deck_learnable(app, gui, r, MidiAction::of(MidiKind::Sync, deck)).clicked) toggle_sync(app, deck);
    row.end();
}

void beat_loop_row(App& app, Gui& gui, std::size_t deck, float w) {
    DeckUi& d = app.decks[deck];
    Row row(28.0f);
    row.item(28.0f);
    box_label(gui, "LOOP", 34.0f, 28.0f);
    for (std::size_t i = 0; i < BEAT_LOOP_LENGTHS.size(); ++i) {
        const double n = BEAT_LOOP_LENGTHS[i];
        const std::string text = beat_loop_text(n);
        row.item(28.0f);
        // Without a beat loop the optional is empty and equals no length, so no button is lit.
        const Response r = toggle_button(gui, d.beat_loop_beats == n, text, w, fmt::format("loop{}", i));
        hover_text(fmt::format("Boucle de {} temps", text));
        if (deck_learnable(app, gui, r, MidiAction::of(MidiKind::Loop, deck, i)).clicked) set_beat_loop(app, deck, n);
    }
    const struct {
        const char* text;
        // The part after ## is not shown; it keeps these ids apart from the ÷2 and ×2 of the tempo
        // row, which lie in the same id scope.
        const char* tip;
        double factor;
    } resizes[] = {{"÷2##loop", "Boucle deux fois plus courte", 0.5}, {"×2##loop", "Boucle deux fois plus longue", 2.0}};
    for (const auto& z : resizes) {
        row.item(28.0f);
        const bool clicked = button(z.text, ImVec2(w, 28.0f));
        hover_text(z.tip);
        if (!clicked || !d.loop_region) continue;
        const std::optional<LoopRegion> loop = resized_loop(*d.loop_region, z.factor);
        // A loop of 96 frames cannot be halved, since 48 is below the minimum of 64; the region
        // and the engine then keep the old loop. One of 128 frames gives 64 and is accepted.
        if (!loop) continue;
        d.loop_region = loop;
        // Keeps the lit button in step with the new length: 4 beats halved light "2" if that
        // length is offered. Halving and doubling such values is exact in floating point, so the
        // comparison with == holds.
        if (d.beat_loop_beats) *d.beat_loop_beats *= z.factor;
        app.send_engine(cmd::SetLoop{deck, loop});
    }
    row.end();
}

void free_loop_row(App& app, Gui& gui, std::size_t deck, float w, float s, float row_width) {
    // The exit button ends where the beat-loop row ends: IN spans "LOOP" and "½", OUT spans
    // "1" and "2", and the exit the rest of the row after its three gaps.
    DeckUi& d = app.decks[deck];
    Row row(28.0f);

    row.item(28.0f);
    Response r = toggle_button(gui, d.loop_in.has_value(), "IN", 34.0f + w + s, "in");
    hover_text("Début de boucle libre");
    // Stores the position in frames and sends nothing to the engine; a second click replaces the
    // point.
    if (r.clicked) d.loop_in = deck_position(app, deck);

    row.item(28.0f);
    r = toggle_button(gui, false, "OUT", 2.0f * w + s, "out");
    hover_text("Fin de boucle libre : la boucle démarre");
    // OUT without an IN point does nothing, and neither does an OUT of 64 frames or less from it.
    if (r.clicked && d.loop_in) {
        if (const std::optional<LoopRegion> loop = free_loop(*d.loop_in, deck_position(app, deck))) {
            d.loop_region = loop;
            // A free loop has no length in beats, so the beat buttons go dark. loop_in is kept: IN
            // stays lit and a later OUT measures from the same point.
            d.beat_loop_beats.reset();
            app.send_engine(cmd::SetLoop{deck, loop});
        }
    }

    row.item(28.0f);
    const bool looping = d.loop_region.has_value();
    r = toggle_button(gui, looping, looping ? "SORTIR DE LA BOUCLE" : "pas de boucle",
                      row_width - 3.0f * w - 34.0f - 4.0f * s, "loopoff");
    if (deck_learnable(app, gui, r, MidiAction::of(MidiKind::LoopOff, deck)).clicked) exit_loop(app, deck);
    row.end();
}

void pitch_row(App& app, Gui& gui, std::size_t deck) {
    DeckUi& d = app.decks[deck];
    Row row(22.0f);
    row.item(20.0f);
    box_label(gui, "PITCH", 40.0f, 20.0f);
    row.item(ImGui::GetFrameHeight());
    // The ranges are fractions and the slider works in percent. An index past the table uses its
    // last range.
    const double range = PITCH_RANGES[std::min<std::size_t>(d.pitch_range, PITCH_RANGES.size() - 1)] * 100.0;
    const double lo = -range, hi = range;
    // The slider edits this copy; the deck's pitch changes through set_pitch_by_hand alone, after
    // the tests below.
    double v = d.pitch * 100.0;
    // The value is written in the 80 points beside the slider, not under its handle.
    ImGui::SetNextItemWidth(std::max(Row::remaining() - 80.0f, 40.0f));
    const PaintMark mark = paint_mark();
    const bool changed =
        ImGui::SliderScalar("##pitch", ImGuiDataType_Double, &v, &lo, &hi, "", ImGuiSliderFlags_AlwaysClamp);
    probe_last_item("pitch", mark);
    // A change counts when the slider is active, focused or just clicked, and is dropped while
    // secondary_pointer_active() is true.
    const bool by_hand = ImGui::IsItemActive() || ImGui::IsItemFocused() || ImGui::IsItemClicked();
    Response r = Response::of_last_item(ImGui::IsItemClicked());
    // The filled share of the rail: +4 in a range of ±8 gives (4 + 8) / 16 = 0.75. The clamp keeps
    // it within 0..1 when the pitch lies outside the chosen range.
    fill_slider_rail(r.min, r.max, static_cast<float>((std::clamp(d.pitch * 100.0, lo, hi) - lo) / (hi - lo)), false);
    r.changed = changed && !secondary_pointer_active() && by_hand;
    if (deck_learnable(app, gui, r, MidiAction::of(MidiKind::Pitch, deck)).changed) set_pitch_by_hand(app, deck, v / 100.0);
    // Read from the deck again rather than from v, so the text shows the pitch the deck holds
    // after the change.
    const std::string value = pitch_text(d.pitch * 100.0);
    row.item(text_size(gui, GUI_DEFAULT_FONT_SIZE, false, value).y);
    colored_label(gui, value, GUI_DEFAULT_FONT_SIZE, TEXT);
    row.end();
}

void pitch_range_choice(DeckUi& d) {
    for (std::size_t i = 0; i < PITCH_RANGES.size(); ++i) {
        // Changes the slider's range and leaves the pitch as it is, even when it lies outside the
        // new range.
        if (selectable(pitch_range_entry_text(i), d.pitch_range == i)) d.pitch_range = i;
    }
}

void speed_row(App& app, Gui& gui, std::size_t deck) {
    DeckUi& d = app.decks[deck];
    Row row(28.0f);
    row.item(22.0f);
    // Blank space that, with the gap added by the next SameLine, makes the first button start 44
    // points from the row's left edge.
    ImGui::Dummy(ImVec2(44.0f - ImGui::GetStyle().ItemSpacing.x, 22.0f));

    // From here on the items give their widths, so this row can break onto a second line in a
    // narrow column.
    row.item(22.0f, 24.0f);
    Response r = Response::of_last_item(button("0##zero", ImVec2(24.0f, 22.0f)));
    hover_text("Vitesse normale tout de suite");
    if (deck_learnable(app, gui, r, MidiAction::of(MidiKind::PitchZero, deck)).clicked) pitch_zero(app, deck);

    row.item(22.0f, 58.0f);
    r = icon_button(gui, d.gliding, IconKind::Ramp, glide_button_text(d.glide_seconds), 58.0f, 22.0f, "glide");
    hover_text("Retour progressif à la vitesse normale — clic droit : durée");
    const MidiAction glide = MidiAction::of(MidiKind::PitchGlide, deck);
    if (deck_learn_highlight(app, r, glide).clicked) progressive_return(app, deck);
    // Refers to the last submitted item, so it must stay behind the glide button and before the
    // next control.
    if (ImGui::BeginPopupContextItem("glide_menu")) {
        duration_choice_menu(app, gui, deck, glide);
        ImGui::EndPopup();
    }

    row.item(28.0f, 40.0f);
    r = toggle_button(gui, d.key_lock, "KEY", 40.0f, "key");
    hover_text("Key lock : le tempo change sans changer la tonalité");
    if (deck_learnable(app, gui, r, MidiAction::of(MidiKind::KeyLock, deck)).clicked) toggle_key_lock(app, deck, !d.key_lock);

    row.item(ImGui::GetFrameHeight(), 44.0f);
    ImGui::SetNextItemWidth(44.0f);
    const std::string combo_id = fmt::format("##range{}", deck);
    if (begin_combo(combo_id, pitch_range_text(d.pitch_range), ImGuiComboFlags_NoArrowButton)) {
        pitch_range_choice(d);
        ImGui::EndCombo();
    }

    row.item(22.0f, 34.0f);
    r = icon_button(gui, false, IconKind::DoubleLeft, "", 34.0f, 22.0f, "nudge-");
    hover_text("Nudge : maintenir pour freiner");
    const bool slower = deck_learnable(app, gui, r, MidiAction::of(MidiKind::NudgeMinus, deck)).held;
    row.item(22.0f, 34.0f);
    r = icon_button(gui, false, IconKind::DoubleRight, "", 34.0f, 22.0f, "nudge+");
    hover_text("Nudge : maintenir pour pousser");
    const bool faster = deck_learnable(app, gui, r, MidiAction::of(MidiKind::NudgePlus, deck)).held;
    // Written afresh in each frame the row is drawn, so letting go of a button brings the value
    // back to 0. If both are held, slowing down wins because it is tested first.
    d.nudge_button = slower ? -0.04 : faster ? 0.04 : 0.0;
    row.end();
}

std::optional<double> tempo_key_display(Gui& gui, const DeckUi& d, const DeckUi& other) {
    std::optional<double> factor;
    Row row(28.0f);
    // The row must be closed on each way out, or the next one would not start below it.
    if (!d.track) {
        row.item(text_size(gui, 20.0f, false, "— BPM").y);
        colored_label(gui, "— BPM", 20.0f, ACTIVE);
        row.end();
        return factor;
    }
    if (!d.track->bpm) {
        row.item(ImGui::GetTextLineHeight());
        colored_label(gui, "tempo non détecté", GUI_DEFAULT_FONT_SIZE, GREY);
        row.end();
        return factor;
    }
    const double bpm = *d.track->bpm;
    // The tempo heard at the set pitch: 120 BPM at a pitch of 0.05 reads 126.0.
    const std::string current = current_tempo_text((1.0 + d.pitch) * bpm);
    row.item(text_size(gui, 20.0f, false, current).y);
    colored_label(gui, current, 20.0f, LIGHT_RED);
    const std::string own = own_tempo_text(bpm);
    row.item(ImGui::GetTextLineHeight(), ImGui::CalcTextSize(own.c_str()).x);
    colored_label(gui, own, GUI_DEFAULT_FONT_SIZE, GREY);
    hover_text("Tempo d'origine du morceau");
    // The button's width is needed before it is drawn, so that Row can decide whether it still
    // fits: the text plus the frame padding on both sides.
    const float small = ImGui::CalcTextSize("÷2").x + 2.0f * ImGui::GetStyle().FramePadding.x;
    row.item(ImGui::GetTextLineHeight(), small);
    if (small_button("÷2##tempo")) factor = 0.5;
    hover_text("Le tempo détecté est le double du vrai");
    row.item(ImGui::GetTextLineHeight(), small);
    if (small_button("×2##tempo")) factor = 2.0;
    hover_text("Le tempo détecté est la moitié du vrai");
    if (d.track->key) {
        const unsigned key = *d.track->key;
        // Needs a key on both decks; with a key on this one alone the code is shown in the plain
        // colour.
        const bool matches = other.track && other.track->key && keys_match(key, *other.track->key);
        const std::string code = key_wheel_code(key);
        row.item(text_size(gui, 16.0f, false, code).y, text_size(gui, 16.0f, false, code).x);
        colored_label(gui, code, 16.0f, matches ? LIGHT_RED : TEXT);
        hover_text(key_tooltip(key, matches));
    }
    row.end();
    return factor;
}

void beat_grid_row(App& app, Gui& gui, std::size_t deck) {
    DeckUi& d = app.decks[deck];
    Row row(22.0f);
    row.item(22.0f);
    box_label(gui, "GRILLE", 40.0f, 22.0f);
    const struct {
        IconKind icon;
        const char* id;
        const char* tip;
        double delta;
    } shifts[] = {{IconKind::Left, "earlier", "Décale la grille de 5 ms vers le début du morceau", -0.005},
                  {IconKind::Play, "later", "Décale la grille de 5 ms vers la fin du morceau", 0.005}};
    for (const auto& s : shifts) {
        row.item(22.0f, 26.0f);
        const Response r = icon_button(gui, false, s.icon, "", 26.0f, 22.0f, s.id);
        hover_text(s.tip);
        // These two buttons stand outside the disabled block below, so they test for a track and a
        // tempo themselves.
        if (r.clicked && d.track && d.track->bpm) {
            // With a beat of 0.5 s and the first beat at 0.002 s, a shift of -0.005 gives -0.003,
            // which is brought back to 0.497.
            store_grid(app, deck, grid_shifted({*d.track->bpm, d.track->first_beat}, s.delta));
        }
    }

    const bool has_track = d.track.has_value();
    // The tempo field and the "1er temps ici" button are greyed out without a track. has_track is
    // fixed before this, and the matching EndDisabled runs in every case.
    ImGui::BeginDisabled(!has_track);
    row.item(ImGui::GetFrameHeight(), 96.0f);
    double bpm = has_track && d.track->bpm ? *d.track->bpm : 0.0;
    // While the field is dragged it goes on from the value it reached, also below 40
    // where nothing is taken yet (a track without a tempo starts from 0).
    ImGuiStorage* storage = ImGui::GetStateStorage();
    // Must be computed from the same label and id stack as the DragScalar below, or the test for
    // the active id would never match.
    const ImGuiID bpm_id = ImGui::GetID("##bpm");
    if (ImGui::GetActiveID() == bpm_id) bpm = storage->GetFloat(bpm_id, static_cast<float>(bpm));
    const double lo = 0.0, hi = 250.0;
    ImGui::SetNextItemWidth(96.0f);
    const PaintMark mark = paint_mark();
    // The limits hold for dragging; Dear ImGui lets a typed value go past them without the
    // AlwaysClamp flag, and exact_tempo then does the bounding.
    const bool changed = ImGui::DragScalar("##bpm", ImGuiDataType_Double, &bpm, 0.01f, &lo, &hi, "%.2f bpm");
    probe_last_item("bpm", mark);
    // Comes after the field so that it keeps the value just reached. The storage holds floats, so
    // the dragged value is rounded to float between frames.
    if (ImGui::IsItemActive()) storage->SetFloat(bpm_id, static_cast<float>(bpm));
    hover_text("Tempo exact du morceau : glisser ou taper la valeur");
    if (changed && has_track) {
        // A track without a tempo can get its first one here. A value of 30 yields no grid and
        // changes nothing; a typed 300 is stored as 250.
        if (const auto grid = exact_tempo({d.track->bpm.value_or(0.0), d.track->first_beat}, bpm)) {
            store_grid(app, deck, *grid);
        }
    }
    row.item(22.0f, ImGui::CalcTextSize("1er temps ici").x + 2.0f * ImGui::GetStyle().FramePadding.x);
    const bool here = button("1er temps ici", ImVec2(0.0f, 22.0f));
    hover_text("Le premier temps de la grille tombe ici (à l'arrêt, sur une attaque)");
    if (here && has_track && d.track->bpm) {
        const double rate = track_rate(d);
        // From frames to seconds: 88200 frames at a rate of 44100 put the first beat at 2 s. A
        // rate of 0 gives 0 instead of a division by zero.
        const double t = rate > 0.0 ? deck_position(app, deck) / rate : 0.0;
        store_grid(app, deck, first_beat_at({*d.track->bpm, d.track->first_beat}, t));
    }
    ImGui::EndDisabled();
    row.end();
}

void hot_cue_row(App& app, Gui& gui, std::size_t deck) {
    DeckUi& d = app.decks[deck];
    Row row(28.0f);
    row.item(26.0f);
    box_label(gui, "HOT CUE", 54.0f, 26.0f);
    const float s = ImGui::GetStyle().ItemSpacing.x;
    // Moves the cursor beside the label so that the width left is measured from there. The
    // SameLine inside the first row.item then lands on the same place.
    ImGui::SameLine();
    // Four pads with three gaps: 324 points left and gaps of 8 give 75 for each pad.
    const float width = (Row::remaining() - 3.0f * s) / 4.0f;
    for (std::size_t pad = 0; pad < 4; ++pad) {
        // A copy taken before the pad is drawn, so its label, tooltip and menu agree within the
        // frame even if the menu clears the cue.
        const std::optional<double> cue = d.hot_cues[pad];
        // The four pads share the names "pad" and "pad_menu"; the pad number keeps their ids and
        // popups apart.
        ImGui::PushID(static_cast<int>(pad));
        row.item(28.0f);
        const Response r = toggle_button(gui, cue.has_value(), hot_cue_pad_text(pad, cue), width, "pad");
        hover_text(cue ? "Saute à ce repère — clic droit : effacer, MIDI" : "Pose un repère ici — clic droit : MIDI");
        const MidiAction action = MidiAction::of(MidiKind::HotCue, deck, pad);
        const bool acted = deck_learn_highlight(app, r, action).clicked;
        if (ImGui::BeginPopupContextItem("pad_menu")) {
            hot_cue_context_menu(cue.has_value(), app, gui, deck, pad, action);
            ImGui::EndPopup();
        }
        // The click is carried out after the popup code, which needs the pad to be the last item
        // and the cue as it was drawn.
        if (acted) hot_cue(app, deck, pad);
        ImGui::PopID();
    }
    row.end();
}

}  // namespace quorvane
