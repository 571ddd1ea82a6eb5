/*
 * Draws the program's buttons, labels, tooltips and page header over ImGui, and lets a probe
 * record what was really painted. A control takes a paint mark, draws itself, then reports to the
 * probe, which reads back the vertices added since the mark. Colours, margins and fonts are pushed
 * around the toolkit's own drawing and must be popped in balance. The probe pointer is shared by
 * the whole file; while it is null, marks are empty and reports return at once. Reports and
 * responses describe ImGui's last item, so they must come before another item is submitted.
 */
#include "ui/widgets.h"

#include <fmt/core.h>
#include <imgui_internal.h>
#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>

#include "ui/special_casing.h"
#include "ui/theme.h"

namespace quorvane {

// Gathers the state of the item just submitted. The click is passed in because only the widget's
// own return value tells it.
Response Response::of_last_item(bool clicked) {
    Response r;
    r.id = ImGui::GetItemID();
    r.min = ImGui::GetItemRectMin();
    r.max = ImGui::GetItemRectMax();
    r.hovered = ImGui::IsItemHovered();
    r.clicked = clicked;
    r.secondary_clicked = ImGui::IsItemClicked(ImGuiMouseButton_Right);
    // ImGui reports a double click for the mouse as a whole, so the hover test ties it to this
    // item.
    r.double_clicked = r.hovered && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left);
    r.drag_started = ImGui::IsItemActivated();
    r.dragged = ImGui::IsItemActive();
    r.drag_stopped = ImGui::IsItemDeactivated();
    // An item can also be active without the mouse, by keyboard for example; held asks for the
    // left button as well.
    r.held = ImGui::IsItemActive() && ImGui::IsMouseDown(ImGuiMouseButton_Left);
    return r;
}

// Draws inside a 10 by 10 square whose top left corner is (l, t), with cx and cy as its centre.
// The switch works on the numeric value of the kind, so renumbering the enumeration changes the
// pictures.
void draw_icon(ImDrawList* p, IconKind kind, float l, float t, ImU32 c) {
    const float r = l + 10.0f, b = t + 10.0f, cx = l + 5.0f, cy = t + 5.0f;
    auto tri = [&](float x1, float y1, float x2, float y2, float x3, float y3) {
        p->AddTriangleFilled(ImVec2(x1, y1), ImVec2(x2, y2), ImVec2(x3, y3), c);
    };
    auto box = [&](float x1, float y1, float x2, float y2, float radius = 0.0f) {
        p->AddRectFilled(ImVec2(x1, y1), ImVec2(x2, y2), c, radius);
    };
    switch (static_cast<std::uint8_t>(kind)) {
    case 0: tri(l + 1, t, r, cy, l + 1, b); break;
    case 1:
        box(l + 1, t, l + 4.2f, b);
        box(r - 4.2f, t, r - 1, b);
        break;
    case 2: tri(r - 1, t, l, cy, r - 1, b); break;
    case 3:
        tri(cx, t, l, cy, cx, b);
        tri(r, t, cx, cy, r, b);
        break;
    case 5: {
        const ImVec2 points[] = {ImVec2(l, t + 1), ImVec2(l + 2.5f, t + 1), ImVec2(r - 2.5f, b - 1),
                                 ImVec2(r, b - 1)};
        p->AddPolyline(points, 4, c, ImDrawFlags_None, 1.6f);
        break;
    }
    case 6:
        box(l, t, l + 1.8f, b);
        tri(r, t, l + 1.8f, cy, r, b);
        break;
    case 7:
        box(r - 1.8f, t, r, b);
        tri(l, t, r - 1.8f, cy, l, b);
        break;
    case 8: box(l + 1, t + 1, r - 1, b - 1, 1.0f); break;
    case 9: p->AddCircleFilled(ImVec2(cx, cy), 4.5f, c, 24); break;
    case 10:
        tri(cx - 1, t, l, cy, cx - 1, b);
        tri(cx + 1, t, r, cy, cx + 1, b);
        break;
    // Values without a case of their own, 4 among them, get two triangles pointing right, the
    // mirror image of case 3.
    default:
        tri(l, t, cx, cy, l, b);
        tri(cx, t, r, cy, cx, b);
        break;
    }
}

// Paints straight into the draw list, so it adds no item and leaves the layout cursor alone. The
// style's alpha is applied here because a draw list takes colours as given.
void paint_text(Gui& gui, ImDrawList* painter, float size, bool bold, ImVec2 pos, ImU32 colour,
                std::string_view text) {
    gui.want_glyphs(text);
    ImFont* font = gui.font(size, bold);
    // Without a font of that size and weight the current one is used; text_size falls back in the
    // same way, so measured and painted widths agree.
    if (!font) font = ImGui::GetFont();
    painter->AddText(font, size, pos, faded(colour), text.data(), text.data() + text.size());
}

ImVec2 text_size(Gui& gui, float size, bool bold, std::string_view text) {
    ImFont* font = gui.font(size, bold);
    if (!font) font = ImGui::GetFont();
    // The huge width limit and the zero wrap width keep the measurement to unwrapped lines.
    return font->CalcTextSizeA(size, 1e9f, 0.0f, text.data(), text.data() + text.size());
}

