// The window-less GUI services that interface tests run their panels on.
#include <gtest/gtest.h>
#include <imgui.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "app/app.h"
#include "platform/environment.h"
#include "platform/gui_headless.h"
#include "support/utf8_path.h"
#include "ui/window/icon.h"

namespace quorvane {
namespace {

using testing::utf8_path;
using testing::utf8_text;

// A panel with one button at a known place, counting its clicks.
struct ButtonPanel {
    int clicks = 0;
    // Runs once per frame. Position and size apply to the next window begun, so they are set
    // before Begin. The button covers x from 50 to 150 and y from 50 to 90, which puts a click at
    // (100, 70) in its middle.
    void operator()(Gui&) {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(400, 300));
        ImGui::Begin("panneau", nullptr, ImGuiWindowFlags_NoDecoration);
        ImGui::SetCursorPos(ImVec2(50, 50));
        if (ImGui::Button("Lecture", ImVec2(100, 40))) ++clicks;
        ImGui::End();
    }
};

TEST(HeadlessGui, ReportsAClickOnAButtonOnlyWhenThePointerIsOverIt) {
    HeadlessGui gui;
    ButtonPanel panel;
    auto body = [&](Gui& g) { panel(g); };
    gui.click(100, 70, body);
    EXPECT_EQ(panel.clicks, 1);
    // This point is inside the 400 x 300 window but outside the button, so the count stays at 1.
    gui.click(300, 250, body);
    EXPECT_EQ(panel.clicks, 1);
    gui.click(100, 70, body, 1);  // the secondary button does not press it
    EXPECT_EQ(panel.clicks, 1);
}

TEST(HeadlessGui, DeliversDropsAndKeysToOneFrameOnly) {
    HeadlessGui gui;
    // Input is queued outside a frame and handed over by the next run_frame.
    gui.drop_files({"/musique/Bibliothèque.xml", "/musique/Été"});
    gui.press_key("q", 2);
    std::vector<std::string> seen;
    // Starting at -1 separates a real answer of 0 from a callback that never ran.
    int q = -1, p = -1;
    gui.run_frame([&](Gui& g) {
        seen = g.dropped_file_paths();
        q = g.key_presses("q");
        p = g.key_presses("p");
    });
    EXPECT_EQ(seen, (std::vector<std::string>{"/musique/Bibliothèque.xml", "/musique/Été"}));
    EXPECT_EQ(q, 2);
    EXPECT_EQ(p, 0);
    // The "p" key belongs to deck B and "q" is not pressed in this frame, so deck A must stay
    // false.
    gui.press_key("p");
    DeckShortcutKeys keys;
    gui.run_frame([&](Gui& g) { keys = deck_shortcut_keys(g); });
    EXPECT_FALSE(keys.deck_a);
    EXPECT_TRUE(keys.deck_b);
    // Nothing new was queued. The empty list and the 0 must replace the values of the first frame,
    // which shows that input is not delivered twice.
    gui.run_frame([&](Gui& g) {
        seen = g.dropped_file_paths();
        q = g.key_presses("q");
    });
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(q, 0);
}

TEST(HeadlessGui, HasFontsAtTheInterfaceSizesWithTheFrenchGlyphs) {
    HeadlessGui gui;
    for (float size : GUI_FONT_SIZES) {
        for (bool bold : {false, true}) {
            ImFont* font = gui.font(size, bold);
            ASSERT_NE(font, nullptr);
            // Checked on the font itself, so a fallback to another size would not pass unnoticed.
            EXPECT_EQ(font->FontSize, size);
            // é, œ, the middle dot, the minus sign, the ellipsis, arrows and symbols.
            for (ImWchar c : {0x00E9, 0x0153, 0x00B7, 0x2212, 0x2026, 0x2014, 0x2192, 0x25CF,
                              0x25A0, 0x266B, 0x203A, 0x00AB, 0x00BD})
                EXPECT_NE(font->FindGlyphNoFallback(c), nullptr) << std::hex << c;
        }
    }
    // An in-between size is served by an existing font: 12.4 gives the very object that 13 gives.
    // Bold and regular at one size are separate objects.
    EXPECT_EQ(gui.font(12.4f, false), gui.font(13.0f, false));
    EXPECT_NE(gui.font(16.0f, true), gui.font(16.0f, false));
    // Without a settings file name ImGui neither reads nor writes a layout, so one run cannot
    // influence another.
    EXPECT_EQ(ImGui::GetIO().IniFilename, nullptr);
}

TEST(HeadlessGui, TexturesAreReleasedWithTheirLastCopy) {
    HeadlessGui gui;
    Texture logo = logo_texture(gui);
    EXPECT_EQ(logo.width(), 126u);
    EXPECT_EQ(logo.height(), 128u);
    EXPECT_EQ(gui.live_textures(), 1);
    {
        Texture copy = logo;
        // Two handles share one texture. Dropping the first leaves the count at 1, and the end of
        // the block drops the copy and brings it to 0.
        logo = Texture();
        EXPECT_EQ(gui.live_textures(), 1);
    }
    EXPECT_EQ(gui.live_textures(), 0);
}

TEST(HeadlessGui, RecordsRedrawExitAndScreenshotRequests) {
    HeadlessGui gui;
    // Declared outside the frame callback because the image arrives in a later run_frame, after
    // that callback has returned.
    std::optional<std::pair<std::uint32_t, std::uint32_t>> shot;
    gui.run_frame([&](Gui& g) {
        // Of several delays the shortest is kept: 100 ms then 40 ms gives 40. A delayed redraw
        // does not count as an immediate request.
        g.request_redraw_after(std::chrono::milliseconds(100));
        g.request_redraw_after(std::chrono::milliseconds(40));
        g.request_screenshot([&](const ColorImage& image) { shot = {image.width, image.height}; });
    });
    EXPECT_FALSE(gui.redraw_requested());
    EXPECT_EQ(gui.redraw_after(), std::chrono::milliseconds(40));
    // The screenshot is not taken inside the frame that asks for it. The next run_frame fills this
    // in.
    EXPECT_FALSE(shot);
    // A worker thread wakes the interface through the shared waker.
    SharedWaker waker = gui.waker();
    // The thread holds its own copy of the shared waker, and the join ensures the request was made
    // before it is checked.
    std::thread([waker] { waker->request_redraw(); }).join();
    EXPECT_TRUE(gui.waker_state()->take_request());
    gui.run_frame([](Gui& g) { g.request_exit(); });
    ASSERT_TRUE(shot);
    EXPECT_EQ(*shot, (std::pair<std::uint32_t, std::uint32_t>{1600, 940}));
    EXPECT_TRUE(gui.exit_requested());
}

TEST(HeadlessGui, OneContextPerProcess) {
    HeadlessGui gui;
    // ImGui works on one current context for the whole process, so a second instance is refused
    // with an exception while the first lives.
    EXPECT_THROW(HeadlessGui second, std::logic_error);
}

// Sets or removes a variable of this process's environment, where the program reads it.
void set_variable(const std::string& name, const std::optional<std::string>& value) {
#ifdef _WIN32
    // On Windows setting an empty value removes the variable.
    _wputenv_s(utf8_path(name).c_str(), value ? utf8_path(*value).c_str() : L"");
#else
    // The last argument replaces a value that is already set.
    if (value) setenv(name.c_str(), value->c_str(), 1);
    else unsetenv(name.c_str());
#endif
}

// Points the per-user folder at a temporary one for the test's length.
class UserFolderScope {
public:
    UserFolderScope() {
        root_ = std::filesystem::temp_directory_path() /
                ("quorvane-app-" + std::to_string(std::random_device{}()));
        std::filesystem::create_directories(root_ / "Quorvane");
        // Both old values are read before either variable is changed, or the destructor would
        // restore the test's own values.
        save("APPDATA");
        save("QUORVANE_CAPTURE");
        set_variable("APPDATA", utf8_text(root_));
        set_variable("QUORVANE_CAPTURE", std::nullopt);
    }
    ~UserFolderScope() {
        // A variable that was unset was saved as an empty optional, which removes it again here.
        for (auto& [name, value] : saved_) set_variable(name, value);
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    std::filesystem::path file(const char* name) const { return root_ / "Quorvane" / name; }

private:
    void save(const char* name) {
        saved_.emplace_back(name, system_environment().get(name));
    }
    std::filesystem::path root_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(App, ReadsTheMidiMappingOfTheUserFolderExceptInCaptureMode) {
    // Declared first and so destroyed last: the folder and the variables stay in place until the
    // application and the GUI are gone.
    UserFolderScope folder;
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // application reads it. The middle line is malformed and is skipped without losing the one
    // after it: three lines give two mappings.
    std::ofstream(folder.file("midi.tsv")) << "Play(0)\t144\t0\t36\t0\nbad\nCrossfader\t176\t0\t7\t0\n";
    HeadlessGui gui;
    auto app = App::create(gui, {}, std::make_unique<ScriptedFileDialogs>());
    ASSERT_EQ(app->midi.mapping.size(), 2u);
    EXPECT_EQ(app->midi.mapping_file, utf8_text(folder.file("midi.tsv")));
    app.reset();
    // The same file is still in the folder. The capture variable alone makes the second
    // application start without a mapping and without a mapping file.
    set_variable("QUORVANE_CAPTURE", "/tmp/capture.png");
    app = App::create(gui, {}, std::make_unique<ScriptedFileDialogs>());
    EXPECT_TRUE(app->midi.mapping.empty());
    EXPECT_FALSE(app->midi.mapping_file);
}

TEST(App, KeepsTheCommandLineUntouchedAndDrawsAnEmptyWindow) {
    HeadlessGui gui;
    auto app = App::create(gui, {"/musique/Ma bibliothèque.xml", "--x"});
    EXPECT_EQ(app->args(), (std::vector<std::string>{"/musique/Ma bibliothèque.xml", "--x"}));
    gui.run_frame([&](Gui& g) { app->frame(g); });
    // Creating the application runs no frame of its own, so the single run_frame makes the count
    // exactly 1.
    EXPECT_EQ(gui.frames(), 1);
}

}  // namespace
}  // namespace quorvane
