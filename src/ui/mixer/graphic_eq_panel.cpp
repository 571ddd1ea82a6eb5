/*
 * Turns pointer positions over a 16-band area into gains, and draws the engine's band levels with
 * the gain curve on top. Edits from the presets, the band menu and the pointer change the deck's
 * DeckUi first, then go through send_graphic_eq, which sends the whole equaliser state.
 * geq_gain_at and eq_curve_points are inverses on the same 24 dB scale, so they must be given the
 * same top and bottom. The smoothed levels and peaks live in DeckUi and advance one step per drawn
 * frame.
 */
#include "ui/mixer/graphic_eq_panel.h"

#include <fmt/core.h>

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "app/app.h"
#include "ui/midi/midi_learn.h"
#include "ui/theme.h"
#include "ui/widgets.h"

namespace quorvane {

std::size_t geq_band_at(float x, float x0, float band_width) {
    const float b = std::floor((x - x0) / band_width);
    // The negated test also catches NaN, which would otherwise reach the cast to an unsigned type,
    // undefined for NaN and for values of -1 or less. With x0 = 100 and bands 20 wide, x = 165
    // gives floor(3.25) = band 3.
    if (!(b > 0.0f)) return 0;
    return b > 15.0f ? 15 : static_cast<std::size_t>(b);
}

// With top 6 and bottom 98, y = 29 is a quarter of the way down: (0.5 - 0.25) * 24 = +6 dB.
// Heights outside the scale are held at ±12, so a drag may leave the area.
float geq_gain_at(float y, float top, float bottom) {
    return std::round(std::clamp((0.5f - (y - top) / (bottom - top)) * 24.0f, -12.0f, 12.0f));
}

// Each point sits at the middle of its band. A gain of +6 gives 0.5 - 6 / 24 = 0.25 of the height,
// the same place geq_gain_at reads as +6.
std::array<ImVec2, EQ_BAND_COUNT> eq_curve_points(float left, float band_width, float top, float bottom,
                                                  const std::array<float, EQ_BAND_COUNT>& gains) {
    std::array<ImVec2, EQ_BAND_COUNT> points;
    for (std::size_t i = 0; i < EQ_BAND_COUNT; ++i)
        points[i] = ImVec2(left + float(i) * band_width + band_width / 2.0f,
                           top + (0.5f - gains[i] / 24.0f) * (bottom - top));
    return points;
}

void geq_update_display(std::array<float, EQ_BAND_COUNT>& levels, std::array<float, EQ_BAND_COUNT>& peaks,
                        const std::array<float, EQ_BAND_COUNT>& band_levels) {
    for (std::size_t i = 0; i < EQ_BAND_COUNT; ++i) {
        // Maps -48 dB to 0 and -2 dB to 1, after doubling the level. A level of 0.05 becomes 0.1,
        // or -20 dB, so 28 / 46 = 0.61. The small added term keeps the logarithm finite for
        // silence, which then clamps to 0.
        const float t = std::clamp((20.0f * std::log10(2.0f * band_levels[i] + 0.000001f) + 48.0f) / 46.0f, 0.0f, 1.0f);
        // The decay is per call, not per second, so its speed follows the frame rate.
        levels[i] = std::max(t, levels[i] * 0.86f);
        // Must come after the level update, since the peak is held up by this frame's level; a
        // full peak over silence takes about 125 frames to reach zero.
        peaks[i] = std::max(peaks[i] - 0.008f, levels[i]);
    }
}

// Callers change geq_on or geq_gains before calling, because both are read from the deck here. The
// command carries the switch and all gains, so a change to one band resends the full curve.
void send_graphic_eq(App& app, std::size_t deck) {
    DeckUi& d = app.decks[deck];
    d.geq_changed = true;
    app.send_engine(cmd::SetGraphicEq{deck, d.geq_on, d.geq_gains});
}

namespace {
constexpr float PRESET_GAP = 4.0f;
// Three presets of 48, FLAT at 40, ON at 36 and four gaps of 4 make 236. The sizes in eq_presets
// must match, or the row no longer ends at the right edge.
constexpr float PRESETS_WIDTH = 3 * 48.0f + 40.0f + 36.0f + 4 * PRESET_GAP;
constexpr float HEADER_ROW_HEIGHT = 28.0f;
}  // namespace

void graphic_eq_header(App& app, Gui& gui, std::size_t deck) {
    // The title, then the presets in the rest of the row from its right edge, both centred
    // on the row's height. Where the rest of the row is too short for them, they go on a
    // row of their own under the title rather than over it.
    const std::string title = upper_case("Égaliseur 16 bandes");
    const ImVec2 title_size = text_size(gui, 11.0f, true, title);
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    const ImVec2 start = ImGui::GetCursorScreenPos();
    const float available = ImGui::GetContentRegionAvail().x;
    const bool one_row = title_size.x + spacing + PRESETS_WIDTH <= available;
    ImGui::SetCursorScreenPos(ImVec2(start.x, start.y + (HEADER_ROW_HEIGHT - title_size.y) * 0.5f));
    section_title(gui, "Égaliseur 16 bandes");
    const float row_top = one_row ? start.y : start.y + HEADER_ROW_HEIGHT + ImGui::GetStyle().ItemSpacing.y;
    // A row narrower than the presets starts them at the left edge instead of at a negative
    // offset.
    ImGui::SetCursorScreenPos(ImVec2(start.x + std::max(available - PRESETS_WIDTH, 0.0f), row_top));
    eq_presets(app, gui, deck);
    // eq_presets leaves the cursor wherever its last button ended, so it is put back and a full
    // row height is reserved. What follows then starts below the header in both layouts.
    ImGui::SetCursorScreenPos(ImVec2(start.x, row_top));
    ImGui::Dummy(ImVec2(0.0f, HEADER_ROW_HEIGHT));
}

void eq_presets(App& app, Gui& gui, std::size_t deck) {
    DeckUi& d = app.decks[deck];
    constexpr float gap = PRESET_GAP;
    const float top = ImGui::GetCursorScreenPos().y;
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(gap, ImGui::GetStyle().ItemSpacing.y));
    // On screen, left to right: ON, FLAT, CLUB, BASSES, VOIX.
    Response on = toggle_button(gui, d.geq_on, "ON", 36.0f, "geq_on");
    hover_text("Égaliseur en marche ; éteint, il est contourné sans perdre les réglages");
    on = midi_learnable(gui, app.learn_mode, app.midi, on, MidiAction::of(MidiKind::GeqOn, deck));
    if (on.clicked) {
        d.geq_on = !d.geq_on;
        send_graphic_eq(app, deck);
    }
    ImFont* small = gui.font(10.0f);
    // The table is stored right to left, so it is walked backwards. The test happens before the
    // decrement, giving k = 3, 2, 1, 0 without an unsigned index running below zero.
    for (std::size_t k = GEQ_PRESETS.size(); k-- > 0;) {
        const GeqPreset& preset = GEQ_PRESETS[k];
        // Tied to FLAT being the last entry of GEQ_PRESETS; reordering the table moves the narrow
        // button and its tooltip to another preset.
        const bool flat = k == 3;
        ImGui::SameLine();
        // SameLine sets its own height, so y is computed again from the saved top: (28 - 20) / 2 =
        // 4 below it.
        ImGui::SetCursorScreenPos(ImVec2(ImGui::GetCursorScreenPos().x, top + (HEADER_ROW_HEIGHT - 20.0f) * 0.5f));
        // The font may be null; push and pop are guarded by the same test so that they stay
        // paired.
        if (small) ImGui::PushFont(small);
        const bool clicked = button(preset.name, ImVec2(flat ? 40.0f : 48.0f, 20.0f));
        if (small) ImGui::PopFont();
        hover_text(flat ? "Toutes les bandes à 0 dB" : "Préréglage");
        if (clicked) {
            // Replaces all bands but leaves geq_on alone, so a preset chosen while the equaliser
            // is off is kept and sent with the off flag.
            d.geq_gains = preset.gains;
            send_graphic_eq(app, deck);
        }
    }
    ImGui::PopStyleVar();
}