// An invisible button provides the ID and the mouse handling, and everything visible is painted
// over its rectangle. Fill and outline are chosen separately: holding an unselected button fills
// it like a selected one but gives it a different outline.
Response icon_button(Gui& gui, bool selected, IconKind kind, std::string_view text, float width, float height,
                     std::string_view id) {
    // The kind is part of the ID, so two buttons with equal text but different icons stay apart.
    // Buttons without text need an id of their own to differ when they share a kind.
    const std::string key = fmt::format("##icon{}:{}", static_cast<int>(kind), id.empty() ? text : id);
    const PaintMark mark = paint_mark();
    const bool clicked = ImGui::InvisibleButton(key.c_str(), ImVec2(width, height));
    Response r = Response::of_last_item(clicked);
    const bool lit = selected || r.held;
    ImDrawList* p = ImGui::GetWindowDrawList();
    p->AddRectFilled(r.min, r.max, faded(rgb(lit ? ACCENT : r.hovered ? HOVER : WINDOW)), 2.0f);
    p->AddRect(r.min, r.max, faded(rgb(selected ? LIGHT_RED : r.dragged ? ACCENT : r.hovered ? GREY : OUTLINE)), 2.0f, 0,
               1.0f);
    const ImU32 fg = faded(rgb(lit || r.hovered ? WHITE : TEXT));
    const IconContent content = icon_content(gui, text, r.max.x - r.min.x);
    // Icon, gap and text are centred as one group. A 40-pixel text makes 10 + 6 + 40 = 56, so in a
    // button 100 wide the group starts 22 pixels in.
    const float group = (content.glyph ? 10.0f : 0.0f) + content.gap + content.text.x;
    const float l = r.min.x + (width - group) * 0.5f;
    const float cy = (r.min.y + r.max.y) * 0.5f;
    // Text still too wide at the smallest size is cut at the button's edge instead of running over
    // its neighbour.
    p->PushClipRect(r.min, r.max, true);
    if (content.glyph) draw_icon(p, kind, l, cy - 5.0f, fg);
    if (!text.empty()) {
        const float x = l + (content.glyph ? 10.0f + content.gap : 0.0f);
        paint_text(gui, p, content.size, false, ImVec2(x, cy - content.text.y * 0.5f), fg, text);
    }
    p->PopClipRect();
    // Reported after painting so that the mark covers fill, outline, icon and text. A button
    // without text is reported under its id.
    probe_last_item(text.empty() ? id : text, mark, !text.empty());
    return r;
}

// Decides what fits between the margins: icon and text together need 10 + 6 pixels besides the
// text. Empty text returns the defaults, with no text width to add.
IconContent icon_content(Gui& gui, std::string_view text, float width) {
    IconContent c;
    if (text.empty()) return c;
    const float room = width - 2.0f * ICON_BUTTON_MARGIN;
    c.text = text_size(gui, c.size, false, text);
    c.gap = 6.0f;
    if (10.0f + c.gap + c.text.x <= room) return c;
    // Too narrow for both: the text alone, and smaller when it does not fit either.
    c.glyph = false;
    c.gap = 0.0f;
    c.size = fitted_text_size(c.size, ICON_BUTTON_SMALLEST_TEXT, room,
                              [&](float size) { return text_size(gui, size, false, text).x; });
    // The size may have changed, so the width used for centring is measured again.
    c.text = text_size(gui, c.size, false, text);
    return c;
}

namespace {

// The theme's outline and text colour of an item in its present state, pushed for the
// toolkit's own drawing. Hover is the previous frame's, as ImGui knows it when the item
// is drawn.
struct ItemStates {
    bool hovered = false;
    bool pressed = false;
};
// Reads the context directly because the item has not been submitted yet; IsItemHovered would
// still answer for the item before it. An open popup counts as pressed.
ItemStates item_states(ImGuiID id, bool open = false) {
    const ImGuiContext& g = *GImGui;
    ItemStates s;
    s.pressed = g.ActiveId == id || open;
    s.hovered = g.HoveredIdPreviousFrame == id || g.HoveredId == id;
    return s;
}

// Pushes colours on construction and pops them when its scope ends, so it must be alive while the
// item is drawn. Pressed wins over hovered for the outline, and the optional idle border is used
// only when neither applies.
class StateColours {
public:
    StateColours(ImGuiID id, bool open = false, std::optional<std::uint32_t> idle_border = std::nullopt) {
        const ItemStates s = item_states(id, open);
        if (s.pressed || s.hovered) {
            ImGui::PushStyleColor(ImGuiCol_Text, rgb4(WHITE));
            ImGui::PushStyleColor(ImGuiCol_Border, rgb4(s.pressed ? ACCENT : GREY));
            pushed_ = 2;
        } else if (idle_border) {
            ImGui::PushStyleColor(ImGuiCol_Border, rgb4(*idle_border));
            pushed_ = 1;
        }
    }
    // Pops exactly what was pushed; with nothing pushed the count is 0 and nothing happens.
    ~StateColours() { ImGui::PopStyleColor(pushed_); }
    // A copy would pop the same colours a second time.
    StateColours(const StateColours&) = delete;
    StateColours& operator=(const StateColours&) = delete;

private:
    int pushed_ = 0;
};

// A button of a fixed width narrower than its text and both margins gives up margin first,
// so that a narrow deck column still shows "CUE" or "16" whole. Pushes the inner margin
// for the button and pops it when it goes.
class TightMargin {
public:
    TightMargin(const char* label, float width) {
        // ImGui takes a width of zero or less as automatic sizing, so there is no fixed width to
        // fit into.
        if (width <= 0.0f) return;
        const ImVec2 pad = ImGui::GetStyle().FramePadding;
        const float text = ImGui::CalcTextSize(label, nullptr, true).x;
        if (text + 2.0f * pad.x <= width) return;
        // The space left beside the text is split in two: width 40 with a text of 30 and margins
        // of 8 would need 46, so the margin becomes 5. A text wider than the button gets margin 0,
        // not a negative one.
        ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(std::max(0.0f, (width - text) * 0.5f), pad.y));
        pushed_ = true;
    }
    ~TightMargin() {
        if (pushed_) ImGui::PopStyleVar();
    }
    TightMargin(const TightMargin&) = delete;
    TightMargin& operator=(const TightMargin&) = delete;

private:
    bool pushed_ = false;
};

