// Panels around the window: placement, heights from their content, resizing side panels.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "platform/gui_headless.h"
#include "platform/gui_panels.h"

namespace quorvane {
namespace {

// Position and size in pixels, compared exactly, with no tolerance for rounding.
struct Rect {
    float x, y, w, h;
    bool operator==(const Rect&) const = default;
};

// Googletest finds this function by the argument's type and uses it to print rectangles in failure
// messages.
void PrintTo(const Rect& r, std::ostream* os) {
    *os << "(" << r.x << ", " << r.y << ", " << r.w << " x " << r.h << ")";
}

Rect window_rect(const char* name) {
    ImGuiWindow* w = ImGui::FindWindowByName(name);
    // A missing window gives a rectangle no panel can have, so the comparison fails with readable
    // values instead of a null access.
    if (!w) return {-1, -1, -1, -1};
    return {w->Pos.x, w->Pos.y, w->Size.x, w->Size.y};
}

// Lays out five panels around a 1600 x 940 window and keeps their rectangles for the tests. The
// layout object is made anew in each frame, so what must last between frames, such as a dragged
// width, lives in memory_.
class PanelLayoutTest : public ::testing::Test {
protected:
    void layout(Gui&) {
        PanelLayout panels(memory_);
        PanelStyle plain;
        plain.margin = ImVec2(10, 10);
        // The order of calls decides who gets which space. Top and bottom come first and span the
        // full width, the side panels share the height between them, and the central panel comes
        // last to take what remains.
        panels.top("header", plain, [] { ImGui::Dummy(ImVec2(100, 40)); });
        panels.bottom("status", plain, [] { ImGui::Dummy(ImVec2(100, 12)); });
        PanelStyle framed = plain;
        framed.fill = IM_COL32(0x12, 0x0D, 0x0D, 255);
        framed.border_width = 1.0f;
        framed.border_color = IM_COL32(0x3A, 0x1C, 0x1C, 255);
        // The three numbers are the initial width, the minimum and the maximum.
        panels.left("library", 330, 260, 600, framed, [] { ImGui::TextUnformatted("Bibliothèque"); });
        panels.right("info", 280, 220, 480, framed, [] { ImGui::TextUnformatted("Infos"); });
        panels.central("platines", plain, [this] {
            central_min_ = ImGui::GetWindowPos();
            central_size_ = ImGui::GetWindowSize();
        });
    }
    void frame() {
        gui_.run_frame([this](Gui& g) {
            layout(g);
            header_ = window_rect("header");
            status_ = window_rect("status");
            library_ = window_rect("library");
            info_ = window_rect("info");
        });
    }
    HeadlessGui gui_;
    PanelMemory memory_;
    Rect header_{}, status_{}, library_{}, info_{};
    ImVec2 central_min_, central_size_;
};

TEST_F(PanelLayoutTest, PanelsTakeTheEdgesAndTheCentreTakesTheRest) {
    // Heights depend on the panels' content, so a few frames run first to let them settle.
    for (int i = 0; i < 3; ++i) frame();
    EXPECT_EQ(header_, (Rect{0, 0, 1600, 60}));     // 40 of content and 10 of margin twice
    // The status panel is 12 + 20 = 32 high and starts at 940 - 32 = 908. The side panels get 940
    // - 60 - 32 = 848, and the right one starts at 1600 - 280 = 1320.
    EXPECT_EQ(status_, (Rect{0, 908, 1600, 32}));   // 12 and the margins
    EXPECT_EQ(library_, (Rect{0, 60, 330, 848}));
    EXPECT_EQ(info_, (Rect{1320, 60, 280, 848}));
    EXPECT_EQ(central_min_.x, 330);
    EXPECT_EQ(central_min_.y, 60);
    EXPECT_EQ(central_size_.x, 1600 - 330 - 280);
    EXPECT_EQ(central_size_.y, 848);
}

TEST_F(PanelLayoutTest, SidePanelsResizeByTheirInnerEdgeWithinTheirLimits) {
    for (int i = 0; i < 3; ++i) frame();
    // The pointer rests on the edge for one frame before the press, so the edge is hovered when
    // the button goes down. The move is split into four steps, and the frames after the release
    // let the final width reach the stored rectangles.
    auto drag = [&](float from_x, float to_x) {
        gui_.set_mouse(from_x, 500);
        frame();
        gui_.set_button(0, true);
        frame();
        for (int step = 1; step <= 4; ++step) {
            gui_.set_mouse(from_x + (to_x - from_x) * step / 4, 500);
            frame();
        }
        gui_.set_button(0, false);
        frame();
        frame();
    };
    // The grab is 3 pixels inside the edge at 330. The width follows the distance moved, not the
    // pointer's position: 330 + 100 = 430.
    drag(327, 427);
    EXPECT_EQ(library_.w, 430);
    // Moving by 573 would give 1003, so the maximum of 600 applies.
    drag(427, 1000);
    EXPECT_EQ(library_.w, 600);
    // The right panel grows leftwards and stops at its minimum.
    drag(info_.x + 2, info_.x + 300);
    // A move of 298 to the right would use up the whole width of 280. The panel stops at 220, with
    // its outer edge still at 1600.
    EXPECT_EQ(info_.w, 220);
    EXPECT_EQ(info_.x, 1600 - 220);
    // The remembered width is the limited one, not the 1003 the pointer asked for.
    EXPECT_EQ(memory_.sizes.at("library"), 600);
}

}  // namespace
}  // namespace quorvane
