#pragma once
// Files whose tags hold far more entries than any real file: an ID3v2 tag of distinct TXXX or
// COMM frames in front of an MP3, a FLAC VORBIS_COMMENT block of distinct comments, and small
// files of formats the program does not play (a tracker module). Built from the bytes of a
// real encoded track, so that the audio around the flood is the real thing.
#include <cstdint>
#include <string>
#include <vector>

namespace quorvane::testing {

enum class Id3Frame { txxx, comm };

// An ID3v2 tag of the given version around its frames.
inline std::vector<std::uint8_t> id3v2_tag(std::uint8_t version, const std::vector<std::uint8_t>& frames) {
    const auto n = static_cast<std::uint32_t>(frames.size());
    std::vector<std::uint8_t> tag = {'I', 'D', '3', version, 0, 0,
                                     std::uint8_t((n >> 21) & 0x7F), std::uint8_t((n >> 14) & 0x7F),
                                     std::uint8_t((n >> 7) & 0x7F), std::uint8_t(n & 0x7F)};
    tag.insert(tag.end(), frames.begin(), frames.end());
    return tag;
}

// An ID3v2.3 tag of `count` frames, each with its own description ("k0", "k1"...) and the
// value "v": every frame is a new key for a reader that keys by description.
inline std::vector<std::uint8_t> id3v2_flood(std::size_t count, Id3Frame kind) {
    std::vector<std::uint8_t> frames;
    frames.reserve(count * 24);
    for (std::size_t i = 0; i < count; ++i) {
        std::string body;
        body.push_back('\0');  // ISO-8859-1
        if (kind == Id3Frame::comm) body += "fra";
        body += "k" + std::to_string(i);
        body.push_back('\0');
        body += "v";
        const auto n = static_cast<std::uint32_t>(body.size());
        const char* id = kind == Id3Frame::txxx ? "TXXX" : "COMM";
        frames.insert(frames.end(), id, id + 4);
        for (int s = 24; s >= 0; s -= 8) frames.push_back(static_cast<std::uint8_t>(n >> s));
        frames.push_back(0);
        frames.push_back(0);
        frames.insert(frames.end(), body.begin(), body.end());
    }
    return id3v2_tag(3, frames);
}

// An ID3v2.4 tag of one UTF-8 text frame per (id, bytes) pair, the bytes as given (valid
// UTF-8 or not).
inline std::vector<std::uint8_t> id3v24_text_frames(const std::vector<std::pair<std::string, std::string>>& texts) {
    std::vector<std::uint8_t> frames;
    for (const auto& [id, text] : texts) {
        const auto n = static_cast<std::uint32_t>(text.size() + 1);
        frames.insert(frames.end(), id.begin(), id.end());
        for (int s = 21; s >= 0; s -= 7) frames.push_back(static_cast<std::uint8_t>((n >> s) & 0x7F));
        frames.push_back(0);
        frames.push_back(0);
        frames.push_back(3);  // UTF-8
        frames.insert(frames.end(), text.begin(), text.end());
    }
    return id3v2_tag(4, frames);
}

// The body of a VORBIS_COMMENT block (or an Ogg comment packet without its prefix).
inline std::string vorbis_comment_body(const std::vector<std::string>& comments) {
    std::string s;
    auto le32 = [&](std::size_t v) {
        for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    const std::string vendor = "quorvane tests";
    le32(vendor.size());
    s += vendor;
    le32(comments.size());
    for (const std::string& c : comments) {
        le32(c.size());
        s += c;
    }
    return s;
}

// `count` distinct comments "K0=v", "K1=v"...
inline std::vector<std::string> distinct_comments(std::size_t count) {
    std::vector<std::string> out;
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i) out.push_back("K" + std::to_string(i) + "=v");
    return out;
}

// A FLAC file (as FFmpeg's muxer writes it) with its metadata blocks other than STREAMINFO
// replaced by one VORBIS_COMMENT block of `comments`; the frames are kept as they are.
inline std::vector<std::uint8_t> flac_with_comments(const std::vector<std::uint8_t>& flac,
                                                    const std::vector<std::string>& comments) {
    std::vector<std::uint8_t> out(flac.begin(), flac.begin() + 4);  // "fLaC"
    std::size_t at = 4;
    std::vector<std::uint8_t> streaminfo;
    for (bool last = false; !last && at + 4 <= flac.size();) {
        last = (flac[at] & 0x80) != 0;
        const std::size_t n = (std::size_t{flac[at + 1]} << 16) | (std::size_t{flac[at + 2]} << 8) | flac[at + 3];
        if ((flac[at] & 0x7F) == 0) streaminfo.assign(flac.begin() + static_cast<long>(at), flac.begin() + static_cast<long>(at + 4 + n));
        at += 4 + n;
    }
    streaminfo[0] = 0;  // not the last block any more
    out.insert(out.end(), streaminfo.begin(), streaminfo.end());
    const std::string body = vorbis_comment_body(comments);
    out.push_back(0x80 | 4);
    for (int s = 16; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(body.size() >> s));
    out.insert(out.end(), body.begin(), body.end());
    out.insert(out.end(), flac.begin() + static_cast<long>(at), flac.end());
    return out;
}

// A ProTracker module of 4 channels: one pattern that plays a square-wave sample, in 2 KB.
inline std::vector<std::uint8_t> tracker_module() {
    std::vector<std::uint8_t> out(20, 0);
    const std::string title = "quorvane";
    std::copy(title.begin(), title.end(), out.begin());
    constexpr std::uint16_t SAMPLE_WORDS = 16;
    for (int s = 0; s < 31; ++s) {
        std::vector<std::uint8_t> sample(30, 0);
        if (s == 0) {
            sample[22] = 0;
            sample[23] = SAMPLE_WORDS;  // length in words
            sample[25] = 64;            // volume
            sample[28] = 0;
            sample[29] = SAMPLE_WORDS;  // loop length: the whole sample, for ever
        }
        out.insert(out.end(), sample.begin(), sample.end());
    }
    out.push_back(1);    // song length: one position
    out.push_back(127);  // restart
    std::vector<std::uint8_t> order(128, 0);
    out.insert(out.end(), order.begin(), order.end());
    out.insert(out.end(), {'M', '.', 'K', '.'});
    std::vector<std::uint8_t> pattern(64 * 4 * 4, 0);
    // Row 0, channel 0: sample 1 at period 428 (C-2).
    pattern[0] = 0x01;
    pattern[1] = 0xAC;
    pattern[2] = 0x10;
    out.insert(out.end(), pattern.begin(), pattern.end());
    for (int i = 0; i < SAMPLE_WORDS * 2; ++i) out.push_back(i < SAMPLE_WORDS ? 0x60 : 0xA0);
    return out;
}

}  // namespace quorvane::testing
