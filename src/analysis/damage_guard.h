#pragma once
// Judging the damage in a decoded track: the packets the decoder, the container or the
// packets' own framing show to be damaged, and the bursts of noise that damage no check
// catches leaves near them. What is judged damaged becomes silence of its length; music is
// never touched, however loud it is against what comes before it.
#include "core/sample_block.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <vector>

namespace quorvane {

// A packet time the container did not give.
inline constexpr std::int64_t NO_PACKET_TIME = std::numeric_limits<std::int64_t>::min();

// A packet as read: where its frames begin in the track, its length and time as the container
// gives them (in the stream's time base), and whether it was found damaged.
struct PacketSpan {
    std::size_t start = 0;
    std::int64_t duration = 0;
    std::int64_t pts = NO_PACKET_TIME;
    bool damaged = false;
    int first_byte = -1;  // -1 for an empty packet
};

// What the decoder knows of a track's damage before its level is judged.
struct DamageFound {
    // Some packets were found damaged (failed, reported in the decoder's log, contradicted by
    // the container or their neighbours): the music is judged by the passages it keeps up
    // between them, not by neighbours that unseen damage may have raised.
    bool near_packets = false;
};

// Silences the bursts of noise in the interleaved stereo samples of a codec whose frames
// carry no checksum, whole packets at a time; true when it changed any. A burst is a run of
// at most half a second far above the music around it; a passage that lasts longer (a drop,
// a chorus) is never one, whatever the level before it, nor, where no damage was found near
// them, are the hits of a shorter passage that decay between the beats.
bool silence_bursts(SampleBlock& samples, std::uint32_t rate, const DamageFound& found,
                    std::span<const PacketSpan> packets);

// Opus packets whose length the container's times contradict (their neighbours agreeing with
// one another) become silence and are marked damaged; returns how many.
std::uint64_t silence_odd_lengths(std::vector<PacketSpan>& spans, SampleBlock& samples);

// Whether an Opus packet breaks the framing rules every encoder keeps.
bool opus_framing_broken(const std::uint8_t* data, std::size_t size);

// Whether an Opus stream's header maps its channels from one coded stream; `head` is the
// OpusHead packet (none: the decoder takes family 0 for one or two channels).
bool single_coded_opus_stream(const std::uint8_t* head, std::size_t head_size, int channels);

// Streams of frames one after another, each with a header that gives its length.
enum class FrameHeaders { mpeg_audio, adts };

// The first bytes of a frame header, as every frame of a stream repeats those of its
// fields that stay the same (version, layer, sample rate; for ADTS, the whole fixed header).
using FixedHeader = std::array<std::uint8_t, 4>;

// The bytes that the frame header at the start of `data` gives its frame: MPEG audio layers
// I to III, or ADTS AAC of `channels` channels (its header's own count where it has one).
// 0 when no header of the kind begins there, when its fixed fields are not `fixed`'s (those
// of the stream's first frame; none for that one), or when it gives a length beyond any real
// frame's; nullopt when the header gives none (MPEG's free format).
std::optional<std::size_t> declared_frame_bytes(FrameHeaders kind, const std::uint8_t* data, std::size_t size,
                                                int channels, const std::optional<FixedHeader>& fixed);

// The fixed fields of the frame header at the start of `data` (4 bytes at least).
FixedHeader fixed_header(FrameHeaders kind, const std::uint8_t* data);

// The bytes of an ID3v2 tag that begins at the start of `data` (`size` bytes of which were
// read, 10 at least for a tag to be seen), its footer included; 0 when none does.
std::size_t id3v2_tag_bytes(const std::uint8_t* data, std::size_t size);

// Opus packets whose configuration their two neighbours, which agree, contradict.
struct ContradictedConfigs {
    std::uint64_t found = 0;
    std::uint64_t silenced = 0;  // those of them that had decoded
};
ContradictedConfigs silence_contradicted_configs(std::vector<PacketSpan>& spans, SampleBlock& samples);

}  // namespace quorvane
