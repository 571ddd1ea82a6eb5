// The engine's JACK callback beside a client of fixed work, in one run on the same server,
// while the library scans a folder, imports an export and analyses a track without pause.
//   quorvane_callback_side_by_side SECONDS FOLDER
// The engine plays both decks key-locked at +6 % with everything on (key_locked_set); the
// other client does, every period, a
// fixed amount of filtering that costs on its own what the engine's mean buffer costs.
// Prints, per client and for two measures of each callback (its elapsed time, as the server
// sees it, and its thread CPU time, the work it did whatever the machine did meanwhile): the
// mean, the 99.9th percentile and the worst (in ms and as shares of the period), and how many
// callbacks took more than half the period and more than the period; then the server's xruns.
// FOLDER receives the generated library files and is left to the caller to remove.
#include <jack/jack.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "analysis/decode.h"
#include "engine/engine.h"
#include "library/folder_scan.h"
#include "library/itunes_import.h"
#include "../key_locked_set.h"

using namespace quorvane;

namespace {

std::atomic<std::uint64_t> xruns{0};
std::atomic<bool> stop{false};

double thread_cpu_ms() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) * 1e-6;
}

// A chord with a beat, `seconds` long, interleaved stereo.
std::vector<float> chord(std::uint32_t rate, double seconds) {
    const std::size_t frames = std::size_t(seconds * rate);
    std::vector<float> s(2 * frames);
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = double(i) / rate;
        const double beat = std::exp(-12.0 * std::fmod(t, 0.5));
        const float v = float(0.15 * (std::sin(2 * M_PI * 220 * t) + std::sin(2 * M_PI * 275 * t) +
                                      std::sin(2 * M_PI * 3520 * t)) +
                              0.3 * beat * std::sin(2 * M_PI * 60 * t));
        s[2 * i] = v;
        s[2 * i + 1] = -v;
    }
    return s;
}