void eq_band_context_menu(App& app, Gui& gui, std::size_t deck, std::size_t band) {
    const std::string reset = fmt::format("Bande {} Hz à 0 dB", eq_band_label(band));
    if (ImGui::MenuItem(reset.c_str())) {
        app.decks[deck].geq_gains[band] = 0.0f;
        send_graphic_eq(app, deck);
        ImGui::CloseCurrentPopup();
    }
    ImGui::Separator();
    midi_learn_menu(gui, app.midi, MidiAction::of(MidiKind::Geq, deck, band));
}

namespace {

// A band's label centred on a point. In a narrow column a label wider than its band is
// drawn smaller, down to size 7, then narrowed about its centre, so that neighbouring
// labels never run into each other and each stays whole.
void band_label(ImDrawList* p, ImFont* font, const std::string& label, ImVec2 centre, float room) {
    const float shown = fitted_text_size(9.0f, 7.0f, room, [&](float size) {
        return font->CalcTextSizeA(size, FLT_MAX, 0.0f, label.c_str()).x;
    });
    const ImVec2 ls = font->CalcTextSizeA(shown, FLT_MAX, 0.0f, label.c_str());
    // Remembers where this label's vertices begin, so the narrowing below moves no earlier
    // drawing.
    const int first = p->VtxBuffer.Size;
    p->AddText(font, shown, ImVec2(centre.x - ls.x / 2, centre.y - ls.y / 2), rgb(GREY), label.c_str());
    if (ls.x <= room) return;
    // A label 24 wide in a room of 18 gives 0.75, so a vertex 12 from the centre moves to 9 from
    // it.
    const float narrow = room / ls.x;
    for (int v = first; v < p->VtxBuffer.Size; ++v)
        p->VtxBuffer[v].pos.x = centre.x + (p->VtxBuffer[v].pos.x - centre.x) * narrow;
}

}  // namespace

