// The Windows program against the real system (run under Wine here): the user's folders
// from the environment, files with accented and non-Latin names through the wide calls,
// drive-letter paths, the UTC offset when PowerShell cannot be asked, and the libraries the
// window loads.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

#include "app/settings.h"
#include "core/file_notices.h"
#include "core/files.h"
#include "core/paths.h"
#include "platform/environment.h"
#include "platform/gui.h"
#include "platform/local_time.h"
#include "support/display.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;

class WindowsFolder : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = path_join(path_text(fs::temp_directory_path()),
                            "quorvane Été 日本語 " + std::to_string(GetCurrentProcessId()) + "-" +
                                std::to_string(GetTickCount64()));
        ASSERT_TRUE(create_folders(folder_));
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(native_path(folder_), ignored);
    }
    std::string folder_;
};

TEST(WindowsEnvironment, UserFolderIsUnderAppDataAndHomeIsTheProfile) {
    const std::optional<std::string> appdata = system_environment().get("APPDATA");
    ASSERT_TRUE(appdata);
    ASSERT_TRUE(path_is_absolute(*appdata));
    EXPECT_EQ(user_folder(), path_join(*appdata, "Quorvane"));
    EXPECT_EQ(native_separator(), '\\');

    FakeEnvironment only_profile{{"USERPROFILE", "C:\\Users\\Zoë"}};
    EXPECT_EQ(home_folder(only_profile), "C:\\Users\\Zoë");
    const std::optional<std::string> profile = system_environment().get("USERPROFILE");
    ASSERT_TRUE(profile);
    EXPECT_TRUE(is_folder(*profile));
}

TEST_F(WindowsFolder, NamesBeyondTheCodePageAreWrittenReplacedAndReadBack) {
    // The temporary folder is a drive-letter path, and so is every file under it.
    ASSERT_GE(folder_.size(), 3u);
    EXPECT_EQ(folder_[1], ':');
    EXPECT_EQ(folder_[2], '\\');
    for (const char* name : {"Réglages.txt", "Mémoire d'analyse.txt", "Сопоставление.midi",
                             "録音 🎧.wav", "configuración ñ.cfg"}) {
        const std::string path = path_join(folder_, name);
        ASSERT_TRUE(write_file_replacing(path, "première")) << name;
        ASSERT_TRUE(write_file_replacing(path, "seconde")) << name;
        FileRead read = read_file(path);
        EXPECT_EQ(read.status, FileReadStatus::ok) << name;
        EXPECT_EQ(read.bytes, "seconde") << name;
        EXPECT_FALSE(path_exists(path_with_extension(path, "tmp"))) << name;
    }
    // The system lists the same names, in UTF-16, as were given.
    int seen = 0;
    for (const fs::directory_entry& e : fs::directory_iterator(native_path(folder_))) {
        const std::string name = path_text(e.path().filename());
        EXPECT_TRUE(name == "Réglages.txt" || name == "Mémoire d'analyse.txt" ||
                    name == "Сопоставление.midi" || name == "録音 🎧.wav" ||
                    name == "configuración ñ.cfg")
            << name;
        ++seen;
    }
    EXPECT_EQ(seen, 5);
}

TEST_F(WindowsFolder, ForwardSlashesAndCaseNameTheSameFile) {
    const std::string path = path_join(folder_, "Été.txt");
    ASSERT_TRUE(write_file_replacing(path, "x"));
    std::string slashed = path;
    for (char& c : slashed)
        if (c == '\\') c = '/';
    EXPECT_TRUE(path_exists(slashed));
    EXPECT_TRUE(paths_equal(path, slashed));
    EXPECT_TRUE(path_is_missing(path_join(folder_, "absent.txt")));
    EXPECT_FALSE(path_exists("Q:\\quorvane-absent\\rien.txt"));
}

