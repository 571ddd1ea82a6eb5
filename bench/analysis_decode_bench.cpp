// Decoding a 5-minute stereo track at 44.1 kHz, per format: the decode alone (a cached
// analysis passed) and the whole load with the tempo, first beat and key detected, side by
// side in one run with three references on the same file:
// - BM_FfmpegCommand: `ffmpeg -i F -f f32le -ac 2 -y /dev/null`, the command-line tool's
//   CPU time (user + system of the child), reported as its time;
// - BM_FfmpegToRawFloat: the same libraries into one reused buffer, nothing kept;
// - BM_FfmpegToMemory: a minimal in-memory decode, the whole track appended to one block.
// The in-process figures are the CPU time of the benchmark thread, warm: the decode is
// repeated in one process. BM_DecodeProcess compares like with like: our decode program
// (bench/programs/decode_track.cpp) against the command-line tool, both whole processes
// started afresh, with the start-up of each (the same program on a half-second file of
// the same format) taken off. BM_FirstTouch gives the kernel's cost of the fresh pages any
// holder of a whole track must first touch.
#include "smoke.h"
#include "analysis/decode.h"
#include "analysis/test_signals.h"
#include "core/page_memory.h"

#include "../tests/analysis/media_writer.h"
#include "process_run.h"

#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

extern char** environ;

namespace {

using namespace quorvane;

constexpr int RATE = 44100;
// The smoke run decodes 30 s instead: encoding the seven 5-minute files was most of its time.
const double SECONDS = bench::smoke_run() ? 30.0 : 300.0;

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
    {"bench.aac", {"adts", "aac", AV_SAMPLE_FMT_NONE, 256000}},
    {"bench-alac.m4a", {"ipod", "alac"}},
};
constexpr int FORMAT_COUNT = static_cast<int>(std::size(FORMATS));

// This process's resident memory and its peak since the last reset, in bytes (Linux).
long status_bytes(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::size_t n = std::strlen(field);
    while (std::getline(in, line))
        if (line.compare(0, n, field) == 0) return std::stol(line.substr(n + 1)) * 1024;
    return 0;
}
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// The 5-minute file of a format; `short_file`: the first half second of the same signal,
// for the start-up of a program on that format.
const std::string& bench_file(int index, bool short_file = false) {
    static testing::TempFolder dir("bench-decode");
    static std::map<std::pair<int, bool>, std::string> made;
    auto it = made.find({index, short_file});
    if (it != made.end()) return it->second;
    static const std::vector<float> stereo = [] {
        std::vector<float> x = signals::groove(126.0, 0.3, SECONDS, RATE);
        signals::mix_into(x, signals::progression({{9, true}, {2, true}, {4, false}, {9, true}}, 2.0,
                                                  static_cast<int>(SECONDS / 8.0), RATE));
        for (float& v : x) v *= 0.7f;
        return signals::to_stereo(x);
    }();
    const std::string path = dir.file(std::string(short_file ? "short-" : "") + FORMATS[index].file);
    if (short_file) {
        const std::vector<float> start(stereo.begin(), stereo.begin() + RATE);  // 0.5 s of stereo
        testing::write_media(path, FORMATS[index].enc, RATE, 2, start);
    } else {
        testing::write_media(path, FORMATS[index].enc, RATE, 2, stereo);
    }
    return made.emplace(std::make_pair(index, short_file), path).first->second;
}

using bench::median;
using bench::ProcessRun;
using bench::run_process;

