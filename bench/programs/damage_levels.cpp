// How loud damaged audio comes out of a deck load: `damage_levels [FOLDER]` encodes one quiet
// track (a groove and chords peaking near -20 dBFS) as MP3, AAC, Vorbis, Opus and ALAC, makes
// damaged copies of each (bits flipped in the coded audio at several rates, Ogg page
// checksums made valid again), decodes every copy as a deck does and prints, per copy, the
// loudest sample and the RMS of the loudest second against the undamaged file's, in dB, and
// whether the copy loaded, then the worst loaded copy of each codec. `--seeds N` damages each
// copy with the seeds 1 to N in place of 7, 11 and 23. The copies stay in FOLDER when one is
// given.
#include "analysis/decode.h"
#include "analysis/test_signals.h"

#include "../tests/analysis/damage.h"
#include "../tests/analysis/media_writer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace {

using namespace quorvane;

// Both values are linear, 1.0 being full scale; db() turns them into a ratio to the undamaged
// file's only when a copy is compared.
struct Levels {
    double peak = 0.0;
    double worst_second_rms = 0.0;
};

// One walk over the interleaved stereo samples, cut into blocks of a second from the start of the
// track. Both channels go into the same sum, so the RMS is that of left and right together. A
// track with no samples gives zeros.
Levels levels_of(const TrackAudio& t) {
    Levels l;
    // Counted in values, not frames: at 44100 Hz a second is 88200 floats.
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

// Both sides have a floor of 1e-9, so silence gives a finite number in place of a logarithm of
// zero or a division by it: a silent copy against a reference of 0.1 gives -160 dB.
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
    std::vector<std::uint32_t> seeds = {7, 11, 23};
    std::string kept;
    for (int a = 1; a < argc; ++a) {
        const std::string_view arg = argv[a];
        if (arg == "--seeds" && a + 1 < argc) {
            const std::string_view count = argv[++a];
            std::uint32_t n = 0;
            // The parse must end at the last character, so "12x" is refused as well as "abc", a
            // negative number or one too large for 32 bits. Zero is refused because it would leave
            // no seed and so no damaged copy.
            const auto [end, ec] = std::from_chars(count.data(), count.data() + count.size(), n);
            if (ec != std::errc{} || end != count.data() + count.size() || n == 0) {
                std::fprintf(stderr, "--seeds: a count of seeds from 1\n");
                return 2;
            }
            seeds.clear();
            for (std::uint32_t seed = 1; seed <= n; ++seed) seeds.push_back(seed);
        } else {
            // The last argument that is not part of --seeds names the folder.
            kept = arg;
        }
    }
    const bool keep = !kept.empty();
    const fs::path folder = keep ? fs::path(kept) : fs::temp_directory_path() / "quorvane-damage-levels";
    fs::create_directories(folder);

    struct Codec {
        const char* name;
        // The muxer in here is also what tells damaged_copy which kind of file it is given.
        testing::Encoding enc;
        const char* file;
        // The test track is generated at this rate as well as encoded at it. Opus has 48000
        // because its encoder does not take 44100.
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
    // Peak and RMS each keep their own flips and seed, since the copy with the highest sample need
    // not be the one with the loudest second.
    struct Worst {
        // Starts far below any real result, so the first loaded copy replaces it even when it is
        // quieter than the undamaged file.
        double peak = -1e9, rms = -1e9;
        int peak_flips = 0, rms_flips = 0;
        std::uint32_t peak_seed = 0, rms_seed = 0;
        int loaded = 0, refused = 0;
    };
    std::vector<Worst> worst(std::size(codecs));
    std::printf("%-7s %6s %5s  %-9s %9s %9s\n", "codec", "flips", "seed", "result", "peak dB", "rms1s dB");
    int exit_code = 0;
    for (std::size_t ci = 0; ci < std::size(codecs); ++ci) {
        const Codec& c = codecs[ci];
        Worst& w = worst[ci];
        const std::string clean = (folder / c.file).string();
        const std::string failure = testing::write_media(clean, c.enc, c.rate, 2, quiet_track(c.rate));
        if (!failure.empty()) {
            std::fprintf(stderr, "%s: %s\n", c.name, failure.c_str());
            // A codec that cannot be encoded or decoded undamaged makes the exit code 1, but the
            // others still run. A refused damaged copy is a result and leaves the exit code alone.
            exit_code = 1;
            continue;
        }
        // The reference goes through the same load as the copies, so what the codec itself changes
        // in the music is on both sides of the comparison.
        const DecodeResult good = decode_track(clean, CachedAnalysis{});
        if (!std::holds_alternative<DecodedTrack>(good)) {
            std::fprintf(stderr, "%s: %s\n", c.name, std::get<std::string>(good).c_str());
            exit_code = 1;
            continue;
        }
        const Levels reference = levels_of(*std::get<DecodedTrack>(good).audio);
        std::printf("%-7s %6s %5s  %-9s %9.4f %9.4f   (undamaged, linear)\n", c.name, "0", "-", "ok",
                    reference.peak, reference.worst_second_rms);
        // Read once and never modified: each copy is damaged from these clean bytes, so flips do
        // not add up from one copy to the next.
        const auto bytes = testing::read_bytes(clean);
        for (const int flips : rates) {
            for (const std::uint32_t seed : seeds) {
                // Flips, seed and the codec's own file name keep the copies apart when they stay
                // in the folder: 300-11-t.ogg.
                const std::string path = (folder / (std::to_string(flips) + "-" + std::to_string(seed) + "-" + c.file)).string();
                testing::write_bytes(path, testing::damaged_copy(c.enc.muxer, bytes, flips, seed));
                const DecodeResult r = decode_track(path, CachedAnalysis{});
                if (const auto* t = std::get_if<DecodedTrack>(&r)) {
                    const Levels l = levels_of(*t->audio);
                    const double peak = db(l.peak, reference.peak), rms = db(l.worst_second_rms, reference.worst_second_rms);
                    std::printf("%-7s %6d %5u  %-9s %+9.1f %+9.1f\n", c.name, flips, seed, "ok", peak, rms);
                    ++w.loaded;
                    // Only a strictly higher value replaces the worst, so on a tie the copy with
                    // the fewest flips, then the earliest seed, is named.
                    if (peak > w.peak) w.peak = peak, w.peak_flips = flips, w.peak_seed = seed;
                    if (rms > w.rms) w.rms = rms, w.rms_flips = flips, w.rms_seed = seed;
                } else {
                    ++w.refused;
                    std::printf("%-7s %6d %5u  %-9s %9s %9s  %s\n", c.name, flips, seed, "refused", "-", "-",
                                std::get<std::string>(r).c_str());
                }
                // Removed as soon as it is measured, so a run without a folder holds one clean
                // file and one copy at a time, whatever the number of seeds.
                if (!keep) fs::remove(path);
            }
        }
        if (!keep) fs::remove(clean);
    }
    // Only the temporary folder is removed whole; this also clears what a codec that failed left
    // behind.
    if (!keep) fs::remove_all(folder);
    std::printf("\nworst loaded copy against the undamaged file\n%-7s %7s %7s %16s %16s\n", "codec", "loaded", "refused",
                "peak dB (flips/seed)", "rms1s dB (flips/seed)");
    for (std::size_t ci = 0; ci < std::size(codecs); ++ci) {
        const Worst& w = worst[ci];
        // Without a loaded copy the worst values are still at their starting -1e9, so dashes are
        // printed in their place.
        if (w.loaded == 0) {
            std::printf("%-7s %7d %7d %16s %16s\n", codecs[ci].name, w.loaded, w.refused, "-", "-");
            continue;
        }
        std::printf("%-7s %7d %7d %+9.1f (%d/%u) %+9.1f (%d/%u)\n", codecs[ci].name, w.loaded, w.refused, w.peak,
                    w.peak_flips, w.peak_seed, w.rms, w.rms_flips, w.rms_seed);
    }
    return exit_code;
}
