#pragma once
// The texts the library shows of a track: its length, its key in wheel notation, and the
// tempo and key column from the analysis memory.
#include <cstdint>
#include <optional>
#include <string>

#include "analysis/memory.h"
#include "library/library.h"

namespace quorvane {

// "{}:{:02}" of the whole seconds (truncated).
std::string duration_text(std::uint64_t duration_ms);

// The key in wheel notation: 1-12 then "B" for major or "A" for minor (A minor = "8A").
std::string key_wheel_code(std::uint8_t key);
// Same letter with equal or neighbouring numbers (12 next to 1), or the other letter with
// the same number.
bool keys_match(std::uint8_t a, std::uint8_t b);

// The tempo and key column of a track: the stored tempo (else the library's), "{:.1}", and
// the stored key's wheel code right-aligned in three characters; with the stored key.
struct TempoKeyText {
    std::string text;
    std::optional<std::uint8_t> key;
};
TempoKeyText tempo_key_text(const Track& track, const AnalysisMemory& memory);

}  // namespace quorvane
