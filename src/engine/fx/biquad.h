#pragma once
// One second-order filter section in transposed direct form II, 32-bit float, for a stereo
// signal. The coefficients are stored already divided by a0. The equalisers and the band
// analyser are all built from it.
namespace quorvane {

struct Biquad {
    float s1_left = 0.0f;
    float s2_left = 0.0f;
    float s1_right = 0.0f;
    float s2_right = 0.0f;
    float a1 = 0.0f;
    float a2 = 0.0f;
    float b0 = 0.0f;
    float b1 = 0.0f;
    float b2 = 0.0f;

    // Runs one sample through the left state pair (the band analyser uses only this one).
    float process_left(float x) {
        const float y = b0 * x + s1_left;
        s1_left = b1 * x - a1 * y + s2_left;
        s2_left = b2 * x - a2 * y;
        return y;
    }

    float process_right(float x) {
        const float y = b0 * x + s1_right;
        s1_right = b1 * x - a1 * y + s2_right;
        s2_right = b2 * x - a2 * y;
        return y;
    }

    // Filters one stereo frame in place.
    void process(float& left, float& right) {
        left = process_left(left);
        right = process_right(right);
    }

    // Copies the coefficients of `design`, keeping this section's states, so a redesign
    // takes effect at the next sample without a click from a reset.
    void set_coefficients(const Biquad& design) {
        a1 = design.a1;
        a2 = design.a2;
        b0 = design.b0;
        b1 = design.b1;
        b2 = design.b2;
    }

    bool operator==(const Biquad&) const = default;
};

}  // namespace quorvane
