// Covers as a user meets them, from real files the benchmark writes (an MP3 with its picture in
// an ID3 tag), tag reading included:
// - BM_CoverThumbnail: the deck's 512-pixel cover and the table's 96-pixel thumbnail of
//   typical covers (1000 and 1400 pixels, a few hundred KB), a 3000 x 3000 JPEG of about
//   10 MB of fine detail (and the same picture written progressive by libjpeg), and a
//   3000 x 3000 PNG;
// - BM_CoverFromBytes: the same pictures from their bytes alone (cover_thumbnail): the
//   decoding and the fitting, without the file and its tag;
// - BM_CoverRefused: what a JPEG made to keep the decoder busy costs before it is refused: a
//   grey progressive picture of 5792 x 5792 pixels (67 MB of coefficients) in a valid
//   progression of 253 scans, each scan a pass over all of its blocks;
// - BM_DeckLoadLyingCover: a whole deck load (the track made playable, then its cover) in a
//   fresh process of its own, for a track without picture, with a real 3000-pixel cover
//   (baseline, and progressive), and
//   with a picture of a few dozen bytes whose header declares 14000 x 14000 RGBA 16-bit. The
//   time is the child's own (to playable, and to the cover after it); the peak is the
//   child's resident high-water mark from the kernel, so no warm heap hides anything. The
//   track without a picture gives the peak that the audio alone costs;
// - BM_DeckLoadHostileCover: the same for the covers that cost the most without a budget for
//   the whole file: ten progressive JPEGs of 253 scans each (each refused at its 201st scan,
//   after a pass over all of its blocks per scan), a 64 x 64 PNG with a zTXt chunk that
//   inflates to 256 MiB, and a BMP whose 118 bytes of headers declare 8192 x 8191 pixels;
//   the table's 96-pixel thumbnail of the file is timed after the deck's cover; and the ten
//   progressive JPEGs followed by a good 1000-pixel JPEG, which must be the cover
//   (cover_shown 1).
// Every time is the worst of the runs; the deck loads report the cover step's CPU time
// (cover_cpu_ms, thumbnail_cpu_ms) beside its wall time.
#include "smoke.h"
#include "analysis/cover.h"
#include "analysis/decode.h"

#include "../tests/analysis/jpeg_writer.h"
#include "../tests/analysis/media_writer.h"

#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

extern char** environ;

namespace {

using namespace quorvane;

// A photograph-like picture: smooth gradients with fine texture of `detail` levels in every
// channel, so that the entropy-coded data is as large as a real cover's.
std::vector<std::uint8_t> photo(int side, int detail) {
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(side) * side * 3);
    std::uint32_t state = 12345;
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            std::uint8_t* p = &rgb[(static_cast<std::size_t>(y) * side + x) * 3];
            const int base[3] = {x * 200 / side, 128 + static_cast<int>(90 * std::sin(y * 0.01)), (x + y) * 100 / side};
            for (int c = 0; c < 3; ++c) {
                state = state * 1664525u + 1013904223u;
                const int v = base[c] + static_cast<int>((state >> 24) % static_cast<unsigned>(detail + 1)) - detail / 2;
                p[c] = static_cast<std::uint8_t>(std::clamp(v, 0, 255));
            }
        }
    return rgb;
}

// The largest grey progressive picture whose coefficients fit the budget, in a valid
// progression of more scans than the decoder takes.
const std::vector<std::uint8_t>& many_scans_picture() {
    static const std::vector<std::uint8_t> picture = [] {
        constexpr int side = 5792;  // 724 x 724 blocks of 128 bytes: just within 64 MB
        std::vector<std::uint8_t> grey(static_cast<std::size_t>(side) * side);
        for (std::size_t i = 0; i < grey.size(); ++i) grey[i] = static_cast<std::uint8_t>(i % side * 255 / side);
        testing::JpegOptions options;
        options.pixels = JCS_GRAYSCALE;
        options.scans = testing::grey_progression(253);
        return testing::encode_jpeg(side, side, grey, options);
    }();
    return picture;
}

