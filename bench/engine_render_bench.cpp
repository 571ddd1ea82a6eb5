// Real-time cost of the engine: Engine::render per device buffer, and the key-lock
// stretcher per block. The budget of a 512-frame buffer at 44.1 kHz is 11.6 ms.
#include "smoke.h"
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <functional>
#include <limits>

#include "engine/engine.h"
#include "engine/rubberband_stretcher.h"
#include "key_locked_set.h"

namespace {

using namespace quorvane;

SharedTrackAudio music(std::uint32_t rate, double seconds) {
    const std::size_t frames = std::size_t(seconds * rate);
    std::vector<float> s(2 * frames);
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = double(i) / rate;
        const float v = float(0.3 * std::sin(2 * M_PI * 110 * t) + 0.2 * std::sin(2 * M_PI * 440 * t) +
                              0.1 * std::sin(2 * M_PI * 3520 * t));
        s[2 * i] = v;
        s[2 * i + 1] = -v;
    }
    return std::make_shared<const TrackAudio>(std::move(s), rate);
}

// Args: decks playing (1 or 2), key lock (0/1), everything on (0/1).
void BM_EngineRender512(benchmark::State& state) {
    const int decks = int(state.range(0));
    const bool key_lock = state.range(1) != 0;
    const bool all = state.range(2) != 0;
    EngineHandle handle = Engine::build();
    auto track = music(44100, 60.0);
    for (int d = 0; d < decks; ++d) {
        send_engine_command(handle.commands, cmd::LoadTrack{std::uint64_t(d), track});
        send_engine_command(handle.commands, cmd::SetSpeed{std::uint64_t(d), 1.04});
        if (key_lock) {
            send_engine_command(handle.commands, cmd::SetKeyLock{std::uint64_t(d), true, make_time_stretcher(44100)});
        }
        if (all) {
            send_engine_command(handle.commands, cmd::SetEq{std::uint64_t(d), {3.0f, -2.0f, 1.0f}});
            std::array<float, EQ_BAND_COUNT> g{};
            g.fill(2.0f);
            send_engine_command(handle.commands, cmd::SetGraphicEq{std::uint64_t(d), true, g});
            FxSettings fx;
            fx.on = {true, true, true};
            send_engine_command(handle.commands, cmd::SetFx{std::uint64_t(d), fx});
        }
        send_engine_command(handle.commands, cmd::SetPlaying{std::uint64_t(d), true});
    }
    std::vector<float> out(2 * 512);
    for (int i = 0; i < 20; ++i) handle.engine->try_render(out, 2);
    double worst = 0.0, total = 0.0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        handle.engine->try_render(out, 2);
        const auto t1 = std::chrono::steady_clock::now();
        const double ms = std::chrono::duration<double, std::milli>(t1 - t0).count();
        worst = std::max(worst, ms);
        total += ms;
        benchmark::DoNotOptimize(out.data());
    }
    const double budget_ms = 512.0 / 44.1;
    state.counters["mean_share"] = total / double(state.iterations()) / budget_ms;
    state.counters["worst_share"] = worst / budget_ms;
}
BENCHMARK(BM_EngineRender512)
    ->ArgNames({"decks", "keylock", "all"})
    ->Args({1, 0, 0})
    ->Args({1, 1, 0})
    ->Args({2, 0, 1})
    ->Args({2, 1, 1})
    ->Unit(benchmark::kMicrosecond);

double thread_cpu_ms();

