// Windows paths as a user's music folders have them: a folder far beyond the old 260-character
// limit works in the scan, the decks, the analysis memory, the covers and the recordings; and
// a folder reached with its letters in another case is the same folder, with its analyses and
// its scan records.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "analysis/decode.h"
#include "analysis/media_writer.h"
#include "analysis/memory.h"
#include "core/files.h"
#include "core/paths.h"
#include "library/cover_loader.h"
#include "library/folder_scan.h"
#include "library/tags.h"
#include "../library/audio_fixtures.h"
#include "recorder/recorder.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;

// quorvane.exe, in the build folder above the test programs'.
fs::path built_program() {
    wchar_t buf[MAX_PATH * 4];
    const DWORD n = GetModuleFileNameW(nullptr, buf, static_cast<DWORD>(std::size(buf)));
    return fs::path(std::wstring(buf, n)).parent_path().parent_path() / L"quorvane.exe";
}

// The program tells Windows that it takes paths of any length (without it, Windows keeps the
// old limit for it whatever the system's setting).
TEST(WindowsProgram, DeclaresLongPathSupportInItsManifest) {
    const fs::path program = built_program();
    const HMODULE module =
        LoadLibraryExW(program.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module, nullptr) << program.string();
    const HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));  // RT_MANIFEST
    std::string manifest;
    if (found) {
        const HGLOBAL loaded = LoadResource(module, found);
        const char* text = loaded ? static_cast<const char*>(LockResource(loaded)) : nullptr;
        if (text) manifest.assign(text, SizeofResource(module, found));
    }
    FreeLibrary(module);
    EXPECT_NE(manifest.find("<longPathAware xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">"
                            "true</longPathAware>"),
              std::string::npos)
        << manifest;
}

class WindowsPaths : public ::testing::Test {
protected:
    void SetUp() override {
        base_ = path_join(path_text(fs::temp_directory_path()), "quorvane-chemins-" + std::to_string(GetCurrentProcessId()));
        ASSERT_TRUE(create_folders(base_));
    }
    // Removed by the system's own calls on its verbatim form: the library's removal walks
    // folders by their plain names, which stop at the old limit, and would leave the long
    // ones behind for the next run of the same process number to find.
    static void remove_tree(const std::wstring& verbatim) {
        WIN32_FIND_DATAW entry;
        const HANDLE found = FindFirstFileW((verbatim + L"\\*").c_str(), &entry);
        if (found != INVALID_HANDLE_VALUE) {
            do {
                const std::wstring name = entry.cFileName;
                if (name == L"." || name == L"..") continue;
                const std::wstring path = verbatim + L"\\" + name;
                if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                    remove_tree(path);
                } else {
                    DeleteFileW(path.c_str());
                }
            } while (FindNextFileW(found, &entry));
            FindClose(found);
        }
        RemoveDirectoryW(verbatim.c_str());
    }
    void TearDown() override { remove_tree(native_path(*verbatim_path(base_)).wstring()); }
    // A folder below the base whose path has at least `length` characters.
    std::string folder_of(std::size_t length, const std::string& stem) const {
        std::string folder = path_join(base_, stem);
        for (int i = 0; folder.size() < length; ++i)
            folder = path_join(folder, "Dossier de musique au nom assez long " + std::to_string(i));
        return folder;
    }
    static std::string put(const std::string& folder, const std::string& name, const std::string& bytes) {
        EXPECT_TRUE(create_folders(folder));
        const std::string path = path_join(folder, name);
        EXPECT_TRUE(write_file_replacing(path, bytes)) << path;
        return path;
    }
    static std::string mp3_with_cover() {
        const auto tag = testing::id3v2_with_pictures({{"image/png", testing::encode_picture("png", 8, 8)}});
        return std::string(tag.begin(), tag.end()) + testing::mp3_bytes(40);
    }

    std::string base_;
};

