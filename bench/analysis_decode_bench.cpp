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
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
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
    // Page faults per decode: the first touch of fresh memory (fewer with huge pages).
    state.counters["page_faults"] = benchmark::Counter(static_cast<double>(usage.ru_minflt - before.ru_minflt),
                                                       benchmark::Counter::kAvgIterations);
}

// The reference: FFmpeg alone decoding the file to interleaved float, as its command-line
// tool does with "-f f32le", into a buffer reused from frame to frame (nothing kept).
void BM_FfmpegToRawFloat(benchmark::State& state) {
    const auto index = static_cast<int>(state.range(0));
    const std::string& path = bench_file(index);
    state.SetLabel(FORMATS[index].file);
    std::vector<float> out;
    for (auto _ : state) {
        AVFormatContext* fmt = nullptr;
        if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) {
            state.SkipWithError("open");
            break;
        }
        avformat_find_stream_info(fmt, nullptr);
        const int si = av_find_best_stream(fmt, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
        const AVCodec* codec = avcodec_find_decoder(fmt->streams[si]->codecpar->codec_id);
        AVCodecContext* ctx = avcodec_alloc_context3(codec);
        avcodec_parameters_to_context(ctx, fmt->streams[si]->codecpar);
        ctx->thread_count = 1;
        avcodec_open2(ctx, codec, nullptr);
        SwrContext* swr = nullptr;
        AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
        AVPacket* pkt = av_packet_alloc();
        AVFrame* frame = av_frame_alloc();
        std::size_t total = 0;
        auto take = [&] {
            while (avcodec_receive_frame(ctx, frame) == 0) {
                if (!swr) {
                    swr_alloc_set_opts2(&swr, &stereo, AV_SAMPLE_FMT_FLT, frame->sample_rate, &frame->ch_layout,
                                        static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0, nullptr);
                    swr_init(swr);
                }
                out.resize(static_cast<std::size_t>(frame->nb_samples) * 2 + 64);
                auto* dst = reinterpret_cast<std::uint8_t*>(out.data());
                total += static_cast<std::size_t>(swr_convert(swr, &dst, frame->nb_samples + 32,
                                                              const_cast<const std::uint8_t**>(frame->extended_data),
                                                              frame->nb_samples));
                av_frame_unref(frame);
            }
        };
        while (av_read_frame(fmt, pkt) >= 0) {
            if (pkt->stream_index == si) {
                avcodec_send_packet(ctx, pkt);
                take();
            }
            av_packet_unref(pkt);
        }
        avcodec_send_packet(ctx, nullptr);
        take();
        benchmark::DoNotOptimize(total);
        av_frame_free(&frame);
        av_packet_free(&pkt);
        swr_free(&swr);
        avcodec_free_context(&ctx);
        avformat_close_input(&fmt);
    }
    state.counters["x_realtime"] = benchmark::Counter(SECONDS, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_DecodeOnly(benchmark::State& state) { run(state, false); }
void BM_DecodeAndAnalyse(benchmark::State& state) { run(state, true); }

}  // namespace

BENCHMARK(BM_FfmpegToRawFloat)->DenseRange(0, 4)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_DecodeOnly)->DenseRange(0, 4)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_DecodeAndAnalyse)->DenseRange(0, 4)->Unit(benchmark::kMillisecond)->Iterations(3);
