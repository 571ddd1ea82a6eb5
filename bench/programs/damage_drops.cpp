// What damage costs the music around it, as a deck loads it: `damage_drops [FOLDER]` encodes
// tracks whose quiet intro comes before a loud drop (60 s, the drop the last 5 s, the last
// 30 %, or after a louder intro) in every codec, damages three packets of the intro, and
// prints for each copy the drop's worst second against the undamaged file's (peak and RMS in
// dB), the longest silent run in the drop, the length against the undamaged file's and the
// decode's CPU time. Then an Ogg Vorbis file with three pages damaged (their checksums left
// wrong, as a disk leaves them), FLAC, MP3, Vorbis and Opus files with three frame headers
// damaged, clean files with a short loud passage after a quiet pad (its worst second against
// the guard off), and the loudest MP3 of 1 000 flipped bits. The files stay in FOLDER when one
// is given.
#include "analysis/decode.h"
#include "analysis/test_signals.h"

#include "../tests/analysis/damage.h"
#include "../tests/analysis/drop_fixtures.h"
#include "../tests/analysis/media_writer.h"

#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

namespace {

using namespace quorvane;

double cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

struct Decoded {
    std::vector<float> samples;
    std::uint32_t rate = 0;
    double cpu = 0.0;
    std::string error;
};

Decoded decode(const std::string& path) {
    Decoded d;
    const double start = cpu_seconds();
    DecodeResult r = decode_track(path, CachedAnalysis{});
    d.cpu = cpu_seconds() - start;
    if (auto* t = std::get_if<DecodedTrack>(&r)) {
        d.samples.assign(t->audio->samples.begin(), t->audio->samples.end());
        d.rate = t->audio->sample_rate;
    } else {
        d.error = std::get<std::string>(r);
    }
    return d;
}

using testing::db;
using testing::window_of;

struct DropVerdict {
    double peak_db = 0.0, rms_db = 0.0;  // the worst second's, furthest from 0
    std::size_t silent_run = 0;          // frames
};

DropVerdict judge_drop(const std::vector<float>& clean, const std::vector<float>& damaged, std::size_t drop, std::uint32_t rate) {
    DropVerdict v;
    const std::size_t end = std::min(clean.size(), damaged.size()) / 2;
    for (std::size_t at = drop; at + rate / 4 <= end; at += rate) {
        const testing::Window c = window_of(clean, at, at + rate), d = window_of(damaged, at, at + rate);
        const double p = db(d.peak, c.peak), r = db(d.rms, c.rms);
        if (std::fabs(p) > std::fabs(v.peak_db)) v.peak_db = p;
        if (std::fabs(r) > std::fabs(v.rms_db)) v.rms_db = r;
    }
    v.silent_run = testing::longest_silence(std::span<const float>(damaged.data(), end * 2), drop);
    return v;
}

}  // namespace

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    const bool keep = argc > 1;
    const fs::path folder = keep ? fs::path(argv[1]) : fs::temp_directory_path() / "quorvane-damage-drops";
    fs::create_directories(folder);

    struct Codec {
        const char* name;
        testing::Encoding enc;
        const char* file;
        int rate;
    };
    const Codec codecs[] = {
        {"FLAC", {"flac", "flac"}, "t.flac", 44100},
        {"WavPack", {"wv", "wavpack"}, "t.wv", 44100},
        {"MP3", {"mp3", "libmp3lame", AV_SAMPLE_FMT_NONE, 192000}, "t.mp3", 44100},
        {"AAC", {"ipod", "aac", AV_SAMPLE_FMT_NONE, 160000}, "t.m4a", 44100},
        {"Vorbis", {"ogg", "libvorbis", AV_SAMPLE_FMT_NONE, 160000}, "t.ogg", 44100},
        {"Opus", {"ogg", "libopus", AV_SAMPLE_FMT_NONE, 128000}, "t.opus", 48000},
        {"ALAC", {"ipod", "alac"}, "alac.m4a", 44100},
    };
    struct Shape {
        const char* what;
        double drop_share;
        double intro_db;
    };
    const Shape shapes[] = {{"drop last 5 s", 5.0 / 60.0, -30.0}, {"drop last 30 %", 0.3, -30.0}, {"intro -14 dBFS", 5.0 / 60.0, -14.0}};
    std::printf("%-8s %-15s %9s %9s %11s %11s %8s %8s\n", "codec", "track", "peak dB", "rms dB", "silent ms", "length ms",
                "cpu s", "clean s");
    for (const Codec& c : codecs) {
        for (const Shape& s : shapes) {
            const testing::DropTrack track = testing::drop_track(c.rate, 60.0, s.drop_share, s.intro_db);
            const std::string clean = (folder / (std::string("propre-") + c.file)).string();
            if (const std::string failure = testing::write_media(clean, c.enc, c.rate, 2, track.stereo); !failure.empty()) {
                std::printf("%-8s %-15s (no encoder: %s)\n", c.name, s.what, failure.c_str());
                break;
            }
            const Decoded good = decode(clean);
            std::vector<std::uint8_t> bytes = testing::read_bytes(clean);
            const auto packets = testing::packets_in_file(clean, bytes);
            testing::damage_packets(bytes, packets, static_cast<double>(track.drop_frame) / c.rate - 1.0, 3, 8);
            if (std::string(c.enc.muxer) == "ogg") testing::fix_ogg_checksums(bytes);
            const std::string path = (folder / (std::string("abime-") + c.file)).string();
            testing::write_bytes(path, bytes);
            const Decoded bad = decode(path);
            if (!bad.error.empty() || !good.error.empty()) {
                std::printf("%-8s %-15s refused: %s%s\n", c.name, s.what, bad.error.c_str(), good.error.c_str());
                continue;
            }
            // Where the drop begins in the decoded track: encoders add their delay at the start.
            const std::size_t drop = track.drop_frame * good.rate / static_cast<std::size_t>(c.rate);
            const DropVerdict v = judge_drop(good.samples, bad.samples, drop, good.rate);
            const double length_ms = (static_cast<double>(bad.samples.size()) - static_cast<double>(good.samples.size())) / 2.0 /
                                     good.rate * 1000.0;
            std::printf("%-8s %-15s %+9.2f %+9.2f %11.1f %+11.1f %8.3f %8.3f\n", c.name, s.what, v.peak_db, v.rms_db,
                        static_cast<double>(v.silent_run) * 1000.0 / good.rate, length_ms, bad.cpu, good.cpu);
        }
    }

    // Three Ogg pages damaged, their checksums left wrong: the demuxer drops them.
    for (const Codec& c : codecs) {
        if (std::string(c.enc.muxer) != "ogg") continue;
        const testing::DropTrack track = testing::drop_track(c.rate, 60.0, 0.5, -20.0);
        const std::string clean = (folder / (std::string("propre-") + c.file)).string();
        if (!testing::write_media(clean, c.enc, c.rate, 2, track.stereo).empty()) continue;
        const Decoded good = decode(clean);
        std::vector<std::uint8_t> bytes = testing::read_bytes(clean);
        const testing::ByteRanges pages = testing::ogg_audio_ranges(bytes);
        for (const std::size_t page : {pages.size() / 4, pages.size() / 2, pages.size() * 3 / 4})
            bytes[(pages[page].first + pages[page].second) / 2] ^= 0x10;
        const std::string path = (folder / (std::string("pages-") + c.file)).string();
        testing::write_bytes(path, bytes);
        const Decoded bad = decode(path);
        const double length_ms =
            (static_cast<double>(bad.samples.size()) - static_cast<double>(good.samples.size())) / 2.0 / good.rate * 1000.0;
        std::printf("%-8s %-15s %9s %9s %11s %+11.1f %8.3f %8.3f %s\n", c.name, "3 pages lost", "-", "-", "-", length_ms, bad.cpu,
                    good.cpu, bad.error.c_str());
    }

    // Three frames whose headers are damaged (their first four bytes), which the demuxer may
    // no longer find: the length against the undamaged file's.
    for (const Codec& c : codecs) {
        const std::string muxer = c.enc.muxer;
        if (muxer != "flac" && muxer != "mp3" && muxer != "ogg") continue;
        const testing::DropTrack track = testing::drop_track(c.rate, 60.0, 0.5, -20.0);
        const std::string clean = (folder / (std::string("propre-") + c.file)).string();
        if (!testing::write_media(clean, c.enc, c.rate, 2, track.stereo).empty()) continue;
        const Decoded good = decode(clean);
        std::vector<std::uint8_t> bytes = testing::read_bytes(clean);
        std::vector<testing::PacketBytes> heads = testing::packets_in_file(clean, bytes);
        for (auto& p : heads) {
            p.header = 0;
            p.size = 4;
        }
        testing::damage_packets(bytes, heads, 50.0, 3, 6);
        if (muxer == "ogg") testing::fix_ogg_checksums(bytes);
        const std::string path = (folder / (std::string("tetes-") + c.file)).string();
        testing::write_bytes(path, bytes);
        const Decoded bad = decode(path);
        const double length_ms =
            (static_cast<double>(bad.samples.size()) - static_cast<double>(good.samples.size())) / 2.0 / good.rate * 1000.0;
        std::printf("%-8s %-15s %9s %9s %11s %+11.1f %8.3f %8.3f %s\n", c.name, "3 frame heads", "-", "-", "-", length_ms, bad.cpu,
                    good.cpu, bad.error.c_str());
    }

    // Clean files of the codecs without checksums, nothing damaged: a pad at -34 or -14 dBFS,
    // then a loud passage of 0.6 to 2.5 s (kicks at 124 or 90 BPM or one chord held), then the pad
    // again. The passage's worst second as the deck loads it, against FFmpeg's decoding (the
    // guard off), and how much of the track differs from it: 0 when the guard leaves the music
    // alone.
    std::printf("\n%-8s %-22s %9s %9s %11s\n", "codec", "clean passage", "peak dB", "rms dB", "changed ms");
    for (const Codec& c : codecs) {
        const std::string muxer = c.enc.muxer;
        if (muxer == "flac" || muxer == "wv") continue;
        for (const double bpm : {124.0, 90.0, 0.0}) {  // 0: the chord
            const testing::PassageKind kind = bpm > 0.0 ? testing::PassageKind::kicks : testing::PassageKind::chord;
            for (const double intro_db : {-34.0, -14.0}) {
                for (const double seconds : {0.6, 1.0, 1.5, 2.0, 2.5}) {
                    if (bpm > 0.0 && seconds * bpm / 60.0 < 1.0) continue;  // a single kick
                    const testing::PassageTrack track =
                        testing::passage_track(c.rate, 6.0, seconds, 3.0, intro_db, kind, bpm);
                    const std::string clean = (folder / (std::string("passage-") + c.file)).string();
                    if (!testing::write_media(clean, c.enc, c.rate, 2, track.stereo).empty()) continue;
                    std::vector<float> off = testing::ffmpeg_stereo(clean);
                    for (float& v : off) v = std::clamp(v, -1.0f, 1.0f);
                    const Decoded on = decode(clean);
                    if (!on.error.empty()) {
                        std::printf("%-8s refused: %s\n", c.name, on.error.c_str());
                        continue;
                    }
                    const std::size_t from = track.from * on.rate / static_cast<std::size_t>(c.rate);
                    const DropVerdict v = judge_drop(off, on.samples, from, on.rate);
                    std::size_t changed = 0;  // frames
                    for (std::size_t i = 0; i + 1 < std::min(off.size(), on.samples.size()); i += 2)
                        changed += off[i] != on.samples[i] || off[i + 1] != on.samples[i + 1];
                    char what[64];
                    if (bpm > 0.0) std::snprintf(what, sizeof what, "%.1f s kicks %.0f, %+.0f", seconds, bpm, intro_db);
                    else std::snprintf(what, sizeof what, "%.1f s chord, %+.0f", seconds, intro_db);
                    std::printf("%-8s %-22s %+9.2f %+9.2f %11.1f\n", c.name, what, v.peak_db, v.rms_db,
                                static_cast<double>(changed) * 1000.0 / on.rate);
                }
            }
        }
    }

    // MP3 with 1 000 flipped bits: the loudest of a few seeds against the undamaged file.
    {
        const Codec& c = codecs[2];
        std::vector<float> mono = signals::groove(124.0, 0.1, 10.0, 44100);
        signals::mix_into(mono, signals::progression({{0, false}, {9, true}, {5, false}, {7, false}}, 2.5, 1, 44100));
        float top = 0.0f;
        for (const float v : mono) top = std::max(top, std::fabs(v));
        std::vector<float> stereo(mono.size() * 2);
        for (std::size_t i = 0; i < mono.size(); ++i) stereo[2 * i] = stereo[2 * i + 1] = mono[i] * 0.1f / top;
        const std::string clean = (folder / "propre-1000.mp3").string();
        testing::write_media(clean, {"mp3", "libmp3lame", AV_SAMPLE_FMT_NONE, 128000}, c.rate, 2, stereo);
        const Decoded good = decode(clean);
        const double clean_peak = window_of(good.samples, 0, good.samples.size() / 2).peak;
        const auto bytes = testing::read_bytes(clean);
        double worst = 0.0, cpu = 0.0;
        int loaded = 0;
        for (std::uint32_t seed = 1; seed <= 40; ++seed) {
            const std::string path = (folder / "abime-1000.mp3").string();
            testing::write_bytes(path, testing::damaged_copy("mp3", bytes, 1000, seed));
            const Decoded bad = decode(path);
            cpu = std::max(cpu, bad.cpu);
            if (!bad.error.empty()) continue;
            ++loaded;
            worst = std::max(worst, window_of(bad.samples, 0, bad.samples.size() / 2).peak / clean_peak);
        }
        std::printf("MP3      1000 bits x40    peak %.2fx the clean peak (%d loaded), worst cpu %.3f s\n", worst, loaded, cpu);
    }
    if (!keep) fs::remove_all(folder);
    return 0;
}
