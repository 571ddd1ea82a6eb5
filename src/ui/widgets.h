#pragma once
// The program's small widgets: a button with a painted glyph, a toggle button, a section
// title and the top header. Each allocates its place, paints and returns what happened to
// it this frame (`Response`); none keeps state between frames.
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gui.h"

namespace quorvane {

// What happened to one widget in this frame: its rectangle and the pointer's dealings
// with it. Controls that a MIDI controller can be taught hand it on (with their action)
// so that learn mode can pick them and mute them, and act on what they get back.
struct Response {
    ImGuiID id = 0;
    ImVec2 min{0.0f, 0.0f}, max{0.0f, 0.0f};  // screen rectangle
    bool hovered = false;
    bool clicked = false;            // primary button pressed and released on it
    bool secondary_clicked = false;  // secondary button clicked on it
    bool double_clicked = false;     // primary double click on it
    bool drag_started = false;       // it became active (pressed) in this frame
    bool dragged = false;            // active, any pointer button held
    bool drag_stopped = false;       // it stopped being active in this frame
    bool held = false;               // the primary button is held down on it
    bool changed = false;            // its value changed in this frame

    // The response of the last item ImGui added, with `clicked` as the widget reports it.
    static Response of_last_item(bool clicked);
};

// Glyph of `icon_button` (codes 4 and above 10 draw the double right triangle).
enum class IconKind : std::uint8_t {
    Play = 0,
    Pause = 1,
    Left = 2,
    DoubleLeft = 3,
    DoubleRight = 4,
    Ramp = 5,
    Previous = 6,
    Next = 7,
    Stop = 8,
    Record = 9,
    BackAndForth = 10,
};

// Paints a glyph in the 10 x 10 box whose top left corner is (left, top).
void draw_icon(ImDrawList* painter, IconKind kind, float left, float top, ImU32 colour);

// A button of width x height with a glyph and an optional text (size 13) centred together.
// Lit (ACCENT fill, white glyph) while selected or held down; outline LIGHT_RED when
// selected, GREY when hovered, else OUTLINE. `id` tells apart buttons of the same text.
// A button too narrow for its glyph and its text beside a margin of ICON_BUTTON_MARGIN on
// each side shows the text alone, at a smaller size if it does not fit either (never
// under ICON_BUTTON_SMALLEST_TEXT), and nothing it paints leaves its box.
Response icon_button(Gui& gui, bool selected, IconKind kind, std::string_view text, float width, float height,
                     std::string_view id = {});
inline constexpr float ICON_BUTTON_MARGIN = 3.0f;
inline constexpr float ICON_BUTTON_SMALLEST_TEXT = 8.0f;
// What an icon button of that width shows: the glyph or not, the gap after it, the text's
// size and extent at that size.
struct IconContent {
    bool glyph = true;
    float gap = 0.0f;
    float size = 13.0f;
    ImVec2 text{0.0f, 0.0f};
};
IconContent icon_content(Gui& gui, std::string_view text, float width);

// The text size, from `size` down to `smallest`, at which a text is at most `room` wide,
// given its width at a size (the nearest baked font may be a little wider than a linear
// scale, so each guess is measured again).
template <class WidthAt>
float fitted_text_size(float size, float smallest, float room, WidthAt width_at) {
    float width = width_at(size);
    for (int i = 0; i < 4 && width > room && size > smallest; ++i) {
        size = std::max(smallest, std::floor(size * room / width * 4.0f) / 4.0f);
        width = width_at(size);
    }
    return size;
}

// A standard button of width x 28 with the text at size 14: ACCENT fill, white text and a
// LIGHT_RED outline when on; WINDOW, TEXT and OUTLINE when off. The caller flips its flag.
Response toggle_button(Gui& gui, bool on, std::string_view text, float width, std::string_view id = {});

// The text in capitals, size 11, LIGHT_RED, bold.
void section_title(Gui& gui, std::string_view text);

// The text in capital letters: the full Unicode upper-case mapping ("Straße" gives
// "STRASSE"), without the language- or context-dependent rules.
std::string upper_case(std::string_view text);

// The header band across the available width (58 high, then a 6-pixel colour strip): the
// product name, the two deck lights, the tempo of the audible deck and the logo. Returns
// the rectangle in which the application shell lays out its controls.
struct HeaderRect {
    ImVec2 min, max;
};
HeaderRect top_header(Gui& gui, bool deck_a_playing, bool deck_b_playing, std::optional<double> tempo,
                      const Texture& logo);

// Text at any size with the nearest baked font.
void paint_text(Gui& gui, ImDrawList* painter, float size, bool bold, ImVec2 pos, ImU32 colour,
                std::string_view text);
ImVec2 text_size(Gui& gui, float size, bool bold, std::string_view text);

// The label text in a colour, at a size (the nearest baked font), as an ImGui item.
void colored_label(Gui& gui, std::string_view text, float size, std::uint32_t colour, bool bold = false);
// The same on one line, clipped at the right edge of the room left on that line: a title,
// artist or album of any length keeps to its column.
void clipped_label(Gui& gui, std::string_view text, float size, std::uint32_t colour, bool bold = false);

// Hover text shown while the last item is hovered.
void hover_text(std::string_view text);

// ---- the toolkit's own widgets in the theme's states ----
//
// ImGui's style has one outline and one text colour for every state; these give plain
// buttons, small buttons, combo boxes and check boxes the theme's GREY outline and white
// text while hovered, the ACCENT outline and white text while pressed or open, and report
// each item to the item probe.

bool button(std::string_view label, ImVec2 size = ImVec2(0.0f, 0.0f));
bool small_button(std::string_view label);
bool begin_combo(std::string_view label, std::string_view preview, int flags = 0);
bool checkbox(std::string_view label, bool* value);
bool selectable(std::string_view label, bool selected, int flags = 0, ImVec2 size = ImVec2(0.0f, 0.0f));

// A colour with the current style's alpha applied, so that painted parts of a widget fade
// with it inside a disabled block.
ImU32 faded(ImU32 colour);

// ---- item probe ----
//
// While a probe is installed, every control drawn through the widgets above (and the
// toggles, icon buttons, knobs and sliders) is recorded with its visible label, ImGui ID,
// window and rectangle, and a second item with the same ID in one frame is reported as a
// clash: the second one can never be pressed. Tests install one to press controls by
// label where they are drawn. A widget that marks where its painting began also hands on
// what it painted, read back from the window's draw list, and so do the labels.
struct PaintedGlyph {
    ImVec2 min{0.0f, 0.0f}, max{0.0f, 0.0f};
    // The glyph's whole picture: false when the toolkit cut it at a clipping edge.
    bool whole = true;
    // The character whose picture it is (U+FFFD for the replacement glyph); 0 when unknown.
    char32_t character = 0;
};
struct ProbedItem {
    std::string label;   // the visible part of the label (before "##"), or the id text
    std::string window;  // the ImGui window's name ("central/platines_.../colonne_a_...")
    ImGuiID id = 0;
    ImVec2 min{0.0f, 0.0f}, max{0.0f, 0.0f};
    ImVec2 clip_min{0.0f, 0.0f}, clip_max{0.0f, 0.0f};  // the part of the window it can show in
    bool disabled = false;
    // Its window is not shown in this frame: a new window or popup measures its content
    // hidden in its first frame, so nothing in it can be seen or pressed yet.
    bool hidden = false;
    // What it painted, when known: the bounds of every vertex that is not fully transparent,
    // and each glyph of text. `shows_label` when the text it paints is its label.
    bool paint_known = false;
    bool shows_label = false;
    // A text clipped to its box by design (a table cell): its glyphs may be cut at the
    // box's edge, and only those in the box are painted.
    bool clipped = false;
    // The control whose box holds this text (0 when none): the two do not overlap.
    ImGuiID within = 0;
    ImVec2 paint_min{0.0f, 0.0f}, paint_max{0.0f, 0.0f};
    std::vector<PaintedGlyph> glyphs;
};
struct ItemProbe {
    std::vector<ProbedItem> items;       // this frame's, in drawing order
    std::vector<ProbedItem> labels;      // this frame's texts that are not controls
    std::vector<std::string> clashes;    // "label (window)" of every repeated ID, all frames
    int frame = -1;
};
// Where the current window's painting stood before a widget was drawn.
struct PaintMark {
    const ImDrawList* list = nullptr;
    int vertices = 0;
};
PaintMark paint_mark();
// Installs (or with nullptr removes) the probe; items are collected per ImGui frame.
void set_item_probe(ItemProbe* probe);
// Records the last item under a label; the widgets above call it, so do custom controls.
// With a mark, what was painted since is recorded too.
void probe_last_item(std::string_view label, PaintMark since = {}, bool shows_label = false);
// Records the last item as a text that is not a control (its label is the text).
void probe_label(std::string_view text, PaintMark since);
// Records a control drawn earlier in this window, by its ID and box, with what was painted
// since the mark (for a control that paints after other items were submitted).
void probe_item(std::string_view label, ImGuiID id, ImVec2 min, ImVec2 max, PaintMark since);
// Records a text painted straight into the window in the box it must keep to, part of the
// control `within` (0 when none); a `clipped` text is cut at its box's edge by design.
void probe_text_box(std::string_view text, ImVec2 min, ImVec2 max, PaintMark since, ImGuiID within = 0,
                    bool clipped = false);

}  // namespace quorvane
