#pragma once
// Unicode services of the library: NFC composition, the full lower-case mapping and the
// White_Space property, over utf8proc. Ill-formed input is repaired first (core/utf8.h).
#include <string>
#include <string_view>
#include <vector>

namespace quorvane {

// Canonical composition (NFC). Ill-formed input is repaired first.
std::string nfc(std::string_view text);

// The NFC composition as a sequence of code points.
std::u32string nfc_chars(std::string_view text);

// Full Unicode lower-case mapping: the simple mappings plus U+0130 -> "i\u0307" and the
// Final_Sigma rule for U+03A3. Not case folding: "ß" stays "ß".
std::string lower_full(std::string_view text);
std::string lower_full(std::u32string_view chars);

// lower_full(nfc(text)) appended to `out`.
void append_lower_nfc(std::string& out, std::string_view text);

// The Unicode White_Space property (25 code points, the no-break space included).
bool is_white_space(char32_t c);

// The pieces of the text between white-space characters, empty pieces dropped.
std::vector<std::string> split_search_words(std::string_view text);

}  // namespace quorvane
