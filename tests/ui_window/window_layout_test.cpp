// Layout rules and interaction details of the whole window at the default size, through
// the headless GUI: the 16-band header, the mixer's centring, the header row, the exact
// tempo field, the band double click, the texts' capitals, the monospace and emoji fonts.
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>

#include "ui/widgets.h"
#include "support/deck_fixture.h"

namespace quorvane::testing {
namespace {

class WindowLayoutTest : public DeckTest {
protected:
    void SetUp() override {
        DeckTest::SetUp();
        set_item_probe(&probe_);
        with_engine(44100, true, false);
        put_track(0, 120.0, 0.1);
        put_track(1, std::nullopt);
        for (int i = 0; i < 4; ++i) frame();
        (void)sent();
    }
    void TearDown() override {
        set_item_probe(nullptr);
        DeckTest::TearDown();
    }
    const ProbedItem& item(const std::string& window, const std::string& label, int nth = 0) {
        int seen = 0;
        for (const ProbedItem& i : probe_.items)
            if (i.label == label && i.window.find(window) != std::string::npos && seen++ == nth) return i;
        ADD_FAILURE() << "no " << label << " in " << window;
        static const ProbedItem none;
        return none;
    }
    static float centre_x(const ProbedItem& i) { return (i.min.x + i.max.x) * 0.5f; }
    static float centre_y(const ProbedItem& i) { return (i.min.y + i.max.y) * 0.5f; }
    HeadlessGui::Body body() {
        return [this](Gui& g) { app_->frame(g); };
    }
    ItemProbe probe_;
};

// In the narrowest deck column (the minimum window), the text buttons of the transport
// and loop rows still show their whole text: their margins give way first.
TEST_F(WindowLayoutTest, NarrowDeckButtonsShowTheirWholeText) {
    gui_.resize(1100.0f, 680.0f);
    for (int i = 0; i < 3; ++i) frame();
    // Item 0 of "1", "2", "4", "8", "16" is the loop button; ÷2 / ×2 #1 are the loop row's.
    const std::vector<std::pair<const char*, int>> buttons = {{"CUE", 0}, {"SYNC", 0}, {"½", 0}, {"1", 0}, {"16", 0},
                                                              {"÷2", 1},  {"×2", 1}};
    for (const auto& [label, nth] : buttons) {
        const ProbedItem& b = item("colonne_a", label, nth);
        ImFont* font = gui_.font(14.0f, false);  // the toggles' text size; the plain buttons' is smaller
        const float text = font->CalcTextSizeA(font->FontSize, FLT_MAX, 0.0f, label).x;
        EXPECT_LE(text, b.max.x - b.min.x) << label << " in a box of " << b.max.x - b.min.x;
        EXPECT_LT(b.max.x - b.min.x, 40.0f) << label << ": not the narrow column";
    }
}

TEST_F(WindowLayoutTest, DrawnAsTheLayoutRulesSay) {
    frame();
    // The 16-band presets end at the column's right edge, on one centre line, beside the
    // title when the row has room for both, else on a row of their own under it.
    for (const char* col : {"colonne_a", "colonne_b"}) {
        SCOPED_TRACE(col);
        const ProbedItem& on = item(col, "ON");
        const ProbedItem& voix = item(col, "VOIX");
        const ProbedItem& bands = item(col, "bandes");
        const float title = text_size(gui_, 11.0f, true, upper_case("Égaliseur 16 bandes")).x;
        const ProbedItem& first = item(col, "DELAY");  // a control above the header
        if (on.min.x < bands.min.x + title) EXPECT_GE(on.min.y, first.max.y + 28.0f) << "ON covers the title";
        EXPECT_NEAR(voix.max.x, bands.max.x, 0.5f);
        EXPECT_NEAR(centre_y(on), centre_y(voix), 0.5f);
        EXPECT_NEAR(centre_y(item(col, "FLAT")), centre_y(on), 0.5f);
    }
    // Both channel strips start at one height; the crossfader row, the master slider and
    // "Caler la suivante" are centred in the mixer column.
    const ProbedItem& pfl_a = item("colonne_mixeur", "CASQUE", 0);
    const ProbedItem& pfl_b = item("colonne_mixeur", "CASQUE", 1);
    EXPECT_EQ(pfl_a.min.y, pfl_b.min.y);
    const float mixer_centre = centre_x(item("colonne_mixeur", "crossfader"));
    // The three jump buttons take (width - 110) / 2 in front: 102 wide with their gaps.
    EXPECT_NEAR(centre_x(item("colonne_mixeur", "½")), mixer_centre - 4.0f, 1.0f);
    EXPECT_NEAR(centre_x(item("colonne_mixeur", "master")), mixer_centre, 1.0f);
    EXPECT_NEAR(centre_x(item("colonne_mixeur", "Caler la suivante")), mixer_centre, 1.0f);
    // The header's format box is as high as the buttons beside it and on their centre line.
    const ProbedItem& format = item("header", "WAV 44,1 kHz");
    const ProbedItem& sound = item("header", "SON…");
    EXPECT_EQ(format.max.y - format.min.y, 28.0f);
    EXPECT_EQ(centre_y(format), centre_y(sound));
    EXPECT_EQ(centre_y(item("header", "CONFIG")), centre_y(sound));
    // The pitch slider leaves 80 points beside it for its value.
    const ProbedItem& pitch = item("colonne_a", "pitch");
    EXPECT_NEAR(item("colonne_a", "bandes").max.x - pitch.max.x, 80.0f, 1.0f);
    EXPECT_TRUE(probe_.clashes.empty()) << fmt::format("{}", fmt::join(probe_.clashes, "; "));
}

TEST_F(WindowLayoutTest, ExactTempoDraggedFromNothingReachesATempo) {
    // Deck B's track has no tempo: the field starts at 0 and goes on from where the drag
    // is, so that it can reach 40 (0.01 per point: 4000 points).
    frame();
    const ProbedItem field = item("colonne_b", "bpm");
    float x = centre_x(field);
    const float y = centre_y(field);
    gui_.set_mouse(x, y);
    frame();
    gui_.set_button(0, true);
    frame();
    for (int i = 0; i < 9; ++i) {
        x += 500.0f;
        gui_.set_mouse(x, y);
        frame();
    }
    gui_.set_button(0, false);
    frame();
    ASSERT_TRUE(app_->decks[1].track->bpm.has_value());
    EXPECT_NEAR(*app_->decks[1].track->bpm, 45.0, 0.5);
}

TEST_F(WindowLayoutTest, DoubleClickOnABandEndsAtZeroWithoutRaisingItAgain) {
    frame();
    const ProbedItem bands = item("colonne_a", "bandes");
    const float x = bands.min.x + (bands.max.x - bands.min.x) * 3.5f / 16.0f;
    const float y = bands.min.y + 6.0f + 92.0f * 0.125f;  // +9 dB
    gui_.click(x, y, body());
    gui_.click(x, y, body());
    std::vector<std::string> gains;
    for (const std::string& c : sent())
        if (c.rfind("SetGraphicEq(0", 0) == 0) gains.push_back(c);
    EXPECT_EQ(gains, (std::vector<std::string>{"SetGraphicEq(0, on, 0 0 0 9 0 0 0 0 0 0 0 0 0 0 0 0)",
                                                 "SetGraphicEq(0, on, 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0)"}));
    EXPECT_EQ(app_->decks[0].geq_gains[3], 0.0f);
}

TEST(WindowTexts, UpperCaseIsTheFullMapping) {
    EXPECT_EQ(upper_case("Straße"), "STRASSE");
    EXPECT_EQ(upper_case("ﬁn ŉ"), "FIN ʼN");
    EXPECT_EQ(upper_case("Égaliseur 16 bandes"), "ÉGALISEUR 16 BANDES");
    EXPECT_EQ(upper_case("\u0390"), "\u0399\u0308\u0301");
    EXPECT_EQ(upper_case("déjà \xFF vu"), "DÉJÀ \xFF VU") << "a stray byte stays";
}

TEST_F(WindowLayoutTest, FontsCarryTheMonospaceFaceAndTheEmoji) {
    ImFont* mono = gui_.mono_font(9.0f);
    ASSERT_NE(mono, nullptr);
    EXPECT_NE(mono, gui_.font(9.0f, false));
    EXPECT_EQ(mono->CalcTextSizeA(9.0f, 1e9f, 0.0f, "1.6k").x, mono->CalcTextSizeA(9.0f, 1e9f, 0.0f, "12.5").x);
    if (!gui_fonts_have_emoji())
        GTEST_SKIP() << "the toolkit uses 16-bit characters: U+1F50D cannot be addressed";
    for (float size : {13.0f, 14.0f}) {
        ImFont* font = gui_.font(size, false);
        EXPECT_NE(font->FindGlyphNoFallback(static_cast<ImWchar>(0x1F50D)), nullptr) << size;
        EXPECT_NE(font->FindGlyphNoFallback(static_cast<ImWchar>(0x1F3B5)), nullptr) << size;
    }
}

}  // namespace
}  // namespace quorvane::testing
