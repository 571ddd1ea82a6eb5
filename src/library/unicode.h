#pragma once
// Unicode services of the library: lossy UTF-8 repair, NFC composition, the full
// lower-case mapping and the White_Space property, over utf8proc.
#include <string>
#include <string_view>
#include <vector>

namespace quorvane {

// True when the bytes are well-formed UTF-8 (no surrogates, no overlong forms).
bool is_valid_utf8(std::string_view text);

// The text with every ill-formed byte sequence replaced by U+FFFD.
std::string to_utf8_lossy(std::string_view text);

// Canonical composition (NFC). Ill-formed input is repaired first.
std::string nfc(std::string_view text);

// The NFC composition as a sequence of code points.
std::u32string nfc_chars(std::string_view text);

// Full Unicode lower-case mapping: the simple mappings plus U+0130 -> "i\u0307" and the
// Final_Sigma rule for U+03A3. Not case folding: "ß" stays "ß".
std::string lower_full(std::string_view text);
std::string lower_full(std::u32string_view chars);

// The Unicode White_Space property (25 code points, the no-break space included).
bool is_white_space(char32_t c);

// The pieces of the text between white-space characters, empty pieces dropped.
std::vector<std::string> split_search_words(std::string_view text);

// Appends the UTF-8 form of one code point.
void append_utf8(std::string& out, char32_t c);

}  // namespace quorvane