void write_wav(const std::filesystem::path& path, const std::vector<float>& stereo, std::uint32_t rate) {
    std::ofstream f(path, std::ios::binary);
    auto u32 = [&](std::uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](std::uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
    const std::uint32_t bytes = std::uint32_t(stereo.size() * 2);
    f.write("RIFF", 4);
    u32(36 + bytes);
    f.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(2);
    u32(rate);
    u32(rate * 4);
    u16(4);
    u16(16);
    f.write("data", 4);
    u32(bytes);
    for (float v : stereo) u16(std::uint16_t(std::int16_t(std::lround(std::clamp(v, -1.0f, 1.0f) * 32767.0f))));
}

void write_export(const std::filesystem::path& path, int tracks) {
    std::ofstream f(path);
    f << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n<key>Tracks</key>\n<dict>\n";
    for (int i = 0; i < tracks; ++i) {
        f << "<key>" << i + 1 << "</key><dict><key>Track ID</key><integer>" << i + 1
          << "</integer><key>Name</key><string>Titre " << i << "</string><key>Artist</key><string>Artiste "
          << i % 977 << "</string><key>Album</key><string>Album " << i % 3001
          << "</string><key>Total Time</key><integer>240000</integer><key>Location</key><string>file:///musique/"
          << i << ".mp3</string></dict>\n";
    }
    f << "</dict>\n</dict>\n</plist>\n";
}

// Times of one client's callbacks, kept in room made before the client starts.
struct Times {
    std::vector<double> ms, cpu_ms;
    std::size_t count = 0;
    void add(double wall, double cpu) {
        if (count < ms.size()) {
            ms[count] = wall;
            cpu_ms[count] = cpu;
            ++count;
        }
    }
};

struct EngineClient {
    jack_client_t* client = nullptr;
    jack_port_t* ports[2] = {};
    std::shared_ptr<EngineMutex> engine;
    std::vector<float> interleaved;
    Times times;
};

struct FixedClient {
    jack_client_t* client = nullptr;
    jack_port_t* port = nullptr;
    int passes = 1;
    float state[4] = {};
    Times times;
};

int engine_process(jack_nframes_t frames, void* arg) {
    auto& c = *static_cast<EngineClient*>(arg);
    const auto t0 = std::chrono::steady_clock::now();
    const double c0 = thread_cpu_ms();
    std::span<float> out(c.interleaved.data(), std::min<std::size_t>(2 * frames, c.interleaved.size()));
    c.engine->try_render(out, 2);
    auto* l = static_cast<float*>(jack_port_get_buffer(c.ports[0], frames));
    auto* r = static_cast<float*>(jack_port_get_buffer(c.ports[1], frames));
    for (std::size_t i = 0; i < out.size() / 2; ++i) {
        l[i] = out[2 * i];
        r[i] = out[2 * i + 1];
    }
    c.times.add(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count(),
                thread_cpu_ms() - c0);
    return 0;
}

// `passes` runs of a two-pole filter over the period: the same work at every callback.
void fixed_work(FixedClient& c, float* out, jack_nframes_t frames) {
    float y1 = c.state[0], y2 = c.state[1];
    for (int p = 0; p < c.passes; ++p) {
        for (jack_nframes_t i = 0; i < frames; ++i) {
            const float x = float(i & 15) * 0.01f;
            const float y = x + 1.6f * y1 - 0.64f * y2;
            y2 = y1;
            y1 = y;
            out[i] = y * 1e-3f;
        }
    }
    c.state[0] = y1;
    c.state[1] = y2;
}

int fixed_process(jack_nframes_t frames, void* arg) {
    auto& c = *static_cast<FixedClient*>(arg);
    const auto t0 = std::chrono::steady_clock::now();
    const double c0 = thread_cpu_ms();
    fixed_work(c, static_cast<float*>(jack_port_get_buffer(c.port, frames)), frames);
    c.times.add(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count(),
                thread_cpu_ms() - c0);
    return 0;
}

int on_xrun(void*) {
    xruns.fetch_add(1, std::memory_order_relaxed);
    return 0;
}

void report(const char* name, const std::vector<double>& all, std::size_t count, double period_ms) {
    std::vector<double> v(all.begin(), all.begin() + std::ptrdiff_t(count));
    if (v.empty()) {
        std::printf("%s: no callback\n", name);
        return;
    }
    std::sort(v.begin(), v.end());
    const double worst = v.back();
    const double p999 = v[std::min(v.size() - 1, std::size_t(std::ceil(0.999 * double(v.size()))) - 1)];
    double sum = 0.0;
    std::size_t over_half = 0, over = 0;
    for (double ms : v) {
        sum += ms;
        over_half += ms > period_ms / 2 ? 1 : 0;
        over += ms > period_ms ? 1 : 0;
    }
    std::printf("%-22s callbacks %zu  mean %.3f ms (%.1f %%)  p99.9 %.3f ms (%.1f %%)  worst %.3f ms (%.1f %%)  "
                "over half the period %zu  over the period %zu\n",
                name, v.size(), sum / double(v.size()), 100.0 * sum / double(v.size()) / period_ms, p999,
                100.0 * p999 / period_ms, worst, 100.0 * worst / period_ms, over_half, over);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s SECONDS FOLDER\n", argv[0]);
        return 2;
    }
    const int seconds = std::atoi(argv[1]);
    const std::filesystem::path folder = argv[2];

    EngineClient ec;
    FixedClient fc;
    ec.client = jack_client_open("quorvane-engine", JackNoStartServer, nullptr);
    fc.client = jack_client_open("fixed-load", JackNoStartServer, nullptr);
    if (!ec.client || !fc.client) {
        std::fprintf(stderr, "no JACK server\n");
        return 1;
    }
    const std::uint32_t rate = jack_get_sample_rate(ec.client);
    const std::uint32_t frames = jack_get_buffer_size(ec.client);
    const double period_ms = 1000.0 * frames / rate;

    // The engine, as the program sets it up for a set.
    auto track = std::make_shared<const TrackAudio>(chord(44100, 180.0), 44100);
    EngineHandle handle = quorvane::bench::key_locked_set(rate, track);
    ec.engine = handle.engine;
    ec.interleaved.assign(2 * 8192, 0.0f);

    // The fixed load costs the engine's mean buffer: measured here, before anything else runs.
    double engine_ms = 0.0;
    {
        std::span<float> out(ec.interleaved.data(), 2 * frames);
        for (int i = 0; i < 200; ++i) handle.engine->try_render(out, 2);
        const double t0 = thread_cpu_ms();
        for (int i = 0; i < 2000; ++i) handle.engine->try_render(out, 2);
        engine_ms = (thread_cpu_ms() - t0) / 2000.0;
        std::vector<float> scratch(frames);
        fc.passes = 1;
        const double f0 = thread_cpu_ms();
        for (int i = 0; i < 2000; ++i) fixed_work(fc, scratch.data(), frames);
        const double one = (thread_cpu_ms() - f0) / 2000.0;
        fc.passes = std::max(1, int(std::lround(engine_ms / std::max(one, 1e-6))));
    }

    const std::size_t room = std::size_t(double(seconds + 5) * rate / frames) + 1000;
    for (Times* t : {&ec.times, &fc.times}) {
        t->ms.assign(room, 0.0);
        t->cpu_ms.assign(room, 0.0);
    }
    ec.ports[0] = jack_port_register(ec.client, "gauche", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    ec.ports[1] = jack_port_register(ec.client, "droite", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    fc.port = jack_port_register(fc.client, "sortie", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    jack_set_process_callback(ec.client, engine_process, &ec);
    jack_set_process_callback(fc.client, fixed_process, &fc);
    jack_set_xrun_callback(ec.client, on_xrun, nullptr);

    // The library's work, without pause: a folder scan, an export import, a track analysis.
    std::filesystem::create_directories(folder / "musique");
    const auto tone = chord(44100, 1.0);
    for (int i = 0; i < 400; ++i) write_wav(folder / "musique" / ("morceau " + std::to_string(i) + ".wav"), tone, 44100);
    write_wav(folder / "analyse.wav", chord(44100, 90.0), 44100);
    write_export(folder / "export.xml", 100000);
    std::atomic<std::uint64_t> scans{0}, imports{0}, analyses{0};
    std::vector<std::thread> workers;
    workers.emplace_back([&] {
        while (!stop.load()) {
            scan_folder((folder / "musique").string(), std::nullopt, std::make_shared<ScanProgress>());
            ++scans;
        }
    });
    workers.emplace_back([&] {
        while (!stop.load()) {
            import_itunes_library((folder / "export.xml").string());
            ++imports;
        }
    });
    workers.emplace_back([&] {
        DecodeOptions options;
        options.cover = false;
        while (!stop.load()) {
            decode_track((folder / "analyse.wav").string(), std::nullopt, options);
            ++analyses;
        }
    });
    std::this_thread::sleep_for(std::chrono::seconds(1));

    jack_activate(ec.client);
    jack_activate(fc.client);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    jack_deactivate(fc.client);
    jack_deactivate(ec.client);
    stop.store(true);
    for (auto& w : workers) w.join();

    std::printf("%u frames at %u Hz (period %.3f ms), %d s; the engine's mean buffer alone %.3f ms, "
                "fixed load %d passes\n",
                frames, rate, period_ms, seconds, engine_ms, fc.passes);
    std::printf("library meanwhile: %llu scans of 400 files, %llu imports of 100 000 tracks, %llu analyses\n",
                (unsigned long long)scans.load(), (unsigned long long)imports.load(),
                (unsigned long long)analyses.load());
    report("engine, elapsed", ec.times.ms, ec.times.count, period_ms);
    report("fixed load, elapsed", fc.times.ms, fc.times.count, period_ms);
    report("engine, CPU", ec.times.cpu_ms, ec.times.count, period_ms);
    report("fixed load, CPU", fc.times.cpu_ms, fc.times.count, period_ms);
    std::printf("server xruns: %llu\n", (unsigned long long)xruns.load());
    jack_client_close(fc.client);
    jack_client_close(ec.client);
    return 0;
}