// What a control shows of its label, or its id text when it shows none ("##fader").
std::string visible_label(std::string_view label) {
    // "Play##toggle:x" gives "Play" and "##fader" gives "fader". Without a marker, find returns
    // npos and substr keeps the whole label.
    const auto cut = label.find("##");
    if (cut == 0) return std::string(label.substr(2));
    return std::string(label.substr(0, cut));
}

// Not owned; null while nothing is being recorded.
ItemProbe* g_probe = nullptr;

}  // namespace

// ImGui hashes the whole label, the part before "##" included, so a toggle whose text changes also
// changes its ID. Two toggles with the same text in one ID scope need different ids.
Response toggle_button(Gui& gui, bool on, std::string_view text, float width, std::string_view id) {
    const std::string label = fmt::format("{}##toggle:{}", text, id.empty() ? text : id);
    // The ID is worked out before the button exists, so that its colours can follow its state; it
    // has to come from the very label given to Button.
    const ItemStates s = item_states(ImGui::GetID(label.c_str()));
    // A text wider than the button even without margin (a pad's cue time, the loop exit in a
    // narrow column) is drawn smaller, down to ICON_BUTTON_SMALLEST_TEXT, so it stays whole.
    float size = 14.0f;
    // The 2 pixels leave one free on each side. An automatic width keeps the full size of 14.
    if (width > 0.0f)
        size = fitted_text_size(size, ICON_BUTTON_SMALLEST_TEXT, width - 2.0f,
                                [&](float at) { return text_size(gui, at, false, text).x; });
    ImFont* font = gui.font(size);
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    // Kept so that a scale already set on the window is multiplied here and put back afterwards.
    const float scale = window->FontWindowScale;
    if (font) {
        ImGui::PushFont(font);
        // Scales the font when it was made at another size than the one wanted: size 10.5 with a
        // 14-pixel font gives 0.75 of the former scale.
        if (size != font->FontSize) ImGui::SetWindowFontScale(scale * size / font->FontSize);
    }
    // A lit toggle stays lit under the pointer; the outline and the text show the state.
    ImGui::PushStyleColor(ImGuiCol_Text, rgb4(on || s.hovered || s.pressed ? WHITE : TEXT));
    ImGui::PushStyleColor(ImGuiCol_Button, rgb4(on ? ACCENT : WINDOW));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, rgb4(on ? ACCENT : HOVER));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, rgb4(on ? ACCENT : ACTIVE));
    // Pressed comes before hovered, and hovered before lit. A pressed toggle that is on takes
    // white, since the accent outline would vanish against its accent fill.
    ImGui::PushStyleColor(ImGuiCol_Border,
                          rgb4(s.pressed ? (on ? WHITE : ACCENT) : s.hovered ? GREY : on ? LIGHT_RED : OUTLINE));
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 1.0f);
    const PaintMark mark = paint_mark();
    bool clicked;
    {
        // The inner scope ends the margin before the border size is popped, keeping the style
        // stack in reverse order.
        TightMargin margin(label.c_str(), width);
        clicked = ImGui::Button(label.c_str(), ImVec2(width, 28.0f));
    }
    ImGui::PopStyleVar();
    ImGui::PopStyleColor(5);
    if (font) {
        // The scale belongs to the window, so leaving it would resize the text of the items that
        // follow.
        if (window->FontWindowScale != scale) ImGui::SetWindowFontScale(scale);
        ImGui::PopFont();
    }
    probe_last_item(label, mark, true);
    return Response::of_last_item(clicked);
}