TEST_F(WindowsPaths, AFolderBeyondTheOldLimitWorksEverywhere) {
    const std::string folder = folder_of(300, "long");
    const std::string wav = put(folder, "a.wav", testing::wav_bytes(44100, 44100));
    const std::string mp3 = put(folder, "b.mp3", mp3_with_cover());
    // A folder short of the limit whose sub-folder goes beyond it.
    const std::string short_of_it = folder_of(233, "proche");
    ASSERT_LT(short_of_it.size(), 260u);
    const std::string deeper = put(path_join(short_of_it, "Sous-dossier qui passe la limite des deux cent soixante"),
                                   "c.wav", testing::wav_bytes(44100, 88200));
    ASSERT_GT(deeper.size(), 260u);

    // The scan, tags and the scan cache.
    const std::string cache = path_join(base_, "cache-dossier.tsv");
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass == 0 ? "tags read" : "from the cache");
        LibraryLoad load = scan_folder(folder, cache, std::make_shared<ScanProgress>());
        ASSERT_TRUE(std::holds_alternative<Library>(load)) << std::get<std::string>(load);
        const Library& library = std::get<Library>(load);
        ASSERT_EQ(library.tracks.size(), 2u);
        EXPECT_EQ(library.tracks[0].location, wav);
        EXPECT_EQ(library.tracks[0].duration_ms, 1000u);
        EXPECT_EQ(library.tracks[1].location, mp3);
    }
    LibraryLoad load = scan_folder(short_of_it, std::nullopt, std::make_shared<ScanProgress>());
    ASSERT_TRUE(std::holds_alternative<Library>(load)) << std::get<std::string>(load);
    ASSERT_EQ(std::get<Library>(load).tracks.size(), 1u);
    EXPECT_EQ(std::get<Library>(load).tracks[0].location, deeper);
    EXPECT_EQ(std::get<Library>(load).tracks[0].duration_ms, 2000u);

    // A deck load, its analysis kept and found again after a restart.
    const DecodeResult decoded = decode_track(wav, std::nullopt);
    ASSERT_TRUE(std::holds_alternative<DecodedTrack>(decoded)) << std::get<std::string>(decoded);
    EXPECT_EQ(std::get<DecodedTrack>(decoded).audio->frames, 44100u);
    EXPECT_NE(file_mtime_seconds(wav), 0u);
    const std::string memory_file = path_join(folder, "analyses.tsv");
    {
        AnalysisMemory memory = AnalysisMemory::load(memory_file);
        TrackAnalysis analysis;
        analysis.bpm = 128.0;
        EXPECT_TRUE(memory.remember(wav, analysis));
        memory.save();
    }
    const AnalysisMemory again = AnalysisMemory::load(memory_file);
    ASSERT_NE(again.lookup(wav), nullptr);
    EXPECT_EQ(again.lookup(wav)->bpm, 128.0);

    // The cover.
    EXPECT_TRUE(load_cover_thumbnail(mp3, 96).has_value());

    // A recording in a folder of that length.
    auto started = Recorder::start(path_join(folder, "Enregistrements"), RecordingFormat::Wav44, 44100,
                                   Recorder::system_services());
    ASSERT_TRUE(started.recorder) << started.error;
    const auto stopped = Recorder::stop(std::move(*started.recorder));
    ASSERT_TRUE(stopped.path) << stopped.error;
    EXPECT_TRUE(path_starts_with(*stopped.path, folder));
    EXPECT_TRUE(path_exists(*stopped.path));
}

// "…\été" and "…\ÉTÉ" name one folder: scanned under the second name, its files come from the
// records of the first, and their analyses are found; each text stays as it was written.
TEST_F(WindowsPaths, AFolderReachedInAnotherCaseKeepsItsRecordsAndAnalyses) {
    const std::string lower = path_join(base_, "Musique d'\xC3\xA9t\xC3\xA9");   // été
    const std::string upper = path_join(base_, "MUSIQUE D'\xC3\x89T\xC3\x89");   // ÉTÉ
    const std::string wav = put(lower, "Chanson.wav", testing::wav_bytes(44100, 44100));
    const std::string cache = path_join(base_, "cache-dossier.tsv");
    auto reads = std::make_shared<std::atomic<int>>(0);
    ScanOptions options;
    options.read_tags = [reads](const std::string& path) {
        reads->fetch_add(1);
        return read_file_tags(path);
    };
    ASSERT_TRUE(std::holds_alternative<Library>(scan_folder(lower, cache, nullptr, options)));
    EXPECT_EQ(reads->load(), 1);
    LibraryLoad load = scan_folder(upper, cache, nullptr, options);
    ASSERT_TRUE(std::holds_alternative<Library>(load));
    EXPECT_EQ(reads->load(), 1);  // the record of the first scan served
    EXPECT_EQ(std::get<Library>(load).tracks.at(0).duration_ms, 1000u);

    const std::string memory_file = path_join(base_, "analyses.tsv");
    {
        AnalysisMemory memory = AnalysisMemory::load(memory_file);
        TrackAnalysis analysis;
        analysis.bpm = 124.0;
        analysis.hot_cues[0] = 12.5;
        EXPECT_TRUE(memory.remember(wav, analysis));
        EXPECT_FALSE(memory.remember(path_join(upper, "CHANSON.WAV"), analysis));  // nothing new
        memory.save();
    }
    const AnalysisMemory again = AnalysisMemory::load(memory_file);
    const TrackAnalysis* found = again.lookup(path_join(upper, "chanson.wav"));
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->hot_cues[0], 12.5);
    EXPECT_EQ(again.file_text().substr(0, wav.size()), wav);  // written as it was first met
}

}  // namespace
}  // namespace quorvane
