// The settings a start-up reads (some twenty keys) from a settings file of a real size, from
// one of 60 MB, just under the size the program still reads, and from one of 256 MB, which
// is not read at all: each key read looks the file up again, and only a changed file is
// read again. Target: the 60 MB file costs one reading, not one per key; the 256 MB one
// costs nothing.
#include "smoke.h"
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "app/settings.h"
#include "platform/environment.h"

namespace {

namespace fs = std::filesystem;

const char* const START_UP_KEYS[] = {"son_sortie", "son_paire", "casque", "casque_paire", "entree",
                                     "entree_canal", "entree_stereo", "midi_pitch", "fondu", "enregistrement",
                                     "source", "dossier", "xml", "egaliseur_a", "egaliseur_b",
                                     "dossier_enregistrements", "son_sortie", "fondu", "source", "dossier"};

void read_start_up_settings(benchmark::State& state) {
    const fs::path root = fs::temp_directory_path() / ("quorvane-bench-settings-" + std::to_string(std::random_device{}()));
    fs::create_directories(root / "Quorvane");
    {
        std::ofstream out(root / "Quorvane" / "reglages.txt", std::ios::binary);
        out << "fondu=3\nenregistrement=mp3\nsource=dossier\ndossier=/musique\n";
        // Lines of no key up to the size asked for.
        const std::string filler(1023, 'x');
        for (std::int64_t written = 0; written < state.range(0); written += 1024) out << filler << '\n';
    }
    quorvane::FakeEnvironment env;
    env.set("APPDATA", root.string());
    for (auto _ : state) {
        for (const char* key : START_UP_KEYS) benchmark::DoNotOptimize(quorvane::read_setting(key, env));
    }
    std::error_code ec;
    fs::remove_all(root, ec);
}

}  // namespace

BENCHMARK(read_start_up_settings)->Arg(0)->Arg(60 << 20)->Arg(256 << 20)->Unit(benchmark::kMillisecond)
    ->Iterations(quorvane::bench::iterations(5));
