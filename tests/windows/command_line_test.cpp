// The wide command line end to end: processes started through CreateProcessW with arguments
// of accented, Cyrillic, Japanese and emoji names. This test program, started again as a
// child, shows the arguments as the program reads them; quorvane.exe itself, started with a
// library file and a music folder of such names under a private APPDATA, takes them as its
// library source (what it writes to "reglages.txt").
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "app/settings.h"
#include "core/files.h"
#include "core/paths.h"
#include "platform/environment.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;

std::string utf8(const std::wstring& wide) {
    return path_text(fs::path(wide));
}

// A command line that CommandLineToArgvW splits back into these arguments (none of them
// holds a double quote or ends with a backslash).
std::wstring command_line(const std::vector<std::wstring>& args) {
    std::wstring line;
    for (const std::wstring& a : args) {
        if (!line.empty()) line += L' ';
        line += L'"' + a + L'"';
    }
    return line;
}

// This process's environment without the variables named, with those given added, as the
// block CreateProcessW takes.
std::wstring environment_block(const std::vector<std::wstring>& drop, const std::vector<std::wstring>& add) {
    std::wstring block;
    wchar_t* all = GetEnvironmentStringsW();
    for (const wchar_t* entry = all; *entry; entry += wcslen(entry) + 1) {
        const std::wstring e = entry;
        bool dropped = false;
        for (const std::wstring& name : drop)
            dropped |= e.size() > name.size() && e[name.size()] == L'=' &&
                       CompareStringOrdinal(e.c_str(), static_cast<int>(name.size()), name.c_str(),
                                            static_cast<int>(name.size()), TRUE) == CSTR_EQUAL;
        if (!dropped) block += e + L'\0';
    }
    FreeEnvironmentStringsW(all);
    for (const std::wstring& e : add) block += e + L'\0';
    return block + L'\0';
}

// A process started with that command line and environment, ended with the test.
class Child {
public:
    Child(const fs::path& program, const std::vector<std::wstring>& args, const std::wstring& environment) {
        std::vector<std::wstring> all = {program.wstring()};
        all.insert(all.end(), args.begin(), args.end());
        std::wstring line = command_line(all);
        std::wstring env = environment;
        STARTUPINFOW si{};
        si.cb = sizeof si;
        started_ = CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT,
                                  env.data(), nullptr, &si, &info_);
    }
    ~Child() {
        if (!started_) return;
        if (running()) {
            TerminateProcess(info_.hProcess, 9);
            WaitForSingleObject(info_.hProcess, INFINITE);
        }
        CloseHandle(info_.hThread);
        CloseHandle(info_.hProcess);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool started() const { return started_; }
    bool running() const { return WaitForSingleObject(info_.hProcess, 0) == WAIT_TIMEOUT; }
    // The exit status, once the process has ended within the time given.
    std::optional<DWORD> wait(std::chrono::milliseconds limit) const {
        if (WaitForSingleObject(info_.hProcess, static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0) return {};
        DWORD code = 0;
        GetExitCodeProcess(info_.hProcess, &code);
        return code;
    }

private:
    bool started_ = false;
    PROCESS_INFORMATION info_{};
};

fs::path this_program() {
    wchar_t buf[MAX_PATH * 4];
    const DWORD n = GetModuleFileNameW(nullptr, buf, static_cast<DWORD>(std::size(buf)));
    return fs::path(std::wstring(buf, n));
}

class WindowsCommandLine : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() /
                (L"quorvane ligne Été " + std::to_wstring(GetCurrentProcessId()) + L"-" +
                 std::to_wstring(GetTickCount64()));
        fs::create_directories(root_);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    fs::path root_;
};

constexpr const char* ARGUMENTS_FILE = "QUORVANE_TEST_ARGUMENTS_FILE";

// In the child: the arguments as the program reads them, one a line. In the test: names of
// every script, an empty one and one holding an unpaired surrogate, which has no UTF-8 form
// and becomes U+FFFD (a folder of that name cannot be reached from the command line).
TEST_F(WindowsCommandLine, ArgumentsReachTheProgramAsUtf8) {
    if (const auto out = system_environment().get(ARGUMENTS_FILE)) {
        std::string text;
        for (const std::string& a : command_line_arguments(0, nullptr)) text += a + "\n";
        ASSERT_TRUE(write_file_replacing(*out, text));
        return;
    }
    const fs::path out = root_ / L"arguments reçus.txt";
    const std::wstring filter = L"--gtest_filter=WindowsCommandLine.ArgumentsReachTheProgramAsUtf8";
    const std::vector<std::wstring> args = {filter,    L"Éléonore", L"Пётр Чайковский", L"音楽フォルダ",
                                            L"🎧 casque", L"",         L"musique-\xD800"};
    Child child(this_program(), args,
                environment_block({L"QUORVANE_TEST_ARGUMENTS_FILE"},
                                  {L"QUORVANE_TEST_ARGUMENTS_FILE=" + out.wstring()}));
    ASSERT_TRUE(child.started());
    EXPECT_EQ(child.wait(std::chrono::seconds(60)), std::optional<DWORD>(0));
    const FileRead read = read_file(path_text(out));
    EXPECT_EQ(read.bytes, utf8(filter) +
                              "\nÉléonore\nПётр Чайковский\n音楽フォルダ\n🎧 casque\n\nmusique-\xEF\xBF\xBD\n");
}

// quorvane.exe takes its first argument as the library source and says so in its settings
// as soon as it starts reading it.
TEST_F(WindowsCommandLine, TheProgramTakesALibraryFileAndAMusicFolderOfAnyName) {
    if (!system_environment().get("DISPLAY")) GTEST_SKIP() << "no display for the program's window";
    const fs::path program = this_program().parent_path().parent_path() / L"quorvane.exe";
    ASSERT_TRUE(fs::exists(program)) << program;
    const fs::path folder = root_ / L"Musique Éléonore Пётр 音楽";
    fs::create_directories(folder);
    const fs::path xml = root_ / L"Bibliothèque Жанна 図書館.xml";
    ASSERT_TRUE(write_file_replacing(path_text(xml),
                                     "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                                     "<key>Tracks</key><dict></dict></dict></plist>\n"));
    struct Case {
        fs::path source;
        const char* kind;
    };
    int n = 0;
    for (const Case& c : {Case{folder, "dossier"}, Case{xml, "xml"}}) {
        SCOPED_TRACE(c.kind);
        const fs::path appdata = root_ / (L"AppData " + std::to_wstring(++n));
        const fs::path profile = root_ / (L"Profil " + std::to_wstring(n));
        fs::create_directories(appdata);
        fs::create_directories(profile);
        Child child(program, {c.source.wstring()},
                    environment_block({L"APPDATA", L"USERPROFILE", L"QUORVANE_CAPTURE"},
                                      {L"APPDATA=" + appdata.wstring(), L"USERPROFILE=" + profile.wstring()}));
        ASSERT_TRUE(child.started());
        const FakeEnvironment env{{"APPDATA", path_text(appdata)}, {"USERPROFILE", path_text(profile)}};
        const std::string expected = path_text(c.source);
        std::optional<std::string> taken;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (child.running() && std::chrono::steady_clock::now() < deadline) {
            taken = read_setting(c.kind, env);
            if (taken == expected) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        EXPECT_TRUE(child.running()) << "the program ended with status " << child.wait(std::chrono::seconds(0)).value_or(0);
        EXPECT_EQ(taken, expected);
        EXPECT_EQ(read_setting("source", env), std::optional<std::string>(c.kind));
    }
}

}  // namespace
}  // namespace quorvane