namespace {
// Draws one of ImGui's own controls in the theme's hover and press colours, then reports it
// to the probe under its label.
template <class Draw>
bool state_coloured(std::string_view label, Draw draw) {
    // A string_view need not end in a zero, which ImGui's C strings require. The same copy serves
    // for the ID and the drawing, so the colours belong to the control drawn.
    const std::string l(label);
    const PaintMark mark = paint_mark();
    bool result;
    {
        // The colours last only for the draw call. The callback must submit the control under the
        // label it receives and leave it as the last item.
        StateColours colours(ImGui::GetID(l.c_str()));
        result = draw(l.c_str());
    }
    probe_last_item(l, mark, true);
    return result;
}
}  // namespace

bool button(std::string_view label, ImVec2 size) {
    return state_coloured(label, [&](const char* l) {
        // Stays alive until the button has been drawn; a width of 0 leaves the margin unchanged.
        TightMargin margin(l, size.x);
        return ImGui::Button(l, size);
    });
}

bool small_button(std::string_view label) {
    return state_coloured(label, [](const char* l) { return ImGui::SmallButton(l); });
}

// As with ImGui's own BeginCombo, EndCombo is due only after a true result.
bool begin_combo(std::string_view label, std::string_view preview, int flags) {
    const std::string l(label), shown(preview);
    const ImGuiID id = ImGui::GetID(l.c_str());
    // Builds the popup's ID the way the toolkit's combo does, seeded with the combo's ID. This
    // tells, before drawing, whether the box must look pressed because its list is open.
    const bool open_before = ImGui::IsPopupOpen(ImHashStr("##ComboPopup", 0, id), ImGuiPopupFlags_None);
    const PaintMark mark = paint_mark();
    // A preview too wide for the box beside its arrow gives up margin first, so that the
    // box shows its whole text. The toolkit cuts a text that reaches the arrow.
    const ImVec2 pad = ImGui::GetStyle().FramePadding;
    // The arrow button is a square as high as a frame, so it takes that much from the box's width.
    const float room = ImGui::CalcItemWidth() - ((flags & ImGuiComboFlags_NoArrowButton) ? 0.0f : ImGui::GetFrameHeight());
    const float text = ImGui::CalcTextSize(shown.c_str(), nullptr, true).x;
    // With a room of 80 and a margin of 8, a text of 70 needs 79 and fits; a text of 74 needs 83,
    // so the margin drops to 80 - 74 - 1 = 5.
    const bool tight = pad.x + text + 1.0f > room;
    if (tight) ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(std::max(0.0f, std::floor(room - text - 1.0f)), pad.y));
    bool open;
    {
        StateColours colours(id, open_before);
        open = ImGui::BeginCombo(l.c_str(), shown.c_str(), flags);
    }
    // Popped before the caller fills the list, so the entries keep the normal margin.
    if (tight) ImGui::PopStyleVar();
    // The probe's label of a combo box is what it shows (an open one is in its popup).
    if (!open) probe_last_item(shown, mark, true);
    return open;
}

bool checkbox(std::string_view label, bool* value) {
    return state_coloured(label, [&](const char* l) { return ImGui::Checkbox(l, value); });
}

// Pushes no state colours: a row shows hover and selection through the theme's header colours
// alone.
bool selectable(std::string_view label, bool selected, int flags, ImVec2 size) {
    const std::string l(label);
    const PaintMark mark = paint_mark();
    const bool clicked = ImGui::Selectable(l.c_str(), selected, flags, size);
    probe_last_item(l, mark, true);
    return clicked;
}

// Multiplies only the alpha channel, rounding to nearest: 255 at a style alpha of 0.5 becomes 128.
// Needed for colours handed straight to a draw list, which does not apply the style's alpha.
ImU32 faded(ImU32 colour) {
    const float alpha = ImGui::GetStyle().Alpha;
    if (alpha >= 1.0f) return colour;
    const auto a = static_cast<ImU32>(((colour >> IM_COL32_A_SHIFT) & 0xFF) * alpha + 0.5f);
    return (colour & ~IM_COL32_A_MASK) | (a << IM_COL32_A_SHIFT);
}

// Only the pointer is kept, so the probe must outlive its use or be replaced by null first.
void set_item_probe(ItemProbe* probe) { g_probe = probe; }

// Remembers the draw list and its vertex count before painting, so the vertices added later can be
// told apart. The empty mark given without a probe or window has a null list, which makes
// last_item skip the reading.
PaintMark paint_mark() {
    if (!g_probe || !GImGui || !GImGui->CurrentWindow) return {};
    const ImDrawList* list = GImGui->CurrentWindow->DrawList;
    return {list, list->VtxBuffer.Size};
}

