// The mixing half of Engine::render: the deck gains and the input trim before the decks
// render (steps 2 and 3), and, per output frame, the deck effects, band analyser, VU, the
// master and pre-listen buses, the input, the master volume and soft clip, the record ring,
// the device's output channels and the headphone mix (step 6).
#include <algorithm>
#include <cmath>

#include "engine/engine.h"

namespace quorvane {

void Engine::begin_buses() {
    bus_gains_ = master_bus_gains(decks[0].fader, decks[1].fader, crossfader);
    if (input) input->trim_backlog();
}

void Engine::mix_frames(std::span<float> out, std::size_t channels, std::size_t frames) {
    const float deck_gain[DECK_COUNT] = {bus_gains_.a, bus_gains_.b};
    for (std::size_t n = 0; n < frames; ++n) {
        float ml = 0.0f, mr = 0.0f;  // master bus
        float cl = 0.0f, cr = 0.0f;  // pre-listen bus
        // 1. Decks.
        for (std::size_t d = 0; d < DECK_COUNT; ++d) {
            Deck& deck = decks[d];
            const float* in = scratch[d].data() + 2 * n;
            const StereoFrame s = deck.fx.process(StereoFrame{in[0], in[1]});
            run_band_analyser(deck.analyser_filters, deck.band_levels, s.left, s.right);
            const float fader2 = deck.fader * deck.fader;
            deck.vu = follow_peak(deck.vu, fader2 * frame_magnitude(s.left, s.right));
            ml += s.left * deck_gain[d];
            mr += s.right * deck_gain[d];
            if (deck.pfl) {
                cl += s.left;
                cr += s.right;
            }
        }
        // 2. Input.
        if (input) {
            float il = 0.0f, ir = 0.0f;
            if (input->queued() >= 2) {
                il = input->pop().value_or(0.0f);
                ir = input->pop().value_or(0.0f);
            }
            input_peak = follow_peak(input_peak, frame_magnitude(il, ir) * input_gain);
            if (input_monitor) {
                ml += il * input_gain;
                mr += ir * input_gain;
            }
        }
        // 3 and 4. Master volume, soft clip, peak.
        const float left = soft_clip(ml * master_volume);
        const float right = soft_clip(mr * master_volume);
        master_peak = follow_peak(master_peak, frame_magnitude(left, right));
        // 5. Record ring.
        if (recorder) {
            if (!push_frame(*recorder, left, right) && lost_frames) {
                lost_frames->fetch_add(1, std::memory_order_relaxed);
            }
        }
        // 6. Output frame.
        float* frame = out.data() + n * channels;
        write_master_frame(frame, channels, master_offset, left, right);
        // 7. Headphones.
        if (std::holds_alternative<HeadphoneRoute::None>(headphones.route)) continue;
        const float hl = headphone_sample(left, cl, cue_mix, cue_volume);
        const float hr = headphone_sample(right, cr, cue_mix, cue_volume);
        if (auto* pair = std::get_if<HeadphoneRoute::Pair>(&headphones.route)) {
            write_headphone_pair(frame, channels, pair->first_channel, hl, hr);
        } else if (auto* ring = std::get_if<HeadphoneRoute::Ring>(&headphones.route)) {
            push_frame(ring->producer, hl, hr);
        }
    }
    // Samples past the last whole frame (never passed by a device) are silenced too.
    std::fill(out.begin() + std::ptrdiff_t(frames * channels), out.end(), 0.0f);
}

}  // namespace quorvane
