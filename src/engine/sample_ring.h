#pragma once
// Lock-free single-producer single-consumer ring of float samples.
//
// The two indices run over 0 .. 2*capacity-1, which tells a full ring from an empty one
// without a spare slot. Each half keeps a cached copy of the other side's index and reloads
// it only when the cache says full (producer) or empty (consumer), and at free_slots,
// queued and trim_backlog.
//
// Users move whole stereo frames: a producer checks free_slots() >= 2 before pushing left
// then right; a consumer checks queued() >= 2 before popping two samples.
//
// The ring lives as long as the later of its two halves: each half's destructor sets bit 7
// of the shared state, and the one that finds it already set frees the block. A consumer
// can therefore see that its producer is gone (producer_gone()).
#include <atomic>
#include <cstdint>
#include <optional>
#include <utility>

namespace quorvane {

class SampleProducer;
class SampleConsumer;

namespace detail {
struct SampleRingBlock;
}

struct SampleRing {
    // capacity: number of samples the ring holds when full (at least 1, not rounded).
    static std::pair<SampleProducer, SampleConsumer> create(std::uint64_t capacity);
};

class SampleProducer {
public:
    SampleProducer() = default;  // an empty half, attached to no ring
    SampleProducer(SampleProducer&& other) noexcept;
    SampleProducer& operator=(SampleProducer&& other) noexcept;
    SampleProducer(const SampleProducer&) = delete;
    SampleProducer& operator=(const SampleProducer&) = delete;
    ~SampleProducer();

    // Reloads the read index, then returns the number of free samples.
    std::uint64_t free_slots();
    // False (value dropped) when the ring is full.
    bool push(float value);
    std::uint64_t capacity() const;
    explicit operator bool() const { return block_ != nullptr; }

private:
    friend struct SampleRing;
    explicit SampleProducer(detail::SampleRingBlock* block) : block_(block) {}
    void release() noexcept;

    detail::SampleRingBlock* block_ = nullptr;
    std::uint64_t cached_read_ = 0;
    std::uint64_t write_ = 0;
};

class SampleConsumer {
public:
    SampleConsumer() = default;
    SampleConsumer(SampleConsumer&& other) noexcept;
    SampleConsumer& operator=(SampleConsumer&& other) noexcept;
    SampleConsumer(const SampleConsumer&) = delete;
    SampleConsumer& operator=(const SampleConsumer&) = delete;
    ~SampleConsumer();

    // Reloads the write index, then returns the number of queued samples.
    std::uint64_t queued();
    // None when the ring is empty.
    std::optional<float> pop();
    // A reader more than 4096 samples behind skips ahead to 4096 or 4097 queued samples,
    // dropping an even count so that left and right keep their places.
    void trim_backlog();
    // True once the producer half has been released.
    bool producer_gone() const;
    std::uint64_t capacity() const;
    explicit operator bool() const { return block_ != nullptr; }

private:
    friend struct SampleRing;
    explicit SampleConsumer(detail::SampleRingBlock* block) : block_(block) {}
    void release() noexcept;

    detail::SampleRingBlock* block_ = nullptr;
    std::uint64_t read_ = 0;
    std::uint64_t cached_write_ = 0;
};

// Frame helpers following the frame discipline.
// Writes one stereo frame when at least 2 samples are free; false when the frame is given up.
bool push_frame(SampleProducer& producer, float left, float right);
// Reads one stereo frame when at least 2 samples are queued; false (nothing read) otherwise.
bool pop_frame(SampleConsumer& consumer, float& left, float& right);

}  // namespace quorvane