// The worst buffer of a long run at the buffer sizes and rates a DJ uses, with both decks
// key-locked at +6 % and everything on (key_locked_set). 20 000 buffers (100 in a smoke run)
// are rendered three times from the same start; the engine does the same work in each run,
// buffer for buffer, so the least of a buffer's three thread CPU times is its own work
// without what the machine did meanwhile (the machine's interruptions, on a shared or
// virtual machine, can add milliseconds to any buffer of one run). Shares of the buffer's
// period: "worst" and "p999" of that work, "mean", and "worst_any_run", the largest single
// measure.
// Args: frames per buffer, device rate.
void BM_EngineRenderWorstBuffer(benchmark::State& state) {
    const std::size_t frames = std::size_t(state.range(0));
    const std::uint32_t rate = std::uint32_t(state.range(1));
    const std::size_t buffers = quorvane::bench::smoke_run() ? 100 : 20000;
    constexpr int RUNS = 3;
    const double period_ms = double(frames) * 1000.0 / double(rate);
    auto track = music(44100, 60.0);
    std::vector<double> least(buffers, std::numeric_limits<double>::infinity());
    double worst_any = 0.0;
    for (auto _ : state) {
        for (int run = 0; run < RUNS; ++run) {
            state.PauseTiming();
            EngineHandle handle = quorvane::bench::key_locked_set(rate, track);
            std::vector<float> out(2 * frames);
            for (int i = 0; i < 50; ++i) handle.engine->try_render(out, 2);
            state.ResumeTiming();
            for (std::size_t i = 0; i < buffers; ++i) {
                const double t0 = thread_cpu_ms();
                handle.engine->try_render(out, 2);
                const double ms = thread_cpu_ms() - t0;
                least[i] = std::min(least[i], ms);
                worst_any = std::max(worst_any, ms);
                benchmark::DoNotOptimize(out.data());
            }
            state.PauseTiming();
            handle = EngineHandle{};
            state.ResumeTiming();
        }
    }
    double total = 0.0;
    for (double ms : least) total += ms;
    std::vector<double> sorted = least;
    std::sort(sorted.begin(), sorted.end());
    const double p999 = sorted[std::min(sorted.size() - 1, std::size_t(std::ceil(0.999 * double(sorted.size()))) - 1)];
    state.counters["buffers"] = double(least.size());
    state.counters["mean_share"] = total / double(least.size()) / period_ms;
    state.counters["p999_share"] = p999 / period_ms;
    state.counters["worst_share"] = sorted.back() / period_ms;
    state.counters["worst_ms"] = sorted.back();
    state.counters["worst_any_run_share"] = worst_any / period_ms;
}
BENCHMARK(BM_EngineRenderWorstBuffer)
    ->ArgNames({"frames", "rate"})
    ->ArgsProduct({{128, 256, 512}, {44100, 48000}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

void BM_StretcherBlock(benchmark::State& state) {
    const std::size_t block = std::size_t(state.range(0));
    RubberBandTimeStretcher s(44100);
    s.set_transpose(float(1.0 / 1.04));
    auto track = music(44100, 10.0);
    std::vector<float> out(2 * block);
    std::size_t at = 0;
    double worst = 0.0, total = 0.0;
    for (auto _ : state) {
        if ((at + block) * 2 > track->samples.size()) at = 0;
        const auto t0 = std::chrono::steady_clock::now();
        s.process(track->samples.data() + 2 * at, block, out.data(), block);
        const auto t1 = std::chrono::steady_clock::now();
        const double ms = std::chrono::duration<double, std::milli>(t1 - t0).count();
        worst = std::max(worst, ms);
        total += ms;
        at += block;
    }
    state.counters["mean_ms"] = total / double(state.iterations());
    state.counters["worst_ms"] = worst;
    state.counters["underruns"] = double(s.underruns());
}
BENCHMARK(BM_StretcherBlock)->Arg(128)->Arg(512)->Arg(2048)->Unit(benchmark::kMicrosecond);

double thread_cpu_ms() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) * 1e-6;
}