// The settings file held open by another program, as a virus scanner or a sync tool holds a
// file it has just seen written: without sharing its deletion, so that it cannot be replaced
// meanwhile, or sharing nothing, so that it cannot even be read.
class HeldSettings : public WindowsFolder {
protected:
    void SetUp() override {
        WindowsFolder::SetUp();
        env_ = FakeEnvironment{{"APPDATA", folder_}};
        write_setting("dossier", "avant", env_);
        path_ = *settings_path(env_);
        ASSERT_EQ(read_file(path_).bytes, "dossier=avant");
    }
    HANDLE hold(DWORD share) {
        return CreateFileW(native_path(path_).c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    // Whether a temporary file of a write waits beside the settings.
    bool write_waiting() const {
        std::error_code ec;
        for (const fs::directory_entry& e : fs::directory_iterator(native_path(*path_parent(path_)), ec))
            if (e.path().extension() == L".tmp") return true;
        return false;
    }
    FakeEnvironment env_;
    std::string path_;
};

// The write waits for the other program to let go, rather than being lost; the user hears of
// no problem.
TEST_F(HeldSettings, AWriteWaitsForAProgramThatHoldsTheFileForAMoment) {
    const HANDLE held = hold(FILE_SHARE_READ | FILE_SHARE_WRITE);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    std::atomic<bool> returned{false};
    std::thread scanner([&] {
        while (!write_waiting() && !returned) std::this_thread::yield();
        if (!returned) std::this_thread::sleep_for(std::chrono::milliseconds(30));
        CloseHandle(held);
    });
    (void)take_user_file_notices(*path_parent(path_));
    write_setting("dossier", "après", env_);
    returned = true;
    scanner.join();
    EXPECT_EQ(read_file(path_).bytes, "dossier=après");
    EXPECT_EQ(read_setting("dossier", env_), std::optional<std::string>("après"));
    for (const UserFileNotice& n : take_user_file_notices(*path_parent(path_))) EXPECT_TRUE(n.resolved) << n.text;
    EXPECT_FALSE(write_waiting());
}

// A reading of ours never keeps the file from being replaced, and a reading the other
// program refused is tried again once it lets go, the file unchanged.
TEST_F(HeldSettings, AReadingNeitherHoldsTheFileNorStaysRefused) {
    for (int i = 0; i < 20; ++i) {
        std::thread reader([&] {
            for (int k = 0; k < 50; ++k) EXPECT_EQ(read_file(path_).status, FileReadStatus::ok);
        });
        ASSERT_TRUE(write_file_replacing(path_, "dossier=" + std::to_string(i)));
        reader.join();
    }
    const HANDLE held = hold(0);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    // Told as held, not as refused for good.
    const FileRead refused = read_file(path_);
    EXPECT_EQ(refused.status, FileReadStatus::failed);
    EXPECT_EQ(file_error_text(refused.error), "fichier utilisé par un autre programme");
    EXPECT_EQ(read_setting("dossier", env_), std::nullopt);
    CloseHandle(held);
    EXPECT_EQ(read_setting("dossier", env_), std::optional<std::string>("19"));
}

TEST(WindowsLocalTime, WithoutAnAnswerFromPowerShellTheOffsetIsZero) {
    // Wine's powershell.exe is a stub that prints nothing: the failure path. On a real
    // Windows the offset is the system's, which this test cannot know.
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    if (!ntdll || !GetProcAddress(ntdll, "wine_get_version"))
        GTEST_SKIP() << "not under Wine";
    EXPECT_EQ(local_utc_offset_seconds(), 0);
}

// The window's toolkit loads XInput for game controllers; Wine's lets its device thread return
// into the library after signalling its end, so unloading it as the window closes crashed the
// process now and then. It stays loaded once the window is gone.
TEST(WindowsWindow, TheControllerLibraryOutlivesTheWindow) {
    if (!testing::display_ready()) GTEST_SKIP() << "no X display";
    struct CloseAtOnce final : GuiApp {
        void frame(Gui& gui) override { gui.request_exit(); }
    };
    auto error = run_native("Quorvane", WindowOptions{}, [](Gui&) { return std::make_unique<CloseAtOnce>(); });
    ASSERT_FALSE(error) << *error;
    bool loaded = false;
    for (const wchar_t* name : {L"xinput1_4.dll", L"xinput1_3.dll", L"xinput9_1_0.dll"})
        loaded = loaded || GetModuleHandleW(name) != nullptr;
    EXPECT_TRUE(loaded);
}

}  // namespace
}  // namespace quorvane
