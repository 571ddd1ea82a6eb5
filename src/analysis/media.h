#pragma once
// An audio file opened for demuxing: the file itself, a 64 KiB read buffer over it and the
// format reader that probing found. Shared by the track decoder and the cover loader so that
// both see the same streams and pictures.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

struct AVCodec;
struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVIOContext;
struct AVPacket;

namespace quorvane {

inline constexpr int MEDIA_READ_BUFFER = 65536;

// Owners of the decoder layer's objects, shared by the track decoder and the cover decoder.
struct CodecContextFree {
    void operator()(AVCodecContext* c) const;
};
struct PacketFree {
    void operator()(AVPacket* p) const;
};
struct FrameFree {
    void operator()(AVFrame* f) const;
};
using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextFree>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;

struct MediaOpenError {
    enum class Kind {
        file,         // there is no file at that place
        unreadable,   // the file is there but could not be opened or read (held by another
                      // program, refused, a read error): it may open later
        not_regular,  // a folder, a pipe or a device: never opened
        format,       // no format was recognised
        unsupported,  // a format recognised but not one the program plays
        timeout,      // the file's tags took longer than any real file's to read
        too_slow,     // the file's bytes did not come in time (a disk or share that stalls)
    };
    Kind kind = Kind::file;
    std::string detail;  // in French: the reason, or the format's name (too_slow: the file's name)

    // The refusal as the user reads it, e.g. "format non pris en charge : libopenmpt".
    std::string text() const;
};

// What an opening may cost in processor time, the tags and the stream information included:
// a real file takes milliseconds, a file whose tags hold far more entries than any real
// one (which FFmpeg's metadata reading pays for in the square of their number) is stopped.
// FFmpeg's ID3 reader, once stopped, still copies what it read three times over, so an
// opening stopped at this mark ends within about four times it.
inline constexpr double MEDIA_OPEN_CPU_SECONDS = 0.25;

// What reading a file's packets after the opening may cost the demuxer in processor time, in
// all: the fixed part, and the part that grows with the file. Demuxing a real file costs about
// 5 ms a megabyte (its decoding, counted apart, far more); metadata that a container carries
// among its packets, in a kind no count before the opening looks at, can cost minutes. Past
// the budget the file is refused: a file of 10 MB within 1 s, which with its opening's
// worst makes 2 s beyond the decoding of its real audio.
inline constexpr double MEDIA_PACKETS_CPU_SECONDS = 0.75;
inline constexpr double MEDIA_PACKETS_BYTES_PER_CPU_SECOND = 40e6;

// More entries in one tag than a real file holds (pictures, lyrics, MusicBrainz and
// ReplayGain fields included, real tags stay within a few hundred). A tag of more entries is
// left out of the opening rather than read: the audio and the other tags still open. FFmpeg's
// store of tags pays for each entry with a search of those before it: 4 000 entries already
// cost most of a second of every opening, 1 000 about a tenth.
inline constexpr std::uint32_t MAX_TAG_ENTRIES = 1024;

// The bytes of one file as the media reader takes them: the file system's, or a stand-in that
// a test installs (a disk that stalls, a share that crawls).
class MediaBytes {
public:
    virtual ~MediaBytes() = default;
    virtual std::int64_t size() const = 0;
    // Up to `n` bytes from `at` into `out`: how many were read (0: the end), or minus a system
    // error number.
    virtual std::int64_t read(std::int64_t at, void* out, std::size_t n) = 0;
};

// Opens the bytes of a regular file; null, with `error` set, when it cannot.
using MediaBytesOpener = std::function<std::unique_ptr<MediaBytes>(std::string_view path, MediaOpenError& error)>;

// The bytes of a regular file of the file system, as every opening takes them unless a
// stand-in is installed.
std::unique_ptr<MediaBytes> open_file_bytes(std::string_view path, MediaOpenError& error);

// Makes every later opening take its bytes from `opener` (empty: from the file system again).
void set_media_bytes_opener(MediaBytesOpener opener);

// How long the reads of one opening may wait on the disk in all, by the wall clock, when the
// thread set no budget of its own (ReadWatchScope): far beyond what any local disk or working
// share needs for a track, so only a disk or share that stalls or crawls reaches it.
inline constexpr double MEDIA_READ_WALL_SECONDS = 10.0;

// The processor time of the calling thread, in seconds: the opening's budget does not shrink
// when other threads (the scan's eight, the other deck) share the processor.
double thread_cpu_seconds();

// The steady clock in nanoseconds, as ReadWatch counts it.
std::int64_t steady_clock_ns();

// Whether the calling thread's processor time has passed a mark, cheap to ask often: the
// processor clock is a system call (under Wine about 30 us of the thread's own time, so that
// asking it at every 4 KiB read of a 16 MB picture took most of an opening's budget), and it
// is read only when the steady clock, which a thread's processor time never outruns, says the
// mark may have passed, and then at most once a millisecond. The mark is seen at most a
// millisecond late (a tick late where the system counts threads' time in ticks).
class ThreadCpuWatch {
public:
    bool past(double mark_seconds);

private:
    double seen_ = 0.0;        // the thread's processor time last read
    std::int64_t seen_ns_ = 0;  // the steady clock then; 0: never read
};

// What the side waiting for a worker sees of the worker's file reads: a read blocked in the
// system cannot be interrupted, so the waiting side stops waiting and goes on without it.
struct ReadWatch {
    std::atomic<std::int64_t> reading_since_ns{0};  // steady_clock_ns of the read under way; 0: none
    std::atomic<bool> out_of_time{false};           // an opening's reads outran their budget

