// Deck playback: one block of stereo frames per deck and buffer, read from the track with
// four-point cubic interpolation, with glides, the de-click ramp, loops, back-and-forth
// loops, the end of the track, the equalisers and, when key lock is on, the time-stretcher.
#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/engine.h"
#include "engine/interpolation.h"

namespace quorvane {

namespace {

constexpr float DECLICK_STEP = 1.0f / 220.0f;

std::int64_t floor_index(double p) {
    if (std::isnan(p)) return 0;
    const double f = std::floor(p);
    if (f >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
    if (f <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
    return std::int64_t(f);
}

struct Frame {
    float l = 0.0f;
    float r = 0.0f;
};

Frame frame_at(const TrackAudio& track, std::int64_t i) {
    if (i < 0 || std::uint64_t(i) >= track.frames) return {};
    const std::size_t k = std::size_t(i) * 2;
    return {track.samples[k], track.samples[k + 1]};
}

// Step 6: one wrap or reflection per frame.
void apply_loop(Deck& deck, bool backwards) {
    const auto& loop = deck.loop_region;
    if (!loop || !(loop->end > loop->start)) {
        deck.ping_pong_back = false;
        return;
    }
    const double s = loop->start;
    const double e = loop->end;
    double& pos = deck.position;
    if (deck.ping_pong) {
        if (!backwards && pos >= e) {
            pos = std::max(s, e - (pos - e));
            deck.ping_pong_back = !deck.ping_pong_back;
        } else if (backwards && pos < s) {
            pos = std::min(e, s + (s - pos));
            deck.ping_pong_back = !deck.ping_pong_back;
        }
    } else {
        if (!backwards && pos >= e) pos -= e - s;
        else if (backwards && pos < s) pos += e - s;
    }
}

}  // namespace

void Engine::render_deck(std::size_t d, std::size_t frames) {
    Deck& deck = decks[d];
    std::vector<float>& block = scratch[d];
    block.resize(frames * 2);  // within the reserved room this does not allocate
    float* outp = block.data();

    for (std::size_t n = 0; n < frames; ++n, outp += 2) {
        // 1. Glide.
        if (deck.glide) {
            const double diff = deck.glide->target - deck.speed;
            if (deck.glide->step >= std::fabs(diff)) {
                deck.speed = deck.glide->target;
                deck.glide.reset();
            } else {
                deck.speed += diff > 0.0 ? deck.glide->step : -deck.glide->step;
            }
        }
        // 2. No track.
        if (!deck.track) {
            outp[0] = outp[1] = 0.0f;
            continue;
        }
        const TrackAudio& track = *deck.track;
        // 3. De-click.
        const float target = deck.playing ? 1.0f : 0.0f;
        if (deck.declick == 0.0f && target == 0.0f) {
            if (deck.tail_frames > 0) --deck.tail_frames;
            outp[0] = outp[1] = 0.0f;
            continue;
        }
        deck.declick += std::clamp(target - deck.declick, -DECLICK_STEP, DECLICK_STEP);
        if (deck.declick == 0.0f && target == 0.0f && deck.key_lock_running()) {
            // The last moving frame: the stretcher still holds its total delay of the sound
            // before it, which plays on while the deck stands.
            deck.tail_frames = std::size_t(deck.stretcher->input_latency() + deck.stretcher->output_latency());
            deck.tail_step = deck.stretch_step(sample_rate);
        }
        // 4. Read.
        const double p = deck.position;
        const std::int64_t i = floor_index(p);
        const float t = float(p - std::floor(p));
        const Frame xm1 = frame_at(track, i - 1);
        const Frame x0 = frame_at(track, i);
        const Frame x1 = frame_at(track, i + 1);
        const Frame x2 = frame_at(track, i + 2);
        // 5. Step.
        const bool backwards = deck.moving_backwards();
        double delta = (1.0 + deck.nudge) * (double(track.sample_rate) / double(sample_rate) * deck.speed);
        if (backwards) delta = -delta;
        deck.position = p + delta;
        // 6. Loop.
        apply_loop(deck, backwards);
        // 7. End of track.
        const double last = double(track.frames) - 1.0;
        if (deck.position >= last) {
            deck.position = last;
            deck.playing = false;
        } else if (deck.position < 0.0) {
            deck.position = 0.0;
            deck.playing = false;
        }
        // 8. Interpolate.
        float left = catmull_rom(xm1.l, x0.l, x1.l, x2.l, t) * deck.declick;
        float right = catmull_rom(xm1.r, x0.r, x1.r, x2.r, t) * deck.declick;
        // 9. Equalisers.
        if (!deck.eq_bypass) run_in_series(deck.eq_filters, left, right);
        if (deck.geq_on && !deck.geq_bypass) run_in_series(deck.geq_filters, left, right);
        // 10.
        outp[0] = left;
        outp[1] = right;
    }
}

namespace {
void give_transpose(Deck& deck) {
    const float transpose = float(1.0 / ((1.0 + deck.nudge) * deck.speed));
    if (std::fabs(transpose - deck.last_transpose) > 1e-5f) {
        deck.stretcher->set_transpose(transpose);
        deck.last_transpose = transpose;
    }
}
}  // namespace

// On a silent deck the position is the audible one whatever the speed: the stretcher's
// latency enters it only when sound goes through (a start from silence restarts the stretcher
// on the sound, which moves the position ahead by the latency as it plays).
void Engine::restart_on_silence(Deck& deck) {
    if (!deck.key_lock || !deck.stretcher) return;
    give_transpose(deck);
    deck.stretcher->reset();
    deck.tail_frames = 0;
}

// The stretcher starts afresh at the audible position. On sound it is given the next
// K frames of the deck, rendered as usual (so the position moves ahead by the latency too):
// it plays them as they are while it gets ready, then its stretched sound takes over with a
// crossfade. Sound thus goes on without a gap, and the audible position stays where it was.
void Engine::restart_stretch(std::size_t d) {
    Deck& deck = decks[d];
    deck.stretch_restart = false;
    if (!deck.key_lock_running()) return;
    if (deck.silent()) {
        restart_on_silence(deck);
        return;
    }
    give_transpose(deck);
    deck.stretcher->restart();
    const std::size_t lead = std::size_t(deck.stretcher->input_latency() + deck.stretcher->output_latency());
    for (std::size_t done = 0; done < lead;) {
        const std::size_t n = std::min(lead - done, ENGINE_BLOCK_ROOM / 2);
        render_deck(d, n);
        deck.stretcher->preload(scratch[d].data(), n);
        done += n;
    }
}

void Engine::apply_key_lock(std::size_t d, std::size_t frames) {
    Deck& deck = decks[d];
    (void)frames;
    if (deck.unlock_fade > 0) fade_out_stretch(d);
    if (!deck.key_lock || !deck.stretcher) return;
    give_transpose(deck);
    std::vector<float>& in = scratch[d];
    std::vector<float>& out = stretch_out[d];
    out.resize(in.size());
    const std::size_t channels = std::max<std::size_t>(deck.stretcher->channels(), 1);
    const std::size_t n = in.size() / channels;
    deck.stretcher->process(in.data(), n, out.data(), n);
    in.swap(out);
}

// Key lock went off: the stretched sound still due fades out while the plain one fades in.
void Engine::fade_out_stretch(std::size_t d) {
    Deck& deck = decks[d];
    if (deck.key_lock || !deck.stretcher) {
        deck.unlock_fade = 0;
        return;
    }
    std::vector<float>& plain = scratch[d];
    std::vector<float>& stretched = stretch_out[d];
    stretched.resize(plain.size());
    const std::size_t n = std::min(plain.size() / 2, deck.unlock_fade);
    const std::size_t got = deck.stretcher->drain(stretched.data(), n);
    std::fill(stretched.begin() + std::ptrdiff_t(2 * got), stretched.begin() + std::ptrdiff_t(2 * n), 0.0f);
    const std::size_t from = deck.unlock_fade_length - deck.unlock_fade;
    for (std::size_t i = 0; i < n; ++i) {
        const float g = key_lock_crossfade_gain(from + i, deck.unlock_fade_length);
        plain[2 * i] = stretched[2 * i] + g * (plain[2 * i] - stretched[2 * i]);
        plain[2 * i + 1] = stretched[2 * i + 1] + g * (plain[2 * i + 1] - stretched[2 * i + 1]);
    }
    deck.unlock_fade -= n;
}

}  // namespace quorvane
