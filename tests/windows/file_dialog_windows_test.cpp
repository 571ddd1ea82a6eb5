// The system's common item dialogs, answered as a user would: the name typed in the dialog's
// file name box and its button pressed, or the dialog closed. Names of any script come back
// as the program's UTF-8 text.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "core/files.h"
#include "core/paths.h"
#include "platform/file_dialog.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;

// A visible dialog box of this process.
HWND find_dialog() {
    HWND found = nullptr;
    EnumWindows(
        [](HWND w, LPARAM data) -> BOOL {
            DWORD pid = 0;
            GetWindowThreadProcessId(w, &pid);
            wchar_t cls[16] = L"";
            GetClassNameW(w, cls, 16);
            if (pid != GetCurrentProcessId() || !IsWindowVisible(w) || std::wstring(cls) != L"#32770") return TRUE;
            *reinterpret_cast<HWND*>(data) = w;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found;
}

// The dialog's file name box: its first visible edit box.
HWND find_name_box(HWND dialog) {
    HWND found = nullptr;
    EnumChildWindows(
        dialog,
        [](HWND w, LPARAM data) -> BOOL {
            wchar_t cls[16] = L"";
            GetClassNameW(w, cls, 16);
            if (std::wstring(cls) != L"Edit" || !IsWindowVisible(w)) return TRUE;
            *reinterpret_cast<HWND*>(data) = w;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found;
}

// Answers the next dialog this process shows, from another thread while the dialog runs:
// types the name and presses the button, or, without a name, closes it.
class DialogAnswer {
public:
    explicit DialogAnswer(std::optional<fs::path> name)
        : thread_([this, name] {
              const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
              while (std::chrono::steady_clock::now() < deadline) {
                  if (HWND dialog = find_dialog()) {
                      HWND box = find_name_box(dialog);
                      if (name && !box) continue;
                      if (name) SendMessageW(box, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(name->c_str()));
                      const int button = name ? IDOK : IDCANCEL;
                      PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED),
                                   reinterpret_cast<LPARAM>(GetDlgItem(dialog, button)));
                      answered_ = true;
                      return;
                  }
                  std::this_thread::sleep_for(std::chrono::milliseconds(20));
              }
          }) {}
    ~DialogAnswer() {
        if (thread_.joinable()) thread_.join();
    }
    bool answered() {
        if (thread_.joinable()) thread_.join();
        return answered_;
    }

private:
    std::atomic<bool> answered_{false};
    std::thread thread_;
};

class WindowsFileDialogs : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() / (L"quorvane dialogue Éé Жж 音 " + std::to_wstring(GetCurrentProcessId()));
        fs::create_directories(folder_);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }
    fs::path folder_;
    std::unique_ptr<FileDialogs> dialogs_ = system_file_dialogs();
};

TEST_F(WindowsFileDialogs, OpenGivesTheChosenFile) {
    const fs::path file = folder_ / L"Bibliothèque Жанна 図書館.xml";
    ASSERT_TRUE(write_file_replacing(path_text(file), "<plist/>"));
    DialogAnswer answer(file);
    const auto chosen = dialogs_->open_file({{"Bibliothèque iTunes", {"xml"}}});
    EXPECT_TRUE(answer.answered());
    EXPECT_EQ(chosen, std::optional<std::string>(path_text(file)));
}

TEST_F(WindowsFileDialogs, SaveGivesTheNameTyped) {
    const fs::path file = folder_ / L"Réglages 音楽.tsv";
    DialogAnswer answer(file);
    const auto chosen = dialogs_->save_file({{"Configuration", {"tsv"}}}, "configuration.tsv");
    EXPECT_TRUE(answer.answered());
    EXPECT_EQ(chosen, std::optional<std::string>(path_text(file)));
}

TEST_F(WindowsFileDialogs, AClosedDialogGivesNothing) {
    DialogAnswer answer(std::nullopt);
    EXPECT_EQ(dialogs_->open_file({{"Bibliothèque iTunes", {"xml"}}}), std::nullopt);
    EXPECT_TRUE(answer.answered());
}

}  // namespace
}  // namespace quorvane
