/*
 * Turns track data into short display strings. Key numbers below 12 are major and the rest minor;
 * both the wheel code and the match test go through wheel_number, so they cannot disagree.
 */
#include "library/track_texts.h"

#include <fmt/core.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace quorvane {

std::string duration_text(std::uint64_t duration_ms) {
    const double seconds = std::max(0.0, static_cast<double>(duration_ms) / 1000.0);
    const auto minutes = static_cast<std::uint64_t>(seconds / 60.0);
    const auto rest = static_cast<std::uint64_t>(std::fmod(seconds, 60.0));
    return fmt::format("{}:{:02}", minutes, rest);
}

namespace {
// Seven semitones make one wheel step, and the offset aligns relative keys: key 0 gives (0 + 7) %
// 12 + 1 = 8, and key 21 gives (3 + 4) % 12 + 1 = 8.
int wheel_number(std::uint8_t key) {
    const int pitch_class = key % 12;
    const int offset = key < 12 ? 7 : 4;
    return (pitch_class * 7 % 12 + offset) % 12 + 1;
}
}  // namespace

std::string key_wheel_code(std::uint8_t key) {
    return fmt::format("{}{}", wheel_number(key), key < 12 ? "B" : "A");
}

bool keys_match(std::uint8_t a, std::uint8_t b) {
    const int na = wheel_number(a), nb = wheel_number(b);
    if ((a < 12) != (b < 12)) return na == nb;
    // 11 is the step between 12 and 1, where the wheel closes.
    const int distance = std::abs(na - nb);
    return distance == 0 || distance == 1 || distance == 11;
}

TempoKeyText tempo_key_text(const Track& track, const AnalysisMemory& memory) {
    if (!track.location) return {};
    const AnalysisEntry* entry = memory.find_entry(*track.location);
    std::optional<double> tempo;
    if (entry && entry->analysis.bpm) {
        tempo = entry->analysis.bpm;
    } else if (track.bpm) {
        tempo = static_cast<double>(*track.bpm);
    }
    const std::optional<std::uint8_t> key = entry ? entry->analysis.key : std::nullopt;
    std::string text = tempo ? fmt::format("{:.1f}", *tempo) : std::string();
    // A stored key of 24 or more is dropped from both text and result.
    if (key && *key < 24) return {fmt::format("{} {:>3}", text, key_wheel_code(*key)), key};
    return {std::move(text), std::nullopt};
}

}  // namespace quorvane
