#pragma once
// The upper-case mappings that give more than one character ("ß" -> "SS"), from the
// Unicode character database's SpecialCasing.txt, sorted by code point (generated at
// build time; the language- and context-dependent ones are left out).
#include <cstddef>

namespace quorvane {

struct SpecialUpper {
    char32_t from;
    char32_t to[3];  // unused places hold 0
};
extern const SpecialUpper SPECIAL_UPPER[];
extern const std::size_t SPECIAL_UPPER_COUNT;

}  // namespace quorvane
