#include "analysis/damage_guard.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <iterator>
#include <limits>
#include <utility>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define QUORVANE_GUARD_SSE 1
#endif

namespace quorvane {

namespace {
// Named apart: the unity build puts this file's local names beside the decoder's.
namespace guard {

// Frames [first, second) widened to the packets they meet: damage comes a packet at a time,
// and the guard's blocks do not follow the packets' bounds. Unchanged without packets.
std::pair<std::size_t, std::size_t> whole_packets(std::span<const PacketSpan> packets, std::size_t from, std::size_t to,
                                                  std::size_t frames) {
    if (packets.empty() || from >= to) return {from, to};
    auto after = [&](std::size_t frame) {  // the first packet beginning after `frame`
        return std::upper_bound(packets.begin(), packets.end(), frame,
                                [](std::size_t f, const PacketSpan& p) { return f < p.start; });
    };
    const auto first = after(from);
    if (first != packets.begin()) from = std::min(from, std::prev(first)->start);
    const auto next = after(to - 1);
    to = std::max(to, next == packets.end() ? frames : std::min(frames, next->start));
    return {from, to};
}

// Damage that no check of the codec catches (ALAC has no checksum; a Vorbis or Opus packet
// with flipped bits inside a page whose checksum was written again decodes "fine"; an MP3
// frame's main data has no checksum) comes out as a burst of noise near full scale, a packet
// or a few long, far above the music around it. A run of blocks whose peak or RMS is more
// than 6 dB above the level it is judged against, and that lasts no longer than a burst of a
// few damaged packets (half a second), becomes silence.
//
// In a track where no packet was found damaged, each second is judged against the seconds
// around it: the level that a quarter of its neighbours (four seconds either side) reach with
// their loudest block, and at least the level that the track's loudest tenth of blocks reach.
// A burst or two among the neighbours does not raise the level; music does not do this: a
// drop after a quiet intro has loud seconds after it, a sparse kick has its like within four
// seconds, a loud passage lasts longer than such a run, and a clipped master leaves no room
// above it. A loud passage too short to reach a quarter of the neighbours (a second or two of
// kicks after a quiet pad) stands above them all the same, as a run for each hit that decays
// before the next: runs that come back within three quarters of a second of one another (the
// quiet between two beats at 80 BPM or faster) are one passage, and a passage that lasts
// longer than a burst is left whole, but for a burst in it that ends as abruptly as damage
// does (the rule below still takes those). A burst of a few damaged packets is one run; damage
// that no check finds is rare enough that two bursts within a beat of each other are rarer
// still (in 1 500 copies of a quiet groove with 3 to 300 flipped bits in MP3, AAC, Vorbis,
// Opus and ALAC, judging the runs together left every level as judging them apart).
//
// Where packets were found damaged, damage that went unseen lies around them too, often in
// more than a quarter of the seconds, and neighbours no longer vouch for one another: the
// seconds that hold damaged packets vouch for nothing, and every other second is judged
// against the level it keeps up as part of a passage (three undamaged seconds in a row, the
// quietest of them at the level it holds in two places), at least the track's. A second holds
// a level in two places when two of its blocks a quarter of a second apart or more both reach
// it: a beat comes back within half a second and a held chord holds, while a burst of a
// damaged packet or two is one place, so that three seconds each holding a burst do not vouch
// for one another. A drop or a chorus keeps its level up however quiet the intro before it,
// and is never touched: the second where it begins or ends, which may hold it in one place
// only, is judged on that side as the passage beside it. A burst among quiet music is a second
// no passage keeps loud. Where no passage is kept up (damage all around), runs of damaged
// packets one after another may last up to two seconds.
// A loud passage too short for three seconds in a row (a fill of a bar or two, a short held
// chord) is told from damage as it is where no damage was found, its runs that come back
// within a beat's gap being one passage, but only clear of the damaged packets: no packet
// found damaged within four seconds of it. Unseen damage lies near the damage that was found,
// often enough for its bursts to come back within a beat of one another; four seconds is as
// far as a second's neighbours reach (in 1 800 damaged copies of a quiet groove, 10 to 10 000
// flipped bits in MP3, AAC, Vorbis, Opus and ALAC, two seconds let one Opus copy of 1 000
// bits play 7.9 dB above the undamaged file's peak and 3.2 dB above its loudest second; four
// left every copy as loud as judging such runs apart).
// Blocks of 1024 frames, at most 23 ms (1024 frames at 44.1 kHz) at lower rates: a kick must
// span several blocks to decay over them, as the burst rule below expects of music.
constexpr std::size_t LONGEST_BLOCK_FRAMES = 1024;
constexpr std::uint32_t LONGEST_BLOCK_RATE = 44100;
std::size_t block_frames(std::uint32_t rate) {
    return std::max<std::size_t>(64, std::min<std::size_t>(LONGEST_BLOCK_FRAMES, std::size_t{rate} * LONGEST_BLOCK_FRAMES / LONGEST_BLOCK_RATE));
}
constexpr float BURST_RATIO = 2.0f;  // +6 dB
constexpr double LONGEST_BURST_SECONDS = 0.5;
constexpr double LONGEST_BEAT_GAP_SECONDS = 0.75;  // between the loud runs of music at 80 BPM and faster
constexpr double LONGEST_DAMAGED_RUN_SECONDS = 2.0;  // packets damaged one after another
constexpr double CLEAR_OF_DAMAGE_SECONDS = 4.0;  // from a short passage to the nearest packet found damaged
constexpr std::size_t NEIGHBOUR_SECONDS = 4;
constexpr std::size_t PASSAGE_SECONDS = 3;  // undamaged seconds in a row
constexpr double TWO_PLACES_SECONDS = 0.25;  // apart, longer than a burst of a packet or two
constexpr float SILENT_LEVEL = 1.0f / 32768.0f;  // below the last bit of 16-bit audio

// The value that the top `share` of `v` reaches (`v` is reordered); 0 for none.
float reached_by(std::vector<float>& v, double share) {
    if (v.empty()) return 0.0f;
    const auto at = v.begin() + static_cast<std::ptrdiff_t>(static_cast<double>(v.size() - 1) * (1.0 - share) + 0.5);
    std::nth_element(v.begin(), at, v.end());
    return *at;
}

// The loudest sample and the RMS of each block of interleaved stereo samples.
void block_levels(const SampleBlock& samples, std::size_t block, std::vector<float>& peak, std::vector<float>& rms) {
    const std::size_t blocks = peak.size();
    for (std::size_t b = 0; b < blocks; ++b) {
        const std::size_t from = b * block * 2, to = std::min(samples.size(), from + block * 2);
        const float* x = samples.data();
        float top = 0.0f, energy = 0.0f;  // a block's sum in float is exact enough for a level
        std::size_t i = from;
#ifdef QUORVANE_GUARD_SSE
        __m128 top4 = _mm_setzero_ps(), energy4 = _mm_setzero_ps();
        const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
        for (; i + 4 <= to; i += 4) {
            const __m128 v = _mm_loadu_ps(x + i);
            top4 = _mm_max_ps(top4, _mm_and_ps(v, magnitude));
            energy4 = _mm_add_ps(energy4, _mm_mul_ps(v, v));
        }
        alignas(16) float t[4], e[4];
        _mm_store_ps(t, top4);
        _mm_store_ps(e, energy4);
        top = std::max(std::max(t[0], t[1]), std::max(t[2], t[3]));
        energy = (e[0] + e[1]) + (e[2] + e[3]);
#endif
        for (; i < to; ++i) {
            top = std::max(top, std::fabs(x[i]));
            energy += x[i] * x[i];
        }
        peak[b] = top;
        rms[b] = std::sqrt(energy / static_cast<float>(to - from));
    }
}

// The level that two of the blocks `level` holds, `gap` blocks apart or more, both reach; 0
// when it holds fewer.
float held_in_two_places(std::span<const float> level, std::size_t gap) {
    float held = 0.0f, before = 0.0f;
    for (std::size_t b = gap; b < level.size(); ++b) {
        before = std::max(before, level[b - gap]);  // the loudest block far enough before this one
        held = std::max(held, std::min(before, level[b]));
    }
    return held;
}

void silence_frames(SampleBlock& samples, std::size_t from, std::size_t to) {
    from = std::min(samples.size(), from * 2);
    to = std::min(samples.size(), to * 2);
    if (from < to) std::fill(samples.begin() + static_cast<std::ptrdiff_t>(from), samples.begin() + static_cast<std::ptrdiff_t>(to), 0.0f);
}

// Which seconds hold a packet found damaged.
std::vector<bool> damaged_seconds(std::span<const PacketSpan> packets, std::size_t second_frames, std::size_t seconds,
                                  std::size_t frames) {
    std::vector<bool> damaged(seconds, false);
    for (std::size_t i = 0; i < packets.size(); ++i) {
        if (!packets[i].damaged) continue;
        const std::size_t first = packets[i].start;
        const std::size_t end = std::max(first + 1, i + 1 < packets.size() ? packets[i + 1].start : frames);
        for (std::size_t s = first / second_frames; s <= (end - 1) / second_frames && s < seconds; ++s) damaged[s] = true;
    }
    return damaged;
}

}  // namespace guard
}  // namespace

bool silence_bursts(SampleBlock& samples, std::uint32_t rate, const DamageFound& found,
                    std::span<const PacketSpan> packets) {
    using namespace guard;
    const std::size_t frames = samples.size() / 2;
    if (rate == 0 || frames < rate) return false;
    const std::size_t block = block_frames(rate);
    const std::size_t blocks = (frames + block - 1) / block;
    std::vector<float> peak(blocks), rms(blocks);
    block_levels(samples, block, peak, rms);
    // The loudest block of each second, and what the track's loudest tenth of blocks reach.
    const std::size_t per_second = std::max<std::size_t>(1, rate / block);
    const std::size_t seconds = (blocks + per_second - 1) / per_second;
    std::vector<float> second_peak(seconds, 0.0f), second_rms(seconds, 0.0f);
    std::vector<float> sound_peaks, sound_rms;
    for (std::size_t b = 0; b < blocks; ++b) {
        second_peak[b / per_second] = std::max(second_peak[b / per_second], peak[b]);
        second_rms[b / per_second] = std::max(second_rms[b / per_second], rms[b]);
        if (peak[b] <= SILENT_LEVEL) continue;
        sound_peaks.push_back(peak[b]);
        sound_rms.push_back(rms[b]);
    }
    const float track_peak = reached_by(sound_peaks, 0.1), track_rms = reached_by(sound_rms, 0.1);
    if (track_peak * BURST_RATIO >= 1.0f && track_rms * BURST_RATIO >= 1.0f) return false;  // no room above
    std::vector<float> peak_limit(seconds, std::numeric_limits<float>::infinity()), rms_limit = peak_limit;
    // Where packets were found damaged: the seconds that hold them, and the level each second
    // keeps up as part of a passage.
    std::vector<bool> damaged(seconds, false), in_passage(seconds, false);
    if (found.near_packets) {
        damaged = damaged_seconds(packets, per_second * block, seconds, frames);
        const auto gap = static_cast<std::size_t>(std::ceil(TWO_PLACES_SECONDS * rate / static_cast<double>(block)));
        std::vector<float> held_peak(seconds), held_rms(seconds);
        for (std::size_t s = 0; s < seconds; ++s) {
            const std::size_t from = s * per_second, n = std::min(blocks, from + per_second) - from;
            held_peak[s] = held_in_two_places(std::span(peak).subspan(from, n), gap);
            held_rms[s] = held_in_two_places(std::span(rms).subspan(from, n), gap);
        }
        for (std::size_t s = 0; s < seconds; ++s) {
            float kept_peak = 0.0f, kept_rms = 0.0f;
            for (std::size_t w = s >= PASSAGE_SECONDS - 1 ? s - (PASSAGE_SECONDS - 1) : 0; w <= s && w + PASSAGE_SECONDS <= seconds; ++w) {
                float low_peak = std::numeric_limits<float>::infinity(), low_rms = low_peak;
                bool whole = true;
                for (std::size_t n = w; n < w + PASSAGE_SECONDS && whole; ++n) {
                    whole = !damaged[n];
                    if (held_peak[n] <= SILENT_LEVEL) continue;
                    low_peak = std::min(low_peak, held_peak[n]);
                    low_rms = std::min(low_rms, held_rms[n]);
                }
                if (!whole || std::isinf(low_peak)) continue;
                kept_peak = std::max(kept_peak, low_peak);
                kept_rms = std::max(kept_rms, low_rms);
            }
            in_passage[s] = kept_peak > 0.0f;
            peak_limit[s] = std::max(kept_peak, track_peak) * BURST_RATIO;
            rms_limit[s] = std::max(kept_rms, track_rms) * BURST_RATIO;
        }
    } else {
        // Each second's limits, from its neighbours that hold sound; none with fewer than two.
        std::vector<float> near_peaks, near_rms;
        for (std::size_t s = 0; s < seconds; ++s) {
            near_peaks.clear();
            near_rms.clear();
            for (std::size_t n = s > NEIGHBOUR_SECONDS ? s - NEIGHBOUR_SECONDS : 0; n <= s + NEIGHBOUR_SECONDS && n < seconds; ++n) {
                if (n == s || second_peak[n] <= SILENT_LEVEL) continue;
                near_peaks.push_back(second_peak[n]);
                near_rms.push_back(second_rms[n]);
            }
            if (near_peaks.size() < 2) continue;
            peak_limit[s] = std::max(reached_by(near_peaks, 0.25), track_peak) * BURST_RATIO;
            rms_limit[s] = std::max(reached_by(near_rms, 0.25), track_rms) * BURST_RATIO;
        }
    }
    // The blocks within `seconds` of a packet found damaged.
    auto blocks_near_damage = [&](double seconds) {
        std::vector<bool> near(blocks, false);
        if (!found.near_packets) return near;
        const auto reach = static_cast<std::size_t>(seconds * rate);
        for (std::size_t i = 0; i < packets.size(); ++i) {
            if (!packets[i].damaged) continue;
            const std::size_t first = packets[i].start > reach ? packets[i].start - reach : 0;
            const std::size_t end = std::min(frames, (i + 1 < packets.size() ? packets[i + 1].start : frames) + reach);
            for (std::size_t b = first / block; b < blocks && b * block < end; ++b) near[b] = true;
        }
        return near;
    };
    // A second that holds damage holds music too: its blocks more than a burst's length away
    // from the damaged packets are judged as the passage beside them is, so that a drop that
    // begins in the second where the intro's damage ends keeps its first beats.
    const std::vector<bool> near_damage = blocks_near_damage(LONGEST_BURST_SECONDS);
    const std::vector<bool> beside_damage = blocks_near_damage(CLEAR_OF_DAMAGE_SECONDS);
    // An undamaged second is judged as the passage beside it in its half that touches that
    // passage: a drop that begins late in a second, or a chorus that ends early in one, may
    // hold its level there in one place only.
    auto limit_of = [&](const std::vector<float>& limit, std::size_t b) {
        const std::size_t s = b / per_second;
        float l = limit[s];
        if (damaged[s] && near_damage[b]) return l;
        const bool early = b % per_second < per_second / 2;
        if (s > 0 && in_passage[s - 1] && (damaged[s] || early)) l = std::max(l, limit[s - 1]);
        if (s + 1 < seconds && in_passage[s + 1] && (damaged[s] || !early)) l = std::max(l, limit[s + 1]);
        return l;
    };
    auto burst = [&](std::size_t b) { return peak[b] > limit_of(peak_limit, b) || rms[b] > limit_of(rms_limit, b); };
    const auto longest = static_cast<std::size_t>(LONGEST_BURST_SECONDS * rate / block);
    const auto longest_damaged = static_cast<std::size_t>(LONGEST_DAMAGED_RUN_SECONDS * rate / block);
    // The runs of blocks over their limits.
    std::vector<std::pair<std::size_t, std::size_t>> runs;
    for (std::size_t b = 0; b < blocks;) {
        if (!burst(b)) {
            ++b;
            continue;
        }
        std::size_t end = b;
        while (end < blocks && burst(end)) ++end;
        runs.emplace_back(b, end);
        b = end;
    }
    const auto beat_gap = static_cast<std::size_t>(LONGEST_BEAT_GAP_SECONDS * rate / block);
    bool changed = false;
    for (std::size_t i = 0; i < runs.size();) {
        // Runs that come back within a beat's gap of one another are one passage, and one
        // that lasts longer than a burst is music, all of it: anywhere without damage found,
        // and where damage is found, clear of the damaged packets.
        std::size_t next = i + 1;
        while (next < runs.size() && runs[next].first - runs[next - 1].second <= beat_gap) ++next;
        const std::size_t passage_from = runs[i].first, passage_to = runs[next - 1].second;
        if (passage_to - passage_from > longest &&
            std::none_of(beside_damage.begin() + static_cast<std::ptrdiff_t>(passage_from),
                         beside_damage.begin() + static_cast<std::ptrdiff_t>(passage_to), std::identity{})) {
            i = next;
            continue;
        }
        for (; i < next; ++i) {
            const auto [b, end] = runs[i];
            bool among_damage = true;
            for (std::size_t s = b / per_second; s <= (end - 1) / per_second && among_damage; ++s)
                among_damage = found.near_packets && !in_passage[s];
            if (end - b <= (among_damage ? longest_damaged : longest)) {
                const auto [from, to] = whole_packets(packets, b * block, std::min(frames, end * block), frames);
                silence_frames(samples, from, to);
                changed = true;
            }
        }
    }
    // A burst among damaged neighbours: far above the level it is judged against, flat for at
    // most half a second and gone within a block on either side (the decoder's overlap spreads
    // it over one block), back to a level 18 dB below it. Music rises that fast but never ends
    // that fast: a kick or a snare decays over several blocks. Without damage found, the level
    // is the track's, as bursts among the neighbours raise theirs.
    auto loud = [&](std::size_t b) {
        if (found.near_packets) return burst(b);
        return peak[b] > track_peak * BURST_RATIO || rms[b] > track_rms * BURST_RATIO;
    };
    for (std::size_t b = 1; b + 1 < blocks; ++b) {
        if (!loud(b)) continue;
        // The burst's flat top: the blocks within 6 dB of its loudest.
        std::size_t top_end = b;
        float top = 0.0f;
        while (top_end < blocks && top_end - b <= longest && peak[top_end] >= std::max(top, peak[b]) * 0.5f) {
            top = std::max(top, peak[top_end]);
            ++top_end;
        }
        if (top_end - b > longest || top_end + 1 >= blocks || b < 2) {
            b = top_end;
            continue;
        }
        const float quiet = top / 8.0f;
        const bool abrupt = (peak[b - 1] <= quiet || peak[b - 2] <= quiet) &&
                            (peak[top_end] <= quiet || peak[top_end + 1] <= quiet);
        if (abrupt) {
            const auto [from, to] = whole_packets(packets, (peak[b - 1] <= quiet ? b : b - 1) * block,
                                                  std::min(frames, (peak[top_end] <= quiet ? top_end : top_end + 1) * block), frames);
            silence_frames(samples, from, to);
            changed = true;
        }
        b = top_end;
    }
    return changed;
}

// An Opus packet's first byte gives its length, and a damaged one gives another length than
// the packets around it: the Ogg page's granule position, which the decoder never sees, then
// disagrees with the lengths of the page's packets, and the demuxer's times jump at the next
// page. In a file where they jump, a packet whose length differs from those of its two
// neighbours, which agree, is damage, whatever it decodes to: its frames become silence.
// (Encoders that vary the length from packet to packet write granule positions that agree.)
// Returns how many packets became silence.
std::uint64_t silence_odd_lengths(std::vector<PacketSpan>& spans, SampleBlock& samples) {
    const std::size_t n = spans.size();
    bool times_jump = false;
    for (std::size_t i = 1; i < n && !times_jump; ++i) {
        const PacketSpan& a = spans[i - 1];
        const PacketSpan& b = spans[i];
        times_jump = a.pts != NO_PACKET_TIME && b.pts != NO_PACKET_TIME && a.duration > 0 && b.pts != a.pts + a.duration;
    }
    if (!times_jump) return 0;
    std::uint64_t silenced = 0;
    for (std::size_t i = 1; i + 1 < n; ++i) {
        PacketSpan& p = spans[i];
        if (p.damaged || p.duration == spans[i - 1].duration || spans[i - 1].duration != spans[i + 1].duration) continue;
        guard::silence_frames(samples, p.start, spans[i + 1].start);
        p.damaged = true;
        ++silenced;
    }
    return silenced;
}

// Whether an Opus packet breaks the framing rules every encoder keeps (RFC 6716, 3.4): the
// frame count and the frame lengths its first bytes give must fit the packet, no frame longer
// than 1275 bytes, no packet longer than 120 ms. The TOC byte and those lengths are the only
// fields of a packet that no range coder hides: damage in them is seen, as damage in the rest
// of the packet is not. An empty packet has nothing to judge.
bool opus_framing_broken(const std::uint8_t* data, std::size_t size) {
    constexpr std::size_t LONGEST_FRAME = 1275;
    if (size == 0) return false;
    const unsigned config = data[0] >> 3;
    // The frame's length in 2.5 ms units, from the configuration.
    static constexpr unsigned SILK_UNITS[4] = {4, 8, 16, 24}, CELT_UNITS[4] = {1, 2, 4, 8};
    const unsigned units = config < 12 ? SILK_UNITS[config & 3] : config < 16 ? (config & 1 ? 8u : 4u) : CELT_UNITS[config & 3];
    // A frame length of one or two bytes at `at`; 0 bytes read when they run past the end.
    auto length_at = [&](std::size_t at, std::size_t& length) -> std::size_t {
        if (at >= size) return 0;
        if (data[at] < 252) {
            length = data[at];
            return 1;
        }
        if (at + 1 >= size) return 0;
        length = data[at] + 4u * data[at + 1];
        return 2;
    };
    const std::size_t rest = size - 1;
    switch (data[0] & 3) {
        case 0: return rest > LONGEST_FRAME;
        case 1: return rest % 2 != 0 || rest / 2 > LONGEST_FRAME;
        case 2: {
            std::size_t first = 0;
            const std::size_t read = length_at(1, first);
            return read == 0 || first > rest - read || first > LONGEST_FRAME || rest - read - first > LONGEST_FRAME;
        }
        default: break;
    }
    if (size < 2) return true;
    const unsigned count = data[1] & 63;
    const bool vbr = (data[1] & 128) != 0;
    bool padded = (data[1] & 64) != 0;
    if (count == 0 || count * units > 48) return true;
    std::size_t at = 2, padding = 0;
    while (padded) {
        if (at >= size) return true;
        const std::uint8_t p = data[at++];
        padding += p == 255 ? 254 : p;
        padded = p == 255;
    }
    if (padding > size - at) return true;
    std::size_t left = size - at - padding;  // the frames' bytes, their lengths included
    if (!vbr) return left % count != 0 || left / count > LONGEST_FRAME;
    for (unsigned i = 0; i + 1 < count; ++i) {
        std::size_t length = 0;
        const std::size_t read = length_at(at, length);
        if (read == 0 || read > left) return true;
        at += read;
        left -= read;
        if (length > left || length > LONGEST_FRAME) return true;
        left -= length;
    }
    return left > LONGEST_FRAME;
}

// Whether an Opus stream's header (OpusHead, RFC 7845) maps its channels from one coded
// stream: channel mapping family 0, or another family with a single stream. Without a header
// the decoder takes family 0 for one or two channels.
bool single_coded_opus_stream(const std::uint8_t* head, std::size_t head_size, int channels) {
    if (!head || head_size < 19) return channels <= 2;
    if (head[18] == 0) return true;
    return head_size >= 21 && head[19] == 1;
}

// MPEG audio (ISO 11172-3, 13818-3): a frame's length from its bit rate, sample rate and
// padding; ADTS (ISO 14496-3, 1.A.2): the length its header gives, which no real frame puts
// beyond 768 bytes a channel for each of its raw data blocks (6 144 bits, the decoder's
// buffer), header and checksums aside.
FixedHeader fixed_header(FrameHeaders kind, const std::uint8_t* data) {
    static constexpr FixedHeader ADTS_FIXED = {0xFF, 0xFF, 0xFF, 0xF0}, MPEG_FIXED = {0xFF, 0xFF, 0x0C, 0x00};
    const FixedHeader& mask = kind == FrameHeaders::adts ? ADTS_FIXED : MPEG_FIXED;
    FixedHeader f{};
    for (std::size_t i = 0; i < f.size(); ++i) f[i] = data[i] & mask[i];
    return f;
}

std::optional<std::size_t> declared_frame_bytes(FrameHeaders kind, const std::uint8_t* data, std::size_t size,
                                                int channels, const std::optional<FixedHeader>& fixed) {
    if (size < 4 || data[0] != 0xFF) return 0;
    if (fixed && fixed_header(kind, data) != *fixed) return 0;
    if (kind == FrameHeaders::adts) {
        if (size < 7 || (data[1] & 0xF6) != 0xF0) return 0;
        const std::size_t length = ((data[3] & 3u) << 11) | (static_cast<std::size_t>(data[4]) << 3) | (data[5] >> 5);
        const bool checked = (data[1] & 1) == 0;
        const std::size_t header = checked ? 9 : 7;
        const unsigned config = ((data[2] & 1u) << 2) | (data[3] >> 6);
        const unsigned declared_channels = config == 7 ? 8 : config;
        const std::size_t blocks = (data[6] & 3u) + 1;
        const auto most_channels = static_cast<std::size_t>(std::max({1, channels, static_cast<int>(declared_channels)}));
        const std::size_t longest = header + blocks * (768 * most_channels + (checked ? 2 : 0));
        if (length < header || length > longest) return 0;
        return length;
    }
    if ((data[1] & 0xE0) != 0xE0) return 0;
    const unsigned version = (data[1] >> 3) & 3;  // 0: MPEG-2.5, 2: MPEG-2, 3: MPEG-1
    const unsigned layer = 4 - ((data[1] >> 1) & 3);  // 4: reserved
    const unsigned bitrate_index = data[2] >> 4, rate_index = (data[2] >> 2) & 3;
    const unsigned padding = (data[2] >> 1) & 1;
    if (version == 1 || layer == 4 || bitrate_index == 15 || rate_index == 3) return 0;
    if (bitrate_index == 0) return std::nullopt;
    static constexpr unsigned short KBITS[5][15] = {
        {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},  // MPEG-1 layer I
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},     // MPEG-1 layer II
        {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},      // MPEG-1 layer III
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},     // MPEG-2 and 2.5 layer I
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},          // MPEG-2 and 2.5 layers II, III
    };
    static constexpr unsigned RATES[3] = {44100, 48000, 32000};
    const bool mpeg1 = version == 3;
    const unsigned rate = RATES[rate_index] >> (mpeg1 ? 0 : version == 2 ? 1 : 2);
    const std::size_t bits = 1000u * KBITS[mpeg1 ? layer - 1 : layer == 1 ? 3 : 4][bitrate_index];
    if (layer == 1) return (12 * bits / rate + padding) * 4;
    return (layer == 3 && !mpeg1 ? 72 : 144) * bits / rate + padding;
}