void run(benchmark::State& state, bool analyse) {
    const auto index = static_cast<int>(state.range(0));
    const std::string& path = bench_file(index);
    state.SetLabel(FORMATS[index].file);
    const std::optional<CachedAnalysis> cached =
        analyse ? std::nullopt : std::optional<CachedAnalysis>(CachedAnalysis{});
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    double peak_ratio = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        reset_peak();
        const long rss_before = status_bytes("VmRSS:");
        state.ResumeTiming();
        DecodeResult r = decode_track(path, cached);
        if (!std::holds_alternative<DecodedTrack>(r)) {
            state.SkipWithError(std::get<std::string>(r).c_str());
            break;
        }
        benchmark::DoNotOptimize(r);
        state.PauseTiming();
        // Peak memory of the decode over its final sample block plus the mono mix (the
        // mix counted even when a stored analysis means it is never whole).
        const auto& audio = *std::get<DecodedTrack>(r).audio;
        const double kept = static_cast<double>(audio.samples.size() + audio.frames) * sizeof(float);
        peak_ratio = std::max(peak_ratio, static_cast<double>(status_bytes("VmHWM:") - rss_before) / kept);
        state.ResumeTiming();
    }
    state.counters["peak_over_track_and_mono"] = peak_ratio;
    // Real-time factor: seconds of audio per second of decoding.
    state.counters["x_realtime"] = benchmark::Counter(SECONDS, benchmark::Counter::kIsIterationInvariantRate);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_rss_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
    // Page faults per decode: the first touch of fresh memory.
    state.counters["page_faults"] = benchmark::Counter(static_cast<double>(usage.ru_minflt - before.ru_minflt),
                                                       benchmark::Counter::kAvgIterations);
}

// FFmpeg alone: opens the file, decodes its audio track on one thread and hands every
// frame, with a converter to interleaved stereo float made at the first frame, to `take`.
// Also gives the track's duration in frames from the container, 0 when it has none.
template <class Take>
bool ffmpeg_decode(const std::string& path, std::size_t& container_frames, Take&& take) {
    AVFormatContext* fmt = nullptr;
    if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) return false;
    avformat_find_stream_info(fmt, nullptr);
    const int si = av_find_best_stream(fmt, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    const AVStream* st = fmt->streams[si];
    container_frames = st->duration > 0 ? static_cast<std::size_t>(static_cast<double>(st->duration) *
                                                                   av_q2d(st->time_base) * st->codecpar->sample_rate)
                                        : 0;
    const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(ctx, st->codecpar);
    ctx->thread_count = 1;
    avcodec_open2(ctx, codec, nullptr);
    SwrContext* swr = nullptr;
    AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    auto drain = [&] {
        while (avcodec_receive_frame(ctx, frame) == 0) {
            if (!swr) {
                swr_alloc_set_opts2(&swr, &stereo, AV_SAMPLE_FMT_FLT, frame->sample_rate, &frame->ch_layout,
                                    static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0, nullptr);
                swr_init(swr);
            }
            take(*frame, swr);
            av_frame_unref(frame);
        }
    };
    while (av_read_frame(fmt, pkt) >= 0) {
        if (pkt->stream_index == si) {
            avcodec_send_packet(ctx, pkt);
            drain();
        }
        av_packet_unref(pkt);
    }
    avcodec_send_packet(ctx, nullptr);
    drain();
    av_frame_free(&frame);
    av_packet_free(&pkt);
    swr_free(&swr);
    avcodec_free_context(&ctx);
    avformat_close_input(&fmt);
    return true;
}

// Converts a frame to interleaved stereo float at `out`, which has room for its samples + 32
// frames; returns the frames written.
std::size_t convert(const AVFrame& frame, SwrContext* swr, float* out) {
    auto* dst = reinterpret_cast<std::uint8_t*>(out);
    const int got = swr_convert(swr, &dst, frame.nb_samples + 32,
                                const_cast<const std::uint8_t**>(frame.extended_data), frame.nb_samples);
    return static_cast<std::size_t>(std::max(got, 0));
}

// The reference: FFmpeg alone decoding the file to interleaved float, as its command-line
// tool does with "-f f32le", into a buffer reused from frame to frame (nothing kept).
void BM_FfmpegToRawFloat(benchmark::State& state) {
    const auto index = static_cast<int>(state.range(0));
    const std::string& path = bench_file(index);
    state.SetLabel(FORMATS[index].file);
    std::vector<float> out;
    for (auto _ : state) {
        std::size_t total = 0, container_frames = 0;
        const bool opened = ffmpeg_decode(path, container_frames, [&](const AVFrame& frame, SwrContext* swr) {
            out.resize(static_cast<std::size_t>(frame.nb_samples + 32) * 2);
            total += convert(frame, swr, out.data());
        });
        if (!opened) {
            state.SkipWithError("open");
            break;
        }
        benchmark::DoNotOptimize(total);
    }
    state.counters["x_realtime"] = benchmark::Counter(SECONDS, benchmark::Counter::kIsIterationInvariantRate);
}

