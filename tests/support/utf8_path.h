#pragma once
// File names in the tests are UTF-8 text, as everywhere in the program. std::filesystem
// reads a std::string in the system's code page on Windows (the ANSI one, not UTF-8), so
// fixtures go between text and path through these two only.
#include <filesystem>
#include <string>
#include <string_view>

namespace quorvane::testing {

inline std::filesystem::path utf8_path(std::string_view text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

inline std::string utf8_text(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

}  // namespace quorvane::testing
