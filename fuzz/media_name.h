#pragma once
// The file name a media fuzz input is written under: its first byte picks the extension,
// so the same bytes meet both the right prober hint and a wrong one.
#include <cstddef>
#include <cstdint>
#include <string>

namespace quorvane::fuzz {

inline std::string media_file_name(const std::uint8_t* data, std::size_t size) {
    static constexpr const char* names[] = {"piste.mp3", "piste.flac", "piste.wav", "piste.m4a",
                                            "piste.ogg", "piste.aiff", "piste.opus", "piste.aac"};
    return names[size == 0 ? 0 : data[0] % 8];
}

}  // namespace quorvane::fuzz