struct CoverFile {
    const char* name;
    // "jpg", "progressive" (a JPEG) or "png", "none", "lie"; hostile ones: "ten progressive",
    // "png bomb", "bmp header"
    const char* kind;
    int side;
    int detail;
};
const CoverFile COVERS[] = {
    {"jpeg 1000", "jpg", 1000, 24},   {"jpeg 1400", "jpg", 1400, 24}, {"jpeg 3000 fine", "jpg", 3000, 255},
    {"png 3000", "png", 3000, 8},     {"no picture", "none", 0, 0},   {"lying png", "lie", 0, 0},
    {"jpeg 3000 fine progressive", "progressive", 3000, 255},
    {"ten progressive jpegs of 253 scans", "ten progressive", 0, 0},
    {"png with a zTXt of 256 MiB", "png bomb", 0, 0},
    {"bmp header of 8192 x 8191", "bmp header", 0, 0},
    {"ten progressive jpegs of 253 scans, then a good jpeg", "ten progressive then good", 1000, 24},
    {"jpeg 3000 fine 4:2:0", "baseline", 3000, 255},
    {"jpeg 3000 fine 4:4:4", "baseline 444", 3000, 255},
    {"jpeg 3000 fine 4:4:4 progressive", "progressive 444", 3000, 255},
};
constexpr int COVER_COUNT = static_cast<int>(std::size(COVERS));

struct Made {
    std::string path;
    std::vector<std::uint8_t> picture;
};

// The MP3 (30 s) with the picture in its ID3 tag, written once per run.
const Made& cover_file(int index) {
    static testing::TempFolder dir("bench-cover");
    static std::map<int, Made> made;
    if (auto it = made.find(index); it != made.end()) return it->second;
    static const std::vector<std::uint8_t> mp3 = [] {
        const std::string plain = dir.file("plain.mp3");
        testing::write_media(plain, {"mp3", "libmp3lame", AV_SAMPLE_FMT_NONE, 192000}, 44100, 2,
                             testing::channel_tones(2, 30.0, 44100));
        return testing::read_bytes(plain);
    }();
    const CoverFile& c = COVERS[index];
    std::vector<std::uint8_t> picture;
    const std::string kind = c.kind;
    std::vector<testing::TagPicture> pictures;
    if (kind == "ten progressive" || kind == "ten progressive then good") {
        picture = many_scans_picture();
        pictures.assign(10, {"image/jpeg", picture});
        if (kind != "ten progressive")
            pictures.push_back({"image/jpeg", testing::encode_rgb("jpg", c.side, c.side, photo(c.side, c.detail))});
    } else if (kind == "png bomb") {
        picture = testing::png_with_chunk(testing::encode_picture("png", 64, 64), "zTXt",
                                          testing::compressed_chunk_body("Comment", std::size_t{256} << 20));
    } else if (kind == "bmp header") {
        picture = testing::bmp_short_of_rows(8192, 8191, 4);
    } else if (kind == "lie") {
        picture = testing::lying_png(14000, 14000, 16, 6);
    } else if (kind == "progressive" || kind == "baseline" || kind == "progressive 444" || kind == "baseline 444") {
        testing::JpegOptions options;
        options.quality = 90;
        options.progressive = kind.starts_with("progressive");
        options.full_chroma = kind.ends_with("444");
        picture = testing::encode_jpeg(c.side, c.side, photo(c.side, c.detail), options);
    } else if (kind != "none") {
        picture = testing::encode_rgb(c.kind, c.side, c.side, photo(c.side, c.detail));
    }
    std::vector<std::uint8_t> bytes;
    const bool jpeg = kind == "jpg" || kind.starts_with("progressive") || kind.starts_with("baseline");
    if (pictures.empty() && !picture.empty())
        pictures = {{jpeg ? "image/jpeg" : kind == "bmp header" ? "image/bmp" : "image/png", picture}};
    if (!pictures.empty()) bytes = testing::id3v2_with_pictures(pictures);
    bytes.insert(bytes.end(), mp3.begin(), mp3.end());
    Made m{dir.file("cover-" + std::to_string(index) + ".mp3"), std::move(picture)};
    testing::write_bytes(m.path, bytes);
    return made.emplace(index, std::move(m)).first->second;
}