namespace {

// The texture corners of every glyph the fonts hold, with its character: a glyph quad whose
// corners are not among them was cut by the toolkit at a clipping edge.
class GlyphPictures {
public:
    // The character of a whole glyph's picture; none for a cut one.
    std::optional<char32_t> character(ImVec2 uv_min, ImVec2 uv_max) {
        // Checked at each lookup, because characters can be added to the atlas while the program
        // runs.
        refresh();
        const std::array<float, 4> key{uv_min.x, uv_min.y, uv_max.x, uv_max.y};
        // Exact comparison of floats works here: a whole quad carries the glyph's own texture
        // corners unchanged, while cutting it moves at least one of them.
        auto it = std::lower_bound(corners_.begin(), corners_.end(), key,
                                   [](const Picture& p, const std::array<float, 4>& k) { return p.corners < k; });
        if (it == corners_.end() || it->corners != key) return std::nullopt;
        return it->character;
    }

private:
    struct Picture {
        std::array<float, 4> corners;
        char32_t character;
    };
    void refresh() {
        const ImFontAtlas* atlas = ImGui::GetIO().Fonts;
        std::size_t count = 0;
        // The total number of glyphs is part of a cheap signature, together with the atlas, its
        // first font and its texture height. The table is rebuilt only when one of the four
        // differs.
        for (const ImFont* font : atlas->Fonts) count += static_cast<std::size_t>(font->Glyphs.Size);
        // A rebuilt atlas (characters added) places its glyphs anew.
        const ImFont* first = atlas->Fonts.empty() ? nullptr : atlas->Fonts[0];
        if (atlas == atlas_ && count == count_ && first == first_ && atlas->TexHeight == height_) return;
        atlas_ = atlas;
        count_ = count;
        first_ = first;
        height_ = atlas->TexHeight;
        corners_.clear();
        for (const ImFont* font : atlas->Fonts)
            for (const ImFontGlyph& g : font->Glyphs)
                corners_.push_back({{g.U0, g.V0, g.U1, g.V1}, static_cast<char32_t>(g.Codepoint)});
        // The binary search in character needs this order.
        std::sort(corners_.begin(), corners_.end(),
                  [](const Picture& a, const Picture& b) { return a.corners < b.corners; });
    }
    const ImFontAtlas* atlas_ = nullptr;
    const ImFont* first_ = nullptr;
    int height_ = 0;
    std::size_t count_ = 0;
    std::vector<Picture> corners_;
};

// Reads back what was painted into the current window's draw list since the mark: fills,
// outlines and glyphs alike, the transparent edge of anti-aliased shapes aside. Glyphs are
// the quads textured from the font atlas outside its white pixel and its line strips.
void read_paint(ProbedItem& item, PaintMark since) {
    const ImGuiWindow* window = GImGui->CurrentWindow;
    // A mark taken in another window says nothing about this draw list, so the item's paint is
    // left unknown.
    if (!window || since.list != window->DrawList) return;
    const ImDrawList& list = *window->DrawList;
    const ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    const ImVec2 white = atlas->TexUvWhitePixel;
    ImVec2 lines_min(FLT_MAX, FLT_MAX), lines_max(-FLT_MAX, -FLT_MAX);
    // Each entry holds two texture corners, (x, y) and (z, w); together they give the area of the
    // line strips.
    for (const ImVec4& l : atlas->TexUvLines) {
        lines_min = ImVec2(std::min({lines_min.x, l.x, l.z}), std::min({lines_min.y, l.y, l.w}));
        lines_max = ImVec2(std::max({lines_max.x, l.x, l.z}), std::max({lines_max.y, l.y, l.w}));
    }
    auto is_glyph = [&](const ImDrawVert& v) {
        if (v.uv.x == white.x && v.uv.y == white.y) return false;
        return !(v.uv.x >= lines_min.x && v.uv.x <= lines_max.x && v.uv.y >= lines_min.y && v.uv.y <= lines_max.y);
    };
    // Static so that the sorted table survives from one item to the next.
    static GlyphPictures pictures;
    // Set even when nothing visible was painted; in that case paint_min stays above paint_max.
    item.paint_known = true;
    item.paint_min = ImVec2(FLT_MAX, FLT_MAX);
    item.paint_max = ImVec2(-FLT_MAX, -FLT_MAX);
    for (int i = since.vertices; i < list.VtxBuffer.Size; ++i) {
        const ImDrawVert& v = list.VtxBuffer[i];
        // The soft edge of a shape has alpha 0 and would make the bounds larger than what is seen.
        if ((v.col & IM_COL32_A_MASK) != 0) {
            item.paint_min = ImVec2(std::min(item.paint_min.x, v.pos.x), std::min(item.paint_min.y, v.pos.y));
            item.paint_max = ImVec2(std::max(item.paint_max.x, v.pos.x), std::max(item.paint_max.y, v.pos.y));
        }
        // Vertices of plain shapes have been measured already; a glyph needs three more vertices
        // after this one.
        if (!is_glyph(v) || i + 3 >= list.VtxBuffer.Size) continue;
        // A glyph is four vertices: top left, top right, bottom right, bottom left.
        PaintedGlyph glyph;
        ImVec2 uv_min(FLT_MAX, FLT_MAX), uv_max(-FLT_MAX, -FLT_MAX);
        glyph.min = ImVec2(FLT_MAX, FLT_MAX);
        glyph.max = ImVec2(-FLT_MAX, -FLT_MAX);
        for (int k = 0; k < 4; ++k) {
            const ImDrawVert& c = list.VtxBuffer[i + k];
            glyph.min = ImVec2(std::min(glyph.min.x, c.pos.x), std::min(glyph.min.y, c.pos.y));
            glyph.max = ImVec2(std::max(glyph.max.x, c.pos.x), std::max(glyph.max.y, c.pos.y));
            uv_min = ImVec2(std::min(uv_min.x, c.uv.x), std::min(uv_min.y, c.uv.y));
            uv_max = ImVec2(std::max(uv_max.x, c.uv.x), std::max(uv_max.y, c.uv.y));
            if ((c.col & IM_COL32_A_MASK) != 0) {
                item.paint_min = ImVec2(std::min(item.paint_min.x, c.pos.x), std::min(item.paint_min.y, c.pos.y));
                item.paint_max = ImVec2(std::max(item.paint_max.x, c.pos.x), std::max(item.paint_max.y, c.pos.y));
            }
        }
        // A cut glyph matches no picture: whole becomes false and the character 0, but its
        // rectangle is still recorded.
        const std::optional<char32_t> character = pictures.character(uv_min, uv_max);
        glyph.whole = character.has_value();
        glyph.character = character.value_or(0);
        item.glyphs.push_back(glyph);
        // With the loop's own step this moves on four vertices, so the next round starts after the
        // quad.
        i += 3;
    }
}

// A new frame empties the probe; false when nothing can be recorded now (no probe, or a
// window that skips its items because it is scrolled out of view).
bool probe_ready() {
    if (!g_probe || !GImGui) return false;
    ImGuiContext& g = *GImGui;
    // The first report of a frame clears both lists. The clashes are not emptied here, so those
    // found in earlier frames remain.
    if (g_probe->frame != g.FrameCount) {
        g_probe->frame = g.FrameCount;
        g_probe->items.clear();
        g_probe->labels.clear();
    }
    return g.CurrentWindow && !g.CurrentWindow->SkipItems;
}

// Callers must have had true from probe_ready, since the current window is used unchecked.
ProbedItem last_item(std::string_view label, PaintMark since) {
    ImGuiContext& g = *GImGui;
    ProbedItem item;
    item.label = visible_label(label);
    item.window = g.CurrentWindow->Name;
    item.id = g.LastItemData.ID;
    item.min = g.LastItemData.Rect.Min;
    item.max = g.LastItemData.Rect.Max;
    // This is the clip rectangle in force now, so a control with its own clipping has to report
    // before it pops it.
    item.clip_min = g.CurrentWindow->DrawList->GetClipRectMin();
    item.clip_max = g.CurrentWindow->DrawList->GetClipRectMax();
    item.disabled = (g.CurrentItemFlags & ImGuiItemFlags_Disabled) != 0;
    // A child of a hidden window is not seen either, so the parents are searched up to the first
    // hidden one.
    for (const ImGuiWindow* w = g.CurrentWindow; w && !item.hidden; w = w->ParentWindow) item.hidden = w->Hidden;
    if (since.list) read_paint(item, since);
    return item;
}

// Adds a control; a second one with the same ID in this frame is a clash.
void record_item(ProbedItem item) {
    // ID 0 marks items that take no input, and several of them may share it. A third control with
    // an ID already used twice adds two clashes, one for each earlier item.
    if (item.id != 0) {
        for (const ProbedItem& other : g_probe->items)
            if (other.id == item.id) g_probe->clashes.push_back(fmt::format("{} ({})", item.label, item.window));
    }
    g_probe->items.push_back(std::move(item));
}

}  // namespace

