// How loud damaged audio comes out of a deck load: `damage_levels [FOLDER]` encodes one quiet
// track (a groove and chords peaking near -20 dBFS) as MP3, AAC, Vorbis, Opus and ALAC, makes
// damaged copies of each (bits flipped in the coded audio at several rates, Ogg page
// checksums made valid again), decodes every copy as a deck does and prints, per copy, the
// loudest sample and the RMS of the loudest second against the undamaged file's, in dB, and
// whether the copy loaded. The copies stay in FOLDER when one is given.
#include "analysis/decode.h"
#include "analysis/test_signals.h"

#include "../tests/analysis/damage.h"
#include "../tests/analysis/media_writer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

namespace {

using namespace quorvane;

struct Levels {
    double peak = 0.0;
    double worst_second_rms = 0.0;
};

Levels levels_of(const TrackAudio& t) {
    Levels l;
    const std::size_t second = static_cast<std::size_t>(t.sample_rate) * 2;
    for (std::size_t at = 0; at < t.samples.size(); at += second) {
        const std::size_t end = std::min(t.samples.size(), at + second);
        double energy = 0.0;
        for (std::size_t i = at; i < end; ++i) {
            const double v = t.samples[i];
            l.peak = std::max(l.peak, std::fabs(v));
            energy += v * v;
        }
        // A last partial second counts over a whole second, as it plays.
        l.worst_second_rms = std::max(l.worst_second_rms, std::sqrt(energy / static_cast<double>(second)));
    }
    return l;
}

double db(double a, double b) { return 20.0 * std::log10(std::max(a, 1e-9) / std::max(b, 1e-9)); }

std::vector<float> quiet_track(int rate) {
    std::vector<float> mono = signals::groove(124.0, 0.1, 10.0, static_cast<std::uint32_t>(rate));
    signals::mix_into(mono, signals::progression({{0, false}, {9, true}, {5, false}, {7, false}}, 2.5, 1,
                                                 static_cast<std::uint32_t>(rate)));
    float top = 0.0f;
    for (const float v : mono) top = std::max(top, std::fabs(v));
    std::vector<float> stereo(mono.size() * 2);
    for (std::size_t i = 0; i < mono.size(); ++i) {
        stereo[2 * i] = mono[i] * 0.1f / top;
        stereo[2 * i + 1] = mono[i] * 0.08f / top;
    }
    return stereo;
}

}  // namespace

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    const bool keep = argc > 1;
    const fs::path folder = keep ? fs::path(argv[1]) : fs::temp_directory_path() / "quorvane-damage-levels";
    fs::create_directories(folder);

    struct Codec {
        const char* name;
        testing::Encoding enc;
        const char* file;
        int rate;
    };
    const Codec codecs[] = {
        {"MP3", {"mp3", "libmp3lame", AV_SAMPLE_FMT_NONE, 128000}, "t.mp3", 44100},
        {"AAC", {"adts", "aac", AV_SAMPLE_FMT_NONE, 128000}, "t.aac", 44100},
        {"Vorbis", {"ogg", "libvorbis", AV_SAMPLE_FMT_NONE, 128000}, "t.ogg", 44100},
        {"Opus", {"ogg", "libopus", AV_SAMPLE_FMT_NONE, 96000}, "t.opus", 48000},
        {"ALAC", {"ipod", "alac", AV_SAMPLE_FMT_NONE, 0}, "t.m4a", 44100},
    };
    const int rates[] = {10, 30, 100, 300, 1000, 10000};
    const std::uint32_t seeds[] = {7, 11, 23};
    std::printf("%-7s %6s %5s  %-9s %9s %9s\n", "codec", "flips", "seed", "result", "peak dB", "rms1s dB");
    int exit_code = 0;
    for (const Codec& c : codecs) {
        const std::string clean = (folder / c.file).string();
        const std::string failure = testing::write_media(clean, c.enc, c.rate, 2, quiet_track(c.rate));
        if (!failure.empty()) {
            std::fprintf(stderr, "%s: %s\n", c.name, failure.c_str());
            exit_code = 1;
            continue;
        }
        const DecodeResult good = decode_track(clean, CachedAnalysis{});
        if (!std::holds_alternative<DecodedTrack>(good)) {
            std::fprintf(stderr, "%s: %s\n", c.name, std::get<std::string>(good).c_str());
            exit_code = 1;
            continue;
        }
        const Levels reference = levels_of(*std::get<DecodedTrack>(good).audio);
        std::printf("%-7s %6s %5s  %-9s %9.4f %9.4f   (undamaged, linear)\n", c.name, "0", "-", "ok",
                    reference.peak, reference.worst_second_rms);
        const auto bytes = testing::read_bytes(clean);
        for (const int flips : rates) {
            for (const std::uint32_t seed : seeds) {
                const std::string path = (folder / (std::to_string(flips) + "-" + std::to_string(seed) + "-" + c.file)).string();
                testing::write_bytes(path, testing::damaged_copy(c.enc.muxer, bytes, flips, seed));
                const DecodeResult r = decode_track(path, CachedAnalysis{});
                if (const auto* t = std::get_if<DecodedTrack>(&r)) {
                    const Levels l = levels_of(*t->audio);
                    std::printf("%-7s %6d %5u  %-9s %+9.1f %+9.1f\n", c.name, flips, seed, "ok",
                                db(l.peak, reference.peak), db(l.worst_second_rms, reference.worst_second_rms));
                } else {
                    std::printf("%-7s %6d %5u  %-9s %9s %9s  %s\n", c.name, flips, seed, "refused", "-", "-",
                                std::get<std::string>(r).c_str());
                }
                if (!keep) fs::remove(path);
            }
        }
        if (!keep) fs::remove(clean);
    }
    if (!keep) fs::remove_all(folder);
    return exit_code;
}
