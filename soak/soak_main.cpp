// The soak run: two decks playing through the JACK server for a chosen time, with key lock,
// effects, loops and the recorder on, changing settings as a DJ would. Prints once a minute
// and at the end: the server's xruns, the record frames lost, the process's memory.
//   quorvane_soak SECONDS FOLDER
#include "analysis/decode.h"
#include "engine/commands.h"
#include "engine/devices.h"
#include "engine/engine.h"
#include "engine/time_stretcher.h"
#include "platform/audio_device.h"
#include "platform/audio_rtaudio.h"
#include "recorder/recorder.h"

#include <jack/jack.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using namespace quorvane;

namespace {

// Incremented from JACK's callback and read by main. Relaxed order is enough, since the count
// publishes no other data.
std::atomic<std::uint64_t> xruns{0};

int on_xrun(void*) {
    xruns.fetch_add(1, std::memory_order_relaxed);
    return 0;
}

// Resident memory of this process in KiB.
long resident_kib() {
    // Each turn reads a line's first word, then drops the rest of that line so the next read lands
    // on a key again. The result is -1 when the file can't be opened or has no VmRSS line.
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") {
            long kib = 0;
            status >> kib;
            return kib;
        }
        status.ignore(1 << 20, '\n');
    }
    return -1;
}

// Three minutes of a chord with a beat, at the engine's rate.
SharedTrackAudio music(std::uint32_t rate, double root_hz) {
    // At 48000 Hz this is 8,640,000 frames, stored as twice as many interleaved samples.
    const std::size_t frames = static_cast<std::size_t>(rate) * 180;
    SampleBlock samples;
    samples.extend(2 * frames);
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / rate;
        // The envelope restarts at 1 every half second and decays to about 0.002, giving 120 beats
        // a minute, which matches the 0.5 sent with SetBeatPeriod.
        const double beat = std::exp(-12.0 * std::fmod(t, 0.5));
        // The peak can't pass 3 x 0.15 + 0.3 = 0.75, so the source itself stays below full scale.
        const double v = 0.15 * (std::sin(2 * M_PI * root_hz * t) + std::sin(2 * M_PI * root_hz * 1.25 * t) +
                                 std::sin(2 * M_PI * root_hz * 1.5 * t)) +
                         0.3 * beat * std::sin(2 * M_PI * 55.0 * t);
        samples[2 * i] = static_cast<float>(v);
        samples[2 * i + 1] = static_cast<float>(v * 0.9);
    }
    return alloc_track_audio(std::move(samples), rate);
}

}  // namespace