void probe_last_item(std::string_view label, PaintMark since, bool shows_label) {
    // A window that skips its items (scrolled out of view) adds none: the last item is
    // still the one before.
    if (!probe_ready()) return;
    ProbedItem item = last_item(label, since);
    item.shows_label = shows_label;
    record_item(std::move(item));
}

// Goes to the list of labels, which has no clash check.
void probe_label(std::string_view text, PaintMark since) {
    if (!probe_ready()) return;
    ProbedItem item = last_item(text, since);
    // The text is shown as it stands, so a "##" inside it must not be cut as in a control's label.
    item.label = std::string(text);
    item.shows_label = true;
    g_probe->labels.push_back(std::move(item));
}


// For a control whose ID and rectangle are not those of the last item. Window, clipping and
// disabled state still come from the moment of the call, and the ID takes part in the clash check.
void probe_item(std::string_view label, ImGuiID id, ImVec2 min, ImVec2 max, PaintMark since) {
    if (!probe_ready()) return;
    ProbedItem item = last_item(label, since);
    item.id = id;
    item.min = min;
    item.max = max;
    record_item(std::move(item));
}

// For text painted into a box rather than submitted as an item: ID and rectangle of the last item
// are replaced, and the text is kept uncut.
void probe_text_box(std::string_view text, ImVec2 min, ImVec2 max, PaintMark since, ImGuiID within, bool clipped) {
    if (!probe_ready()) return;
    ProbedItem item = last_item(text, since);
    item.label = std::string(text);
    item.id = 0;
    item.min = min;
    item.max = max;
    item.shows_label = true;
    item.clipped = clipped;
    item.within = within;
    g_probe->labels.push_back(std::move(item));
}