// Times each thumbnail made of cover range(0) at size range(1), the worst one too.
template <typename Thumbnail>
void time_thumbnails(benchmark::State& state, Thumbnail thumbnail) {
    const auto index = static_cast<int>(state.range(0));
    const auto size = static_cast<std::uint32_t>(state.range(1));
    const Made& file = cover_file(index);
    double worst = 0.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto image = thumbnail(file, size);
        worst = std::max(worst, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        if (!image) {
            state.SkipWithError("not decoded");
            break;
        }
        benchmark::DoNotOptimize(image->rgba.data());
    }
    state.SetLabel(COVERS[index].name);
    state.counters["picture_MB"] = static_cast<double>(file.picture.size()) / 1e6;
    state.counters["worst_ms"] = worst;
}

void BM_CoverThumbnail(benchmark::State& state) {
    time_thumbnails(state, [](const Made& file, std::uint32_t size) { return file_cover_thumbnail(file.path, size); });
}

void BM_CoverFromBytes(benchmark::State& state) {
    time_thumbnails(state, [](const Made& file, std::uint32_t size) { return cover_thumbnail(file.picture, size); });
}

void BM_CoverRefused(benchmark::State& state) {
    const std::vector<std::uint8_t>& picture = many_scans_picture();
    double worst = 0.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const auto image = cover_thumbnail(picture, DECK_COVER_SIZE);
        worst = std::max(worst, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        if (image) {
            state.SkipWithError("decoded");
            break;
        }
    }
    state.SetLabel("jpeg 5792 grey, 253 scans");
    state.counters["picture_MB"] = static_cast<double>(picture.size()) / 1e6;
    state.counters["worst_ms"] = worst;
}

double this_thread_cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) * 1e-6;
}

// A line of this process's /proc/self/status in KiB: "VmHWM", the kernel's high-water mark of
// its own memory (the rusage a parent gets also counts the address space the child shared
// with it before it started this program), or "VmRSS", what it holds now.
long own_memory_kib(const char* field) {
    long kib = 0;
    const std::string format = std::string(field) + ": %ld";
    if (std::FILE* status = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, status))
            if (std::sscanf(line, format.c_str(), &kib) == 1) break;
        std::fclose(status);
    }
    return kib;
}

// The child's side: set in a fresh process through the environment, before the benchmark's
// own main runs. A deck load as the program makes it: the track without its cover, then the
// cover; then the table's thumbnail of the file. Prints the three times in milliseconds.
const int child_run = [] {
    const char* path = std::getenv("QUORVANE_BENCH_DECK_LOAD");
    if (!path) return 0;
    const auto start = std::chrono::steady_clock::now();
    DecodeOptions options;
    options.cover = false;
    const DecodeResult track = decode_track(path, CachedAnalysis{}, options);
    const auto playable = std::chrono::steady_clock::now();
    const double cpu_before_cover = this_thread_cpu_ms();
    const auto cover = file_cover_thumbnail(path, DECK_COVER_SIZE);
    const auto covered = std::chrono::steady_clock::now();
    const double cover_cpu = this_thread_cpu_ms() - cpu_before_cover;
    const auto thumbnail = file_cover_thumbnail(path, 96);
    const auto thumbnailed = std::chrono::steady_clock::now();
    const double thumbnail_cpu = this_thread_cpu_ms() - cpu_before_cover - cover_cpu;
    const long peak_kib = own_memory_kib("VmHWM");
    std::printf("%f %f %f %d %ld %d %f %f\n", std::chrono::duration<double, std::milli>(playable - start).count(),
                std::chrono::duration<double, std::milli>(covered - playable).count(),
                std::chrono::duration<double, std::milli>(thumbnailed - covered).count(),
                std::holds_alternative<DecodedTrack>(track) ? 1 : 0, peak_kib, cover ? 1 : 0, cover_cpu, thumbnail_cpu);
    std::fflush(stdout);
    (void)thumbnail;
    std::_Exit(0);
}();

