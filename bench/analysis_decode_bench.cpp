// Decoding a 5-minute stereo track at 44.1 kHz, per format: the decode alone (a cached
// analysis passed) and the whole load with the tempo, first beat and key detected.
#include "analysis/decode.h"
#include "analysis/test_signals.h"

#include "../tests/analysis/media_writer.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <filesystem>
#include <map>

namespace {

using namespace quorvane;

constexpr int RATE = 44100;
constexpr double SECONDS = 300.0;

struct Format {
    const char* file;
    testing::Encoding enc;
};
const Format FORMATS[] = {
    {"bench.wav", {"wav", "pcm_s16le"}},
    {"bench.flac", {"flac", "flac"}},
    {"bench.mp3", {"mp3", "libmp3lame", AV_SAMPLE_FMT_NONE, 320000}},
    {"bench.m4a", {"ipod", "aac", AV_SAMPLE_FMT_NONE, 256000}},
    {"bench.ogg", {"ogg", "libvorbis"}},
};

const std::string& bench_file(int index) {
    static testing::TempFolder dir("bench-decode");
    static std::map<int, std::string> made;
    auto it = made.find(index);
    if (it != made.end()) return it->second;
    static const std::vector<float> stereo = [] {
        std::vector<float> x = signals::groove(126.0, 0.3, SECONDS, RATE);
        signals::mix_into(x, signals::progression({{9, true}, {2, true}, {4, false}, {9, true}}, 2.0,
                                                  static_cast<int>(SECONDS / 8.0), RATE));
        for (float& v : x) v *= 0.7f;
        return signals::to_stereo(x);
    }();
    const std::string path = dir.file(FORMATS[index].file);
    testing::write_media(path, FORMATS[index].enc, RATE, 2, stereo);
    return made.emplace(index, path).first->second;
}

void run(benchmark::State& state, bool analyse) {
    const auto index = static_cast<int>(state.range(0));
    const std::string& path = bench_file(index);
    state.SetLabel(FORMATS[index].file);
    const std::optional<CachedAnalysis> cached =
        analyse ? std::nullopt : std::optional<CachedAnalysis>(CachedAnalysis{});
    for (auto _ : state) {
        DecodeResult r = decode_track(path, cached);
        if (!std::holds_alternative<DecodedTrack>(r)) {
            state.SkipWithError(std::get<std::string>(r).c_str());
            break;
        }
        benchmark::DoNotOptimize(r);
    }
    // Real-time factor: seconds of audio per second of decoding.
    state.counters["x_realtime"] = benchmark::Counter(SECONDS, benchmark::Counter::kIsIterationInvariantRate);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_rss_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_DecodeOnly(benchmark::State& state) { run(state, false); }
void BM_DecodeAndAnalyse(benchmark::State& state) { run(state, true); }

}  // namespace

BENCHMARK(BM_DecodeOnly)->DenseRange(0, 4)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_DecodeAndAnalyse)->DenseRange(0, 4)->Unit(benchmark::kMillisecond)->Iterations(3);