std::size_t id3v2_tag_bytes(const std::uint8_t* data, std::size_t size) {
    if (size < 10 || data[0] != 'I' || data[1] != 'D' || data[2] != '3' || data[3] == 0xFF || data[4] == 0xFF) return 0;
    std::size_t length = 0;
    for (int i = 6; i < 10; ++i) {
        if (data[i] & 0x80) return 0;
        length = (length << 7) | data[i];
    }
    return 10 + length + ((data[5] & 0x10) ? 10 : 0);
}

// An encoder changes an Opus stream's mode, bandwidth or channel count for stretches of
// packets, as the music or the bit rate asks, not for one packet alone (not once in libopus's
// or FFmpeg's streams from 8 to 256 kbit/s, speech or music, mono or stereo): a packet whose
// configuration differs from those of its two neighbours, which agree, has a damaged TOC byte
// and is decoded as something it is not. Judged only in a file where damage was already
// found. Its frames become silence, unless the decoder already failed on it.
ContradictedConfigs silence_contradicted_configs(std::vector<PacketSpan>& spans, SampleBlock& samples) {
    ContradictedConfigs c;
    // The configuration and the stereo flag; the frame-count code may vary with padding.
    auto config = [](const PacketSpan& p) { return p.first_byte < 0 ? -1 : p.first_byte >> 2; };
    for (std::size_t i = 1; i + 1 < spans.size(); ++i) {
        PacketSpan& p = spans[i];
        const int around = config(spans[i - 1]);
        if (around < 0 || config(p) < 0 || config(p) == around || config(spans[i + 1]) != around) continue;
        ++c.found;
        if (p.damaged) continue;
        guard::silence_frames(samples, p.start, spans[i + 1].start);
        p.damaged = true;
        ++c.silenced;
    }
    return c;
}

}  // namespace quorvane