// This benchmark program run again in a fresh process with `variables` ("NAME=value") added to
// its environment: what it printed, empty when it could not be run.
std::string run_fresh_process(const std::vector<std::string>& variables) {
    char exe[4096] = {};
    if (readlink("/proc/self/exe", exe, sizeof exe - 1) <= 0) return {};
    std::vector<char*> env;
    for (char** e = environ; *e; ++e) env.push_back(*e);
    for (const std::string& v : variables) env.push_back(const_cast<char*>(v.c_str()));
    env.push_back(nullptr);
    char* argv[] = {exe, nullptr};
    int fds[2];
    if (pipe(fds) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, exe, &actions, nullptr, argv, env.data());
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (spawned != 0) {
        close(fds[0]);
        return {};
    }
    std::string text;
    char buffer[256];
    for (ssize_t r; (r = read(fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(r));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return text;
}

void BM_DeckLoadLyingCover(benchmark::State& state) {
    const auto index = static_cast<int>(state.range(0));
    const Made& file = cover_file(index);
    double peak_mb = 0.0, playable_ms = 0.0, cover_ms = 0.0, thumbnail_ms = 0.0, cover_cpu_ms = 0.0, thumbnail_cpu_ms = 0.0;
    int shown = 0;
    for (auto _ : state) {
        const std::string text = run_fresh_process({"QUORVANE_BENCH_DECK_LOAD=" + file.path});
        double a = 0, b = 0, c = 0, d = 0, e = 0;
        int ok = 0;
        long peak_kib = 0;
        if (std::sscanf(text.c_str(), "%lf %lf %lf %d %ld %d %lf %lf", &a, &b, &c, &ok, &peak_kib, &shown, &d, &e) != 8 || !ok) {
            state.SkipWithError("the child did not load the track");
            break;
        }
        playable_ms = std::max(playable_ms, a);
        cover_ms = std::max(cover_ms, b);
        thumbnail_ms = std::max(thumbnail_ms, c);
        cover_cpu_ms = std::max(cover_cpu_ms, d);
        thumbnail_cpu_ms = std::max(thumbnail_cpu_ms, e);
        peak_mb = std::max(peak_mb, static_cast<double>(peak_kib) / 1024.0);
        state.SetIterationTime((a + b) / 1000.0);
    }
    state.SetLabel(COVERS[index].name);
    state.counters["peak_MB"] = peak_mb;
    state.counters["playable_ms"] = playable_ms;
    state.counters["cover_ms"] = cover_ms;
    state.counters["thumbnail_ms"] = thumbnail_ms;
    state.counters["cover_cpu_ms"] = cover_cpu_ms;
    state.counters["thumbnail_cpu_ms"] = thumbnail_cpu_ms;
    state.counters["cover_shown"] = shown;
}

// The child's side of a cold cover: the first and only cover step of a fresh process (as the
// first deck load, or the cover thread's first thumbnail, is in the program), of the file
// QUORVANE_BENCH_COLD_COVER at the size QUORVANE_BENCH_COLD_SIZE. Prints its thread CPU and
// wall times in milliseconds, the minor page faults of the thread, the memory the step added
// to the process's high-water mark (KiB) and whether it made a cover.
const int cold_child_run = [] {
    const char* path = std::getenv("QUORVANE_BENCH_COLD_COVER");
    const char* size = std::getenv("QUORVANE_BENCH_COLD_SIZE");
    if (!path || !size) return 0;
    const long held_kib = own_memory_kib("VmRSS");
    rusage before{}, after{};
    getrusage(RUSAGE_THREAD, &before);
    const double cpu = this_thread_cpu_ms();
    const auto start = std::chrono::steady_clock::now();
    const auto cover = file_cover_thumbnail(path, static_cast<std::uint32_t>(std::atoi(size)));
    const auto end = std::chrono::steady_clock::now();
    const double cover_cpu = this_thread_cpu_ms() - cpu;
    getrusage(RUSAGE_THREAD, &after);
    std::printf("%f %f %ld %ld %d\n", cover_cpu, std::chrono::duration<double, std::milli>(end - start).count(),
                after.ru_minflt - before.ru_minflt, own_memory_kib("VmHWM") - held_kib, cover ? 1 : 0);
    std::fflush(stdout);
    std::_Exit(0);
}();

// A cover made cold, in a fresh process per run: cover range(0) at size range(1) (512: the
// deck's, 96: the table's thumbnail). The worst of the runs: cpu_ms (the thread's CPU time,
// what the cover budget counts), wall_ms, faults (minor page faults) and step_MB (what the
// step added to the process's resident high-water mark).
void BM_ColdCover(benchmark::State& state) {
    const auto index = static_cast<int>(state.range(0));
    const Made& file = cover_file(index);
    const std::vector<std::string> variables = {"QUORVANE_BENCH_COLD_COVER=" + file.path,
                                                "QUORVANE_BENCH_COLD_SIZE=" + std::to_string(state.range(1))};
    double cpu_ms = 0.0, wall_ms = 0.0, faults = 0.0, step_mb = 0.0;
    for (auto _ : state) {
        const std::string text = run_fresh_process(variables);
        double cpu = 0, wall = 0;
        long fault_count = 0, step_kib = 0;
        int shown = 0;
        const int got = std::sscanf(text.c_str(), "%lf %lf %ld %ld %d", &cpu, &wall, &fault_count, &step_kib, &shown);
        if (got != 5 || !shown) {
            state.SkipWithError("the child made no cover");
            break;
        }
        cpu_ms = std::max(cpu_ms, cpu);
        wall_ms = std::max(wall_ms, wall);
        faults = std::max(faults, static_cast<double>(fault_count));
        step_mb = std::max(step_mb, static_cast<double>(step_kib) / 1024.0);
        state.SetIterationTime(cpu / 1000.0);
    }
    state.SetLabel(COVERS[index].name);
    state.counters["picture_MB"] = static_cast<double>(file.picture.size()) / 1e6;
    state.counters["cpu_ms"] = cpu_ms;
    state.counters["wall_ms"] = wall_ms;
    state.counters["faults"] = faults;
    state.counters["step_MB"] = step_mb;
}

}  // namespace

BENCHMARK(BM_CoverThumbnail)
    ->ArgsProduct({{0, 1, 2, 3}, {512}})
    ->Args({0, 96})
    ->Args({2, 96})
    ->Args({6, 512})
    ->Unit(benchmark::kMillisecond);
// The real 3000-pixel covers of BM_ColdCover, warm: the same step again in one process.
BENCHMARK(BM_CoverThumbnail)
    ->Name("BM_WarmCover")
    ->ArgsProduct({{11, 6, 12, 13}, {512, 96}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CoverFromBytes)
    ->ArgsProduct({{0, 1, 2, 3, 6}, {512}})
    ->Args({0, 96})
    ->Args({2, 96})
    ->Args({6, 96})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CoverRefused)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeckLoadLyingCover)->Arg(4)->Arg(2)->Arg(6)->Arg(5)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(quorvane::bench::iterations(3));
// The hostile covers: one run each (without a budget the ten JPEGs take tens of seconds).
BENCHMARK(BM_DeckLoadLyingCover)
    ->Name("BM_DeckLoadHostileCover")
    ->Arg(7)
    ->Arg(8)
    ->Arg(9)
    ->Arg(10)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(quorvane::bench::iterations(1));
// Real 3000-pixel covers, cold: baseline and progressive, colour at half and at full resolution.
BENCHMARK(BM_ColdCover)
    ->ArgsProduct({{0, 11, 6, 12, 13}, {512, 96}})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(quorvane::bench::iterations(8));
