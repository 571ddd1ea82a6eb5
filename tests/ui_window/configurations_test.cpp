// Configuration files: the text format, its lenient reader, and saving and opening them from
// the application object.
#include <gtest/gtest.h>

#include <set>

#include "app/app_fixture.h"
#include "app/configurations.h"
#include "app/settings.h"

namespace quorvane {
namespace {

const std::string HEADER = "# Quorvane \xE2\x80\x94 configuration";

TEST(ConfigurationText, WritesHeaderSectionsAndNonBlankLines) {
    EXPECT_EQ(HEADER.size(), 28u);
    EXPECT_EQ(write_configuration("", ""), HEADER + "\n[reglages]\n[midi]\n");
    // The last settings line has no LF; blank and white-space lines are left out.
    EXPECT_EQ(write_configuration("son_sortie=\n  \nfondu=3", "a\t1\t2\t3\t0\n\xE3\x80\x80\n"),
              HEADER + "\n[reglages]\nson_sortie=\nfondu=3\n[midi]\na\t1\t2\t3\t0\n");
}

TEST(ConfigurationText, RefusesWhatDoesNotStartWithTheHeader) {
    for (std::string text : std::vector<std::string>{std::string(), HEADER.substr(0, 27), "# Quorvane - configuration\n[reglages]\n",
                             "# quorvane \xE2\x80\x94 configuration\n"}) {
        auto parsed = parse_configuration(text);
        ASSERT_TRUE(std::holds_alternative<std::string>(parsed)) << text;
        EXPECT_EQ(std::get<std::string>(parsed), "ce n'est pas un fichier de configuration Quorvane");
    }
}

TEST(ConfigurationText, ReadsLeniently) {
    struct Case {
        std::string body;
        std::string settings, midi;
    };
    const Case cases[] = {
        // CR LF lines, extra text after the header.
        {" (copie)\r\n[reglages]\r\nfondu=3\r\n[midi]\r\nm\r\n", "fondu=3\n", "m\n"},
        // Content before any section goes to the settings; "[midi]" with spaces switches;
        // "[MIDI]" is content; sections may come back.
        {"\nsource=xml\n  [midi]  \nm1\n[MIDI]\n[reglages]\n  indenté=1\n[midi]\nm2", "source=xml\n  indenté=1\n",
         "m1\n[MIDI]\nm2\n"},
        // An empty MIDI section.
        {"\n[reglages]\na=1\n[midi]\n", "a=1\n", ""},
        // Nothing after a final LF counts; blank lines are skipped.
        {"\n\n \t \n[reglages]\n\n", "", ""},
    };
    for (const auto& c : cases) {
        auto parsed = parse_configuration(HEADER + c.body);
        ASSERT_TRUE(std::holds_alternative<ParsedConfiguration>(parsed)) << c.body;
        EXPECT_EQ(std::get<ParsedConfiguration>(parsed).settings, c.settings) << c.body;
        EXPECT_EQ(std::get<ParsedConfiguration>(parsed).midi, c.midi) << c.body;
    }
}

TEST(ConfigurationText, RoundTripKeepsNonBlankLines) {
    const std::string settings = "son_sortie=\nson_paire=1\n\nfondu=2.5\nenregistrement=mp3";
    const std::string mapping = "platine_a.lecture\tnote\t0\t36\t0\n";
    auto parsed = parse_configuration(write_configuration(settings, mapping));
    ASSERT_TRUE(std::holds_alternative<ParsedConfiguration>(parsed));
    EXPECT_EQ(std::get<ParsedConfiguration>(parsed).settings, "son_sortie=\nson_paire=1\nfondu=2.5\nenregistrement=mp3\n");
    EXPECT_EQ(std::get<ParsedConfiguration>(parsed).midi, mapping);
}

// Section names inside the settings file are settings lines like any other: they come back
// as they were, and the lines after them stay settings.
TEST(ConfigurationText, SectionLinesInsideTheTextsSurvive) {
    const std::string settings = "fondu=1\n[midi]\n  [reglages] \n\\[midi]\nenregistrement=mp3\n";
    const std::string mapping = "Play(0)\t144\t0\t36\t0\n[reglages]\n";
    const std::string text = write_configuration(settings, mapping);
    auto parsed = parse_configuration(text);
    ASSERT_TRUE(std::holds_alternative<ParsedConfiguration>(parsed));
    EXPECT_EQ(std::get<ParsedConfiguration>(parsed).settings, settings);
    EXPECT_EQ(std::get<ParsedConfiguration>(parsed).midi, mapping);
    // A file written by hand keeps its section lines and its other bracketed lines.
    auto by_hand = parse_configuration(HEADER + "\n[reglages]\na=1\n[MIDI]\n[midi]\nPlay(0)\t144\t0\t36\t0\n");
    EXPECT_EQ(std::get<ParsedConfiguration>(by_hand).settings, "a=1\n[MIDI]\n");
    EXPECT_EQ(std::get<ParsedConfiguration>(by_hand).midi, "Play(0)\t144\t0\t36\t0\n");
}

class ConfigurationMenuTest : public testing::AppTest {
protected:
    ScriptedFileDialogs& dialogs() { return static_cast<ScriptedFileDialogs&>(*app_->file_dialogs); }
    std::string config_path() const { return (root_ / "Ma config.quorvane").string(); }
};

TEST_F(ConfigurationMenuTest, SavesThenOpensTheWholeSetup) {
    add_card();
    put_settings("fondu=2\nenregistrement=wav48\nmidi_pitch=haut_plus");
    start();
    dialogs().answer(std::nullopt);  // cancelled: no message
    EXPECT_EQ(save_configuration_with_dialog(*app_), std::nullopt);
    ASSERT_EQ(dialogs().calls().size(), 1u);
    EXPECT_EQ(dialogs().calls()[0].proposed_name, "Ma configuration.quorvane");
    EXPECT_EQ(dialogs().calls()[0].filters, std::vector<FileFilter>{configuration_filter()});

    dialogs().answer(config_path());
    EXPECT_EQ(save_configuration_with_dialog(*app_), "Configuration enregistrée : " + config_path());
    EXPECT_EQ(read(config_path()), HEADER + "\n[reglages]\nfondu=2\nenregistrement=wav48\nmidi_pitch=haut_plus\n[midi]\n");

    // Another setup is opened: the settings file is replaced and applied.
    put(config_path(), HEADER + "\r\n[reglages]\r\nfondu=4.5\r\nenregistrement=mp3\r\n[midi]\r\n");
    dialogs().answer(config_path());
    EXPECT_EQ(open_configuration_with_dialog(*app_, gui_),
              "Configuration ouverte (0 commandes MIDI) : " + config_path());
    EXPECT_EQ(settings(), "fondu=4.5\nenregistrement=mp3\n");
    EXPECT_FLOAT_EQ(app_->fade_seconds, 4.5f);
    EXPECT_EQ(app_->record_format, 2);
    EXPECT_FALSE(app_->pitch_fader_up_faster);
}

TEST_F(ConfigurationMenuTest, ReportsWhatCannotBeOpenedOrSaved) {
    start();
    put_settings("fondu=2");
    put(config_path(), "pas une configuration");
    dialogs().answer(config_path());
    EXPECT_EQ(open_configuration_with_dialog(*app_, gui_),
              "Configuration illisible : ce n'est pas un fichier de configuration Quorvane");
    EXPECT_EQ(settings(), "fondu=2");

    put(config_path(), HEADER + "\n[reglages]\nfondu=\xFF\n");
    dialogs().answer(config_path());
    auto status = open_configuration_with_dialog(*app_, gui_);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->rfind("Configuration illisible : ", 0), 0u);
    EXPECT_EQ(settings(), "fondu=2");