// Sets up an xrun watcher, the engine, both decks and the recorder in that order, leaving with 1
// if the watcher, engine or recorder fails. It then sends one scripted gesture at most per second
// and samples memory, and finally detaches the recorder before stopping it and printing the
// totals.
int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage : %s SECONDES DOSSIER\n", argv[0]);
        return 2;
    }
    const int seconds = std::atoi(argv[1]);
    const std::string folder = argv[2];

    // A client separate from the engine's, so xruns are counted from before the engine opens.
    // JackNoStartServer makes the open fail rather than launch a server.
    jack_client_t* watcher = jack_client_open("quorvane-soak-xruns", JackNoStartServer, nullptr);
    if (!watcher) {
        std::fprintf(stderr, "pas de serveur JACK\n");
        return 1;
    }
    // JACK wants callbacks registered before the client is activated.
    jack_set_xrun_callback(watcher, on_xrun, nullptr);
    jack_activate(watcher);

    auto host = platform::make_rtaudio_host("jack", "quorvane-soak");
    // Declared before the engine handle, so it is destroyed after it.
    platform::ScopedAudioHost scope(host);
    auto opened = engine_new(AudioRouting{});
    if (auto* error = std::get_if<std::string>(&opened)) {
        std::fprintf(stderr, "moteur : %s\n", error->c_str());
        return 1;
    }
    EngineHandle handle = std::move(std::get<EngineHandle>(opened));
    auto send = [&](EngineCommand c) { send_engine_command(handle.commands, std::move(c)); };
    const std::uint32_t rate = handle.sample_rate;
    std::printf("moteur : %s\n", handle.status.c_str());

    for (std::uint64_t deck : {DECK_A, DECK_B}) {
        send(cmd::LoadTrack{deck, music(rate, deck == DECK_A ? 220.0 : 261.6)});
        send(cmd::SetFader{deck, 0.8f});
        send(cmd::SetBeatPeriod{deck, 0.5f});
        send(cmd::SetKeyLock{deck, true, make_time_stretcher(rate)});
        send(cmd::SetSpeed{deck, deck == DECK_A ? 1.04 : 0.97});
        FxSettings fx;
        fx.on = {deck == DECK_A, true, deck == DECK_B};
        send(cmd::SetFx{deck, fx});
        send(cmd::SetPlaying{deck, true});
    }
    send(cmd::SetCrossfader{0.5f});
    send(cmd::SetMaster{0.8f});

    auto started = Recorder::start(folder, RecordingFormat::Wav44, rate);
    if (!started.recorder) {
        std::fprintf(stderr, "enregistrement : %s\n", started.error.c_str());
        return 1;
    }
    // Moving the command out leaves its holder non-empty; the reset drops the emptied value.
    send(std::move(*started.recorder->attach));
    started.recorder->attach.reset();

    const long rss_start = resident_kib();
    long rss_peak = rss_start;
    const auto t0 = std::chrono::steady_clock::now();
    for (int s = 1; s <= seconds; ++s) {
        // Deadlines count from t0, so the time spent on each turn doesn't add up as drift.
        std::this_thread::sleep_until(t0 + std::chrono::seconds(s));
        // Every few seconds a DJ's gesture: a loop in and out, a speed change, an effect.
        const std::uint64_t deck = (s / 4) % 2;
        // A position in frames, at most 169 seconds in, so a two-second loop ends by 171, inside
        // the 180-second track.
        const double position = static_cast<double>(rate) * ((s * 7) % 170);
        // Cases 0 to 3 fall on deck 0 and 4 to 7 on deck 1: the loop set at s = 8 is cleared at s
        // = 10 on the same deck, while seeks reach only deck 1.
        switch (s % 8) {
            case 0: send(cmd::SetLoop{deck, LoopRegion{position, position + rate * 2.0}}); break;
            case 2: send(cmd::SetLoop{deck, std::nullopt}); break;
            // Here s is 3, 11, 19 and so on, so the speed cycles through 0.97, 1.05 and 1.01.
            case 3: send(cmd::SetSpeed{deck, 0.94 + 0.01 * (s % 12)}); break;
            case 5: send(cmd::Seek{deck, position}); break;
            case 6: send(cmd::SetCrossfader{static_cast<float>((s % 10) / 10.0)}); break;
            default: break;
        }
        // Emptied every second, so that released items don't pile up and swell the memory being
        // measured.
        while (handle.released.try_receive()) {}
        const long rss = resident_kib();
        if (rss > rss_peak) rss_peak = rss;
        if (s % 60 == 0)
            std::printf("%4d s : xruns %llu, trames perdues %llu, mémoire %ld Kio\n", s,
                        static_cast<unsigned long long>(xruns.load()),
                        static_cast<unsigned long long>(started.recorder->lost_frames->load()), rss);
        std::fflush(stdout);
    }
    // The pause gives the engine time to take the detach command before the recorder is stopped.
    send(cmd::DetachRecorder{});
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // Read now because the stop below takes the recorder over.
    const std::uint64_t lost = started.recorder->lost_frames->load();
    const auto stopped = Recorder::stop(std::move(*started.recorder));
    std::printf("bilan : %d s, xruns %llu, trames perdues %llu, mémoire début %ld Kio, pic %ld Kio, fin %ld Kio, fichier %s\n",
                seconds, static_cast<unsigned long long>(xruns.load()), static_cast<unsigned long long>(lost), rss_start,
                rss_peak, resident_kib(), stopped.path ? stopped.path->c_str() : stopped.error.c_str());
    jack_deactivate(watcher);
    jack_client_close(watcher);
    return 0;
}
