/*
 * Copies path text byte by byte through char8_t strings on Windows, unconverted elsewhere.
 */
#include "library/fs_text.h"

namespace quorvane {

std::filesystem::path fs_path_from_text(const std::string& text) {
#ifdef _WIN32
    // A plain char string would be decoded with the system's code page, garbling non-ASCII names.
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
#else
    return std::filesystem::path(text);
#endif
}

std::string text_from_fs_path(const std::filesystem::path& path) {
#ifdef _WIN32
    std::u8string u = path.u8string();
    return std::string(u.begin(), u.end());
#else
    return path.native();
#endif
}

}  // namespace quorvane
