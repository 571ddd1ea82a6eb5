#pragma once
// Small audio files written by the tests: PCM WAV, silent MPEG audio frames, a FLAC stream
// header and a CAF file, on which TagLib then writes the tags under test.
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace quorvane::testing {

inline void put_le(std::string& s, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
inline void put_be(std::string& s, std::uint64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

inline void write_bytes(const std::filesystem::path& p, const std::string& bytes) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

// Mono 16-bit PCM of silence with `frames` frames.
inline std::string wav_bytes(std::uint32_t rate, std::uint32_t frames) {
    std::string s = "RIFF";
    std::uint32_t data = frames * 2;
    put_le(s, 36 + data, 4);
    s += "WAVEfmt ";
    put_le(s, 16, 4);
    put_le(s, 1, 2);  // PCM
    put_le(s, 1, 2);  // mono
    put_le(s, rate, 4);
    put_le(s, rate * 2, 4);
    put_le(s, 2, 2);
    put_le(s, 16, 2);
    s += "data";
    put_le(s, data, 4);
    s.append(data, '\0');
    return s;
}

// MPEG-1 Layer III frames at 128 kbit/s, 44.1 kHz, their payload zero.
inline std::string mp3_bytes(int frames = 40) {
    std::string s;
    for (int i = 0; i < frames; ++i) {
        std::string f = {'\xFF', '\xFB', '\x90', '\x44'};
        f.resize(417, '\0');
        s += f;
    }
    return s;
}

// A FLAC stream header: the STREAMINFO block with the given sample count, then the
// VORBIS_COMMENT block when one is given.
inline std::string flac_bytes(std::uint32_t rate, std::uint64_t samples, const std::string& comment = {}) {
    std::string s = "fLaC";
    s.push_back(comment.empty() ? '\x80' : '\x00');  // STREAMINFO, last block unless a comment follows
    put_be(s, 34, 3);
    put_be(s, 4096, 2);
    put_be(s, 4096, 2);
    put_be(s, 0, 3);
    put_be(s, 0, 3);
    // 20 bits rate, 3 bits channels-1 (1), 5 bits bps-1 (15), 36 bits samples
    std::uint64_t packed = (static_cast<std::uint64_t>(rate) << 44) | (1ull << 41) | (15ull << 36) | (samples & 0xFFFFFFFFFull);
    put_be(s, packed, 8);
    s.append(16, '\0');  // MD5
    if (!comment.empty()) {
        s.push_back('\x84');  // last block, VORBIS_COMMENT
        put_be(s, comment.size(), 3);
        s += comment;
    }
    return s;
}

// Stereo 16-bit little-endian PCM in a CAF file with an "info" chunk of key/value texts.
inline std::string caf_bytes(double rate, std::uint32_t frames, const std::vector<std::pair<std::string, std::string>>& info) {
    std::string s = "caff";
    put_be(s, 1, 2);
    put_be(s, 0, 2);
    s += "desc";
    put_be(s, 32, 8);
    std::uint64_t bits;
    static_assert(sizeof(double) == 8);
    std::memcpy(&bits, &rate, 8);
    put_be(s, bits, 8);
    s += "lpcm";
    put_be(s, 2, 4);  // little-endian samples
    put_be(s, 4, 4);  // bytes per packet
    put_be(s, 1, 4);  // frames per packet
    put_be(s, 2, 4);  // channels
    put_be(s, 16, 4);
    if (!info.empty()) {
        std::string body;
        put_be(body, info.size(), 4);
        for (const auto& [k, v] : info) {
            body += k;
            body.push_back('\0');
            body += v;
            body.push_back('\0');
        }
        s += "info";
        put_be(s, body.size(), 8);
        s += body;
    }
    s += "data";
    put_be(s, 4 + static_cast<std::uint64_t>(frames) * 4, 8);
    put_be(s, 0, 4);  // edit count
    s.append(static_cast<std::size_t>(frames) * 4, '\0');
    return s;
}

}  // namespace quorvane::testing
