// The mixer column and the effects panel on the headless GUI, with the commands they send.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <functional>

#include "ui/knob.h"
#include "ui/mixer/effects_panel.h"
#include "ui/mixer/mixer_panel.h"
#include "ui/theme.h"
#include "support/deck_fixture.h"

namespace quorvane::testing {
namespace {

using Sent = std::vector<std::string>;

class MixerTest : public DeckTest {
protected:
    // A frame of `contents` in a window whose content starts at (50, 50).
    HeadlessGui::Body at_origin(std::function<void(Gui&)> contents, float width = 300) {
        return [this, contents, width](Gui& g) {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(width + 100, 700));
            ImGui::Begin("essai", nullptr, ImGuiWindowFlags_NoDecoration);
            ImGui::SetCursorScreenPos(ImVec2(50, 50));
            ImGui::BeginChild("colonne", ImVec2(width, 640));
            contents(g);
            ImGui::EndChild();
            ImGui::End();
        };
    }
    void double_click(float x, float y, const HeadlessGui::Body& body) {
        gui_.click(x, y, body);
        gui_.click(x, y, body);
    }
    void drag(float x, float y, float dy, const HeadlessGui::Body& body) {
        gui_.set_mouse(x, y);
        gui_.run_frame(body);
        gui_.set_button(0, true);
        gui_.run_frame(body);
        for (int i = 1; i <= 4; ++i) {
            gui_.set_mouse(x, y + dy * float(i) / 4.0f);
            gui_.run_frame(body);
        }
        gui_.set_button(0, false);
        gui_.run_frame(body);
    }
};

TEST_F(MixerTest, HoverTextsShowTheValues) {
    EXPECT_EQ(eq_knob_text("AIGUS", 2.5f), "AIGUS : +2.5 dB");
    EXPECT_EQ(eq_knob_text("GRAVES", -26.0f), "GRAVES : -26.0 dB");
    EXPECT_EQ(cue_mix_text(0.25f), "Casque : 75 % pré-écoute, 25 % master");
    EXPECT_EQ(cue_volume_text(0.8f), "Volume casque : 80 %");
    EXPECT_EQ(input_gain_text(0.0f), "Gain d'entrée : +0.0 dB");
    EXPECT_EQ(round_to_32nd(14.01f), 14.0f);
    EXPECT_EQ(round_to_32nd(1.0f / 64.0f), 1.0f / 32.0f);  // halves away from zero
}

TEST_F(MixerTest, InputToggleSendsTheCurrentGainAndTheGainKnobResetsToExactlyOne) {
    with_engine(48000, false, true);
    app_->input_gain = 0.5f;
    auto body = at_origin([&](Gui& g) { input_strip(*app_, g, true); });
    // The strip is centred in its 300-point column: "ENTRÉE" (72 wide) at 164..236, the
    // knob and its meter (46 + 6 + 10) from 169.
    gui_.click(200, 64, body);  // "ENTRÉE"
    EXPECT_TRUE(app_->input_on);
    EXPECT_EQ(sent(), (Sent{"SetInputMonitor(on, 0.5000)"}));
    gui_.click(200, 64, body);
    EXPECT_EQ(sent(), (Sent{"SetInputMonitor(off, 0.5000)"}));

    // The knob sits under the toggle: a double click gives 0 dB, a factor of exactly 1.
    double_click(192, 83 + 21, body);
    EXPECT_EQ(app_->input_gain, 1.0f);
    const Sent s = sent();
    ASSERT_FALSE(s.empty());
    EXPECT_EQ(s.back(), "SetInputMonitor(off, 1.0000)");
    // Dragging up 10 points: +3 dB.
    drag(192, 104, -10, body);
    EXPECT_NEAR(20 * std::log10(app_->input_gain), 3.0, 1e-4);
}

TEST_F(MixerTest, WithoutAnInputTheStripDoesNotReact) {
    with_engine();
    auto body = at_origin([&](Gui& g) { input_strip(*app_, g, input_available(*app_)); });
    gui_.click(200, 64, body);
    drag(192, 104, -40, body);
    EXPECT_FALSE(app_->input_on);
    EXPECT_EQ(app_->input_gain, 1.0f);
    EXPECT_TRUE(sent().empty());
    EXPECT_FALSE(headphones_available(*app_));
    without_engine();
    EXPECT_FALSE(input_available(*app_));
}

TEST_F(MixerTest, EqualiserKnobMovesOneGainAndSendsAllThree) {
    with_engine();
    app_->decks[1].eq = {-3.0f, 1.0f, 0.0f};
    std::optional<ImVec2> high_knob;
    auto body = at_origin([&](Gui& g) { channel_strip(*app_, g, 1); }, 100);
    gui_.run_frame(body);
    // Layout: letter, toggle, then the AIGUS knob centred in 100.
    const float knob_top = 50 + ImGui::GetFontSize() + 5 + 28 + 5;
    drag(50 + 50, knob_top + 21, -25, body);  // 25 points up = +5 dB
    EXPECT_NEAR(app_->decks[1].eq[2], 5.0f, 1e-4f);
    EXPECT_EQ(app_->decks[1].eq[0], -3.0f);
    EXPECT_EQ(app_->decks[1].eq[1], 1.0f);
    const Sent s = sent();
    ASSERT_FALSE(s.empty());
    EXPECT_EQ(s.back(), "SetEq(1, -3.00, 1.00, 5.00)");
    // The pre-listen switch.
    gui_.click(100, 50 + ImGui::GetFontSize() + 5 + 14, body);
    EXPECT_TRUE(app_->decks[1].pfl);
    EXPECT_EQ(sent(), (Sent{"SetPfl(1, on)"}));
}

TEST_F(MixerTest, InLearnModeAClickPicksTheControlAndChangesNothing) {
    with_engine();
    app_->learn_mode = true;
    auto body = at_origin([&](Gui& g) { channel_strip(*app_, g, 0); }, 100);
    gui_.click(100, 50 + ImGui::GetFontSize() + 5 + 14, body);
    EXPECT_FALSE(app_->decks[0].pfl);
    EXPECT_TRUE(sent().empty());
    ASSERT_TRUE(app_->midi.learn_target);
    EXPECT_TRUE(app_->midi.learn_target->eq(MidiAction::of(MidiKind::Pfl, 0)));
}

TEST_F(MixerTest, CrossfaderButtonsJumpAndSendEvenWhenAlreadyThere) {
    with_engine();
    app_->crossfader = 0.5f;
    // 200 wide: a lead of 45 centres the three buttons of 30 with gaps of 6.
    auto body = at_origin([&](Gui& g) { crossfader_buttons(*app_, g); }, 200);
    gui_.click(50 + 45 + 30 + 6 + 15, 61, body);  // "½"
    EXPECT_EQ(sent(), (Sent{"SetCrossfader(0.500)"}));
    gui_.click(50 + 45 + 2 * 36 + 15, 61, body);  // "B"
    EXPECT_EQ(app_->crossfader, 1.0f);
    gui_.click(50 + 45 + 15, 61, body);  // "A"
    EXPECT_EQ(app_->crossfader, 0.0f);
    EXPECT_EQ(sent(), (Sent{"SetCrossfader(1.000)", "SetCrossfader(0.000)"}));
}

TEST_F(MixerTest, ARightClickOnTheChannelFaderOpensItsMenuAndLeavesItWhereItWas) {
    with_engine();
    auto body = at_origin([&](Gui& g) { channel_fader(*app_, g, 0); });
    // A primary press at the top of the rail moves it to the top.
    gui_.click(58, 52, body);
    EXPECT_GT(app_->decks[0].fader, 0.95f);
    const Sent s = sent();
    ASSERT_FALSE(s.empty());
    EXPECT_EQ(s.back().substr(0, 12), "SetFader(0, ");
    const float top = app_->decks[0].fader;
    gui_.click(58, 150, body, 1);
    EXPECT_FLOAT_EQ(app_->decks[0].fader, top);
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(ImGui::GetCurrentContext()->OpenPopupStack.Size, 1);  // the MIDI menu
}

TEST_F(MixerTest, WholeColumnDrawsWithoutAnEngine) {
    apply_theme();
    auto body = at_origin([&](Gui& g) { mixer_panel(*app_, g); }, 202);
    for (int i = 0; i < 3; ++i) gui_.run_frame(body);
    EXPECT_TRUE(sent().empty());
}

// ---- effects ----

TEST_F(MixerTest, BeatLabelsAndKnobCentring) {
    struct Case {
        float beats;
        const char* text;
    } cases[] = {{0.125f, "1/8"}, {0.25f, "1/4"}, {0.5f, "1/2"}, {0.75f, "3/4"},
                 {1.0f, "1"},     {2.0f, "2"},    {32.0f, "32"}, {1.5f, "1.5"}};
    for (const Case& c : cases) EXPECT_EQ(fx_beats_label(c.beats), c.text);
    EXPECT_EQ(effect_knobs_lead(80.0f), 0.0f);
    EXPECT_EQ(effect_knobs_lead(120.0f), 14.0f);
}

class EffectsTest : public MixerTest {
protected:
    // A column 308 wide: three slots of 100, each knob pair led by 4.
    HeadlessGui::Body panel(std::size_t deck) {
        return at_origin([this, deck](Gui& g) { effects_panel(*app_, g, deck); }, 308);
    }
    float switch_y() {  // after the space, the separator and the title
        return 50 + 6 + 5 + 1 + 5 + 11 + 5 + 14;
    }
};

TEST_F(EffectsTest, ASwitchSendsTheWholeSettingsOnceWithItsFlag) {
    with_engine();
    auto body = panel(0);
    gui_.run_frame(body);
    gui_.click(50 + 104 + 50, switch_y(), body);  // "ECHO"
    EXPECT_EQ(sent(), (Sent{"SetFx(0, 0.500 0.500 0.700, 2.000 0.600 2.000, 010)"}));
    EXPECT_TRUE(app_->decks[0].fx.on[FX_ECHO]);
    gui_.click(50 + 104 + 50, switch_y(), body);
    EXPECT_EQ(sent(), (Sent{"SetFx(0, 0.500 0.500 0.700, 2.000 0.600 2.000, 000)"}));
}

TEST_F(EffectsTest, KnobsEditTheCopyAndDoubleClickRestoresTheDefaults) {
    with_engine();
    auto body = panel(1);
    gui_.run_frame(body);
    const float knob_y = switch_y() - 14 + 28 + 5 + 21;
    // DELAY length knob (the second cell of the first slot): 16 up, 2 → 2.5 (3/4 beat).
    drag(50 + 4 + 46 + 23, knob_y, -16, body);
    EXPECT_NEAR(app_->decks[1].fx.delay_length, 2.5f, 1e-5f);
    EXPECT_EQ(fx_beats_label(DELAY_BEATS[fx_table_index(app_->decks[1].fx.delay_length)]), "3/4");
    // FLANGER "DOSE" far down, then a double click: back to 0.7.
    drag(50 + 208 + 4 + 23, knob_y, 300, body);
    EXPECT_EQ(app_->decks[1].fx.amount[FX_FLANGER], 0.0f);
    double_click(50 + 208 + 4 + 23, knob_y, body);
    EXPECT_FLOAT_EQ(app_->decks[1].fx.amount[FX_FLANGER], 0.7f);
    // The echo feedback stops at 0.95.
    drag(50 + 104 + 4 + 46 + 23, knob_y, -400, body);
    EXPECT_FLOAT_EQ(app_->decks[1].fx.echo_feedback, 0.95f);
    // Each change went out as one SetFx per frame at most.
    EXPECT_FALSE(sent().empty());
}

TEST_F(EffectsTest, LearnModeChangesAndSendsNothing) {
    with_engine();
    app_->learn_mode = true;
    auto body = panel(0);
    gui_.run_frame(body);
    gui_.click(50 + 50, switch_y(), body);
    drag(50 + 4 + 46 + 23, switch_y() - 14 + 28 + 5 + 21, -40, body);
    EXPECT_EQ(app_->decks[0].fx, FxSettings{});
    EXPECT_TRUE(sent().empty());
    ASSERT_TRUE(app_->midi.learn_target);
    EXPECT_TRUE(app_->midi.learn_target->eq(MidiAction::of(MidiKind::Fx, 0, FX_DELAY)));
}

}  // namespace
}  // namespace quorvane::testing