    dialogs().answer((root_ / "absent" / "x.quorvane").string());
    status = open_configuration_with_dialog(*app_, gui_);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->rfind("Configuration illisible : ", 0), 0u);

    dialogs().answer((root_ / "absent" / "x.quorvane").string());
    status = save_configuration_with_dialog(*app_);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->rfind("Configuration non enregistrée : ", 0), 0u);
    EXPECT_FALSE(std::filesystem::exists(root_ / "absent"));
}

// The user's own files beside the configuration are never touched by a save, and a save
// leaves nothing else there.
TEST_F(ConfigurationMenuTest, SavingLeavesTheUsersOtherFilesAlone) {
    const std::filesystem::path folder = root_ / "projets";
    std::filesystem::create_directories(folder);
    for (const char* name : {"Projet.tmp", "Projet.quorvane.tmp"}) put(folder / name, "à moi");
    put_settings("fondu=2\n[midi]\nenregistrement=mp3");
    start();
    const std::string path = (folder / "Projet.quorvane").string();
    dialogs().answer(path);
    EXPECT_EQ(save_configuration_with_dialog(*app_), "Configuration enregistrée : " + path);
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) names.insert(e.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"Projet.quorvane", "Projet.tmp", "Projet.quorvane.tmp"}));
    for (const char* name : {"Projet.tmp", "Projet.quorvane.tmp"}) EXPECT_EQ(read(folder / name), "à moi");

    // Read back, the "[midi]" line of the settings stays a settings line.
    put_settings("");
    dialogs().answer(path);
    EXPECT_EQ(open_configuration_with_dialog(*app_, gui_), "Configuration ouverte (0 commandes MIDI) : " + path);
    EXPECT_EQ(settings(), "fondu=2\n[midi]\nenregistrement=mp3\n");
    EXPECT_EQ(app_->record_format, 2);
}

}  // namespace
}  // namespace quorvane
