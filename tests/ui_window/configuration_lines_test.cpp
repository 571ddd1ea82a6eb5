// The lines a user wrote by hand, in the settings file, the mapping or a configuration file,
// through a save and an opening of the configuration, from the application object.
#include <gtest/gtest.h>

#include <string>

#include "app/app_fixture.h"
#include "app/configurations.h"
#include "app/settings.h"
#include "core/text_fields.h"

namespace quorvane {
namespace {

// The dash is written as its three UTF-8 bytes, and the space after \x94 ends the hex escape.
const std::string HAND_HEADER = "# Quorvane \xE2\x80\x94 configuration";

class ConfigurationLinesTest : public testing::AppTest {
protected:
    // The cast is unchecked, so file_dialogs must really hold a ScriptedFileDialogs.
    ScriptedFileDialogs& dialogs() { return static_cast<ScriptedFileDialogs&>(*app_->file_dialogs); }
    std::string config_path() const { return (root_ / "Ma config.quorvane").string(); }
    std::filesystem::path midi_file() const { return root_ / "Quorvane" / "midi.tsv"; }
    // The answer is queued before the call that asks for it. A failed ASSERT leaves only this
    // helper, and the test goes on.
    void save() {
        dialogs().answer(config_path());
        ASSERT_EQ(save_configuration_with_dialog(*app_), "Configuration enregistrée : " + config_path());
    }
    // Only the start of the message is compared, since a command count and the path follow it.
    void open() {
        dialogs().answer(config_path());
        ASSERT_EQ(open_configuration_with_dialog(*app_, gui_)->rfind("Configuration ouverte", 0), 0u);
    }
    // Copies each line into its own string, so the result does not depend on how long `text`
    // lives.
    static std::vector<std::string> lines(const std::string& text) {
        std::vector<std::string> out;
        for (std::string_view line : split_text_lines(text)) out.emplace_back(line);
        return out;
    }
};

// Lines that look like section lines, behind any number of backslashes, with spaces
// around them.
const std::vector<std::string> SECTION_LIKE = {"[midi]", "\\[midi]", "\\\\[midi]", " \\[reglages] ",
                                               "\\\\\\[reglages]", "\\", "[MIDI]"};

TEST_F(ConfigurationLinesTest, HandWrittenSettingsAndMappingLinesComeBackByteForByte) {
    std::string settings_text = "fondu=3\n";
    for (const auto& line : SECTION_LIKE) settings_text += line + "\n";
    put_settings(settings_text);
    std::string mapping_text = "Play(0)\t144\t0\t36\t0\n";
    for (const auto& line : SECTION_LIKE) mapping_text += line + "\n";
    put(midi_file(), mapping_text);
    start();
    save();
    // Both files are emptied so that the lines compared below can only come from the saved
    // configuration.
    put_settings("");
    put(midi_file(), "");
    open();
    EXPECT_EQ(lines(settings()), lines(settings_text));
    EXPECT_EQ(lines(read(midi_file())), lines(mapping_text));
}

TEST_F(ConfigurationLinesTest, AHandWrittenConfigurationComesBackByteForByteAfterAnOpeningAndASave) {
    std::string config = HAND_HEADER + "\n[reglages]\nfondu=3\n";
    // A bare "[midi]" is left out because here it would be a real section line, moving the
    // settings lines after it to the mapping.
    for (const auto& line : SECTION_LIKE)
        if (line != "[midi]") config += line + "\n";
    config += "[midi]\nPlay(0)\t144\t0\t36\t0\n";
    for (const auto& line : SECTION_LIKE)
        if (line != "[midi]") config += line + "\n";
    put(config_path(), config);
    start();
    open();
    // Overwrites the hand-written file at the same path, so the comparison sees what the program
    // wrote.
    save();
    EXPECT_EQ(read(config_path()), config);
    // A second round starts from the program's own output, where a backslash gained or lost per
    // pass would show.
    open();
    save();
    EXPECT_EQ(read(config_path()), config);
}

}  // namespace
}  // namespace quorvane