// Works through the text one code point at a time. A character can map to several or to one of
// another byte length, so the result may be longer than the input; the reserve is only a starting
// size.
std::string upper_case(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    utf8proc_ssize_t i = 0;
    const auto size = static_cast<utf8proc_ssize_t>(text.size());
    while (i < size) {
        utf8proc_int32_t c = 0;
        // Returns the number of bytes read, or a negative error for an invalid sequence.
        utf8proc_ssize_t n = utf8proc_iterate(bytes + i, size - i, &c);
        if (n <= 0) {  // a byte that starts no valid sequence stays as it is
            out.push_back(text[static_cast<std::size_t>(i)]);
            ++i;
            continue;
        }
        auto put = [&out](char32_t u) {
            // UTF-8 needs at most four bytes for a code point.
            utf8proc_uint8_t encoded[4];
            const auto length = utf8proc_encode_char(static_cast<utf8proc_int32_t>(u), encoded);
            out.append(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(length));
        };
        // The full mapping: "ß" gives "SS", the ligatures their letters.
        const SpecialUpper* end = SPECIAL_UPPER + SPECIAL_UPPER_COUNT;
        // The binary search relies on the table being sorted by code point.
        const SpecialUpper* special = std::lower_bound(
            SPECIAL_UPPER, end, static_cast<char32_t>(c), [](const SpecialUpper& e, char32_t v) { return e.from < v; });
        if (special != end && special->from == static_cast<char32_t>(c)) {
            for (char32_t u : special->to)
                if (u) put(u);
        } else {
            // The simple mapping returns the character itself when it has no upper case.
            put(static_cast<char32_t>(utf8proc_toupper(c)));
        }
        i += n;
    }
    return out;
}

void colored_label(Gui& gui, std::string_view text, float size, std::uint32_t colour, bool bold) {
    gui.want_glyphs(text);
    ImFont* font = gui.font(size, bold);
    // The pop below repeats this test, because a missing font pushes nothing.
    if (font) ImGui::PushFont(font);
    ImGui::PushStyleColor(ImGuiCol_Text, rgb4(colour));
    const PaintMark mark = paint_mark();
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    probe_label(text, mark);
    ImGui::PopStyleColor();
    if (font) ImGui::PopFont();
}

void clipped_label(Gui& gui, std::string_view text, float size, std::uint32_t colour, bool bold) {
    gui.want_glyphs(text);
    ImFont* font = gui.font(size, bold);
    if (font) ImGui::PushFont(font);
    ImGui::PushStyleColor(ImGuiCol_Text, rgb4(colour));
    const ImVec2 at = ImGui::GetCursorScreenPos();
    // At least 1, so that a full or overfull row does not give an empty or reversed box.
    const float room = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
    const ImVec2 size_of = ImGui::CalcTextSize(text.data(), text.data() + text.size());
    const ImVec2 box_max(at.x + room, at.y + size_of.y);
    ImDrawList* list = ImGui::GetWindowDrawList();
    // The item is no wider than the room, so a long text never widens its window.
    ImGui::Dummy(ImVec2(std::min(size_of.x, room), size_of.y));
    // A text of 200 in a room of 120 makes an item 120 wide, and whatever lies beyond is cut here.
    // The box spans the whole room even for a shorter text.
    list->PushClipRect(at, box_max, true);
    const PaintMark mark = paint_mark();
    list->AddText(ImGui::GetFont(), ImGui::GetFontSize(), at, ImGui::GetColorU32(ImGuiCol_Text), text.data(),
                  text.data() + text.size());
    // Reported before the clip rectangle is popped, so that the recorded clipping is that of the
    // box.
    probe_text_box(text, at, box_max, mark, 0, true);
    list->PopClipRect();
    ImGui::PopStyleColor();
    if (font) ImGui::PopFont();
}

void section_title(Gui& gui, std::string_view text) { colored_label(gui, upper_case(text), 11.0f, LIGHT_RED, true); }

// Refers to the last item, so it must directly follow the control it explains.
void hover_text(std::string_view text) {
    if (!ImGui::IsItemHovered()) return;
    ImGui::BeginTooltip();
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::EndTooltip();
}