// Key-lock transitions with both decks playing: every 512-frame buffer from the command on
// (at least 2 000 per transition), in thread CPU time, as shares of the 11.6 ms budget: the
// worst, the 99.9th percentile and the mean, and the worst and the sum of the first 20
// buffers, where a switch-on does its extra work. As in the program, the stretcher reached
// the deck with its load; "locked" transitions start with key lock on.
struct Transition {
    const char* name;
    bool locked;
    std::function<void(const EngineCommandSender&, std::uint64_t deck, const SharedTrackAudio& other)> send;
};
const Transition TRANSITIONS[] = {
    {"switch-on", false,
     [](const EngineCommandSender& c, std::uint64_t d, const SharedTrackAudio&) {
         send_engine_command(c, cmd::SetKeyLock{d, true, nullptr});
     }},
    {"switch-off", true,
     [](const EngineCommandSender& c, std::uint64_t d, const SharedTrackAudio&) {
         send_engine_command(c, cmd::SetKeyLock{d, false, nullptr});
     }},
    {"seek while locked", true,
     [](const EngineCommandSender& c, std::uint64_t d, const SharedTrackAudio&) {
         send_engine_command(c, cmd::Seek{d, 44100.0 * (d == 0 ? 20.0 : 33.0)});
     }},
    {"load on a locked deck, then play", true,
     [](const EngineCommandSender& c, std::uint64_t d, const SharedTrackAudio& other) {
         send_engine_command(c, cmd::LoadTrack{d, other});
         send_engine_command(c, cmd::SetPlaying{d, true});
     }},
    {"nudge", true, [](const EngineCommandSender& c, std::uint64_t d, const SharedTrackAudio&) {
         send_engine_command(c, cmd::SetNudge{d, 0.04});
     }},
    {"5 s glide", true, [](const EngineCommandSender& c, std::uint64_t d, const SharedTrackAudio&) {
         send_engine_command(c, cmd::GlideSpeed{d, d == 0 ? 1.08 : 0.9, 5.0f});
     }},
    {"+-8 % range end", true, [](const EngineCommandSender& c, std::uint64_t d, const SharedTrackAudio&) {
         send_engine_command(c, cmd::SetSpeed{d, d == 0 ? 1.08 : 0.92});
     }},
    {"+-16 % range end", true, [](const EngineCommandSender& c, std::uint64_t d, const SharedTrackAudio&) {
         send_engine_command(c, cmd::SetSpeed{d, d == 0 ? 1.16 : 0.84});
     }},
    {"+-50 % range end", true, [](const EngineCommandSender& c, std::uint64_t d, const SharedTrackAudio&) {
         send_engine_command(c, cmd::SetSpeed{d, d == 0 ? 1.5 : 0.5});
     }},
};
// (A smoke run renders enough of them to show that each transition still runs.)
const int TRANSITION_BUFFERS = quorvane::bench::smoke_run() ? 100 : 2000;

void BM_KeyLockTransition(benchmark::State& state) {
    const Transition& t = TRANSITIONS[state.range(0)];
    state.SetLabel(t.name);
    auto track = music(44100, 60.0);
    auto other = music(44100, 50.0);
    std::vector<float> out(2 * 512);
    std::vector<double> all;
    double first20_worst = 0.0, first20_sum = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        EngineHandle handle = Engine::build();
        for (std::uint64_t d = 0; d < 2; ++d) {
            send_engine_command(handle.commands, cmd::LoadTrack{d, track});
            send_engine_command(handle.commands, cmd::SetKeyLock{d, t.locked, make_time_stretcher(44100)});
            send_engine_command(handle.commands, cmd::SetSpeed{d, d == 0 ? 1.04 : 0.97});
            send_engine_command(handle.commands, cmd::SetPlaying{d, true});
        }
        for (int i = 0; i < 40; ++i) handle.engine->try_render(out, 2);
        if (t.send) {
            for (std::uint64_t d = 0; d < 2; ++d) t.send(handle.commands, d, other);
        }
        state.ResumeTiming();
        double sum20 = 0.0, worst20 = 0.0;
        for (int i = 0; i < TRANSITION_BUFFERS; ++i) {
            const double t0 = thread_cpu_ms();
            handle.engine->try_render(out, 2);
            const double ms = thread_cpu_ms() - t0;
            all.push_back(ms);
            if (i < 20) {
                sum20 += ms;
                worst20 = std::max(worst20, ms);
            }
        }
        first20_worst = std::max(first20_worst, worst20);
        first20_sum = std::max(first20_sum, sum20);
        state.PauseTiming();
        handle = EngineHandle{};
        state.ResumeTiming();
    }
    const double budget_ms = 512.0 / 44.1;
    std::vector<double> sorted = all;
    std::sort(sorted.begin(), sorted.end());
    const double worst = sorted.back();
    const double p999 = sorted[std::min(sorted.size() - 1, std::size_t(std::ceil(0.999 * double(sorted.size()))) - 1)];
    double total = 0.0;
    for (double ms : all) total += ms;
    state.counters["buffers"] = double(all.size());
    state.counters["mean_share"] = total / double(all.size()) / budget_ms;
    state.counters["p999_share"] = p999 / budget_ms;
    state.counters["worst_share"] = worst / budget_ms;
    state.counters["worst_ms"] = worst;
    state.counters["first20_worst_ms"] = first20_worst;
    state.counters["first20_sum_ms"] = first20_sum;
}
BENCHMARK(BM_KeyLockTransition)->DenseRange(0, 8)->Iterations(quorvane::bench::iterations(2))->Unit(benchmark::kMillisecond);

// What a deck's first load pays on its thread for the deck's stretcher.
void BM_StretcherCreate(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(make_time_stretcher(44100));
}
BENCHMARK(BM_StretcherCreate)->Unit(benchmark::kMillisecond);

}  // namespace