    // Whether a read has been under way for more than `limit_ns` at `now_ns`.
    bool stuck(std::int64_t now_ns, std::int64_t limit_ns) const {
        const std::int64_t since = reading_since_ns.load(std::memory_order_acquire);
        return since != 0 && now_ns - since > limit_ns;
    }
};

struct ReadBudget;  // media.cpp

// While it lives, the openings made on its thread report their reads to `watch` (may be null)
// and give up once their reads, those of every opening made under it together, have waited
// `read_seconds` in all. Without one, each opening has MEDIA_READ_WALL_SECONDS of its own.
class ReadWatchScope {
public:
    ReadWatchScope(ReadWatch* watch, double read_seconds);
    ~ReadWatchScope();
    ReadWatchScope(const ReadWatchScope&) = delete;
    ReadWatchScope& operator=(const ReadWatchScope&) = delete;

private:
    std::shared_ptr<ReadBudget> budget_;
    const std::shared_ptr<ReadBudget>* outer_;
};

// The bytes of one file as every reader of the program takes them (FFmpeg's openings, TagLib,
// the length of a WAV): from the stand-in a test installed or from the file system, the opening
// and every read timed against the thread's wall-clock budget and shown to its watch while
// under way. Once the reads outran the budget, every later read fails.
class WatchedBytes {
public:
    // Null, with `error` set, when the file cannot be opened.
    static std::unique_ptr<WatchedBytes> open(std::string_view path, MediaOpenError& error);
    ~WatchedBytes();
    WatchedBytes(const WatchedBytes&) = delete;
    WatchedBytes& operator=(const WatchedBytes&) = delete;

    std::int64_t size() const { return size_; }
    // As MediaBytes::read; minus ETIMEDOUT once the budget is spent.
    std::int64_t read(std::int64_t at, void* out, std::size_t n);
    // Whether the reads outran their budget.
    bool too_slow() const { return too_slow_; }
    // Whether the system said a read failed (not a read that came back short).
    bool read_failed() const { return read_failed_; }

private:
    explicit WatchedBytes(std::shared_ptr<ReadBudget> budget);
    // Marks the watch while `step` waits on the disk and counts its time against the budget.
    template <typename Step>
    auto timed(Step&& step);

    std::shared_ptr<ReadBudget> budget_;
    std::unique_ptr<MediaBytes> bytes_;
    std::int64_t size_ = 0;
    bool too_slow_ = false;
    bool read_failed_ = false;
};

// The refusal of a file whose bytes did not come in time, naming it.
std::string too_slow_text(std::string_view path);

class MediaFile {
public:
    // Opens and probes `path` (our path text); the extension, when it is valid UTF-8, is
    // the prober's hint. With `read_stream_info` the first packets are also read to fill in
    // stream parameters that some containers leave out (needed to decode, not for pictures).
    // Only the formats of the list below are opened; a tag of more than MAX_TAG_ENTRIES
    // entries is left out, and an opening that outruns MEDIA_OPEN_CPU_SECONDS is given up.
    static std::variant<MediaFile, MediaOpenError> open(std::string_view path,
                                                        bool read_stream_info = true);

    MediaFile(MediaFile&&) noexcept;
    MediaFile& operator=(MediaFile&&) noexcept;
    ~MediaFile();

    AVFormatContext* format() const { return format_; }
    // Whether a tag was left out because it held more entries than any real file.
    bool tag_left_out() const;
    // Reads the stream information of a file opened without it, under the same budget.
    void read_stream_info();
    // The next packet, as av_read_frame gives it, under the packets' budget
    // (MEDIA_PACKETS_CPU_SECONDS): once the demuxer has spent it, this and every later read
    // fail, and packets_out_of_time() says so.
    int next_packet(AVPacket* packet);
    bool packets_out_of_time() const;

    struct Source;  // the bytes FFmpeg reads (media.cpp)

private:
    MediaFile() = default;
    static std::variant<MediaFile, MediaOpenError> open_once(std::string_view path, bool read_stream_info,
                                                             bool without_tags, double deadline);
    void release();

    Source* source_ = nullptr;
    AVIOContext* io_ = nullptr;
    AVFormatContext* format_ = nullptr;
};

// The formats and codecs the program opens, in one place. Audio: WAV, AIFF, Ogg,
// Matroska/WebM, MP4/M4A, CAF, ADTS AAC, FLAC, MPEG audio and WavPack, with PCM, ADPCM,
// ALAC, AAC, FLAC, MP1/MP2/MP3, Vorbis, Opus and WavPack streams. Pictures (covers): JPEG,
// PNG and BMP. Everything else FFmpeg knows (tracker modules, synthesised music, pictures
// alone, video) is refused by name.
bool audio_format_allowed(std::string_view demuxer_name);
bool audio_codec_allowed(int codec_id);    // an AVCodecID
bool picture_codec_allowed(int codec_id);  // an AVCodecID
// The decoder of an allowed audio codec; null for any other.
const AVCodec* find_audio_decoder(int codec_id);

// A French text for an FFmpeg error code (also for the system's error numbers FFmpeg passes
// on), never a bare number: "fichier endommagé" for invalid data.
std::string av_error_text(int code);

// Keeps FFmpeg from writing to the standard error stream (idempotent, thread-safe).
void silence_ffmpeg_log();

// The errors a decoder reports in FFmpeg's log while it decodes, counted for a decoder
// context whose `opaque` points to one of these (the log stays silent). Some damage is
// reported there only: the Vorbis decoder decodes a packet whose bits ran out before its
// audio did, and says so in the log alone.
struct DecoderLog {
    std::atomic<std::uint64_t> errors{0};
};

}  // namespace quorvane
