#pragma once
// UTF-8 checks for text read from the user's files and from the system.
#include <cstddef>
#include <string>
#include <string_view>

namespace quorvane {

// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates or values
// above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);
// The bytes with every ill-formed sequence replaced by U+FFFD (one per maximal ill-formed
// subpart, as the Unicode standard recommends).
std::string utf8_lossy(std::string_view bytes);
// Appends the UTF-8 form of a code point (U+FFFD for a surrogate or a value out of range).
void append_utf8(std::string& out, char32_t code_point);

}  // namespace quorvane