// A minimal in-memory decode: the same libraries, the whole track appended to one C block
// sized from the container's duration and doubled when full (realloc, which moves pages
// rather than bytes for a block this large).
void BM_FfmpegToMemory(benchmark::State& state) {
    const auto index = static_cast<int>(state.range(0));
    const std::string& path = bench_file(index);
    state.SetLabel(FORMATS[index].file);
    for (auto _ : state) {
        std::size_t size = 0, capacity = 0, container_frames = 0;
        float* out = nullptr;
        const bool opened = ffmpeg_decode(path, container_frames, [&](const AVFrame& frame, SwrContext* swr) {
            const std::size_t room = static_cast<std::size_t>(frame.nb_samples + 32) * 2;
            if (capacity < size + room) {
                capacity = std::max({capacity * 2, size + room, container_frames * 2});
                out = static_cast<float*>(std::realloc(out, capacity * sizeof(float)));
            }
            size += convert(frame, swr, out + size) * 2;
        });
        if (!opened) {
            state.SkipWithError("open");
            break;
        }
        benchmark::DoNotOptimize(out);
        std::free(out);
    }
    state.counters["x_realtime"] = benchmark::Counter(SECONDS, benchmark::Counter::kIsIterationInvariantRate);
}

// The command-line tool on the same file; its time is the child's user + system CPU time.
void BM_FfmpegCommand(benchmark::State& state) {
    const auto index = static_cast<int>(state.range(0));
    const std::string& path = bench_file(index);
    state.SetLabel(FORMATS[index].file);
    std::string exe = "ffmpeg", i = "-i", f = "-f", f32 = "f32le", ac = "-ac", two = "2", y = "-y", out = "/dev/null",
                nostdin = "-nostdin", loglevel = "-loglevel", error = "error", file = path;
    char* argv[] = {exe.data(), nostdin.data(), loglevel.data(), error.data(), i.data(), file.data(), f.data(),
                    f32.data(), ac.data(), two.data(), y.data(), out.data(), nullptr};
    for (auto _ : state) {
        pid_t pid = 0;
        if (posix_spawnp(&pid, "ffmpeg", nullptr, nullptr, argv, environ) != 0) {
            state.SkipWithError("ffmpeg is not installed");
            break;
        }
        int status = 0;
        rusage usage{};
        if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("ffmpeg failed");
            break;
        }
        const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec * 1e-6; };
        state.SetIterationTime(seconds(usage.ru_utime) + seconds(usage.ru_stime));
    }
}

std::vector<std::string> ffmpeg_command(const std::string& path) {
    return {"ffmpeg", "-nostdin", "-loglevel", "error", "-i", path, "-f", "f32le", "-ac", "2", "-y", "/dev/null"};
}

