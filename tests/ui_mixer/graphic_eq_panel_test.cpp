// The 16-band equaliser panel: band picking, gains by height, double click, presets, the
// ON switch, learn mode and the band display.
#include <gtest/gtest.h>
#include <imgui.h>

#include <cmath>

#include "ui/mixer/graphic_eq_panel.h"
#include "ui/theme.h"
#include "support/deck_fixture.h"

namespace quorvane::testing {
namespace {

using Sent = std::vector<std::string>;

// The arguments are the pointer, then the scale: left edge and band width for bands, top and
// bottom for gains. Positions outside are clamped: 400 / 20 would be band 20 and becomes 15.
TEST(GraphicEqMapping, BandsAndGainsFromThePointer) {
    EXPECT_EQ(geq_band_at(-5, 0, 20), 0u);
    EXPECT_EQ(geq_band_at(19.9f, 0, 20), 0u);
    EXPECT_EQ(geq_band_at(20, 0, 20), 1u);
    EXPECT_EQ(geq_band_at(400, 0, 20), 15u);
    EXPECT_EQ(geq_gain_at(52, 6, 98), 0.0f);    // half way: 0 dB
    EXPECT_EQ(geq_gain_at(0, 6, 98), 12.0f);    // above the scale
    EXPECT_EQ(geq_gain_at(120, 6, 98), -12.0f); // below it
    // A quarter of the way down from +12 dB on a 24 dB scale: 12 - 0.25 * 24 = 6.
    EXPECT_EQ(geq_gain_at(6 + 92 * 0.25f, 6, 98), 6.0f);
    // One pixel under the middle is -24 / 92, about -0.26 dB. Since -0.0f == 0.0f, the equality
    // check alone would not see the sign, hence signbit.
    const float just_below = geq_gain_at(53, 6, 98);  // rounds to a negative zero
    EXPECT_EQ(just_below, 0.0f);
    EXPECT_TRUE(std::signbit(just_below));
    std::array<float, EQ_BAND_COUNT> gains{};
    gains[0] = 12.0f;
    gains[15] = -12.0f;
    auto points = eq_curve_points(10, 20, 6, 98, gains);
    // Points sit at band centres: left edge 10 plus half of the 20-wide band.
    EXPECT_FLOAT_EQ(points[0].x, 20.0f);
    EXPECT_FLOAT_EQ(points[0].y, 6.0f);
    EXPECT_FLOAT_EQ(points[15].y, 98.0f);
    EXPECT_FLOAT_EQ(points[7].y, 52.0f);
}

TEST(GraphicEqMapping, DisplayRisesAtOnceAndFallsSlowly) {
    std::array<float, EQ_BAND_COUNT> levels{}, peaks{}, bands{};
    bands[3] = 0.5f;  // 2 × 0.5 = 0 dB: full scale
    // One call is one display step. Levels and peaks jump to the new value together, then fall at
    // different rates: after one silent step the level is at 0.86 and the peak still at 0.992.
    geq_update_display(levels, peaks, bands);
    EXPECT_NEAR(levels[3], 1.0f, 1e-4f);
    EXPECT_NEAR(peaks[3], 1.0f, 1e-4f);
    bands[3] = 0.0f;
    geq_update_display(levels, peaks, bands);
    EXPECT_NEAR(levels[3], 0.86f, 1e-4f);
    EXPECT_NEAR(peaks[3], 0.992f, 1e-4f);
    EXPECT_EQ(levels[0], 0.0f);
}

// Draws the panel for one deck at a fixed place and turns band numbers and decibels into pointer
// positions. The child window is 320 wide, which gives 16 bands of 20. The vertical positions
// depend on area_top_, which is measured while drawing, so start_panel must run before y_for is
// used.
class GraphicEqTest : public DeckTest {
protected:
    HeadlessGui::Body panel(std::size_t deck) {
        return [this, deck](Gui& g) {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(500, 400));
            ImGui::Begin("essai", nullptr, ImGuiWindowFlags_NoDecoration);
            ImGui::SetCursorScreenPos(ImVec2(50, 50));
            ImGui::BeginChild("colonne", ImVec2(320, 300));
            ImGui::PushID("p");
            graphic_eq_panel(*app_, g, deck);
            // After the panel the cursor stands one item spacing below the 118-pixel band area, so
            // going back by both gives its top. This holds only while the band area is the last
            // thing the panel lays out.
            area_top_ = ImGui::GetCursorScreenPos().y - 118 - ImGui::GetStyle().ItemSpacing.y;
            ImGui::PopID();
            ImGui::EndChild();
            ImGui::End();
        };
    }
    // The band area starts at x = 50 with bands 20 wide; its scale runs from top + 6 to top + 98.
    float band_x(int band) const { return 50 + 20.0f * band + 10; }
    // The inverse of geq_gain_at: 12 dB gives top + 6, 0 dB top + 52, -12 dB top + 98. Values
    // beyond 12 give points off the scale, which the clamping cases use.
    float y_for(float db) const { return area_top_ + 6 + (0.5f - db / 24.0f) * 92; }
    void start_panel(std::size_t deck) {
        // The theme comes first because the measured position depends on the style's item spacing.
        apply_theme();
        body_ = panel(deck);
        gui_.run_frame(body_);
        gui_.run_frame(body_);
    }
    HeadlessGui::Body body_;
    float area_top_ = 0;
};

TEST_F(GraphicEqTest, AClickSetsTheBandAtThePointersHeight) {
    with_engine();
    start_panel(0);
    struct Case {
        int band;
        float y_db;
        float gain;
    } cases[] = {{2, 0.0f, 0.0f}, {4, 13.0f, 12.0f}, {15, -15.0f, -12.0f}, {7, 5.2f, 5.0f}, {0, -3.8f, -4.0f}};
    // Band 2 starts away from zero, so its expected 0 dB proves that the click set it.
    app_->decks[0].geq_gains[2] = 5.0f;
    for (const Case& c : cases) {
        gui_.click(band_x(c.band), y_for(c.y_db), body_);
        EXPECT_EQ(app_->decks[0].geq_gains[c.band], c.gain) << c.band;
    }
    EXPECT_TRUE(app_->decks[0].geq_changed);
    const Sent s = sent();
    // Five clicks give five commands: holding and releasing the button at the same height sends
    // nothing more. Each command carries all 16 gains, so the last one shows the result of every
    // click.
    ASSERT_EQ(s.size(), 5u);
    EXPECT_EQ(s.back(), "SetGraphicEq(0, on, -4 0 0 0 12 0 0 5 0 0 0 0 0 0 0 -12)");
}

TEST_F(GraphicEqTest, DoubleClickLeavesTheBandAtZero) {
    with_engine();
    start_panel(0);
    gui_.click(band_x(9), y_for(10), body_);
    // The second click is also a press at 10 dB, so the reset has to win over the gain that press
    // alone would set.
    gui_.click(band_x(9), y_for(10), body_);
    EXPECT_EQ(app_->decks[0].geq_gains[9], 0.0f);
}

TEST_F(GraphicEqTest, ADragChangesOnlyTheBandUnderThePointerInEachFrame) {
    with_engine();
    start_panel(1);
    gui_.set_mouse(band_x(1), y_for(8));
    gui_.run_frame(body_);
    gui_.set_button(0, true);
    gui_.run_frame(body_);
    // The pointer jumps four bands within one frame. Bands 2 to 4 are not filled in between, and
    // band 1 keeps the 8 dB it got before the pointer left it.
    gui_.set_mouse(band_x(5), y_for(-6));
    gui_.run_frame(body_);
    gui_.set_button(0, false);
    gui_.run_frame(body_);
    const auto& g = app_->decks[1].geq_gains;
    EXPECT_EQ(g[1], 8.0f);
    EXPECT_EQ(g[2], 0.0f);
    EXPECT_EQ(g[3], 0.0f);
    EXPECT_EQ(g[4], 0.0f);
    EXPECT_EQ(g[5], -6.0f);
}

TEST_F(GraphicEqTest, TheSecondaryButtonChangesNoGainAndPicksTheMenuBand) {
    with_engine();
    start_panel(0);
    // The press is at 10 dB, so a panel that ignored which button was used would change band 6
    // here.
    gui_.click(band_x(6), y_for(10), body_, 1);
    EXPECT_EQ(app_->decks[0].geq_gains, (std::array<float, EQ_BAND_COUNT>{}));
    EXPECT_EQ(app_->decks[0].geq_menu_band, 6u);
    EXPECT_TRUE(sent().empty());
}

TEST_F(GraphicEqTest, InLearnModeAClickPicksTheBand) {
    with_engine();
    app_->learn_mode = true;
    start_panel(1);
    gui_.click(band_x(3), y_for(10), body_);
    ASSERT_TRUE(app_->midi.learn_target);
    // The target names the deck first, then the band. The click is used up by the choice: no gain
    // moves and no command goes out.
    EXPECT_TRUE(app_->midi.learn_target->eq(MidiAction::of(MidiKind::Geq, 1, 3)));
    EXPECT_EQ(app_->decks[1].geq_gains[3], 0.0f);
    EXPECT_TRUE(sent().empty());
}

TEST_F(GraphicEqTest, PresetsAndTheOnSwitch) {
    with_engine();
    start_panel(0);
    const float row = area_top_ - 5 - 28;  // the row is as tall as the ON switch
    // The row ends at x = 370 (50 + 320), and 24 is half of a 48-wide preset button.
    gui_.click(370 - 24, row + 10, body_);  // "VOIX", the rightmost
    EXPECT_EQ(app_->decks[0].geq_gains, GEQ_PRESETS[0].gains);
    EXPECT_EQ(sent(), (Sent{"SetGraphicEq(0, on, -6 -5 -4 -2 0 0 1 2 3 4 4 3 1 0 -1 -2)"}));
    // Counted from the right edge: three 48-wide presets, the 40-wide "FLAT", four gaps of 4, then
    // the 36-wide switch and back to its middle. That is x = 152.
    const float on_x = 370 - 3 * 48 - 40 - 4 * 4 - 36 + 18;
    gui_.click(on_x, row + 14, body_);
    EXPECT_FALSE(app_->decks[0].geq_on);
    // sent() returns only what was sent since the previous call. Switching off still carries the
    // preset's gains, so they are not lost.
    EXPECT_EQ(sent(), (Sent{"SetGraphicEq(0, off, -6 -5 -4 -2 0 0 1 2 3 4 4 3 1 0 -1 -2)"}));
    gui_.click(370 - 3 * 48 - 8 - 20, row + 10, body_);  // "FLAT"
    EXPECT_EQ(app_->decks[0].geq_gains, (std::array<float, EQ_BAND_COUNT>{}));
    EXPECT_FALSE(app_->decks[0].geq_on);  // a preset keeps the on flag
}

}  // namespace
}  // namespace quorvane::testing
