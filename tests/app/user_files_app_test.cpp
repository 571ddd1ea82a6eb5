// The per-user files as the user meets them through the application: what start-up makes of
// leftovers and of files it cannot use, and what the status line says when a write fails.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "app/app.h"
#include "app/recording.h"
#include "app/settings.h"
#include "app_fixture.h"
#include "support/small_file_system.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace quorvane::testing {
namespace {

namespace fs = std::filesystem;

class UserFilesAppTest : public AppTest {
protected:
    fs::path user_folder() const { return root_ / "Quorvane"; }
    std::set<std::string> names_in_user_folder() const {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(user_folder())) names.insert(e.path().filename().string());
        return names;
    }
    // Starts the program with its recordings folder at `recordings` and a recording under way.
    void start_recording_on(const fs::path& recordings) {
        add_card();
        put_settings("dossier_enregistrements=" + recordings.string());
        start();
        frame();
        toggle_recording(*app_);
    }
    void render_until_the_recording_stops() {
        ASSERT_TRUE(frames_until([&] {
            render(2048);
            return !app_->recorder;
        }));
        ASSERT_TRUE(app_->last_recording);
    }
};

// What a kill left beside each per-user file goes at the next start; the user's own files of
// like names stay.
TEST_F(UserFilesAppTest, StartUpRemovesTheLeftoversOfCutWritesAndNothingElse) {
    const std::set<std::string> users = {"reglages.txt", "reglages.txt.bak", "reglages.txt.tmp",
                                         "analyses.tsv.0123456789ABCDEF.tmp", "notes.0123456789abcdef.tmp",
                                         "midi.tsv.0123456789abcdef.tmp.txt"};
    put_settings("fondu=3");
    for (const std::string& name : users)
        if (name != "reglages.txt") put(user_folder() / name, "à moi");
    for (const char* name : {"reglages.txt.0123456789abcdef.tmp", "analyses.tsv.a1b2c3d4e5f60718.tmp",
                             "midi.tsv.ffffffffffffffff.tmp", "cache-dossier.tsv.0000000000000000.tmp"})
        put(user_folder() / name, "copie entière d'un fichier");
    start();
    EXPECT_EQ(names_in_user_folder(), users);
    EXPECT_EQ(app_->fade_seconds, 3.0f);
    for (const std::string& name : users)
        if (name != "reglages.txt") EXPECT_EQ(read(user_folder() / name), "à moi");
}

#ifndef _WIN32
// A settings file that is a named pipe made the start wait for ever: now the program starts
// as without it, says so once, and the pipe stays.
TEST_F(UserFilesAppTest, ASettingsFileThatIsNoRegularFileIsToldAndLeftAsItIs) {
    fs::create_directories(user_folder());
    ASSERT_EQ(::mkfifo((user_folder() / "reglages.txt").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", user_folder() / "midi.tsv");
    start();
    frame();
    EXPECT_EQ(app_->status.rfind("Fichier ", 0), 0u) << app_->status;
    EXPECT_NE(app_->status.find("ignoré (ce n'est pas un fichier ordinaire) : il reste tel quel"), std::string::npos);
    EXPECT_TRUE(app_->midi.mapping.empty());
    // A setting changed afterwards leaves the pipe alone, without a second message.
    app_->status = "Scan terminé";
    write_setting("fondu", "6", app_->env());
    frame();
    EXPECT_EQ(app_->status, "Scan terminé");
    EXPECT_TRUE(fs::is_fifo(user_folder() / "reglages.txt"));
    EXPECT_TRUE(fs::is_symlink(user_folder() / "midi.tsv"));
}

// On a full disk a changed setting is lost at the next start: the status line says so once,
// in French, and the next write that works takes the message back.
TEST_F(UserFilesAppTest, AFailedSettingWriteIsToldOnceAndClearedByTheNextGoodOne) {
    SmallFileSystem disk(user_folder(), 1 << 20);
    if (!disk.mounted()) GTEST_SKIP() << disk.why_not();
    put_settings("fondu=3");
    start();
    frame();
    const std::string before = app_->status;
    disk.fill();
    write_setting("fondu", "6", app_->env());  // as the fade selector does
    frame();
    const std::string told = "Fichier reglages.txt non enregistré : disque plein";
    EXPECT_EQ(app_->status, told);
    write_setting("fondu", "10", app_->env());
    app_->status = before;
    frame();
    EXPECT_EQ(app_->status, before) << "told once";
    EXPECT_EQ(settings(), "fondu=3");
    disk.free_space();
    // A new failure is told again; then a good write takes it back.
    disk.fill();
    ASSERT_TRUE(disk.set_read_only(true));
    write_setting("fondu", "6", app_->env());
    frame();
    EXPECT_EQ(app_->status, "Fichier reglages.txt non enregistré : lecture seule");
    ASSERT_TRUE(disk.set_read_only(false));
    disk.free_space();
    write_setting("fondu", "6", app_->env());
    frame();
    EXPECT_EQ(app_->status, "");
    EXPECT_EQ(settings(), "fondu=6");
}

// A recording that meets a full disk stops as it happens, in French, and keeps the file as
// far as it got.
TEST_F(UserFilesAppTest, ARecordingOnAFullDiskStopsAtOnceAndSaysWhyInFrench) {
    const fs::path recordings = root_ / "enregistrements";
    SmallFileSystem disk(recordings, 1 << 20);
    if (!disk.mounted()) GTEST_SKIP() << disk.why_not();
    start_recording_on(recordings);
    ASSERT_TRUE(app_->recorder);
    const fs::path file = app_->recorder->path;
    // Recorded sound reaches the file, then the disk fills up.
    ASSERT_TRUE(frames_until([&] {
        render(2048);
        return fs::file_size(file) > 0;
    }));
    disk.fill();
    ASSERT_NO_FATAL_FAILURE(render_until_the_recording_stops());
    EXPECT_EQ(app_->last_recording->message, "Enregistrement arrêté : écriture : disque plein");
    EXPECT_EQ(app_->last_recording->path, std::optional<std::string>(file.string()));
    // The header tells the whole frames that were written.
    const std::string bytes = read(file);
    ASSERT_GE(bytes.size(), 44u);
    const auto u32 = [&](std::size_t at) {
        return std::uint32_t(std::uint8_t(bytes[at])) | std::uint32_t(std::uint8_t(bytes[at + 1])) << 8 |
               std::uint32_t(std::uint8_t(bytes[at + 2])) << 16 | std::uint32_t(std::uint8_t(bytes[at + 3])) << 24;
    };
    EXPECT_EQ(u32(40) % 6, 0u);
    EXPECT_LE(u32(40) + 44, bytes.size());
    EXPECT_EQ(u32(4), u32(40) + 36);
}

// A recording that went without sound for a while (an output lost, then brought back) and
// then stops on a full disk says both, as "Enregistré : " does.
TEST_F(UserFilesAppTest, ARecordingStoppedByAFullDiskSaysHowLongItWentWithoutSound) {
    const fs::path recordings = root_ / "enregistrements";
    SmallFileSystem disk(recordings, 1 << 20);
    if (!disk.mounted()) GTEST_SKIP() << disk.why_not();
    start_recording_on(recordings);
    ASSERT_TRUE(app_->recorder);
    app_->recorder->without_sound = std::chrono::milliseconds(3000);  // the time of a loss gone by
    disk.fill();
    ASSERT_NO_FATAL_FAILURE(render_until_the_recording_stops());
    EXPECT_EQ(app_->last_recording->message, "Enregistrement arrêté : écriture : disque plein · 3,0 s sans son");
}
#endif

}  // namespace
}  // namespace quorvane::testing