// Our decode program against the command-line tool, both whole processes started afresh,
// alternating run by run, medians of the runs (wall time): ours_ms and cli_ms on the 5-minute
// file, ours_start_ms and cli_start_ms on the half-second file, and the ratios of
// bench::ProcessComparison (net_ratio: start-up taken off both). first_decode_ms and
// next_decode_ms: the decode alone as timed inside a fresh program that decodes the file
// three times, the first and the best of the next two. The time reported is our whole
// process's.
void BM_DecodeProcess(benchmark::State& state) {
    const auto index = static_cast<int>(state.range(0));
    const std::string& path = bench_file(index);
    const std::string& short_path = bench_file(index, true);
    state.SetLabel(FORMATS[index].file);
    bench::ProcessComparison runs;
    std::vector<double> first, next;
    for (auto _ : state) {
        const ProcessRun a = run_process({QUORVANE_DECODE_PROGRAM, path});
        const ProcessRun b = run_process(ffmpeg_command(path));
        const ProcessRun c = run_process({QUORVANE_DECODE_PROGRAM, short_path});
        const ProcessRun d = run_process(ffmpeg_command(short_path));
        const ProcessRun e = run_process({QUORVANE_DECODE_PROGRAM, path, "3"});
        if (!b.ok || !d.ok) {
            state.SkipWithError("ffmpeg is not installed or failed (scripts/install-deps.sh installs it)");
            break;
        }
        if (!a.ok || !c.ok || !e.ok) {
            state.SkipWithError("the decode program failed");
            break;
        }
        state.SetIterationTime(a.wall_ms / 1e3);
        runs.add(a, b, c, d);
        double t1 = 0, t2 = 0, t3 = 0;
        if (std::sscanf(e.out.c_str(), "%lf %lf %lf", &t1, &t2, &t3) == 3) {
            first.push_back(t1);
            next.push_back(std::min(t2, t3));
        }
    }
    if (runs.ours.empty()) return;
    runs.report(state, "cli");
    state.counters["first_decode_ms"] = median(first);
    state.counters["next_decode_ms"] = median(next);
}

// The first touch of fresh pages as many as a decoded track's samples (300 s of stereo
// float, 106 MB), through the same page blocks: what the kernel charges for clearing them.
// The blocks ask for transparent huge pages; the second argument 1 refuses them on the block,
// for comparison with plain pages. The worst single touch counts as much as the mean: a load
// waits for it.
void BM_FirstTouch(benchmark::State& state) {
    const std::size_t bytes = static_cast<std::size_t>(SECONDS * RATE) * 2 * sizeof(float) *
                              static_cast<std::size_t>(state.range(0)) / 2;
    const bool plain = state.range(1) != 0;
    double worst = 0.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto* p = static_cast<volatile char*>(page_reserve(bytes));
        if (plain) madvise(const_cast<char*>(p), bytes, MADV_NOHUGEPAGE);
        for (std::size_t at = 0; at < bytes; at += 4096) p[at] = 1;
        page_release(const_cast<char*>(p), bytes);
        worst = std::max(worst, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    state.SetLabel(std::string(state.range(0) == 2 ? "track samples" : "track samples + mono mix") +
                   (plain ? ", plain pages" : ""));
    state.counters["MB"] = static_cast<double>(bytes) / 1e6;
    state.counters["worst_ms"] = worst;
}

void BM_DecodeOnly(benchmark::State& state) { run(state, false); }
void BM_DecodeAndAnalyse(benchmark::State& state) { run(state, true); }

}  // namespace

BENCHMARK(BM_FirstTouch)->Args({2, 0})->Args({3, 0})->Args({2, 1})->Unit(benchmark::kMillisecond)->Iterations(quorvane::bench::iterations(5));
BENCHMARK(BM_DecodeProcess)->DenseRange(0, FORMAT_COUNT - 1)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(quorvane::bench::iterations(5));
BENCHMARK(BM_FfmpegCommand)->DenseRange(0, FORMAT_COUNT - 1)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(quorvane::bench::iterations(3));
BENCHMARK(BM_FfmpegToRawFloat)->DenseRange(0, FORMAT_COUNT - 1)->Unit(benchmark::kMillisecond)->Iterations(quorvane::bench::iterations(3));
BENCHMARK(BM_FfmpegToMemory)->DenseRange(0, FORMAT_COUNT - 1)->Unit(benchmark::kMillisecond)->Iterations(quorvane::bench::iterations(3));
BENCHMARK(BM_DecodeOnly)->DenseRange(0, FORMAT_COUNT - 1)->Unit(benchmark::kMillisecond)->Iterations(quorvane::bench::iterations(3));
BENCHMARK(BM_DecodeAndAnalyse)->DenseRange(0, FORMAT_COUNT - 1)->Unit(benchmark::kMillisecond)->Iterations(quorvane::bench::iterations(3));