// Reserves one strip 58 high and paints everything into it by hand: the name and deck lights run
// from the left, the logo, controls and tempo from the right. The controls themselves are not
// drawn; their rectangle is returned for the caller to fill.
HeaderRect top_header(Gui& gui, bool deck_a_playing, bool deck_b_playing, std::optional<double> tempo,
                      const Texture& logo) {
    const float width = ImGui::GetContentRegionAvail().x;
    const float height = 58.0f;
    const ImVec2 min = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(width, height));
    const ImVec2 max(min.x + width, min.y + height);
    const float cy = (min.y + max.y) * 0.5f;
    ImDrawList* p = ImGui::GetWindowDrawList();

    p->AddRectFilled(min, max, rgb(DEEP));
    const ImU32 wash = premultiplied(62, 8, 10, 70);
    const ImU32 clear = IM_COL32(0, 0, 0, 0);
    // The corners run clockwise from the top left, so the wash is full at the left edge and gone
    // at 55 percent of the width, 550 in a header of 1000.
    p->AddRectFilledMultiColor(min, ImVec2(min.x + width * 0.55f, max.y), wash, clear, clear, wash);
    const ImU32 scan = premultiplied(8, 8, 8, 8);
    // One faint line every 4 pixels, 15 over the height of 58.
    for (float y = min.y; y < max.y; y += 4.0f) p->AddLine(ImVec2(min.x, y), ImVec2(max.x, y), scan, 1.0f);

    // The product name in two runs.
    const char* first = "Quor";
    const char* second = "vane";
    const ImVec2 s1 = text_size(gui, 24.0f, true, first);
    const ImVec2 s2 = text_size(gui, 24.0f, true, second);
    float x = min.x + 18.0f;
    paint_text(gui, p, 24.0f, true, ImVec2(x, cy - s1.y * 0.5f), rgb(TEXT), first);
    x += s1.x + 8.0f;
    paint_text(gui, p, 24.0f, true, ImVec2(x, cy - s2.y * 0.5f), rgb(LIGHT_RED), second);
    x += s2.x + 28.0f;

    // The deck lights.
    const bool playing[2] = {deck_a_playing, deck_b_playing};
    for (int d = 0; d < 2; ++d) {
        const ImVec2 centre(x + 5.0f, cy);
        std::string label = d == 0 ? "PLATINE A" : "PLATINE B";
        if (playing[d]) {
            // Three discs form a glow, painted from the largest to the smallest so that they build
            // up towards the centre. In straight form all three are the same red, (255, 60, 60),
            // at alpha 30, 60 and 110.
            p->AddCircleFilled(centre, 14.0f, premultiplied(30, 7, 7, 30), 32);
            p->AddCircleFilled(centre, 10.0f, premultiplied(60, 14, 14, 60), 32);
            p->AddCircleFilled(centre, 7.0f, premultiplied(110, 26, 26, 110), 24);
            p->AddCircleFilled(centre, 5.0f, rgb(LIGHT_RED), 24);
            label = fmt::format("● {}", label);
        } else {
            p->AddCircleFilled(centre, 5.0f, rgb(OUTLINE), 24);
        }
        // Measured after the dot was added, so the second deck's light moves right while the first
        // deck plays.
        const ImVec2 ls = text_size(gui, 12.0f, false, label);
        paint_text(gui, p, 12.0f, false, ImVec2(x + 16.0f, cy - ls.y * 0.5f), rgb(playing[d] ? LIGHT_RED : GREY),
                   label);
        x += 16.0f + ls.x + 24.0f;
    }

    // The logo, the controls' rectangle and the tempo.
    const float side = height - 14.0f;
    // The logo is a square of 58 - 14 = 44, with 7 pixels above and below.
    const ImVec2 logo_min(max.x - 14.0f - side, min.y + 7.0f);
    if (logo) p->AddImage(logo.imgui_id(), logo_min, ImVec2(logo_min.x + side, logo_min.y + side));
    HeaderRect controls;
    controls.max = ImVec2(logo_min.x - 14.0f, max.y - 14.0f);
    // In a header from 0 to 1000 the logo starts at 942, so the controls span 388 to 928 and are
    // 58 - 28 = 30 high.
    controls.min = ImVec2(controls.max.x - 540.0f, min.y + 14.0f);
    if (tempo) {
        const std::string text = fmt::format("{:.1f} BPM", *tempo);
        const ImVec2 ts = text_size(gui, 20.0f, true, text);
        // Placed by its right end, 22 pixels before the controls, so a longer number grows to the
        // left. Without a tempo the place stays empty.
        paint_text(gui, p, 20.0f, true, ImVec2(controls.min.x - 22.0f - ts.x, cy - ts.y * 0.5f), rgb(LIGHT_RED),
                   text);
    }

    // The colour strip under the header.
    static constexpr std::uint32_t STRIP[7] = {0x7A0A0E, 0x1A1010, 0xC41A20, 0x3D0B0D, 0xFF4548, 0x241414, 0x9A1218};
    // The strip lies below the reserved height. Passing false replaces the current clip rectangle
    // instead of intersecting with it, so the window's own clipping does not cut the strip.
    p->PushClipRect(ImVec2(min.x, max.y), ImVec2(max.x, max.y + 6.0f), false);
    for (int i = 0; i < 7; ++i) {
        // Both edges come from the same formula, so one band ends exactly where the next begins; a
        // width of 700 gives bands of 100.
        const float x0 = min.x + width * float(i) / 7.0f, x1 = min.x + width * float(i + 1) / 7.0f;
        p->AddRectFilled(ImVec2(x0, max.y), ImVec2(x1, max.y + 6.0f), rgb(STRIP[i]));
    }
    p->PopClipRect();
    return controls;
}

}  // namespace quorvane
