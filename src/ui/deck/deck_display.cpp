/*
 * Computes what a deck shows, as plain values and texts, without drawing or keeping any state.
 * Waveform helpers map pixel columns to ranges of overview bins and reduce each range to a few
 * levels, while the beat grid is placed on the same time window in seconds. Positions are in
 * frames and are divided by the sample rate to get seconds. The tempo and loop functions take a
 * grid or region by value and return a new one, or nothing when the request is out of bounds.
 */
#include "ui/deck/deck_display.h"

#include <fmt/core.h>

#include <algorithm>
#include <cmath>

#include "app/deck_state.h"

namespace quorvane {

namespace {

// Keys 0 to 11 are major and those from 12 up are minor; key % 12 is the note in both cases.
bool is_minor(unsigned key) { return key >= 12; }

}  // namespace

// ---- keys ----

int key_wheel_number(unsigned key) {
    const unsigned c = key % 12;
    // A minor key takes the place of its relative major, three semitones higher. Multiplying by 7
    // then puts keys a fifth apart side by side: key 0 gives 8 and key 7 gives 9, while key 21 has
    // c = 9, so m = 0 and it also gives 8.
    const unsigned m = is_minor(key) ? (c + 3) % 12 : c;
    return static_cast<int>((7 * m + 7) % 12) + 1;
}

std::string key_wheel_code(unsigned key) {
    return fmt::format("{}{}", key_wheel_number(key), is_minor(key) ? "A" : "B");
}

std::string key_name(unsigned key) {
    return fmt::format("{}{}", KEY_NOTE_NAMES[key % 12], is_minor(key) ? "m" : "");
}

// Between major and minor only the same number matches; within one mode the neighbours match as
// well. The distance is taken around the wheel, so 12 and 1 are neighbours: 12 - 1 gives 11.
bool keys_match(unsigned a, unsigned b) {
    const int na = key_wheel_number(a), nb = key_wheel_number(b);
    if (is_minor(a) != is_minor(b)) return na == nb;
    const int d = ((na - nb) % 12 + 12) % 12;
    return d == 0 || d == 1 || d == 11;
}

std::string key_tooltip(unsigned key, bool matches) {
    return fmt::format("Tonalité : {} ({}){}", key_name(key), key_wheel_code(key),
                       matches ? " — s'accorde avec l'autre platine" : "");
}

// ---- clock ----

std::string clock_text(double seconds) {
    // Infinity, NaN and negative times become 0, because converting them to an unsigned integer
    // would be undefined. Fractions are cut, not rounded: 75.9 gives 1:15.
    const double t = std::isfinite(seconds) ? std::max(seconds, 0.0) : 0.0;
    const auto minutes = static_cast<std::uint64_t>(t / 60.0);
    const auto rest = static_cast<std::uint64_t>(std::fmod(t, 60.0));
    return fmt::format("{}:{:02}", minutes, rest);
}

DeckTimes deck_times(double position, std::uint64_t frames, std::uint32_t rate, double pitch) {
    if (rate == 0) return {};
    const double r = rate;
    // The elapsed time is in the track's own seconds, but the remaining time is what playback at
    // this pitch will take: 120 s left at a pitch of 0.25 gives 96 s.
    return {position / r, (static_cast<double>(frames) - position) / r / (1.0 + pitch)};
}

// ---- mini overview ----

BinRange overview_column_bins(std::size_t bins, std::size_t columns, std::size_t k) {
    const std::size_t b = std::max<std::size_t>(bins, 1), c = std::max<std::size_t>(columns, 1);
    // B × k / C in 128 bits would be exact; bins × columns stays far below 2^64 here.
    std::size_t begin = b * k / c;
    // One column's end is the next one's begin, so no bin is skipped. With fewer bins than columns
    // a range can come out empty and is widened to one bin: 3 bins over 6 columns give 0..0 for k
    // = 0, which becomes 0..1.
    std::size_t end = b * (k + 1) / c;
    begin = std::min(begin, b - 1);
    end = std::min(std::max(end, begin + 1), b);
    return {begin, end};
}

float overview_column_peak(std::span<const OverviewBin> overview, std::size_t columns, std::size_t k) {
    // Needed before the range is used, since zero bins still yield the range 0..1.
    if (overview.empty()) return 0.0f;
    const BinRange range = overview_column_bins(overview.size(), columns, k);
    float peak = 0.0f;
    for (std::size_t i = range.begin; i < range.end; ++i) peak = std::max(peak, overview[i].peak);
    return peak;
}

std::size_t pixel_columns(float width) {
    return static_cast<std::size_t>(std::floor(std::max(width, 1.0f)));
}

// ---- scrolling waveform ----

double shown_span(float waveform_span, double pitch) { return waveform_span * (1.0 + pitch); }

// Moving by dy = 100 multiplies the span by 0.7, so 10 becomes 7. Beyond about 333 the factor
// turns negative and the clamp gives 2.
float zoomed_span(float span, float dy) { return std::clamp((1.0f - 0.003f * dy) * span, 2.0f, 40.0f); }

// Dragging right goes back in the track: 100 pixels of 800 over an 8 s span is 1 s, or 44100
// frames at that rate.
double scrub_position(double position, double span_seconds, float dx, float width, double rate) {
    if (width <= 0.0f) return position;
    return position - span_seconds * dx / width * rate;
}

std::optional<WaveColumn> waveform_column(std::span<const OverviewBin> overview, double left_time,
                                          double span, double rate, std::size_t columns, std::size_t i) {
    const double c = static_cast<double>(std::max<std::size_t>(columns, 1));
    const double t0 = left_time + span * static_cast<double>(i) / c;
    const double t1 = left_time + span * static_cast<double>(i + 1) / c;
    const double bin_frames = static_cast<double>(OVERVIEW_BIN_FRAMES);
    // Rounded outwards, so a bin only partly under the column counts too. The bounds stay doubles
    // until the checks below are done, as converting a negative value to size_t would be
    // undefined.
    const double first = std::floor(t0 * rate / bin_frames);
    const double last = std::ceil(t1 * rate / bin_frames);
    const double count = static_cast<double>(overview.size());
    // A column wholly before the track's start or after its end has nothing to draw, which differs
    // from a silent column with zero levels.
    if (overview.empty() || last <= 0.0 || first >= count) return std::nullopt;
    const auto begin = static_cast<std::size_t>(std::max(first, 0.0));
    auto end = static_cast<std::size_t>(std::min(last, count));
    end = std::max(end, begin + 1);
    WaveColumn col;
    double low_sum = 0.0;
    for (std::size_t b = begin; b < end; ++b) {
        col.peak = std::max(col.peak, overview[b].peak);
        col.rms = std::max(col.rms, overview[b].rms);
        // Peak and rms keep the highest bin, so a short hit stays visible in a wide column,
        // whereas low is averaged over the range.
        low_sum += overview[b].low;
    }
    col.peak = std::clamp(col.peak, 0.0f, 1.0f);
    col.rms = std::clamp(col.rms, 0.0f, 1.0f);
    col.low = std::clamp(static_cast<float>(low_sum / static_cast<double>(end - begin)), 0.0f, 1.0f);
    return col;
}

// Blends linearly from (255, 214, 210) at 0 to (227, 30, 36) at 1.
Rgb waveform_colour(float m) {
    m = std::clamp(m, 0.0f, 1.0f);
    return {static_cast<std::uint8_t>(255.0f - 28.0f * m), static_cast<std::uint8_t>(214.0f - 184.0f * m),
            static_cast<std::uint8_t>(210.0f - 174.0f * m)};
}

Rgb envelope_colour(Rgb body) {
    auto dim = [](std::uint8_t v) { return static_cast<std::uint8_t>(std::lround(v * 0.4)); };
    return {dim(body.r), dim(body.g), dim(body.b)};
}

// Full height is reached from an rms of about 0.71.
float body_height(float rms) { return std::min(1.0f, 1.4f * rms); }

std::vector<GridLine> beat_grid_lines(double bpm, double first_beat, double left_time, double span,
                                      double width) {
    std::vector<GridLine> lines;
    // Written as negated comparisons so that NaN is refused along with zero and negative values.
    if (!(bpm > 0.0) || !std::isfinite(bpm) || !(span > 0.0)) return lines;
    const double beat = 60.0 / bpm;
    const double first = std::floor((left_time - first_beat) / beat);
    const double last = std::ceil((left_time + span - first_beat) / beat);
    // At most 400 lines are made; a denser view gets none at all rather than a part of them.
    if (!std::isfinite(first) || !std::isfinite(last) || last - first > 399.0) return lines;
    // Nothing is drawn before the first beat, and every fourth beat from it is flagged. The outer
    // lines may fall outside the width: at 120 BPM with first_beat 0.25, left_time 1 and span 2, j
    // starts at 1 and x is -0.125 * width.
    for (double j = std::max(first, 0.0); j <= last; j += 1.0) {
        const double x = (j * beat + first_beat - left_time) / span * width;
        lines.push_back({x, std::fmod(j, 4.0) == 0.0});
    }
    return lines;
}

// ---- texts ----

std::string status_word(std::optional<std::size_t> louder, std::size_t deck) {
    if (!louder) return {};
    return *louder == deck ? "EN LECTURE" : "SUIVANT";
}

std::string header_title(const std::string& title) { return title.empty() ? "Platine vide" : title; }

std::string waveform_title_line(std::size_t deck, const std::string& title) {
    return fmt::format("{}  {}", deck_letter(deck), title.empty() ? std::string("—") : title);
}

std::string waveform_idle_text(const std::string& title_line, bool loading,
                               const std::optional<std::string>& message) {
    // Loading takes precedence over a message, and a message replaces the title line entirely.
    if (loading) return fmt::format("{} — chargement et analyse du tempo…", title_line);
    if (message) return *message;
    return title_line;
}

std::string drop_zone_text(std::size_t deck, bool playing) {
    return playing ? fmt::format("Platine {} en lecture", deck_letter(deck))
                   : fmt::format("Charger sur la platine {}", deck_letter(deck));
}

std::string waveform_tempo_text(double bpm) { return fmt::format("{:.2f} BPM", bpm); }
std::string current_tempo_text(double bpm) { return fmt::format("{:.1f} BPM", bpm); }
std::string own_tempo_text(double bpm) { return fmt::format("({:.1f})", bpm); }

std::string pitch_text(double percent) { return fmt::format("{:+.2f} %", percent); }

namespace {
const int RANGE_PERCENT[] = {6, 8, 16, 50};
}

std::string pitch_range_text(std::size_t range) { return fmt::format("±{}", RANGE_PERCENT[std::min<std::size_t>(range, 3)]); }

std::string pitch_range_entry_text(std::size_t range) {
    return fmt::format("±{} %", RANGE_PERCENT[std::min<std::size_t>(range, 3)]);
}

std::string glide_button_text(float seconds) { return fmt::format("0·{}s", seconds); }

std::string glide_choice_text(float seconds) { return fmt::format("{} s", seconds); }

std::string beat_loop_text(double beats) {
    if (beats < 1.0) return "½";
    return fmt::format("{}", static_cast<long long>(beats));
}

std::string hot_cue_pad_text(std::size_t pad, std::optional<double> seconds) {
    if (!seconds) return fmt::format("{}", pad + 1);
    return fmt::format("{} · {}", pad + 1, clock_text(*seconds));
}

// ---- beat grid and loops ----

double wrap_into_beat(double x, double period) {
    // fmod keeps the sign of x, so a negative remainder is moved up by one period: -0.1 with a
    // period of 0.5 gives 0.4.
    double r = std::fmod(x, period);
    if (r < 0.0) r += period;
    return r;
}

// The first beat is reduced to the new beat length: going from 60 to 120 BPM with a first beat at
// 0.8 s gives 0.3 s, and the old beats still lie on the new grid.
TempoGrid tempo_fixed(TempoGrid grid, double factor) {
    const double bpm = grid.bpm * factor;
    return {bpm, std::fmod(grid.first_beat, 60.0 / bpm)};
}

TempoGrid grid_shifted(TempoGrid grid, double delta) {
    return {grid.bpm, wrap_into_beat(grid.first_beat + delta, 60.0 / grid.bpm)};
}

std::optional<TempoGrid> exact_tempo(TempoGrid grid, double value) {
    // Refuses NaN as well as values under 40, so the clamp below acts only at the top: 300 becomes
    // 250.
    if (!(value >= 40.0)) return std::nullopt;
    const double bpm = std::clamp(value, 40.0, 250.0);
    return TempoGrid{bpm, wrap_into_beat(grid.first_beat, 60.0 / bpm)};
}

TempoGrid first_beat_at(TempoGrid grid, double t) { return {grid.bpm, wrap_into_beat(t, 60.0 / grid.bpm)}; }

// The start stays fixed and only the end moves. Halving a length of 100 would give 50, under the
// minimum of 64, so nothing is returned.
std::optional<LoopRegion> resized_loop(LoopRegion loop, double factor) {
    const double length = (loop.end - loop.start) * factor;
    if (length < 64.0) return std::nullopt;
    return LoopRegion{loop.start, loop.start + length};
}

std::optional<LoopRegion> free_loop(double in_point, double position) {
    // The position may lie before the in point, so the two are put in order first. A length of
    // exactly 64 is refused here, though resized_loop accepts it.
    const double start = std::min(in_point, position), end = std::max(in_point, position);
    if (!(end - start > 64.0)) return std::nullopt;
    return LoopRegion{start, end};
}

}  // namespace quorvane
