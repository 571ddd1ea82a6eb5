// The status bar of a program that found no sound output: the reason, said once, in the
// window as drawn.
#include <gtest/gtest.h>

#include <string>

#include "ui/widgets.h"
#include "app/app_fixture.h"

namespace quorvane::testing {
namespace {

// Runs the application with no sound card added, once per row of a table, and reads the status bar
// back from the labels a probe collects while frames are drawn. A row may save settings before the
// start, because the saved output changes the reason shown. Labels of the status window that begin
// with the no-sound text are kept, and exactly one must remain, equal to the row's text.
struct NoDeviceCase {
    const char* name;
    const char* settings;  // the saved settings ("" for none)
    const char* shown;
};

class NoDeviceStatusTest : public AppTest, public ::testing::WithParamInterface<NoDeviceCase> {};

TEST_P(NoDeviceStatusTest, TheStatusBarSaysWhyOnce) {
    const NoDeviceCase& c = GetParam();
    if (*c.settings) put_settings(c.settings);
    start();
    ASSERT_FALSE(app_->engine);
    ItemProbe probe;
    set_item_probe(&probe);
    for (int i = 0; i < 3; ++i) frame();
    // The probe is a local of this test, so it is unhooked before it goes out of scope.
    set_item_probe(nullptr);
    std::vector<std::string> texts;
    for (const ProbedItem& item : probe.labels)
        if (item.window.find("status") != std::string::npos && item.label.rfind("Pas de son", 0) == 0)
            texts.push_back(item.label);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0], c.shown);
}

const NoDeviceCase CASES[] = {
    {"NothingSaved", "", "Pas de son : aucune sortie son"},
    {"SavedDefault", "son_sortie=\n", "Pas de son : aucune sortie son"},
    {"SavedCardGone", "son_sortie=wasapi:debranchee\n",
     "Pas de son : sortie son introuvable (débranchée ?) ; aucune sortie son"},
};

INSTANTIATE_TEST_SUITE_P(Settings, NoDeviceStatusTest, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<NoDeviceCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorvane::testing
