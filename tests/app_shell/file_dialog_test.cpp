// The zenity dialogs: arguments passed as they are (no shell), the chosen path read back,
// a cancel or a missing program giving nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "core/files.h"
#include "platform/file_dialog.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;

// Gives each test a private folder where a small shell script plays zenity. fake_program() writes
// the script, the dialogs under test run it, and arguments() reads back what it was given.
class ZenityTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() /
                ("quorvane-zenity-" + std::to_string(std::random_device{}()));
        fs::create_directories(root_);
    }
    void TearDown() override {
        // The error code keeps a failed removal from throwing and failing the test.
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    // A stand-in for zenity that writes its arguments one per line and answers.
    std::string fake_program(const std::string& answer, int exit_status) {
        const fs::path script = root_ / "zenity";
        std::ofstream out(script);
        // The quoted "$@" keeps an argument with spaces whole, so one argument makes one line. The
        // redirection empties the file on each run, so arguments() shows the latest call. The
        // answer stands between single quotes, which leaves $HOME unexpanded but means it must not
        // contain a single quote itself.
        out << "#!/bin/sh\n"
            << "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << (root_ / "args").string() << "'\n"
            << "printf '%s\\n' '" << answer << "'\n"
            << "exit " << exit_status << "\n";
        // The script must be closed before it runs: this writes out its text, and Linux refuses to
        // execute a file still open for writing.
        out.close();
        // The script is started as a program, so it needs the execute permission.
        fs::permissions(script, fs::perms::owner_all);
        return script.string();
    }
    // Gives an empty list when the script has not run, since there is no file to read.
    std::vector<std::string> arguments() const {
        std::vector<std::string> lines;
        std::ifstream in(root_ / "args");
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    fs::path root_;
};

TEST_F(ZenityTest, SaveGivesTheChosenPathAndPassesArgumentsUntouched) {
    ZenityFileDialogs dialogs(fake_program("/home/hélène/Mes mappings/x $HOME.quorvane-midi", 0));
    // The proposed name is full of characters a shell would act on: a semicolon, backquotes, $(y)
    // and quotes. It has to arrive as one argument, character for character.
    auto path = dialogs.save_file({{"Mapping MIDI Quorvane", {"quorvane-midi"}}},
                                  "Mon contrôleur; rm -rf ~ `x` $(y) \"z\".quorvane-midi");
    EXPECT_EQ(path, "/home/hélène/Mes mappings/x $HOME.quorvane-midi");
    EXPECT_EQ(arguments(),
              (std::vector<std::string>{"--file-selection", "--save",
                                        "--filename=Mon contrôleur; rm -rf ~ `x` $(y) \"z\".quorvane-midi",
                                        "--file-filter=Mapping MIDI Quorvane | *.quorvane-midi"}));
}

TEST_F(ZenityTest, OpenAndFolderArguments) {
    ZenityFileDialogs dialogs(fake_program("/m/Bibliothèque.xml", 0));
    // Each filter becomes its own argument, and the extensions within one are joined by spaces:
    // mp3 and flac give "*.mp3 *.flac".
    EXPECT_EQ(dialogs.open_file({{"Bibliothèque iTunes", {"xml"}}, {"Audio", {"mp3", "flac"}}}),
              "/m/Bibliothèque.xml");
    EXPECT_EQ(arguments(), (std::vector<std::string>{"--file-selection",
                                                     "--file-filter=Bibliothèque iTunes | *.xml",
                                                     "--file-filter=Audio | *.mp3 *.flac"}));
    // The starting folder gets a trailing slash, so /home/moi/Musique is passed as
    // /home/moi/Musique/. Without a folder, below, the argument is left out altogether.
    EXPECT_TRUE(dialogs.choose_folder(std::string_view("/home/moi/Musique")));
    EXPECT_EQ(arguments(), (std::vector<std::string>{"--file-selection", "--directory",
                                                     "--filename=/home/moi/Musique/"}));
    EXPECT_TRUE(dialogs.choose_folder(std::nullopt));
    EXPECT_EQ(arguments(), (std::vector<std::string>{"--file-selection", "--directory"}));
}

TEST_F(ZenityTest, CancelAndMissingProgramGiveNothing) {
    // The script prints a path but exits with 1: the status decides, and the path is dropped.
    ZenityFileDialogs cancelled(fake_program("/ignored", 1));
    EXPECT_FALSE(cancelled.open_file({}));
    // Success with a blank line is no choice either, so an empty path never reaches the caller.
    ZenityFileDialogs empty(fake_program("", 0));
    EXPECT_FALSE(empty.open_file({}));
    // A program that cannot be started looks like a cancel to the caller and throws nothing.
    ZenityFileDialogs missing((root_ / "no-such-program").string());
    EXPECT_FALSE(missing.save_file({}, "x"));
}

TEST(ScriptedFileDialogsTest, AnswersInOrderAndRecordsTheCalls) {
    ScriptedFileDialogs dialogs;
    dialogs.answer("/a");
    // An empty answer scripts a cancel and uses up its turn like any other.
    dialogs.answer(std::nullopt);
    EXPECT_EQ(dialogs.open_file({}), "/a");
    EXPECT_FALSE(dialogs.choose_folder(std::string_view("/start")));
    EXPECT_FALSE(dialogs.save_file({}, "nom"));  // no answer left: cancelled
    // Calls are recorded whatever their outcome, including the one that found no answer left.
    ASSERT_EQ(dialogs.calls().size(), 3u);
    EXPECT_EQ(dialogs.calls()[1].start_folder, "/start");
    EXPECT_EQ(dialogs.calls()[2].proposed_name, "nom");
}

}  // namespace
}  // namespace quorvane
