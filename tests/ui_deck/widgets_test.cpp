// The program's own widgets on the headless GUI: knob value mapping, drag steps and
// double-click reset, meter segments, sliders and the secondary button, button looks.
#include <gtest/gtest.h>
#include <imgui.h>

#include <cmath>
#include <functional>

#include "platform/gui_headless.h"
#include "ui/knob.h"
#include "ui/theme.h"
#include "ui/widgets.h"

namespace quorvane {
namespace {

// One window at the top left corner whose content starts at (50, 50).
void in_panel(const std::function<void()>& contents) {
    // Position and size are consumed by the next Begin, so both come before it. With the panel
    // pinned to the origin, the fixed pointer coordinates in the tests land on the widget in each
    // run.
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(700, 400));
    ImGui::Begin("essai", nullptr, ImGuiWindowFlags_NoDecoration);
    // The cursor is set after Begin, as it belongs to the current window. A widget drawn by
    // contents then has its top left corner at (50, 50), so a pointer at (73, 71) is 23 points
    // right of it and 21 below.
    ImGui::SetCursorScreenPos(ImVec2(50, 50));
    contents();
    ImGui::End();
}

// Whether the last rendered frame holds a vertex of this colour.
bool frame_uses(ImU32 colour) {
    // The draw data describes the last finished frame, so call this after run_frame and not from
    // inside a body. Without draw data the loop is skipped and the answer is false. The match is
    // on the whole packed colour, alpha included, and a vertex counts even when something is
    // painted over it.
    ImDrawData* data = ImGui::GetDrawData();
    for (int l = 0; data && l < data->CmdListsCount; ++l) {
        const ImDrawList* list = data->CmdLists[l];
        for (const ImDrawVert& v : list->VtxBuffer)
            if (v.col == colour) return true;
    }
    return false;
}

// Holds the value that the knob edits and the response of the newest frame. gui is declared first
// and so is built before the constructor's body calls apply_theme, which writes into the ImGui
// style.
struct KnobFixture {
    HeadlessGui gui;
    float value;
    float minimum, maximum, fallback;
    Response last;
    KnobFixture(float v, float lo, float hi, float def) : value(v), minimum(lo), maximum(hi), fallback(def) {
        apply_theme();
    }
    // The returned function keeps a pointer to this fixture, so the fixture must stay in place and
    // outlive it. Each frame overwrites last.
    HeadlessGui::Body body() {
        return [this](Gui& g) {
            in_panel([&] {
                last = knob(g, value, minimum, maximum, fallback, "DOSE",
                            [](float v) { return std::to_string(int(std::lround(v * 100))); });
            });
        };
    }
    // Press at the knob's centre, move by dy in `steps` frames, release.
    void drag(float dy, int steps = 4, int button = 0) {
        auto b = body();
        // One frame runs with the pointer already in place and the button still up, so the knob
        // can be hovered before the press arrives.
        gui.set_mouse(73, 71);
        gui.run_frame(b);
        gui.set_button(button, true);
        gui.run_frame(b);
        // Each step is placed from the starting point, so the last one lands on dy exactly. With
        // dy = -80 and 4 steps, y goes 51, 31, 11, -9: the drag has to go on after the pointer
        // leaves the knob and even the window.
        for (int i = 1; i <= steps; ++i) {
            gui.set_mouse(73, 71 + dy * float(i) / float(steps));
            gui.run_frame(b);
        }
        gui.set_button(button, false);
        gui.run_frame(b);
    }
};

// The value moves by -dy / 160 of the range and is held at the ends: -80 adds 0.5 to 0, and +16
// takes 0.1 from 0.5.
TEST(Knob, DragsTheWholeRangeOver160PointsAndHoldsItsEnds) {
    struct Case {
        float start, dy, expected;
    } cases[] = {
        {0.0f, -80.0f, 0.5f},    // half the travel upward: the middle
        {0.0f, -160.0f, 1.0f},   // the whole travel
        {0.5f, -400.0f, 1.0f},   // far past the top
        {0.5f, 400.0f, 0.0f},    // far past the bottom
        {0.5f, 16.0f, 0.4f},     // downward lowers
    };
    for (const Case& c : cases) {
        KnobFixture f(c.start, 0.0f, 1.0f, 0.5f);
        f.drag(c.dy);
        EXPECT_NEAR(f.value, c.expected, 1e-5f) << c.start << " " << c.dy;
    }
    // Any button drags, the secondary one too.
    KnobFixture right(0.0f, 0.0f, 1.0f, 0.5f);
    right.drag(-80.0f, 4, 1);
    EXPECT_NEAR(right.value, 0.5f, 1e-5f);
}

TEST(Knob, ScalesTheDragToItsRange) {
    // The delay length index 0..5: 16 points up from 2 give 2.5.
    EXPECT_FLOAT_EQ(knob_drag_value(2.0f, 0.0f, 5.0f, -16.0f), 2.5f);
    // The input gain in dB, -30..+18: 160 points are 48 dB.
    EXPECT_FLOAT_EQ(knob_drag_value(0.0f, -30.0f, 18.0f, -10.0f), 3.0f);
    // The drag is worth 100 / 160 × 0.95 = 0.59, which would give 1.49, so the result stops at the
    // maximum.
    EXPECT_FLOAT_EQ(knob_drag_value(0.9f, 0.0f, 0.95f, -100.0f), 0.95f);
}

TEST(Knob, DoubleClickRestoresTheDefaultAndReportsAChange) {
    KnobFixture f(0.1f, 0.0f, 1.0f, 0.7f);
    auto b = f.body();
    // This is the first half of the double click. It must leave the value alone, or a plain click
    // would already reset the knob.
    f.gui.click(73, 71, b);
    EXPECT_FLOAT_EQ(f.value, 0.1f);
    bool changed = false;
    f.gui.set_mouse(73, 71);
    f.gui.set_button(0, true);
    // The reset comes with the second press, not its release. The flag is read inside this frame
    // because the release frame below replaces last.
    f.gui.run_frame([&](Gui& g) {
        b(g);
        changed |= f.last.changed;
    });
    f.gui.set_button(0, false);
    f.gui.run_frame(b);
    EXPECT_FLOAT_EQ(f.value, 0.7f);
    EXPECT_TRUE(changed);
}

// A press that also counted as a drag would add 3 / 160 = 0.01875 and end at 0.51875, so the exact
// 0.5 shows that the movement is dropped.
TEST(Knob, DoubleClickWinsOverAMovementInTheSameFrame) {
    KnobFixture f(0.2f, 0.0f, 1.0f, 0.5f);
    auto b = f.body();
    f.gui.click(73, 71, b);
    // Second press with the pointer moved 3 points up in the same frame.
    f.gui.set_mouse(73, 68);
    f.gui.set_button(0, true);
    f.gui.run_frame(b);
    EXPECT_FLOAT_EQ(f.value, 0.5f);
    f.gui.set_button(0, false);
    f.gui.run_frame(b);
}

// An arc drawn from the neutral point to the value has no length when the two are equal, so all
// its points must coincide. The neutral fraction is 26 / 32 = 0.8125.
TEST(Knob, AtItsDefaultTheValueArcCollapsesToTheNeutralPoint) {
    const ImVec2 centre(100, 100);
    const float neutral = 0.8125f;  // 0 dB on a -26..+6 dB knob
    auto arc = arc_points(KNOB_ARC_START, KNOB_ARC_SWEEP, centre, KNOB_ARC_RADIUS, neutral, neutral);
    for (const ImVec2& p : arc) {
        EXPECT_FLOAT_EQ(p.x, arc[0].x);
        EXPECT_FLOAT_EQ(p.y, arc[0].y);
    }
    auto track = arc_points(KNOB_ARC_START, KNOB_ARC_SWEEP, centre, KNOB_ARC_RADIUS, 0.0f, 1.0f);
    // Lower left to lower right through the top (y grows downwards).
    EXPECT_NEAR(track[0].x, 100 - 16 / std::sqrt(2.0f), 1e-3f);
    EXPECT_NEAR(track[0].y, 100 + 16 / std::sqrt(2.0f), 1e-3f);
    // Point 12 is the middle of the path, straight above the centre: 100 - 16 = 84. The two ends
    // lie 16 / √2 = 11.3 points to the side of the centre and as far below it.
    EXPECT_NEAR(track[12].x, 100, 1e-3f);
    EXPECT_NEAR(track[12].y, 84, 1e-3f);
    EXPECT_NEAR(track[24].x, 100 + 16 / std::sqrt(2.0f), 1e-3f);
}

TEST(Knob, HoverTextEndsWithTheDoubleClickHint) {
    KnobFixture f(0.5f, 0.0f, 1.0f, 0.5f);
    f.gui.set_mouse(73, 71);
    f.gui.run_frame(f.body());
    // A second frame is needed because ImGui finds the hovered window from the windows laid out in
    // the previous frame.
    f.gui.run_frame(f.body());
    EXPECT_TRUE(f.last.hovered);
    EXPECT_STREQ(KNOB_HINT, " — double-clic : valeur par défaut");
}

TEST(LevelMeter, LightsSegmentsOnAForty_dBScale) {
    struct Case {
        float level;
        int lit;
    } cases[] = {{1.0f, 20}, {2.0f, 20}, {0.71f, 19}, {0.1f, 10}, {0.01f, 0}, {0.0f, 0}, {-1.0f, 0}};
    for (const Case& c : cases) EXPECT_EQ(level_meter_lit(c.level), c.lit) << c.level;
    // 0.71: segments 0-12 red, 13-16 light red, 17-18 white, 19 dark.
    const int lit = level_meter_lit(0.71f);
    for (int i = 0; i <= 12; ++i) EXPECT_EQ(level_segment_colour(i, lit), ACCENT) << i;
    for (int i = 13; i <= 16; ++i) EXPECT_EQ(level_segment_colour(i, lit), LIGHT_RED) << i;
    EXPECT_EQ(level_segment_colour(17, lit), WHITE);
    EXPECT_EQ(level_segment_colour(18, lit), WHITE);
    EXPECT_EQ(level_segment_colour(19, lit), HOVER);
    // -20 dB: the ten lit segments are all the deep red.
    for (int i = 0; i < 10; ++i) EXPECT_EQ(level_segment_colour(i, level_meter_lit(0.1f)), ACCENT);
    // The lit count is also the index of the first dark segment: ten lit ones are 0 to 9, so 10 is
    // dark.
    EXPECT_EQ(level_segment_colour(10, level_meter_lit(0.1f)), HOVER);
}

TEST(LevelMeter, MasterBarColourFollowsTheLevel) {
    EXPECT_EQ(master_bar_colour(1.0f), WHITE);
    EXPECT_EQ(master_bar_colour(0.71f), LIGHT_RED);
    EXPECT_EQ(master_bar_colour(0.25f), ACCENT);
    EXPECT_EQ(master_bar_colour(0.0f), ACCENT);
    // The logarithm of zero is minus infinity, so silence gets a finite floor of -100 dB instead.
    EXPECT_FLOAT_EQ(level_db(0.0f), -100.0f);
}

TEST(LevelMeter, PaintsTwentySegmentsInItsHeight) {
    HeadlessGui gui;
    Response r;
    gui.run_frame([&](Gui&) { in_panel([&] { r = level_meter(1.0f, 120.0f); }); });
    EXPECT_FLOAT_EQ(r.max.x - r.min.x, 10.0f);
    EXPECT_FLOAT_EQ(r.max.y - r.min.y, 120.0f);
    EXPECT_TRUE(frame_uses(rgb(WHITE)));
    EXPECT_FALSE(frame_uses(rgb(HOVER)));  // every segment lit
}

// Counts the frames in which the slider reports a change, not the drags, so one drag may add
// several. The body captures this fixture, which must outlive it.
struct SliderFixture {
    HeadlessGui gui;
    float value = 0.5f;
    int changes = 0;
    HeadlessGui::Body body() {
        return [this](Gui&) {
            in_panel([&] {
                if (horizontal_slider("##curseur", value, 0.0f, 1.0f, 200.0f).changed) ++changes;
            });
        };
    }
};

TEST(Sliders, TakeAPrimaryDragButNotAChangeWhileTheSecondaryButtonActs) {
    SliderFixture f;
    auto b = f.body();
    f.gui.set_mouse(150, 58);
    f.gui.run_frame(b);
    f.gui.set_button(0, true);
    f.gui.run_frame(b);
    // The slider runs from x = 50 to 250, so 230 is about nine tenths along. The check asks only
    // for more than 0.8, which leaves room for the width of the grab.
    f.gui.set_mouse(230, 58);
    f.gui.run_frame(b);
    f.gui.set_button(0, false);
    f.gui.run_frame(b);
    EXPECT_GT(f.value, 0.8f);
    EXPECT_GT(f.changes, 0);

    // The same drag with the secondary button held: nothing is taken.
    const float kept = f.value;
    f.changes = 0;
    f.gui.set_mouse(150, 58);
    // The secondary button goes down a frame before the primary one, so it is already held when
    // the slider sees the press.
    f.gui.set_button(1, true);
    f.gui.run_frame(b);
    f.gui.set_button(0, true);
    f.gui.run_frame(b);
    // This is close to the left end, so a drag that was taken would pull the value far below the
    // one kept.
    f.gui.set_mouse(60, 58);
    f.gui.run_frame(b);
    f.gui.set_button(0, false);
    f.gui.set_button(1, false);
    f.gui.run_frame(b);  // the secondary release frame counts too
    EXPECT_FLOAT_EQ(f.value, kept);
    EXPECT_EQ(f.changes, 0);
}

TEST(IconButton, IsLitWhileHeldAndKeepsTheSelectedOutline) {
    HeadlessGui gui;
    apply_theme();
    bool selected = false;
    int clicks = 0;
    // The body reads selected by reference, so changing the variable later changes how the same
    // body draws the button.
    auto body = [&](Gui& g) {
        in_panel([&] {
            if (icon_button(g, selected, IconKind::Play, "", 40, 24).clicked) ++clicks;
        });
    };
    gui.set_mouse(60, 60);
    gui.run_frame(body);
    gui.run_frame(body);  // the window under the pointer is known from the frame before
    EXPECT_FALSE(frame_uses(rgb(ACCENT)));
    EXPECT_TRUE(frame_uses(rgb(HOVER)));  // hovered fill
    EXPECT_TRUE(frame_uses(rgb(GREY)));   // hovered outline
    gui.set_button(0, true);
    gui.run_frame(body);
    EXPECT_TRUE(frame_uses(rgb(ACCENT)));
    EXPECT_TRUE(frame_uses(rgb(WHITE)));
    gui.set_button(0, false);
    gui.run_frame(body);
    // The count is taken after the release and covers the hover, press and release frames
    // together: one full press gives one click.
    EXPECT_EQ(clicks, 1);

    selected = true;
    for (float x : {60.0f, 500.0f}) {  // hovered or not
        gui.set_mouse(x, 60);
        gui.run_frame(body);
        gui.run_frame(body);
        EXPECT_TRUE(frame_uses(rgb(LIGHT_RED)));
        EXPECT_TRUE(frame_uses(rgb(ACCENT)));
    }
}

TEST(ToggleButton, ReportsClicksAndShowsItsFlag) {
    HeadlessGui gui;
    apply_theme();
    bool on = false;
    Response r;
    // The flag flips after the button is drawn, so the frame that reports the click still shows
    // the old state. Another frame has to run before the new look can be checked.
    auto body = [&](Gui& g) {
        in_panel([&] {
            r = toggle_button(g, on, "ECHO", 80);
            if (r.clicked) on = !on;
        });
    };
    gui.click(70, 60, body);
    EXPECT_TRUE(on);
    EXPECT_FLOAT_EQ(r.max.x - r.min.x, 80.0f);
    EXPECT_FLOAT_EQ(r.max.y - r.min.y, 28.0f);
    // The pointer moves away first, so the accent colour found next comes from the flag and not
    // from hovering or pressing.
    gui.set_mouse(600, 300);
    gui.run_frame(body);
    EXPECT_TRUE(frame_uses(rgb(ACCENT)));
    gui.click(70, 60, body);
    EXPECT_FALSE(on);
}

// Accented letters take several bytes in UTF-8, so changing case byte by byte would miss them.
TEST(SectionTitle, ShowsTheTextInCapitals) {
    EXPECT_EQ(upper_case("Effets"), "EFFETS");
    EXPECT_EQ(upper_case("Égaliseur 16 bandes"), "ÉGALISEUR 16 BANDES");
    EXPECT_EQ(upper_case("mélodie ça où œuvre"), "MÉLODIE ÇA OÙ ŒUVRE");
    // A byte that is not valid UTF-8 passes through unchanged. The literal is split because the b
    // would otherwise be read as one more hex digit of the escape.
    EXPECT_EQ(upper_case(std::string("a\xFF" "b")), std::string("A\xFF" "B"));
}

TEST(Theme, PutsThePaletteOnWidgetsAndTheSharedSpacing) {
    HeadlessGui gui;
    apply_theme();
    const ImGuiStyle& s = ImGui::GetStyle();
    // The colour channels may differ by a rounding error, but alpha must be exactly 1, so a
    // translucent theme colour fails.
    auto same = [](const ImVec4& a, std::uint32_t colour) {
        const ImVec4 b = rgb4(colour);
        return std::abs(a.x - b.x) < 1e-6f && std::abs(a.y - b.y) < 1e-6f && std::abs(a.z - b.z) < 1e-6f &&
               a.w == 1.0f;
    };
    EXPECT_TRUE(same(s.Colors[ImGuiCol_Button], WINDOW));
    EXPECT_TRUE(same(s.Colors[ImGuiCol_ButtonHovered], HOVER));
    EXPECT_TRUE(same(s.Colors[ImGuiCol_ButtonActive], ACTIVE));
    EXPECT_TRUE(same(s.Colors[ImGuiCol_WindowBg], WINDOW));
    EXPECT_TRUE(same(s.Colors[ImGuiCol_Border], OUTLINE));
    EXPECT_TRUE(same(s.Colors[ImGuiCol_Text], TEXT));
    EXPECT_TRUE(same(s.Colors[ImGuiCol_TextSelectedBg], ACTIVE));
    EXPECT_FLOAT_EQ(s.FrameRounding, 2.0f);
    EXPECT_FLOAT_EQ(s.ItemSpacing.x, 6.0f);
    EXPECT_FLOAT_EQ(s.ItemSpacing.y, 5.0f);
    EXPECT_FLOAT_EQ(s.FramePadding.x, 8.0f);
    EXPECT_FLOAT_EQ(s.FramePadding.y, 3.0f);
    // Premultiplied colours come back to their straight form.
    EXPECT_EQ(premultiplied(62, 8, 10, 70), IM_COL32(226, 29, 36, 70));
    EXPECT_EQ(premultiplied(8, 8, 8, 8), IM_COL32(255, 255, 255, 8));
}

TEST(TopHeader, ReturnsTheControlsRectangleLeftOfTheLogo) {
    HeadlessGui gui;
    HeaderRect rect;
    ImVec2 origin;
    float width = 0;
    gui.run_frame([&](Gui& g) {
        in_panel([&] {
            // Origin and width are read before the header is drawn, since laying out items moves
            // the cursor they are measured from.
            origin = ImGui::GetCursorScreenPos();
            width = ImGui::GetContentRegionAvail().x;
            rect = top_header(g, true, false, 128.04, Texture());
        });
    });
    // Counted from the right edge: a 14 point margin, 44 points for the logo and another 14 point
    // gap. Vertically, 14 points off the top and bottom of a 58 point strip leave 30 for the
    // controls.
    EXPECT_FLOAT_EQ(rect.max.x, origin.x + width - 14 - 44 - 14);
    EXPECT_FLOAT_EQ(rect.max.x - rect.min.x, 540.0f);
    EXPECT_FLOAT_EQ(rect.min.y, origin.y + 14);
    EXPECT_FLOAT_EQ(rect.max.y, origin.y + 58 - 14);
    EXPECT_TRUE(frame_uses(rgb(LIGHT_RED)));  // the playing light and the tempo
    EXPECT_TRUE(frame_uses(rgb(OUTLINE)));    // the stopped light
    EXPECT_TRUE(frame_uses(rgb(0x9A1218)));   // the strip's last part
}

}  // namespace
}  // namespace quorvane
