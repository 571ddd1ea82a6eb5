// Load and save of an analysis memory of 20,000 entries (the target: each under 50 ms).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>
#include <string>

#include "analysis/memory.h"

namespace {

namespace fs = std::filesystem;

// Builds an analysis memory on disk, then times loading it, saving it and looking up paths in it.
// The benchmarks share one folder, created by whichever asks first and deleted at normal exit. The
// constructor has to save before it returns, because each benchmark loads from that file.
struct MemoryFolder {
    MemoryFolder() {
        dir = fs::temp_directory_path() / ("quorvane-bench-memory-" + std::to_string(std::random_device{}()));
        fs::create_directories(dir);
        file = (dir / "analyses.tsv").string();
        quorvane::AnalysisMemory m = quorvane::AnalysisMemory::load(file);
        for (int i = 0; i < 20000; ++i) {
            quorvane::TrackAnalysis a;
            a.bpm = 90.0 + (i % 80) * 0.5;
            a.first_beat = 0.001 * i;
            a.key = static_cast<std::uint8_t>(i % 24);
            if (i % 3 == 0) a.hot_cues[0] = 12.5;
            // The index in the file name keeps the paths distinct although artists and albums
            // repeat: entry 301 goes under Artiste 1, Album 12.
            m.remember("C:\\Users\\dj\\Music\\Artiste " + std::to_string(i % 300) + "\\Album " +
                           std::to_string(i % 17) + "\\" + std::to_string(i) + " - Morceau.mp3",
                       a);
        }
        m.save();
    }
    ~MemoryFolder() {
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        fs::remove_all(dir, ec);
    }
    fs::path dir;
    std::string file;
};

MemoryFolder& folder() {
    static MemoryFolder f;
    return f;
}

void BM_AnalysisMemoryLoad20k(benchmark::State& state) {
    const std::string& file = folder().file;
    for (auto _ : state) {
        auto m = quorvane::AnalysisMemory::load(file);
        benchmark::DoNotOptimize(m.size());
    }
}
BENCHMARK(BM_AnalysisMemoryLoad20k)->Unit(benchmark::kMillisecond);

void BM_AnalysisMemorySave20k(benchmark::State& state) {
    const auto m = quorvane::AnalysisMemory::load(folder().file);
    for (auto _ : state) m.save();
}
BENCHMARK(BM_AnalysisMemorySave20k)->Unit(benchmark::kMillisecond);

void BM_AnalysisMemoryFindEntry(benchmark::State& state) {
    const auto m = quorvane::AnalysisMemory::load(folder().file);
    int i = 0;
    for (auto _ : state) {
        // Same numbering as the stored paths, but with a lower-case drive and forward slashes, so
        // a hit depends on the memory matching both spellings. Building the string is part of the
        // measured time.
        const std::string path = "c:/Users/dj/Music/Artiste " + std::to_string(i % 300) + "/Album " +
                                 std::to_string(i % 17) + "/" + std::to_string(i) + " - Morceau.mp3";
        benchmark::DoNotOptimize(m.find_entry(path));
        i = (i + 1) % 20000;
    }
}
BENCHMARK(BM_AnalysisMemoryFindEntry)->Unit(benchmark::kMicrosecond);

}  // namespace
