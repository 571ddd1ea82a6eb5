#pragma once
// Tracks built like a dance track (a quiet pad for an intro, then a loud drop of kicks, snares
// and hats over the same pad) and copies of them damaged in chosen packets only: bits flipped
// in the packets' bytes as the demuxer hands them out, found in the file by their content, so
// that the same damage reaches any container and codec.
#include "analysis/test_signals.h"

#include "damage.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

namespace quorvane::testing {

// `seconds` of a pad of chords at `rate` peaking at `pad_db` dBFS, with `loud` over it from
// frame `from` on, scaled to peak near -1 dBFS with the pad; as stereo, the right a little
// quieter.
inline std::vector<float> over_pad(int rate, double seconds, double pad_db, std::size_t from,
                                   const std::vector<float>& loud) {
    const auto r = static_cast<std::uint32_t>(rate);
    const auto frames = static_cast<std::size_t>(seconds * rate);
    std::vector<float> pad = signals::progression({{9, true}, {5, false}, {0, false}, {7, false}}, seconds / 4, 1, r);
    pad.resize(frames, 0.0f);
    float top = 0.0f;
    for (const float v : pad) top = std::max(top, std::fabs(v));
    const auto level = static_cast<float>(std::pow(10.0, pad_db / 20.0));
    for (float& v : pad) v *= level / top;
    float loud_top = 0.0f;
    for (const float v : loud) loud_top = std::max(loud_top, std::fabs(v));
    for (std::size_t i = 0; i < loud.size() && from + i < frames; ++i)
        pad[from + i] += loud[i] * (0.85f - level) / loud_top;
    std::vector<float> stereo(frames * 2);
    for (std::size_t i = 0; i < frames; ++i) {
        stereo[2 * i] = pad[i];
        stereo[2 * i + 1] = pad[i] * 0.9f;
    }
    return stereo;
}

struct DropTrack {
    std::vector<float> stereo;  // interleaved
    std::size_t drop_frame = 0;  // where the drop begins
};

// `seconds` of music at `rate`: a pad of chords peaking at `intro_db` dBFS, and for the last
// `drop_share` of the track a groove at 124 BPM peaking near -1 dBFS over the pad.
inline DropTrack drop_track(int rate, double seconds, double drop_share, double intro_db) {
    const auto frames = static_cast<std::size_t>(seconds * rate);
    DropTrack t;
    t.drop_frame = static_cast<std::size_t>(static_cast<double>(frames) * (1.0 - drop_share));
    const double drop_seconds = static_cast<double>(frames - t.drop_frame) / rate;
    const auto r = static_cast<std::uint32_t>(rate);
    t.stereo = over_pad(rate, seconds, intro_db, t.drop_frame, signals::groove(124.0, 0.0, drop_seconds, r));
    return t;
}

// What a short loud passage is made of: kicks, each a loud hit that decays well before the
// next, or one chord held throughout.
enum class PassageKind { kicks, chord };

struct PassageTrack {
    std::vector<float> stereo;  // interleaved
    std::size_t from = 0, to = 0;  // the passage's frames
};

// A pad of chords peaking at `intro_db` dBFS for `intro_seconds`, then a passage of
// `passage_seconds` over it peaking near -1 dBFS (kicks at `bpm`), then the pad alone again
// for `after_seconds` (none: the track ends with the passage).
inline PassageTrack passage_track(int rate, double intro_seconds, double passage_seconds, double after_seconds,
                                  double intro_db, PassageKind kind, double bpm = 124.0) {
    const auto r = static_cast<std::uint32_t>(rate);
    const double seconds = intro_seconds + passage_seconds + after_seconds;
    PassageTrack t;
    t.from = static_cast<std::size_t>(intro_seconds * rate);
    // The kicks on the beats that fall within the passage, the last one left to ring out.
    const double beat = 60.0 / bpm, last_beat = std::ceil(passage_seconds / beat - 1.0) * beat;
    const std::vector<float> loud = kind == PassageKind::kicks ? signals::kicks(bpm, 0.0, last_beat + 0.25, r, 0.9f)
                                                               : signals::triad({2, false}, passage_seconds, r);
    t.stereo = over_pad(rate, seconds, intro_db, t.from, loud);
    t.to = std::min(t.stereo.size() / 2, t.from + loud.size());
    return t;
}

// A packet of the file's audio stream whose bytes lie whole, one after another, in the file.
struct PacketBytes {
    std::size_t at = 0;
    std::size_t size = 0;
    double seconds = 0.0;  // its time in the stream
    std::size_t header = 0;  // the bytes of its header, left whole by the damage
};

// The packets of the file's audio stream whose bytes were found whole in `file`, in order.
inline std::vector<PacketBytes> packets_in_file(const std::string& path, const std::vector<std::uint8_t>& file) {
    std::vector<PacketBytes> out;
    AVFormatContext* fmt = nullptr;
    if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) return out;
    avformat_find_stream_info(fmt, nullptr);
    const int index = av_find_best_stream(fmt, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    AVPacket* pkt = av_packet_alloc();
    std::size_t from = 0;
    while (index >= 0 && av_read_frame(fmt, pkt) >= 0) {
        if (pkt->stream_index == index && pkt->size >= 8 && pkt->pts != AV_NOPTS_VALUE) {
            const auto size = static_cast<std::size_t>(pkt->size);
            const auto found = std::search(file.begin() + static_cast<std::ptrdiff_t>(from), file.end(), pkt->data,
                                           pkt->data + std::min<std::size_t>(size, 32));
            const auto at = static_cast<std::size_t>(found - file.begin());
            const double seconds = static_cast<double>(pkt->pts) * av_q2d(fmt->streams[index]->time_base);
            if (found != file.end() && at + size <= file.size() && std::memcmp(&file[at], pkt->data, size) == 0) {
                out.push_back({at, size, seconds, 4});
                from = at + size;
            } else if (pkt->pos >= 0 && static_cast<std::size_t>(pkt->pos) + size <= file.size()) {
                // A demuxer that hands out its own copy of the block's header (WavPack): the
                // block as the file holds it, its header left whole.
                out.push_back({static_cast<std::size_t>(pkt->pos), size, seconds, 32});
                from = static_cast<std::size_t>(pkt->pos) + size;
            }
        }
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    avformat_close_input(&fmt);
    return out;
}

// `count` of the packets that lie wholly before `before_seconds` (and after the first tenth of
// a second), spread evenly over them, each with `bits` bits flipped after its first bytes.
// Returns how many were damaged.
inline int damage_packets(std::vector<std::uint8_t>& file, const std::vector<PacketBytes>& packets,
                          double before_seconds, int count, int bits, std::uint32_t seed = 5) {
    std::vector<const PacketBytes*> candidates;
    for (std::size_t i = 0; i + 1 < packets.size(); ++i)
        if (packets[i].seconds > 0.1 && packets[i + 1].seconds < before_seconds) candidates.push_back(&packets[i]);
    if (candidates.empty() || count <= 0) return 0;
    count = std::min<int>(count, static_cast<int>(candidates.size()));
    std::uint32_t state = seed;
    for (int k = 0; k < count; ++k) {
        const PacketBytes& p = *candidates[candidates.size() * (2 * static_cast<std::size_t>(k) + 1) / (2 * static_cast<std::size_t>(count))];
        const std::size_t skip = std::min<std::size_t>(p.header, p.size / 4);
        for (int b = 0; b < bits; ++b) {
            state = state * 1664525u + 1013904223u;
            file[p.at + skip + state % (p.size - skip)] ^= static_cast<std::uint8_t>(1u << (state >> 29));
        }
    }
    return count;
}

// The loudest sample and the RMS of frames [from, to) of interleaved stereo samples.
struct Window {
    double peak = 0.0, rms = 0.0;
};
inline Window window_of(std::span<const float> samples, std::size_t from, std::size_t to) {
    Window w;
    double energy = 0.0;
    to = std::min(to, samples.size() / 2);
    for (std::size_t i = from * 2; i < to * 2; ++i) {
        w.peak = std::max(w.peak, std::fabs(static_cast<double>(samples[i])));
        energy += static_cast<double>(samples[i]) * samples[i];
    }
    if (to > from) w.rms = std::sqrt(energy / static_cast<double>(2 * (to - from)));
    return w;
}

inline double db(double a, double b) { return 20.0 * std::log10(std::max(a, 1e-9) / std::max(b, 1e-9)); }

// The longest run of frames, from `from` on, that are silent in both channels.
inline std::size_t longest_silence(std::span<const float> samples, std::size_t from) {
    std::size_t longest = 0, run = 0;
    for (std::size_t f = from; f < samples.size() / 2; ++f) {
        run = samples[2 * f] == 0.0f && samples[2 * f + 1] == 0.0f ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return longest;
}

}  // namespace quorvane::testing
