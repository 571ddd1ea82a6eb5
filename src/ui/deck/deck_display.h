#pragma once
// What the deck panels compute before they paint: key names and the key wheel, the track
// clock, the columns of the mini overview and of the scrolling waveform, the beat-grid
// lines, the texts of the deck controls, and the arithmetic of the beat-grid and loop
// corrections. Plain functions of plain values, so the panels stay thin.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "analysis/overview.h"
#include "engine/commands.h"

namespace quorvane {

// ---- keys: 0-11 major, 12-23 minor, pitch class 0 = C ----

inline constexpr std::array<const char*, 12> KEY_NOTE_NAMES = {"C",  "Db", "D",  "Eb", "E",  "F",
                                                               "F#", "G",  "Ab", "A",  "Bb", "B"};

// The number 1..12 of the key on the wheel (a minor key takes its relative major's).
int key_wheel_number(unsigned key);
// "8B" for C major, "8A" for A minor.
std::string key_wheel_code(unsigned key);
// "C", "F#", "Am", "Dbm".
std::string key_name(unsigned key);
// Same letter: equal or neighbouring numbers (12 and 1 are neighbours); different letters:
// equal numbers (a key and its relative).
bool keys_match(unsigned a, unsigned b);
// The key's tooltip: "Tonalité : Am (8A)", with " — s'accorde avec l'autre platine" when
// it matches the other deck's key.
std::string key_tooltip(unsigned key, bool matches);

// ---- clock ----

// "{}:{:02}" of whole minutes and seconds of max(t, 0), truncated; no hours (4500 s: 75:00).
std::string clock_text(double seconds);

struct DeckTimes {
    double elapsed = 0.0;    // track seconds played
    double remaining = 0.0;  // real seconds left at the set pitch
};
// From the position and the track's frame count and rate; both 0 without a track (rate 0).
DeckTimes deck_times(double position, std::uint64_t frames, std::uint32_t rate, double pitch);

// ---- mini overview ----

struct BinRange {
    std::size_t begin = 0;
    std::size_t end = 0;  // exclusive
};
// Column k of `columns` over `bins` bins: floor(B k / C) .. floor(B (k + 1) / C), at least
// one bin and never past the last (bins and columns taken as 1 when 0).
BinRange overview_column_bins(std::size_t bins, std::size_t columns, std::size_t k);
// The largest peak of the column's bins (0 without bins).
float overview_column_peak(std::span<const OverviewBin> overview, std::size_t columns, std::size_t k);
// The number of pixel columns of a strip or a view of width w: floor(max(w, 1)).
std::size_t pixel_columns(float width);

// ---- scrolling waveform ----

// Track seconds across the view: the span in real seconds at the set pitch.
double shown_span(float waveform_span, double pitch);
// The span after a vertical scroll of dy points, held to 2..40 s.
float zoomed_span(float span, float dy);
// The position a scrub of dx points moves to (a drag to the right goes back).
double scrub_position(double position, double span_seconds, float dx, float width, double rate);

struct WaveColumn {
    float peak = 0.0f;  // largest peak, 0..1
    float rms = 0.0f;   // largest RMS, 0..1
    float low = 0.0f;   // mean low-band share, 0..1
};
// Column i of `columns` of a view whose left edge is at track time `left_time` and which
// shows `span` seconds; none when the column lies wholly before or after the track.
std::optional<WaveColumn> waveform_column(std::span<const OverviewBin> overview, double left_time,
                                          double span, double rate, std::size_t columns, std::size_t i);

struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
};
// Pale pink for bright sound (m = 0) down to #E31E24 for pure bass (m = 1).
Rgb waveform_colour(float low_share);
// The envelope's colour: each channel × 0.4, rounded (drawn at alpha 102, premultiplied).
Rgb envelope_colour(Rgb body);
// Half-height of the body line: min(1, 1.4 × RMS).
float body_height(float rms);

struct GridLine {
    double x = 0.0;       // from the view's left edge, in pixels
    bool strong = false;  // every fourth beat from the first
};
// The beat-grid lines of a view showing `span` track seconds from `left_time` over
// `width` pixels; none before the first beat, and none at all when more than 400 lines
// would be due.
std::vector<GridLine> beat_grid_lines(double bpm, double first_beat, double left_time, double span,
                                      double width);

// ---- texts ----

// "EN LECTURE" for the louder deck, "SUIVANT" for the other, empty when none is louder.
std::string status_word(std::optional<std::size_t> louder, std::size_t deck);
// The header's title: "Platine vide" for an empty title.
std::string header_title(const std::string& title);
// "A  title", with "—" for an empty title.
std::string waveform_title_line(std::size_t deck, const std::string& title);
// The text a view shows without a track.
std::string waveform_idle_text(const std::string& title_line, bool loading,
                               const std::optional<std::string>& message);
// The overlay of a dragged library track.
std::string drop_zone_text(std::size_t deck, bool playing);
// "{:.2} BPM", "{:.1} BPM", "({:.1})".
std::string waveform_tempo_text(double bpm);
std::string current_tempo_text(double bpm);
std::string own_tempo_text(double bpm);
// The pitch value beside its slider ("+0.00 %").
std::string pitch_text(double percent);
// "±8" (closed combo box) and "±8 %" (entry) for a range index.
std::string pitch_range_text(std::size_t range);
std::string pitch_range_entry_text(std::size_t range);
// "0·4s": the return's duration in its shortest form.
std::string glide_button_text(float seconds);
// "{} s" entries of the duration menu.
inline constexpr std::array<float, 5> GLIDE_CHOICES = {1.0f, 2.0f, 4.0f, 8.0f, 16.0f};
std::string glide_choice_text(float seconds);
// "½" for lengths below one beat, else the whole number.
std::string beat_loop_text(double beats);
// "3" for an empty pad, "3 · 1:07" for a set one.
std::string hot_cue_pad_text(std::size_t pad, std::optional<double> seconds);

// ---- beat grid and loops ----

// x modulo period with the sign of x (C's fmod), plus one period when negative: 0..period.
double wrap_into_beat(double x, double period);
struct TempoGrid {
    double bpm = 0.0;
    double first_beat = 0.0;
};
// ÷2 / ×2: tempo × factor, first beat modulo the new beat (its sign kept).
TempoGrid tempo_fixed(TempoGrid grid, double factor);
// The grid shifted by `delta` seconds, its first beat brought into 0..beat.
TempoGrid grid_shifted(TempoGrid grid, double delta);
// A typed or dragged tempo: none below 40, else 40..250 with the first beat in 0..beat.
std::optional<TempoGrid> exact_tempo(TempoGrid grid, double value);
// The first beat put on the time t (seconds).
TempoGrid first_beat_at(TempoGrid grid, double t);
// ÷2 (factor 0.5) or ×2 of a loop: the start stays; none when the new length is below 64
// frames.
std::optional<LoopRegion> resized_loop(LoopRegion loop, double factor);
// The free loop between the IN point and the position; none when 64 frames or less apart.
std::optional<LoopRegion> free_loop(double in_point, double position);

}  // namespace quorvane
