// Folder scan over a generated tree of 10,000 small WAV files in 500 folders: a first scan
// that reads every tag, a rescan served by the cache, and the folder playlists alone.
#include "smoke.h"
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <unistd.h>

#include "library/folder_scan.h"

namespace {

namespace fs = std::filesystem;
using namespace quorvane;

// Generates a tree of identical minimal WAV files on disk, then times scans of it and the grouping
// of the scanned tracks into playlists. The tree is built on first use and shared by all the
// benchmarks, which ask for it before their timed loops. What separates a first scan from a cached
// one is whether the scan's cache file is deleted before each pass.
std::string tiny_wav() {
    std::string s = "RIFF";
    // Appends the low n bytes, least significant first: le(44100, 4) gives 44 AC 00 00 in
    // hexadecimal.
    auto le = [&](std::uint32_t v, int n) {
        for (int i = 0; i < n; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    // The RIFF size leaves out its own 8-byte header: 4 for "WAVE", 24 for the format chunk and 8
    // for the data header make 36, plus 400 bytes of samples.
    le(36 + 400, 4);
    s += "WAVEfmt ";
    // PCM, mono, 16 bits: 2 bytes per frame, hence 88200 bytes per second.
    le(16, 4); le(1, 2); le(1, 2); le(44100, 4); le(88200, 4); le(2, 2); le(16, 2);
    s += "data";
    le(400, 4);
    s.append(400, '\0');
    return s;
}

// The tree and the scan's cache, made once and removed when the benchmarks end.
struct ScanTree {
    // The process id keeps simultaneous runs apart. The extra "Musique" level leaves room beside
    // the scanned root for the cache, and removing the parent takes both away.
    fs::path root = fs::temp_directory_path() / ("quorvane_scan_bench_" + std::to_string(::getpid())) / "Musique";
    ScanTree() {
        fs::remove_all(root.parent_path());
        const std::string wav = tiny_wav();
        for (int a = 0; a < 50; ++a) {
            for (int b = 0; b < 10; ++b) {
                fs::path dir = root / ("Artiste " + std::to_string(a)) / ("Album " + std::to_string(b));
                fs::create_directories(dir);
                // The temporary stream closes at the end of the statement, so only one file is
                // open at a time.
                for (int f = 0; f < 20; ++f) std::ofstream(dir / (std::to_string(f) + " titre.wav"), std::ios::binary) << wav;
            }
        }
    }
    ~ScanTree() {
        // The error_code overload reports failure without throwing a filesystem error, which would
        // end the program if it left a destructor.
        std::error_code ec;
        fs::remove_all(root.parent_path(), ec);
    }
    // A copy's destructor would delete the tree while the original still refers to it.
    ScanTree(const ScanTree&) = delete;
    ScanTree& operator=(const ScanTree&) = delete;
};

const fs::path& tree() {
    static const ScanTree t;
    return t.root;
}

std::string cache_path() { return (tree().parent_path() / "cfg" / "cache-dossier.tsv").string(); }

void BM_ScanFirst(benchmark::State& state) {
    const std::string root = tree().string();
    for (auto _ : state) {
        // Removing a file that does not exist is not an error, so the first pass needs no special
        // case.
        fs::remove(cache_path());
        auto load = scan_folder(root, cache_path(), std::make_shared<ScanProgress>());
        if (!std::holds_alternative<Library>(load)) state.SkipWithError("scan failed");
    }
    state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_ScanFirst)->Unit(benchmark::kMillisecond)->Iterations(quorvane::bench::iterations(3))->UseRealTime();

void BM_ScanCached(benchmark::State& state) {
    const std::string root = tree().string();
    // Fills the cache outside the timing, so this benchmark also works when run alone.
    scan_folder(root, cache_path(), std::make_shared<ScanProgress>());
    for (auto _ : state) {
        auto load = scan_folder(root, cache_path(), std::make_shared<ScanProgress>());
        if (!std::holds_alternative<Library>(load)) state.SkipWithError("scan failed");
    }
    state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_ScanCached)->Unit(benchmark::kMillisecond)->Iterations(quorvane::bench::iterations(5))->UseRealTime();

void BM_FolderPlaylists(benchmark::State& state) {
    const std::string root = tree().string();
    auto load = scan_folder(root, cache_path(), std::make_shared<ScanProgress>());
    // std::get throws if the scan did not yield a Library; the reference stays valid as long as
    // load does.
    const Library& lib = std::get<Library>(load);
    for (auto _ : state) {
        auto playlists = folder_playlists(lib.tracks, root);
        benchmark::DoNotOptimize(playlists.data());
    }
}
BENCHMARK(BM_FolderPlaylists)->Unit(benchmark::kMillisecond);

}  // namespace
