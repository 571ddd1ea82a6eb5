#include "library/tags.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <cmath>
#include <limits>
#include <memory>
#include <variant>
#include <vector>

#include <taglib/aifffile.h>
#include <taglib/apetag.h>
#include <taglib/flacfile.h>
#include <taglib/id3v1genres.h>
#include <taglib/id3v2framefactory.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2tag.h>
#include <taglib/infotag.h>
#include <taglib/mp4file.h>
#include <taglib/mpegfile.h>
#include <taglib/oggflacfile.h>
#include <taglib/textidentificationframe.h>
#include <taglib/tiostream.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>
#include <taglib/xiphcomment.h>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

#include "analysis/media.h"
#include "core/byte_order.h"
#include "core/paths.h"
#include "core/utf8.h"
#include "library/unicode.h"

namespace quorvane {
namespace {

enum class Field { title, artist, album, album_artist, genre };

// The text cut to at most `most` bytes, before a byte that continues a character (looked for
// among the three bytes before the cut, as far as a character of UTF-8 reaches).
std::string_view cut_at_character(std::string_view text, std::size_t most) {
    if (text.size() <= most) return text;
    std::size_t at = most;
    while (at + 3 > most && at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
    if ((static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) at = most;  // not UTF-8 there anyway
    return text.substr(0, at);
}

// Tag bytes as a field's text: valid UTF-8 (U+FFFD in place of each bad sequence) of at most
// TAG_TEXT_MOST_BYTES. Only the bytes that can be kept are copied.
std::string bounded_text(std::string_view bytes) {
    const std::string_view kept = cut_at_character(bytes, TAG_TEXT_MOST_BYTES);
    if (is_valid_utf8(kept)) return std::string(kept);
    return std::string(cut_at_character(utf8_lossy(kept), TAG_TEXT_MOST_BYTES));
}

// Gathers the tags in reading order: for every field the last tag wins, for the year the
// first date that yields one.
class TagCollector {
public:
    explicit TagCollector(Track& track) : track_(track) {}

    void text(Field f, std::string value) {
        if (value.size() > TAG_TEXT_MOST_BYTES) value = bounded_text(value);
        switch (f) {
            case Field::title: track_.title = std::move(value); break;
            case Field::artist: track_.artist = std::move(value); break;
            case Field::album: track_.album = std::move(value); break;
            case Field::album_artist: track_.album_artist = std::move(value); break;
            case Field::genre: track_.genre = std::move(value); break;
        }
    }
    void text(Field f, const TagLib::String& value) { text(f, utf8_of(value)); }

    // Track number and tempo: the whole number the tag text starts with ("3/12" -> 3,
    // "128.5" -> 128); a text without leading digits is not a number.
    void track_number(std::string_view value) { set_number(track_.track_number, value); }
    void bpm(std::string_view value) { set_number(track_.bpm, value); }
    void track_number(std::int64_t value) { track_.track_number = value; }
    void bpm(std::int64_t value) { track_.bpm = value; }

    void date(std::string_view value) {
        if (year_found_) return;
        if (auto y = year_from_date_text(value)) {
            track_.year = y;
            year_found_ = true;
        }
    }

    // Only as many characters as can be kept are converted: every character takes at least
    // one byte, so a text of megabytes is never copied whole.
    static std::string utf8_of(const TagLib::String& s) {
        if (s.size() <= TAG_TEXT_MOST_BYTES) return bounded_text(s.to8Bit(true));
        return bounded_text(s.substr(0, static_cast<unsigned>(TAG_TEXT_MOST_BYTES)).to8Bit(true));
    }

    // The texts of a field joined by spaces (as TagLib joins them), each piece converted as
    // above and no more pieces once the text is full. `piece` gives each one's text.
    template <typename Piece>
    static std::string joined(const TagLib::StringList& fields, Piece piece) {
        std::string out;
        for (const TagLib::String& f : fields) {
            if (out.size() >= TAG_TEXT_MOST_BYTES) break;
            if (!out.empty()) out.push_back(' ');
            out += piece(f);
        }
        return std::string(cut_at_character(out, TAG_TEXT_MOST_BYTES));
    }
    static std::string joined(const TagLib::StringList& fields) { return joined(fields, utf8_of); }

private:
    static void set_number(std::optional<std::int64_t>& field, std::string_view value) {
        std::size_t n = 0;
        while (n < value.size() && value[n] >= '0' && value[n] <= '9') ++n;
        std::int64_t v = 0;
        auto [end, ec] = std::from_chars(value.data(), value.data() + n, v);
        if (n > 0 && ec == std::errc()) field = v;
    }

    Track& track_;
    bool year_found_ = false;
};

std::string last_of(const TagLib::StringList& list) {
    return list.isEmpty() ? std::string() : TagCollector::utf8_of(list.back());
}

void read_id3v1(const TagLib::ID3v1::Tag* tag, TagCollector& c) {
    if (!tag || tag->isEmpty()) return;
    if (!tag->title().isEmpty()) c.text(Field::title, tag->title());
    if (!tag->artist().isEmpty()) c.text(Field::artist, tag->artist());
    if (!tag->album().isEmpty()) c.text(Field::album, tag->album());
    if (!tag->genre().isEmpty()) c.text(Field::genre, tag->genre());
    if (tag->track() > 0) c.track_number(static_cast<std::int64_t>(tag->track()));
}

std::string id3v2_genre(const TagLib::StringList& fields) {
    // Genre references by number, as ID3v1 numbered them, are given their names.
    return TagCollector::joined(fields, [](const TagLib::String& f) {
        std::string piece = TagCollector::utf8_of(f);
        bool numeric = !piece.empty();
        for (char ch : piece) numeric = numeric && ch >= '0' && ch <= '9';
        if (numeric && piece.size() < 4) {
            TagLib::String name = TagLib::ID3v1::genre(std::stoi(piece));
            if (!name.isEmpty()) piece = TagCollector::utf8_of(name);
        }
        return piece;
    });
}

void read_id3v2(const TagLib::ID3v2::Tag* tag, TagCollector& c) {
    if (!tag) return;
    for (const TagLib::ID3v2::Frame* frame : tag->frameList()) {
        const TagLib::ByteVector id = frame->frameID();
        if (id == "TXXX") {
            auto* user = dynamic_cast<const TagLib::ID3v2::UserTextIdentificationFrame*>(frame);
            if (user && user->description() == "RELEASEDATE") {
                TagLib::StringList fields = user->fieldList();
                // The first field repeats the description.
                for (unsigned i = 1; i < fields.size(); ++i) c.date(TagCollector::utf8_of(fields[i]));
            }
            continue;
        }
        auto* text = dynamic_cast<const TagLib::ID3v2::TextIdentificationFrame*>(frame);
        if (!text) continue;
        // The frame's texts are joined here rather than by TagLib, which would copy them whole.
        const auto texts = [&] { return TagCollector::joined(text->fieldList()); };
        if (id == "TIT2") c.text(Field::title, texts());
        else if (id == "TPE1") c.text(Field::artist, texts());
        else if (id == "TALB") c.text(Field::album, texts());
        else if (id == "TPE2") c.text(Field::album_artist, texts());
        else if (id == "TCON") c.text(Field::genre, id3v2_genre(text->fieldList()));
        else if (id == "TRCK") c.track_number(texts());
        else if (id == "TBPM") c.bpm(texts());
        // TagLib turns the TYER (and TDAT) of an ID3v2.3 tag into TDRC.
        else if (id == "TDRC") c.date(texts());
    }
}

void read_xiph(const TagLib::Ogg::XiphComment* tag, TagCollector& c) {
    if (!tag) return;
    const TagLib::Ogg::FieldListMap& fields = tag->fieldListMap();
    auto find = [&](const char* key) -> const TagLib::StringList* {
        auto it = fields.find(key);
        return it == fields.end() || it->second.isEmpty() ? nullptr : &it->second;
    };
    if (auto* v = find("TITLE")) c.text(Field::title, last_of(*v));
    if (auto* v = find("ARTIST")) c.text(Field::artist, last_of(*v));
    if (auto* v = find("ALBUM")) c.text(Field::album, last_of(*v));
    if (auto* v = find("ALBUM ARTIST")) c.text(Field::album_artist, last_of(*v));
    if (auto* v = find("ALBUMARTIST")) c.text(Field::album_artist, last_of(*v));
    if (auto* v = find("GENRE")) c.text(Field::genre, last_of(*v));
    if (auto* v = find("TRACKNUMBER")) c.track_number(last_of(*v));
    if (auto* v = find("BPM")) c.bpm(last_of(*v));
    if (auto* v = find("DATE")) {
        for (const TagLib::String& d : *v) c.date(TagCollector::utf8_of(d));
    }
}

void read_ape(const TagLib::APE::Tag* tag, TagCollector& c) {
    if (!tag) return;
    const TagLib::APE::ItemListMap& items = tag->itemListMap();  // keys upper-cased
    auto find = [&](const char* key) -> std::optional<TagLib::StringList> {
        auto it = items.find(key);
        if (it == items.end() || it->second.type() != TagLib::APE::Item::Text) return std::nullopt;
        TagLib::StringList values = it->second.values();
        if (values.isEmpty()) return std::nullopt;
        return values;
    };
    if (auto v = find("TITLE")) c.text(Field::title, last_of(*v));
    if (auto v = find("ARTIST")) c.text(Field::artist, last_of(*v));
    if (auto v = find("ALBUM")) c.text(Field::album, last_of(*v));
    if (auto v = find("ALBUM ARTIST")) c.text(Field::album_artist, last_of(*v));
    if (auto v = find("GENRE")) c.text(Field::genre, last_of(*v));
    if (auto v = find("TRACK")) c.track_number(last_of(*v));
    if (auto v = find("BPM")) c.bpm(last_of(*v));
    if (auto v = find("RECORD DATE")) c.date(last_of(*v));
    if (auto v = find("YEAR")) c.date(last_of(*v));
}

void read_riff_info(const TagLib::RIFF::Info::Tag* tag, TagCollector& c) {
    if (!tag) return;
    const TagLib::RIFF::Info::FieldListMap fields = tag->fieldListMap();
    auto each = [&](std::initializer_list<const char*> keys, auto&& f) {
        for (const char* k : keys) {
            auto it = fields.find(TagLib::ByteVector(k));
            if (it != fields.end() && !it->second.isEmpty()) f(TagCollector::utf8_of(it->second));
        }
    };
    each({"INAM", "TITL"}, [&](std::string v) { c.text(Field::title, std::move(v)); });
    each({"IART"}, [&](std::string v) { c.text(Field::artist, std::move(v)); });
    each({"IPRD"}, [&](std::string v) { c.text(Field::album, std::move(v)); });
    each({"IGNR", "GENR", "ISGN"}, [&](std::string v) { c.text(Field::genre, std::move(v)); });
    each({"IPRT", "ITRK", "TRCK"}, [&](std::string v) { c.track_number(v); });
    each({"ICRD", "IDIT"}, [&](std::string v) { c.date(v); });
}

void read_mp4(const TagLib::MP4::Tag* tag, TagCollector& c) {
    if (!tag) return;
    const TagLib::MP4::ItemMap& items = tag->itemMap();
    auto find = [&](const char* key) -> const TagLib::MP4::Item* {
        auto it = items.find(TagLib::String(key, TagLib::String::Latin1));
        return it == items.end() || !it->second.isValid() ? nullptr : &it->second;
    };
    auto text = [&](const char* key, Field f) {
        if (auto* item = find(key); item && !item->toStringList().isEmpty()) c.text(f, last_of(item->toStringList()));
    };
    text("\251nam", Field::title);
    text("\251ART", Field::artist);
    text("\251alb", Field::album);
    text("aART", Field::album_artist);
    text("\251gen", Field::genre);
    if (auto* item = find("trkn")) c.track_number(static_cast<std::int64_t>(item->toIntPair().first));
    if (auto* item = find("tmpo")) c.bpm(static_cast<std::int64_t>(item->toInt()));
    if (auto* item = find("\251day")) {
        for (const TagLib::String& d : item->toStringList()) c.date(TagCollector::utf8_of(d));
    }
    if (auto* item = find("----:com.apple.iTunes:RELEASEDATE")) {
        for (const TagLib::String& d : item->toStringList()) c.date(TagCollector::utf8_of(d));
    }
}

std::uint64_t length_of(const TagLib::AudioProperties* p) {
    if (!p) return 0;
    int ms = p->lengthInMilliseconds();
    return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

// The length from the stream's frame count, for the formats that give one.
template <typename Properties>
std::uint64_t exact_length_of(const Properties* p) {
    if (!p || p->sampleRate() <= 0) return 0;
    return duration_ms_from_frames(p->sampleFrames(), 1, static_cast<std::uint32_t>(p->sampleRate()));
}

// TagLib's view of a file: its bytes as every reader of the program takes them, timed and
// watched (analysis/media.h), and read only. Given a file name, TagLib opens the file for
// writing where it may: nothing is written, but every file watcher (sync clients, backups,
// media servers) then sees each scanned file as saved. Every write fails here.
class WatchedStream final : public TagLib::IOStream {
public:
    WatchedStream(const std::string& path, std::unique_ptr<WatchedBytes> bytes)
        : name_(native_path(path)), bytes_(std::move(bytes)) {}

    // Null when the file cannot be opened; `error` says why.
    static std::unique_ptr<WatchedStream> open(const std::string& path, MediaOpenError& error) {
        auto bytes = WatchedBytes::open(path, error);
        if (!bytes) return nullptr;
        return std::make_unique<WatchedStream>(path, std::move(bytes));
    }

    // Whether the reads outran their wall-clock budget: what TagLib read is then not the file.
    bool too_slow() const { return bytes_->too_slow(); }
    // Whether the system said a read failed.
    bool read_failed() const { return bytes_->read_failed(); }

    // TagLib takes the extension of the name to choose a reader.
    TagLib::FileName name() const override { return name_.c_str(); }

    // Never more than the bytes left: TagLib asks for what a damaged size field declares.
    TagLib::ByteVector readBlock(unsigned long length) override {
        const std::int64_t left = std::max<std::int64_t>(0, bytes_->size() - at_);
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(length, static_cast<std::uint64_t>(left)));
        TagLib::ByteVector block(static_cast<unsigned>(n), '\0');
        std::size_t got = 0;
        while (got < n) {
            const std::int64_t r = bytes_->read(at_, block.data() + got, n - got);
            if (r <= 0) break;
            got += static_cast<std::size_t>(r);
            at_ += r;
        }
        block.resize(static_cast<unsigned>(got));
        return block;
    }
    void writeBlock(const TagLib::ByteVector&) override {}
    void insert(const TagLib::ByteVector&, unsigned long, unsigned long) override {}
    void removeBlock(unsigned long, unsigned long) override {}
    void truncate(long) override {}
    bool readOnly() const override { return true; }
    bool isOpen() const override { return true; }
    void seek(long offset, Position p) override {
        const std::int64_t base = p == Beginning ? 0 : p == Current ? at_ : bytes_->size();
        if (base + offset >= 0) at_ = base + offset;
    }
    long tell() const override { return static_cast<long>(std::min<std::int64_t>(at_, std::numeric_limits<long>::max())); }
    long length() override {
        return static_cast<long>(std::min<std::int64_t>(bytes_->size(), std::numeric_limits<long>::max()));
    }

private:
    std::filesystem::path name_;
    std::unique_ptr<WatchedBytes> bytes_;
    std::int64_t at_ = 0;
};

// A TagLib reader and its stream; the reader is destroyed before the stream it reads.
struct TagLibReader {
    std::unique_ptr<WatchedStream> stream;
    std::unique_ptr<TagLib::File> file;
};

// The length of a PCM WAV or AIFF from the samples the file holds, when its header says less
// than they are: a recorder that stopped before it finished its header leaves the data's size
// at 0 or 0xFFFFFFFF (an AIFF its frame count at 0), or larger than what it wrote, while its
// samples run to the end of the file and the deck plays them all. None for a file whose
// header is whole and true, or that is not such a file (compressed data, no format chunk
// before the data): its length is the one its reader gives.
std::optional<std::uint64_t> length_of_samples_present(WatchedBytes& bytes, bool aiff) {
    const std::uint64_t file_size = static_cast<std::uint64_t>(std::max<std::int64_t>(0, bytes.size()));
    std::uint64_t pos = 0;
    auto read = [&](std::uint8_t* to, std::size_t n) {
        while (n > 0) {
            const std::int64_t got = bytes.read(static_cast<std::int64_t>(pos), to, n);
            if (got <= 0) return false;
            pos += static_cast<std::uint64_t>(got);
            to += got;
            n -= static_cast<std::size_t>(got);
        }
        return true;
    };
    auto u32 = [aiff](const std::uint8_t* p) { return aiff ? be32(p) : le32(p); };
    std::uint8_t head[12];
    if (!read(head, sizeof head)) return std::nullopt;
    const bool form = aiff ? std::memcmp(head, "FORM", 4) == 0 &&
                                 (std::memcmp(head + 8, "AIFF", 4) == 0 || std::memcmp(head + 8, "AIFC", 4) == 0)
                           : std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WAVE", 4) == 0;
    if (!form) return std::nullopt;
    std::uint32_t rate = 0, frame_bytes = 0;
    std::uint64_t declared_frames = 0;  // AIFF's, in its COMM chunk
    for (std::uint64_t at = 12; at + 8 <= file_size;) {
        std::uint8_t chunk[8];
        pos = at;
        if (!read(chunk, sizeof chunk)) return std::nullopt;
        const std::uint32_t size = u32(chunk + 4);
        const std::uint64_t body = at + 8;
        if (!aiff && std::memcmp(chunk, "fmt ", 4) == 0 && size >= 16) {
            std::uint8_t f[40] = {};
            if (!read(f, std::min<std::uint32_t>(size, sizeof f))) return std::nullopt;
            std::uint16_t tag = le16(f);
            if (tag == 0xFFFE && size >= 40) tag = le16(f + 24);  // extensible: its sub-format
            // Integer or float PCM, A-law, mu-law: whole frames of block-align bytes.
            if (tag != 1 && tag != 3 && tag != 6 && tag != 7) return std::nullopt;
            rate = le32(f + 4);
            frame_bytes = le16(f + 12);
        } else if (aiff && std::memcmp(chunk, "COMM", 4) == 0 && size >= 18) {
            std::uint8_t c[22] = {};
            if (!read(c, std::min<std::uint32_t>(size, sizeof c))) return std::nullopt;
            if (size >= 22 && std::memcmp(c + 18, "NONE", 4) != 0 && std::memcmp(c + 18, "sowt", 4) != 0 &&
                std::memcmp(c + 18, "twos", 4) != 0)
                return std::nullopt;  // compressed AIFF-C
            const unsigned channels = (c[0] << 8) | c[1];
            declared_frames = be32(c + 2);
            const unsigned bits = (c[6] << 8) | c[7];
            // The rate as an 80-bit extended number: sign and exponent, then a 64-bit mantissa.
            const int exponent = ((c[8] & 0x7F) << 8 | c[9]) - 16383 - 63;
            const std::uint64_t mantissa = std::uint64_t{be32(c + 10)} << 32 | be32(c + 14);
            const double r = std::ldexp(static_cast<double>(mantissa), exponent);
            rate = r >= 1.0 && r < 4294967296.0 ? static_cast<std::uint32_t>(r) : 0;
            frame_bytes = channels * ((bits + 7) / 8);
        } else if (std::memcmp(chunk, aiff ? "SSND" : "data", 4) == 0) {
            if (rate == 0 || frame_bytes == 0) return std::nullopt;
            std::uint64_t start = body;
            if (aiff) {
                std::uint8_t offset[4];
                if (!read(offset, sizeof offset)) return std::nullopt;
                start = body + 8 + be32(offset);
            }
            if (start > file_size) return std::nullopt;
            const std::uint64_t present = file_size - start;
            const std::uint64_t claimed = size < start - body ? 0 : size - (start - body);
            const bool size_true = size != 0 && size != 0xFFFFFFFFu && claimed <= present;
            const std::uint64_t frames = (size_true ? claimed : present) / frame_bytes;
            if (aiff ? declared_frames != 0 && declared_frames <= frames && size_true : size_true) return std::nullopt;
            return duration_ms_from_frames(frames, 1, rate);
        }
        at = body + size + (size & 1);
    }
    return std::nullopt;
}

// TagLib's reader for the container the prober found in the content, whatever the
// extension says; none for the containers left to the prober.
TagLibReader taglib_file_for_content(const std::string& path, const AVFormatContext& format) {
    const std::string_view name = format.iformat ? format.iformat->name : "";
    TagLibReader reader;
    MediaOpenError error;
    reader.stream = WatchedStream::open(path, error);
    if (!reader.stream) return reader;
    TagLib::IOStream* file = reader.stream.get();
    TagLib::ID3v2::FrameFactory* frames = TagLib::ID3v2::FrameFactory::instance();
    constexpr auto style = TagLib::AudioProperties::Fast;
    if (name == "mp3") reader.file = std::make_unique<TagLib::MPEG::File>(file, frames, true, style);
    else if (name == "flac") reader.file = std::make_unique<TagLib::FLAC::File>(file, frames, true, style);
    else if (name == "wav") reader.file = std::make_unique<TagLib::RIFF::WAV::File>(file, true, style);
    else if (name == "aiff") reader.file = std::make_unique<TagLib::RIFF::AIFF::File>(file, true, style);
    else if (name.starts_with("mov,mp4,m4a")) reader.file = std::make_unique<TagLib::MP4::File>(file, true, style);
    else if (name == "ogg") {
        for (unsigned i = 0; i < format.nb_streams; ++i) {
            const AVCodecParameters* codec = format.streams[i]->codecpar;
            if (!codec || codec->codec_type != AVMEDIA_TYPE_AUDIO) continue;
            if (codec->codec_id == AV_CODEC_ID_VORBIS) reader.file = std::make_unique<TagLib::Ogg::Vorbis::File>(file, true, style);
            if (codec->codec_id == AV_CODEC_ID_FLAC) reader.file = std::make_unique<TagLib::Ogg::FLAC::File>(file, true, style);
            break;
        }
    }
    return reader;
}

// Reads the tags of a file TagLib opened; false when it is not valid or of a format left to
// the prober.
bool read_with_taglib(TagLib::File* file, Track& track) {
    if (!file || !file->isValid()) return false;
    TagCollector c(track);
    if (auto* f = dynamic_cast<TagLib::MPEG::File*>(file)) {
        read_id3v1(f->ID3v1Tag(), c);
        read_ape(f->APETag(), c);
        read_id3v2(f->ID3v2Tag(), c);
        track.duration_ms = length_of(f->audioProperties());
    } else if (auto* f = dynamic_cast<TagLib::RIFF::WAV::File*>(file)) {
        read_riff_info(f->InfoTag(), c);
        read_id3v2(f->ID3v2Tag(), c);
        track.duration_ms = exact_length_of(f->audioProperties());
    } else if (auto* f = dynamic_cast<TagLib::RIFF::AIFF::File*>(file)) {
        read_id3v2(f->tag(), c);
        track.duration_ms = exact_length_of(f->audioProperties());
    } else if (auto* f = dynamic_cast<TagLib::FLAC::File*>(file)) {
        read_id3v1(f->ID3v1Tag(), c);
        read_id3v2(f->ID3v2Tag(), c);
        read_xiph(f->xiphComment(), c);
        track.duration_ms = exact_length_of(f->audioProperties());
    } else if (auto* f = dynamic_cast<TagLib::Ogg::Vorbis::File*>(file)) {
        read_xiph(f->tag(), c);
        track.duration_ms = length_of(f->audioProperties());
    } else if (auto* f = dynamic_cast<TagLib::Ogg::FLAC::File*>(file)) {
        read_xiph(f->tag(), c);
        track.duration_ms = length_of(f->audioProperties());
    } else if (auto* f = dynamic_cast<TagLib::MP4::File*>(file)) {
        read_mp4(f->tag(), c);
        track.duration_ms = length_of(f->audioProperties());
    } else {
        return false;  // another format TagLib knows (Opus, WavPack...): left to the prober
    }
    return true;
}

// The tags and the length FFmpeg read when it opened the file.
void read_with_ffmpeg(const MediaFile& media, Track& track) {
    AVFormatContext* ctx = media.format();
    TagCollector c(track);
    auto read_dict = [&](const AVDictionary* dict) {
        const AVDictionaryEntry* e = nullptr;
        while ((e = av_dict_get(dict, "", e, AV_DICT_IGNORE_SUFFIX)) != nullptr) {
            std::string key = lower_full(e->key);
            std::string value = bounded_text(e->value);
            if (key == "title") c.text(Field::title, value);
            else if (key == "artist") c.text(Field::artist, value);
            else if (key == "album") c.text(Field::album, value);
            else if (key == "album_artist") c.text(Field::album_artist, value);
            else if (key == "genre") c.text(Field::genre, value);
            else if (key == "track" || key == "track number") c.track_number(value);
            else if (key == "tbpm" || key == "bpm" || key == "tempo") c.bpm(value);
            else if (key == "date" || key == "recorded date" || key == "year") c.date(value);
        }
    };
    read_dict(ctx->metadata);
    const AVStream* audio = nullptr;
    for (unsigned i = 0; i < ctx->nb_streams; ++i) {
        const AVStream* s = ctx->streams[i];
        read_dict(s->metadata);
        if (!audio && s->codecpar && s->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) audio = s;
    }
    // The stream's length in its time base; some demuxers (CAF) give only the frame count.
    std::int64_t length = audio ? audio->duration : AV_NOPTS_VALUE;
    if (audio && (length == AV_NOPTS_VALUE || length <= 0) && audio->nb_frames > 0 && audio->codecpar->sample_rate > 0 &&
        audio->time_base.num == 1 && audio->time_base.den == audio->codecpar->sample_rate) {
        length = audio->nb_frames;
    }
    if (audio && length != AV_NOPTS_VALUE && length > 0 && audio->time_base.num > 0 &&
        audio->time_base.den > 0) {
        track.duration_ms = duration_ms_from_frames(static_cast<std::uint64_t>(length),
                                                    static_cast<std::uint32_t>(audio->time_base.num),
                                                    static_cast<std::uint32_t>(audio->time_base.den));
    } else if (audio && ctx->duration > 0 && ctx->duration_estimation_method != AVFMT_DURATION_FROM_BITRATE) {
        // Matroska and WebM give the length of the whole segment only, as the deck plays it.
        track.duration_ms = duration_ms_from_frames(static_cast<std::uint64_t>(ctx->duration), 1, AV_TIME_BASE);
    }
}

// A file there that could not be opened or read now (its disk refused it or stopped answering):
// it may open at the next scan.
bool unreadable_now(const MediaOpenError& error) {
    return error.kind == MediaOpenError::Kind::file || error.kind == MediaOpenError::Kind::unreadable ||
           error.kind == MediaOpenError::Kind::too_slow;
}

// TagLib turns a UTF-8 text with one bad byte into an empty text, or drops a Vorbis comment
// whole; FFmpeg keeps its bytes. A text field that TagLib left empty (the title: at its
// fallback) where FFmpeg holds bytes that are not UTF-8 gets those bytes' valid text, with
// U+FFFD in place of each bad sequence.
void mend_invalid_utf8(const AVFormatContext& format, const std::string& fallback, Track& track) {
    struct Text {
        const char* key;
        std::string* field;
    };
    const Text texts[] = {{"title", &track.title},   {"artist", &track.artist}, {"album", &track.album},
                          {"album_artist", &track.album_artist}, {"genre", &track.genre}};
    for (const Text& t : texts) {
        if (!t.field->empty() && !(t.field == &track.title && track.title == fallback)) continue;
        const char* bytes = nullptr;
        auto look = [&](const AVDictionary* dict) {
            if (const AVDictionaryEntry* e = av_dict_get(dict, t.key, nullptr, 0)) bytes = e->value;
        };
        look(format.metadata);
        for (unsigned i = 0; i < format.nb_streams; ++i) look(format.streams[i]->metadata);
        if (bytes && !is_valid_utf8(bytes)) *t.field = bounded_text(bytes);
    }
}

// Whether FFmpeg read a text of a field the library shows that is longer than any real one
// (a title of megabytes): TagLib would read it again, into a string of four bytes a character,
// to keep only its first few thousand bytes. What FFmpeg read is then the track.
bool holds_oversized_text(const AVFormatContext& format) {
    constexpr std::size_t most = 64 * 1024;
    const char* const keys[] = {"title", "artist", "album", "album_artist", "genre", "date", "track"};
    auto oversized = [&](const AVDictionary* dict) {
        for (const char* key : keys)
            if (const AVDictionaryEntry* e = av_dict_get(dict, key, nullptr, 0); e && std::strlen(e->value) > most)
                return true;
        return false;
    };
    if (oversized(format.metadata)) return true;
    for (unsigned i = 0; i < format.nb_streams; ++i)
        if (oversized(format.streams[i]->metadata)) return true;
    return false;
}

bool prober_first(const std::string& path) {
    auto ext = path_extension(path);
    if (!ext) return false;
    std::string e = lower_full(*ext);
    return e == "caf" || e == "aac";
}

}  // namespace

std::string fallback_title(std::string_view path) {
    auto name = path_file_name(path);
    if (!name) return {};
    std::string_view stem = *name;
    if (auto ext = path_extension(*name)) stem.remove_suffix(ext->size() + 1);
    return nfc(stem);
}

std::optional<std::int64_t> year_from_date_text(std::string_view text) {
    if (text.size() < 4) return std::nullopt;
    // The fifth byte must not continue a character begun in the first four.
    if (text.size() > 4 && (static_cast<unsigned char>(text[4]) & 0xC0) == 0x80) return std::nullopt;
    std::string_view head = text.substr(0, 4);
    if (!is_valid_utf8(head)) return std::nullopt;
    std::string_view digits = head;
    bool negative = false;
    if (digits[0] == '+' || digits[0] == '-') {
        negative = digits[0] == '-';
        digits.remove_prefix(1);
    }
    std::int64_t v = 0;
    for (char ch : digits) {
        if (ch < '0' || ch > '9') return std::nullopt;
        v = v * 10 + (ch - '0');
    }
    return negative ? -v : v;
}

std::uint64_t duration_ms_from_frames(std::uint64_t frames, std::uint32_t num, std::uint32_t den) {
    if (den == 0) return 0;
    unsigned __int128 total_ns = static_cast<unsigned __int128>(frames) * num * 1000000000u / den;
    unsigned __int128 seconds = total_ns / 1000000000u;
    if (seconds >= (static_cast<unsigned __int128>(1) << 63)) return 0;
    auto ns = static_cast<std::uint64_t>(total_ns % 1000000000u);
    double ms = (static_cast<double>(static_cast<std::uint64_t>(seconds)) + static_cast<double>(ns) * 0.000000001) * 1000.0;
    if (ms >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(ms);
}

Track read_track_tags(const std::string& path) { return read_file_tags(path).track; }

TagReading read_file_tags(const std::string& path) {
    Track track;
    track.title = fallback_title(path);
    track.location = path;
    const TagReading unread(track, false);
    // A FIFO or a device would block the reading thread for ever.
    std::error_code ec;
    const auto status = std::filesystem::status(native_path(path), ec);
    if (ec) return unread;
    if (status.type() != std::filesystem::file_type::regular) return track;
    Track read = track;
    // The container is recognised from the content, the extension only a hint: a FLAC named
    // .mp3 is read as FLAC.
    auto probed = MediaFile::open(path, false);
    const auto* media = std::get_if<MediaFile>(&probed);
    if (!media) {
        // A file the deck cannot open (content unknown to the prober or damaged, a format the
        // program refuses, tags that outran the opening's budget) is named after itself: what
        // TagLib might still read of it would show a track that never plays, and TagLib would
        // read it unguarded (a file of boxes or chapter frames nested a hundred thousand deep
        // ends the reading thread's stack).
        return unreadable_now(std::get<MediaOpenError>(probed)) ? unread : track;
    }
    // A WAV or AIFF whose header was never finished lasts as long as the samples it holds.
    const std::string_view container = media->format()->iformat ? media->format()->iformat->name : "";
    std::optional<std::uint64_t> samples_length;
    if (container == "wav" || container == "aiff") {
        MediaOpenError why;
        if (const auto bytes = WatchedBytes::open(path, why)) {
            samples_length = length_of_samples_present(*bytes, container == "aiff");
            if (bytes->too_slow()) return unread;
        }
    }
    const auto with_length = [&](Track t) {
        if (samples_length) t.duration_ms = *samples_length;
        return t;
    };
    // A tag of more entries than any real file: TagLib would hold every one of them. The
    // track is named after its file, with what FFmpeg read beside the tag left out.
    if (media->tag_left_out() || holds_oversized_text(*media->format())) {
        std::get<MediaFile>(probed).read_stream_info();
        read_with_ffmpeg(*media, read);
        return with_length(read);
    }
    TagLibReader content_reader;
    if (!prober_first(path)) content_reader = taglib_file_for_content(path, *media->format());
    const bool taglib_read = content_reader.file && read_with_taglib(content_reader.file.get(), read);
    // What TagLib read of a file whose disk stopped answering is not the file's.
    if (content_reader.stream && content_reader.stream->too_slow()) return unread;
    if (taglib_read) {
        mend_invalid_utf8(*media->format(), track.title, read);
        return with_length(read);
    }
    // Opened again with the deck decoder's prober, the stream information read.
    read = track;
    auto opened = MediaFile::open(path);
    if (const auto* again = std::get_if<MediaFile>(&opened)) {
        read_with_ffmpeg(*again, read);
        return with_length(read);
    }
    return TagReading(track, !unreadable_now(std::get<MediaOpenError>(opened)));
}

}  // namespace quorvane
