#pragma once
// Files whose tags hold far more entries than any real file: an ID3v2 tag of distinct TXXX or
// COMM frames in front of an MP3, a FLAC VORBIS_COMMENT block of distinct comments, and small
// files of formats the program does not play (a tracker module). Built from the bytes of a
// real encoded track, so that the audio around the flood is the real thing.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/crc.h>
}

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
// value "v": every frame is a new key for a reader that keys by description. A title, when
// given, is the tag's last frame.
inline std::vector<std::uint8_t> id3v2_flood(std::size_t count, Id3Frame kind, const std::string& title = {}) {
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
    if (!title.empty()) {
        const auto n = static_cast<std::uint32_t>(title.size() + 1);
        frames.insert(frames.end(), {'T', 'I', 'T', '2', std::uint8_t(n >> 24), std::uint8_t(n >> 16),
                                     std::uint8_t(n >> 8), std::uint8_t(n), 0, 0, 0});  // ISO-8859-1
        frames.insert(frames.end(), title.begin(), title.end());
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

// An ID3v2.3 frame of the given id around its body.
inline std::vector<std::uint8_t> id3v23_frame(const char* id, const std::vector<std::uint8_t>& body) {
    const auto n = static_cast<std::uint32_t>(body.size());
    std::vector<std::uint8_t> frame(id, id + 4);
    for (int s = 24; s >= 0; s -= 8) frame.push_back(static_cast<std::uint8_t>(n >> s));
    frame.insert(frame.end(), {0, 0});
    frame.insert(frame.end(), body.begin(), body.end());
    return frame;
}
inline std::vector<std::uint8_t> id3v23_title(const std::string& title) {
    std::vector<std::uint8_t> body = {0};  // ISO-8859-1
    body.insert(body.end(), title.begin(), title.end());
    return id3v23_frame("TIT2", body);
}
// An ID3v2.3 chapter frame ("CHAP": its element's name and four times) around the frames it
// holds.
inline std::vector<std::uint8_t> id3v23_chapter(const std::string& name, const std::vector<std::uint8_t>& frames) {
    std::vector<std::uint8_t> body(name.begin(), name.end());
    body.resize(body.size() + 1 + 16);
    body.insert(body.end(), frames.begin(), frames.end());
    return id3v23_frame("CHAP", body);
}
// Chapter frames each within the one before, `depth` of them: no tagger writes such a thing.
inline std::vector<std::uint8_t> id3v23_chapters_within_chapters(std::size_t depth) {
    constexpr std::size_t LEVEL = 10 + 2 + 16;  // a frame's header, the name "c", the times
    std::vector<std::uint8_t> out;
    out.reserve(LEVEL * depth);
    for (std::size_t i = 0; i < depth; ++i) {
        const auto chapter = id3v23_frame("CHAP", std::vector<std::uint8_t>(2 + 16, 0));
        out.insert(out.end(), chapter.begin(), chapter.begin() + 10);
        const std::size_t n = LEVEL * (depth - i) - 10;
        for (int k = 0; k < 4; ++k) out[out.size() - 6 + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(n >> (24 - 8 * k));
        out.push_back('c');
        out.insert(out.end(), 1 + 16, 0);
    }
    return out;
}

// MP4: `depth` boxes of `type` each within the one before, each body opening with `head`.
inline std::vector<std::uint8_t> nested_boxes(const char* type, std::size_t depth, const std::vector<std::uint8_t>& head = {}) {
    const std::size_t level = 8 + head.size();
    std::vector<std::uint8_t> out;
    out.reserve(level * depth);
    for (std::size_t i = 0; i < depth; ++i) {
        const std::size_t n = level * (depth - i);
        for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(n >> s));
        out.insert(out.end(), type, type + 4);
        out.insert(out.end(), head.begin(), head.end());
    }
    return out;
}
// The MP4 with `bytes` put at the end of the box the path of types leads to (the first of
// each type), every box around it grown to hold them.
inline std::vector<std::uint8_t> mp4_inserted(std::vector<std::uint8_t> mp4, const std::vector<const char*>& path,
                                              const std::vector<std::uint8_t>& bytes) {
    auto size_at = [&](std::size_t at) {
        return (std::size_t{mp4[at]} << 24) | (std::size_t{mp4[at + 1]} << 16) | (std::size_t{mp4[at + 2]} << 8) | mp4[at + 3];
    };
    std::vector<std::size_t> boxes;  // where each box of the path begins
    std::size_t from = 0, to = mp4.size();
    for (const char* type : path) {
        std::size_t at = from;
        while (at + 8 <= to && !std::equal(type, type + 4, mp4.begin() + static_cast<long>(at + 4))) at += size_at(at);
        if (at + 8 > to) return {};
        boxes.push_back(at);
        // A sample description box's entries come after its version, flags and count.
        from = at + 8 + (std::string(type) == "stsd" ? 8 : 0);
        to = at + size_at(at);
    }
    mp4.insert(mp4.begin() + static_cast<long>(to), bytes.begin(), bytes.end());
    auto put32 = [&](std::size_t at, std::size_t n) {
        for (int i = 0; i < 4; ++i) mp4[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(n >> (24 - 8 * i));
    };
    for (std::size_t at : boxes) put32(at, size_at(at) + bytes.size());
    // Into the sample descriptions, the bytes are one entry more.
    if (std::string(path.back()) == "stsd") put32(boxes.back() + 12, size_at(boxes.back() + 12) + 1);
    return mp4;
}

// The body of a VORBIS_COMMENT block (or an Ogg comment packet without its prefix).
inline std::string vorbis_comment_body(const std::vector<std::string>& comments,
                                       const std::string& vendor = "quorvane tests") {
    std::string s;
    auto le32 = [&](std::size_t v) {
        for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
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

// An Ogg page's checksum: FFmpeg's table gives the format's CRC with its bytes in reverse
// order, so it is stored most significant byte first.
inline void ogg_checksum(std::vector<std::uint8_t>& page) {
    for (int i = 22; i < 26; ++i) page[static_cast<std::size_t>(i)] = 0;
    const std::uint32_t crc = av_crc(av_crc_get_table(AV_CRC_32_IEEE), 0, page.data(), page.size());
    for (int i = 0; i < 4; ++i) page[22 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
}

// An Ogg Vorbis file (as FFmpeg's muxer writes it, one stream) with its comment header
// replaced by one of `comments`; the identification and setup headers and the audio pages are
// kept, the pages renumbered.
inline std::vector<std::uint8_t> ogg_vorbis_with_comments(const std::vector<std::uint8_t>& ogg,
                                                          const std::vector<std::string>& comments,
                                                          const std::string& vendor = "quorvane tests") {
    // The pages up to the end of the third packet (the header pages), and their packets.
    std::vector<std::vector<std::uint8_t>> packets(1);
    std::size_t at = 0;
    while (packets.size() <= 3 && at + 27 <= ogg.size()) {
        const std::size_t segments = ogg[at + 26];
        std::size_t body = at + 27 + segments;
        for (std::size_t i = 0; i < segments; ++i) {
            const std::size_t n = ogg[at + 27 + i];
            packets.back().insert(packets.back().end(), ogg.begin() + static_cast<long>(body),
                                  ogg.begin() + static_cast<long>(body + n));
            body += n;
            if (n < 255) packets.emplace_back();
        }
        at = body;
    }
    const std::uint32_t serial = static_cast<std::uint32_t>(ogg[14]) | (std::uint32_t{ogg[15]} << 8) |
                                 (std::uint32_t{ogg[16]} << 16) | (std::uint32_t{ogg[17]} << 24);
    std::string comment = "\x03vorbis" + vorbis_comment_body(comments, vendor);
    comment.push_back('\x01');  // framing bit
    packets[1].assign(comment.begin(), comment.end());
    std::vector<std::uint8_t> out;
    std::uint32_t sequence = 0;
    auto page = [&](const std::vector<std::uint8_t>& lacing, const std::vector<std::uint8_t>& body, std::uint8_t flags,
                    bool packet_ends) {
        std::vector<std::uint8_t> p = {'O', 'g', 'g', 'S', 0, flags};
        for (int i = 0; i < 8; ++i) p.push_back(packet_ends ? 0 : 0xFF);  // granule: none when no packet ends
        for (int i = 0; i < 4; ++i) p.push_back(static_cast<std::uint8_t>(serial >> (8 * i)));
        for (int i = 0; i < 4; ++i) p.push_back(static_cast<std::uint8_t>(sequence >> (8 * i)));
        ++sequence;
        p.insert(p.end(), {0, 0, 0, 0, static_cast<std::uint8_t>(lacing.size())});
        p.insert(p.end(), lacing.begin(), lacing.end());
        p.insert(p.end(), body.begin(), body.end());
        ogg_checksum(p);
        out.insert(out.end(), p.begin(), p.end());
    };
    // Page 1: the identification header alone; then the comment and setup headers, laced over
    // as many pages as they take.
    page({static_cast<std::uint8_t>(packets[0].size())}, packets[0], 0x02, true);
    std::vector<std::uint8_t> lacing, body;
    bool continued = false, ends = false;
    for (int k = 1; k <= 2; ++k) {
        const std::vector<std::uint8_t>& packet = packets[static_cast<std::size_t>(k)];
        std::size_t left = packet.size(), from = 0;
        for (bool more = true; more;) {
            const std::size_t n = std::min<std::size_t>(left, 255);
            lacing.push_back(static_cast<std::uint8_t>(n));
            body.insert(body.end(), packet.begin() + static_cast<long>(from), packet.begin() + static_cast<long>(from + n));
            from += n;
            left -= n;
            more = n == 255;
            if (!more) ends = true;
            if (lacing.size() == 255) {
                page(lacing, body, continued ? 0x01 : 0x00, ends);
                continued = more;
                ends = false;
                lacing.clear();
                body.clear();
            }
        }
    }
    if (!lacing.empty()) page(lacing, body, continued ? 0x01 : 0x00, true);
    // The audio pages as they were, renumbered.
    while (at + 27 <= ogg.size()) {
        std::size_t length = 27 + ogg[at + 26];
        for (std::size_t i = 0; i < ogg[at + 26]; ++i) length += ogg[at + 27 + i];
        std::vector<std::uint8_t> p(ogg.begin() + static_cast<long>(at), ogg.begin() + static_cast<long>(at + length));
        for (int i = 0; i < 4; ++i) p[18 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(sequence >> (8 * i));
        ++sequence;
        ogg_checksum(p);
        out.insert(out.end(), p.begin(), p.end());
        at += length;
    }
    return out;
}

// A WAV file (as FFmpeg's muxer writes it) with a LIST INFO chunk of `count` items of distinct
// four-letter names after its audio.
inline std::vector<std::uint8_t> wav_with_info_items(std::vector<std::uint8_t> wav, std::size_t count) {
    std::vector<std::uint8_t> list = {'L', 'I', 'S', 'T', 0, 0, 0, 0, 'I', 'N', 'F', 'O'};
    for (std::size_t i = 0; i < count; ++i) {
        std::size_t k = i;
        for (int c = 0; c < 4; ++c, k /= 26) list.push_back(static_cast<std::uint8_t>('A' + k % 26));
        list.insert(list.end(), {2, 0, 0, 0, 'v', 0});
    }
    const std::size_t n = list.size() - 8;
    for (int i = 0; i < 4; ++i) list[4 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(n >> (8 * i));
    wav.insert(wav.end(), list.begin(), list.end());
    const std::size_t riff = wav.size() - 8;
    for (int i = 0; i < 4; ++i) wav[4 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(riff >> (8 * i));
    return wav;
}

// A WAV or AIFF file (as FFmpeg's muxer writes it) with one more chunk at its end; their
// chunks differ only in the byte order of their sizes.
inline std::vector<std::uint8_t> with_chunk(std::vector<std::uint8_t> file, const char* id,
                                            const std::vector<std::uint8_t>& body, bool big_endian) {
    auto put32 = [&](std::size_t at, std::size_t x) {
        for (int i = 0; i < 4; ++i)
            file[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(x >> (big_endian ? 24 - 8 * i : 8 * i));
    };
    const std::size_t at = file.size();
    file.insert(file.end(), id, id + 4);
    file.resize(file.size() + 4);
    put32(at + 4, body.size());
    file.insert(file.end(), body.begin(), body.end());
    if (body.size() & 1) file.push_back(0);
    put32(4, file.size() - 8);
    return file;
}

inline std::vector<std::uint8_t> aiff_with_chunk(std::vector<std::uint8_t> aiff, const char* id,
                                                 const std::vector<std::uint8_t>& body) {
    return with_chunk(std::move(aiff), id, body, true);
}

inline std::vector<std::uint8_t> wav_with_chunk(std::vector<std::uint8_t> wav, const char* id,
                                                const std::vector<std::uint8_t>& body) {
    return with_chunk(std::move(wav), id, body, false);
}

// An APEv2 tag (items, then the footer) of `count` items of distinct keys, as WavPack and
// ADTS AAC files carry it at their end (MP3 files before their ID3v1 tag). A title, when
// given, is the tag's last item.
inline std::vector<std::uint8_t> ape_tag(std::size_t count, const std::string& title = {}) {
    std::vector<std::uint8_t> items;
    auto le32 = [](std::vector<std::uint8_t>& v, std::size_t x) {
        for (int i = 0; i < 4; ++i) v.push_back(static_cast<std::uint8_t>(x >> (8 * i)));
    };
    auto item = [&](const std::string& key, const std::string& value) {
        le32(items, value.size());
        le32(items, 0);  // flags: UTF-8 text
        items.insert(items.end(), key.begin(), key.end());
        items.push_back(0);
        items.insert(items.end(), value.begin(), value.end());
    };
    for (std::size_t i = 0; i < count; ++i) item("K" + std::to_string(i), "v");
    if (!title.empty()) {
        item("TITLE", title);
        ++count;
    }
    std::vector<std::uint8_t> tag = items;
    const std::string preamble = "APETAGEX";
    tag.insert(tag.end(), preamble.begin(), preamble.end());
    le32(tag, 2000);
    le32(tag, items.size() + 32);
    le32(tag, count);
    le32(tag, 0);  // a footer, no header
    tag.resize(tag.size() + 8, 0);
    return tag;
}

// An MP4 file (as FFmpeg's muxer writes it, the movie box last) with user data of `count`
// iTunes freeform items of distinct names appended to its movie box.
inline std::vector<std::uint8_t> mp4_with_freeform_items(std::vector<std::uint8_t> mp4, std::size_t count) {
    auto be32 = [](std::vector<std::uint8_t>& v, std::size_t x) {
        for (int i = 3; i >= 0; --i) v.push_back(static_cast<std::uint8_t>(x >> (8 * i)));
    };
    auto box = [&](const char* type, const std::vector<std::uint8_t>& body) {
        std::vector<std::uint8_t> b;
        be32(b, body.size() + 8);
        b.insert(b.end(), type, type + 4);
        b.insert(b.end(), body.begin(), body.end());
        return b;
    };
    auto full = [](const std::string& text) {
        std::vector<std::uint8_t> b(4, 0);  // version and flags
        b.insert(b.end(), text.begin(), text.end());
        return b;
    };
    std::vector<std::uint8_t> ilst;
    for (std::size_t i = 0; i < count; ++i) {
        std::vector<std::uint8_t> item = box("mean", full("com.apple.iTunes"));
        const auto name = box("name", full("k" + std::to_string(i)));
        item.insert(item.end(), name.begin(), name.end());
        const auto data = box("data", {0, 0, 0, 1, 0, 0, 0, 0, 'v'});
        item.insert(item.end(), data.begin(), data.end());
        const auto freeform = box("----", item);
        ilst.insert(ilst.end(), freeform.begin(), freeform.end());
    }
    std::vector<std::uint8_t> meta(4, 0);
    const auto hdlr = box("hdlr", {0, 0, 0, 0, 0, 0, 0, 0, 'm', 'd', 'i', 'r', 'a', 'p', 'p', 'l', 0, 0, 0, 0, 0, 0, 0, 0, 0});
    meta.insert(meta.end(), hdlr.begin(), hdlr.end());
    const auto items = box("ilst", ilst);
    meta.insert(meta.end(), items.begin(), items.end());
    const auto udta = box("udta", box("meta", meta));
    // The movie box: the last top-level box.
    std::size_t at = 0, moov = 0;
    while (at + 8 <= mp4.size()) {
        const std::size_t n = (std::size_t{mp4[at]} << 24) | (std::size_t{mp4[at + 1]} << 16) |
                              (std::size_t{mp4[at + 2]} << 8) | mp4[at + 3];
        if (std::equal(mp4.begin() + static_cast<long>(at + 4), mp4.begin() + static_cast<long>(at + 8), "moov")) moov = at;
        if (n < 8) break;
        at += n;
    }
    const std::size_t n = mp4.size() - moov + udta.size();
    for (int i = 0; i < 4; ++i) mp4[moov + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(n >> (24 - 8 * i));
    mp4.insert(mp4.end(), udta.begin(), udta.end());
    return mp4;
}

// The same Ogg file with every page given the stream serial `serial` (its checksum made anew),
// so that files put one after the other make a chained file of distinct links.
inline std::vector<std::uint8_t> ogg_with_serial(std::vector<std::uint8_t> ogg, std::uint32_t serial) {
    std::size_t at = 0;
    while (at + 27 <= ogg.size()) {
        std::size_t length = 27 + ogg[at + 26];
        for (std::size_t i = 0; i < ogg[at + 26]; ++i) length += ogg[at + 27 + i];
        for (int i = 0; i < 4; ++i) ogg[at + 14 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(serial >> (8 * i));
        std::vector<std::uint8_t> page(ogg.begin() + static_cast<long>(at), ogg.begin() + static_cast<long>(at + length));
        ogg_checksum(page);
        std::copy(page.begin(), page.end(), ogg.begin() + static_cast<long>(at));
        at += length;
    }
    return ogg;
}

// A chained Ogg Vorbis file: `links` copies of a one-stream file one after the other, each a
// link of its own serial; `comments(i)` are the comments of link i.
template <typename Comments>
std::vector<std::uint8_t> chained_ogg(const std::vector<std::uint8_t>& ogg, std::size_t links, Comments comments) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i < links; ++i) {
        const auto link = ogg_with_serial(ogg_vorbis_with_comments(ogg, comments(i)), 0x51000 + static_cast<std::uint32_t>(i));
        out.insert(out.end(), link.begin(), link.end());
    }
    return out;
}

// EBML (Matroska, WebM): an element of `id` (its bytes as written) around `body`, its size in
// 8 bytes.
inline std::vector<std::uint8_t> ebml_element(std::uint32_t id, const std::vector<std::uint8_t>& body) {
    std::vector<std::uint8_t> out;
    for (int s = 24; s >= 0; s -= 8)
        if (id >> s) out.push_back(static_cast<std::uint8_t>(id >> s));
    out.push_back(0x01);
    for (int s = 48; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(body.size() >> s));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// A Tags element of one Tag (for the whole file) of SimpleTags of these names and values.
inline std::vector<std::uint8_t> matroska_tags(const std::vector<std::pair<std::string, std::string>>& tags) {
    auto text = [](const std::string& t) { return std::vector<std::uint8_t>(t.begin(), t.end()); };
    std::vector<std::uint8_t> tag = ebml_element(0x63C0, {});  // Targets: none, the whole file
    for (const auto& [name, value] : tags) {
        std::vector<std::uint8_t> simple = ebml_element(0x45A3, text(name));
        const auto string = ebml_element(0x4487, text(value));
        simple.insert(simple.end(), string.begin(), string.end());
        const auto element = ebml_element(0x67C8, simple);
        tag.insert(tag.end(), element.begin(), element.end());
    }
    return ebml_element(0x1254C367, ebml_element(0x7373, tag));
}

// `count` SimpleTags of distinct names "K0", "K1"... of the value "v".
inline std::vector<std::pair<std::string, std::string>> distinct_simple_tags(std::size_t count) {
    std::vector<std::pair<std::string, std::string>> out;
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i) out.emplace_back("K" + std::to_string(i), "v");
    return out;
}

// A Matroska or WebM file (as FFmpeg's muxer writes it) with these elements put in its
// segment before its first cluster, where the demuxer reads them while it opens the file.
inline std::vector<std::uint8_t> matroska_with_elements(const std::vector<std::uint8_t>& mkv,
                                                        const std::vector<std::vector<std::uint8_t>>& elements) {
    // The element at `at`: its body's start and its size (-1: unknown).
    auto head = [&](std::size_t at, std::size_t& body) -> std::int64_t {
        std::size_t id = mkv[at] >= 0x80 ? 1 : mkv[at] >= 0x40 ? 2 : mkv[at] >= 0x20 ? 3 : 4;
        std::size_t n = 1;
        while (!(mkv[at + id] & (0x80 >> (n - 1)))) ++n;
        std::uint64_t size = mkv[at + id] & (0xFF >> n);
        bool unknown = size == (0xFFu >> n);
        for (std::size_t i = 1; i < n; ++i) {
            size = (size << 8) | mkv[at + id + i];
            unknown = unknown && mkv[at + id + i] == 0xFF;
        }
        body = at + id + n;
        return unknown ? -1 : static_cast<std::int64_t>(size);
    };
    std::size_t segment_body = 0;
    const std::size_t segment = static_cast<std::size_t>(head(0, segment_body)) + segment_body;  // past the EBML header
    std::size_t at = 0;
    const std::int64_t segment_size = head(segment, at);
    std::size_t body = 0;
    while (at < mkv.size()) {
        const bool cluster = mkv[at] == 0x1F && mkv[at + 1] == 0x43 && mkv[at + 2] == 0xB6 && mkv[at + 3] == 0x75;
        const std::int64_t n = head(at, body);
        if (cluster || n < 0) break;
        at = body + static_cast<std::size_t>(n);
    }
    std::vector<std::uint8_t> inserted;
    for (const auto& e : elements) inserted.insert(inserted.end(), e.begin(), e.end());
    std::vector<std::uint8_t> out(mkv.begin(), mkv.begin() + static_cast<long>(at));
    out.insert(out.end(), inserted.begin(), inserted.end());
    out.insert(out.end(), mkv.begin() + static_cast<long>(at), mkv.end());
    if (segment_size >= 0) {  // the segment's size, written by the muxer in 8 bytes
        std::size_t size_at = segment + 4;
        const std::uint64_t n = static_cast<std::uint64_t>(segment_size) + inserted.size();
        for (int i = 7; i >= 1; --i) out[size_at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(n >> (8 * (7 - i)));
    }
    return out;
}

// An ID3v1 tag of this title (cut to its 30 bytes), as MP3 files carry it in their last 128.
inline std::vector<std::uint8_t> id3v1_tag(const std::string& title) {
    std::vector<std::uint8_t> tag = {'T', 'A', 'G'};
    tag.insert(tag.end(), title.begin(), title.begin() + static_cast<long>(std::min<std::size_t>(title.size(), 30)));
    tag.resize(127, 0);
    tag.push_back(255);  // no genre
    return tag;
}

// An EBML unsigned integer element of `id` (its bytes as written) in 8 bytes.
inline std::vector<std::uint8_t> ebml_uint(std::uint32_t id, std::uint64_t value) {
    std::vector<std::uint8_t> body;
    for (int s = 56; s >= 0; s -= 8) body.push_back(static_cast<std::uint8_t>(value >> s));
    return ebml_element(id, body);
}

// A Chapters element of one edition of `count` chapters, each a second after the one before,
// their numbers falling as a file's own could be in any order.
inline std::vector<std::uint8_t> matroska_chapters(std::size_t count) {
    std::vector<std::uint8_t> atoms;
    for (std::size_t i = 0; i < count; ++i) {
        std::vector<std::uint8_t> atom = ebml_uint(0x73C4, count + 1 - i);              // ChapterUID
        const auto start = ebml_uint(0x91, static_cast<std::uint64_t>(i) * 1000000000);  // ChapterTimeStart
        const auto display = ebml_element(0x80, ebml_element(0x85, {'c'}));              // ChapString
        atom.insert(atom.end(), start.begin(), start.end());
        atom.insert(atom.end(), display.begin(), display.end());
        const auto element = ebml_element(0xB6, atom);
        atoms.insert(atoms.end(), element.begin(), element.end());
    }
    return ebml_element(0x1043A770, ebml_element(0x45B9, atoms));
}

// A Cues element of `count` cue points of track 1, their times falling.
inline std::vector<std::uint8_t> matroska_cues(std::size_t count) {
    std::vector<std::uint8_t> points;
    for (std::size_t i = 0; i < count; ++i) {
        std::vector<std::uint8_t> point = ebml_uint(0xB3, (count - i) * 10);  // CueTime
        std::vector<std::uint8_t> position = ebml_uint(0xF7, 1);                // CueTrack
        const auto cluster = ebml_uint(0xF1, 100 + i);                          // CueClusterPosition
        position.insert(position.end(), cluster.begin(), cluster.end());
        const auto positions = ebml_element(0xB7, position);
        point.insert(point.end(), positions.begin(), positions.end());
        const auto element = ebml_element(0xBB, point);
        points.insert(points.end(), element.begin(), element.end());
    }
    return ebml_element(0x1C53BB6B, points);
}

// An Attachments element of `count` small files.
inline std::vector<std::uint8_t> matroska_attachments(std::size_t count) {
    auto text = [](const std::string& t) { return std::vector<std::uint8_t>(t.begin(), t.end()); };
    std::vector<std::uint8_t> files;
    for (std::size_t i = 0; i < count; ++i) {
        std::vector<std::uint8_t> file = ebml_element(0x466E, text("f" + std::to_string(i)));  // FileName
        for (const auto& e : {ebml_element(0x4660, text("image/png")), ebml_element(0x465C, {'x'}), ebml_uint(0x46AE, i + 1)})
            file.insert(file.end(), e.begin(), e.end());
        const auto element = ebml_element(0x61A7, file);
        files.insert(files.end(), element.begin(), element.end());
    }
    return ebml_element(0x1941A469, files);
}

// An MP4 file (as FFmpeg's muxer writes it) whose first sample table declares `count` samples
// of `size` bytes each, in place of its table of sizes.
inline std::vector<std::uint8_t> mp4_with_sample_count(std::vector<std::uint8_t> mp4, std::uint32_t size, std::uint32_t count) {
    const char stsz[] = {'s', 't', 's', 'z'};
    const auto at = static_cast<std::size_t>(std::search(mp4.begin(), mp4.end(), stsz, stsz + 4) - mp4.begin());
    for (int i = 0; i < 4; ++i) {
        mp4[at + 8 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(size >> (24 - 8 * i));
        mp4[at + 12 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(count >> (24 - 8 * i));
    }
    return mp4;
}

// An MP4 file whose first `type` table (stts, stco...) declares `count` entries.
inline std::vector<std::uint8_t> mp4_with_table_count(std::vector<std::uint8_t> mp4, const char* type, std::uint32_t count) {
    const auto at = static_cast<std::size_t>(std::search(mp4.begin(), mp4.end(), type, type + 4) - mp4.begin());
    for (int i = 0; i < 4; ++i) mp4[at + 8 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(count >> (24 - 8 * i));
    return mp4;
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