void graphic_eq_panel(App& app, Gui& gui, std::size_t deck) {
    DeckUi& d = app.decks[deck];
    ImGui::PushID(static_cast<int>(deck));
    ImGui::Dummy(ImVec2(0.0f, 6.0f));
    ImGui::Separator();
    graphic_eq_header(app, gui, deck);

    // At least 16 wide means each band is at least 1 wide, so geq_band_at never divides by zero
    // here.
    const float width = std::max(ImGui::GetContentRegionAvail().x, 16.0f);
    ImGui::InvisibleButton("##bandes", ImVec2(width, 118.0f),
                           ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight);
    // The area also takes the right button, so a click is counted only when the left button is
    // released over it and ends its press.
    const Response area = Response::of_last_item(ImGui::IsItemHovered() && ImGui::IsMouseReleased(0) &&
                                                 ImGui::IsItemDeactivated());
    const ImGuiIO& io = ImGui::GetIO();
    const float x0 = area.min.x, y0 = area.min.y;
    const float bw = width / 16.0f;
    // The gain scale is 92 high, about 3.8 points per dB, with a margin of 6 inside the 104-high
    // box; the labels use the remaining 14.
    const float top = y0 + 6.0f, bottom = y0 + 98.0f;
    const bool pressed = ImGui::IsItemActive();
    std::optional<float> pick;
    if (pressed || area.clicked || area.drag_stopped) pick = io.MousePos.x;
    else if (area.hovered) pick = io.MousePos.x;

    // The item is active during a right press too, hence the separate test of the left button.
    const bool primary_press = pressed && ImGui::IsMouseClicked(ImGuiMouseButton_Left);
    // Learn mode only picks a target; the gains are not touched in this branch.
    if (app.learn_mode) {
        if ((primary_press || area.clicked) && pick)
            app.midi.learn_target = MidiAction::of(MidiKind::Geq, deck, geq_band_at(*pick, x0, bw));
    } else {
        const bool primary_drag = pressed && ImGui::IsMouseDown(ImGuiMouseButton_Left);
        const bool released = area.drag_stopped && ImGui::IsMouseReleased(ImGuiMouseButton_Left);
        // On the release frame the item is no longer active, so the release is accepted separately
        // to apply the last pointer position. The band is found again on each pass, so a sideways
        // drag sets one band after another.
        if (primary_drag || released) {
            const std::size_t b = geq_band_at(io.MousePos.x, x0, bw);
            // A press that was a double click keeps the band at 0 dB until its release.
            const bool double_click = io.MouseClickedLastCount[0] >= 2;
            const float gain = double_click ? 0.0f : geq_gain_at(io.MousePos.y, top, bottom);
            // Gains set here are whole dB, so an exact comparison is enough, and a pointer held
            // still sends nothing.
            if (gain != d.geq_gains[b]) {
                d.geq_gains[b] = gain;
                send_graphic_eq(app, deck);
            }
        }
    }
    // The band is stored because the menu stays open while the pointer moves away; reading the
    // pointer later would name another band.
    if (area.secondary_clicked && pick) d.geq_menu_band = geq_band_at(*pick, x0, bw);
    // Attaches to the last item, so no other widget may come between the invisible button and this
    // call.
    if (ImGui::BeginPopupContextItem("##menu_bande")) {
        eq_band_context_menu(app, gui, deck, d.geq_menu_band);
        ImGui::EndPopup();
    }
    if (area.hovered && !app.learn_mode) {
        const std::size_t b = geq_band_at(io.MousePos.x, x0, bw);
        const std::string text =
            fmt::format("{} Hz : {:+.0f} dB — glisser pour régler, double-clic : 0 dB, clic droit : MIDI",
                        eq_band_label(b), d.geq_gains[b]);
        ImGui::BeginTooltip();
        ImGui::TextUnformatted(text.c_str());
        ImGui::EndTooltip();
    }

    // The display follows the engine's band levels.
    std::array<float, EQ_BAND_COUNT> band_levels{};
    // Without an engine or meters the levels stay at zero, so the bars sink instead of freezing.
    // Relaxed loads suffice for independent values that are only displayed.
    if (app.engine && app.engine->meters)
        for (std::size_t i = 0; i < EQ_BAND_COUNT; ++i)
            band_levels[i] = app.engine->meters->decks[deck].bands[i].load(std::memory_order_relaxed);
    geq_update_display(d.geq_levels, d.geq_peaks, band_levels);

    ImDrawList* p = ImGui::GetWindowDrawList();
    const PaintMark area_mark = paint_mark();
    p->AddRectFilled(ImVec2(x0, y0), ImVec2(x0 + width, y0 + 104.0f), rgb(DEEP), 2.0f);
    const float mid = (top + bottom) / 2.0f;
    p->AddLine(ImVec2(x0, mid), ImVec2(x0 + width, mid), rgb(OUTLINE), 1.0f);
    const float pitch = (bottom - top) / 14.0f;
    ImFont* mono = gui.mono_font(9.0f);
    for (std::size_t i = 0; i < EQ_BAND_COUNT; ++i) {
        const float xl = x0 + float(i) * bw;
        const int lit = static_cast<int>(std::round(d.geq_levels[i] * 14.0f));
        // A full peak rounds to 14, one past the last segment, so it is held at 13. A level of
        // 0.61 gives round(8.54) = 9 lit segments, numbers 0 to 8.
        const int peak = std::min(static_cast<int>(std::round(d.geq_peaks[i] * 14.0f)), 13);
        for (int s = 0; s < 14; ++s) {
            const std::uint32_t on_colour = s <= 9 ? 0x3FD46A : LIGHT_RED;
            std::uint32_t colour = s <= 9 ? 0x0D2414 : HOVER;
            // The 0.02 threshold keeps the bottom segment dark in silence, when a zero peak would
            // round to segment 0.
            if (s < lit || (s == peak && d.geq_peaks[i] > 0.02f)) colour = on_colour;
            p->AddRectFilled(ImVec2(xl + 3, bottom - float(s + 1) * pitch + 1), ImVec2(xl + bw - 3, bottom - float(s) * pitch - 1),
                             rgb(colour));
        }
        const std::string label = eq_band_label(i);
        const PaintMark mark = paint_mark();
        band_label(p, mono ? mono : ImGui::GetFont(), label, ImVec2(xl + bw / 2, y0 + 112), bw - 2.0f);
        probe_text_box(label, ImVec2(xl, y0 + 104.0f), ImVec2(xl + bw, y0 + 118.0f), mark, area.id);
    }
    // Uses the same top and bottom as the pointer code, so each handle lies at the height that
    // sets its gain.
    const auto points = eq_curve_points(x0, bw, top, bottom, d.geq_gains);
    p->AddPolyline(points.data(), int(points.size()), d.geq_on ? rgb(LIGHT_RED) : rgb(GREY, 128), ImDrawFlags_None,
                   2.5f);
    for (const ImVec2& pt : points) {
        p->AddRectFilled(ImVec2(pt.x - (bw - 8) / 2, pt.y - 3.5f), ImVec2(pt.x + (bw - 8) / 2, pt.y + 3.5f),
                         rgb(d.geq_on ? TEXT : GREY), 1.0f);
        p->AddRectFilled(ImVec2(pt.x - (bw - 8) / 2, pt.y - 1.0f), ImVec2(pt.x + (bw - 8) / 2, pt.y + 1.0f),
                         rgb(d.geq_on ? ACCENT : OUTLINE));
    }
    for (std::size_t i = 0; i < EQ_BAND_COUNT; ++i) {
        const float xl = x0 + float(i) * bw;
        const MidiAction action = MidiAction::of(MidiKind::Geq, deck, i);
        const ImVec2 a(xl + 1, y0 + 1), b(xl + bw - 1, y0 + 103);
        // The chosen target is tested first and is outlined even outside learn mode; the fainter
        // outlines and the dots for existing bindings need learn mode.
        if (app.midi.learn_target && app.midi.learn_target->eq(action)) {
            p->AddRect(a, b, rgb(AMBER), 2.0f, 0, 2.0f);
        } else if (app.learn_mode) {
            p->AddRect(a, b, rgb(AMBER, 89), 2.0f, 0, 1.0f);
        }
        if (app.learn_mode && app.midi.binding_of(action))
            p->AddCircleFilled(ImVec2(xl + bw - 4, y0 + 4), 2.5f, rgb(AMBER), 12);
    }
    probe_item("bandes", area.id, area.min, area.max, area_mark);
    ImGui::PopID();
}

}  // namespace quorvane
