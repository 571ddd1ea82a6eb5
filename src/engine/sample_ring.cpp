/*
 * Passes floats from one thread to another through a shared block that both halves point to. The
 * producer writes a sample and then publishes its write index; the consumer copies a sample out
 * and then publishes its read index, so a slot changes hands only once its last user is done with
 * it. Each half keeps its own index as a plain member and loads the other's from the block. An
 * empty half, default-made or moved from, acts as a ring of capacity 0.
 */
#include "engine/sample_ring.h"

#include <cassert>
#include <memory>

namespace quorvane {

namespace detail {

// The two indices sit on separate 128-byte boundaries so that the threads don't keep invalidating
// each other's cache line. Storage and capacity are set once in create() and only read afterwards.
struct SampleRingBlock {
    alignas(128) std::atomic<std::uint64_t> read{0};
    alignas(128) std::atomic<std::uint64_t> write{0};
    alignas(128) std::unique_ptr<float[]> storage;
    std::uint64_t capacity = 0;
    std::atomic<std::uint8_t> state{0};

    std::uint64_t next(std::uint64_t i) const { return i < 2 * capacity - 1 ? i + 1 : 0; }
    // One subtraction is enough because an index stays below 2 * capacity: with capacity 3, index
    // 4 is slot 1.
    std::uint64_t slot(std::uint64_t i) const { return i < capacity ? i : i - capacity; }
    // Equal indices mean empty, capacity apart means full. With capacity 3, read 5 and write 2
    // give 2 + 6 - 5 = 3, a full ring.
    std::uint64_t distance(std::uint64_t read_index, std::uint64_t write_index) const {
        return write_index >= read_index ? write_index - read_index
                                         : write_index + 2 * capacity - read_index;
    }
};

namespace {
constexpr std::uint8_t HALF_RELEASED = 0x80;

// Sets the released bit; the half that finds it already set frees the block.
void release_half(SampleRingBlock* block) noexcept {
    if (block == nullptr) return;
    // Acquire and release together make the first half's last accesses visible to the half that
    // deletes the block.
    const std::uint8_t previous = block->state.fetch_or(HALF_RELEASED, std::memory_order_acq_rel);
    if (previous & HALF_RELEASED) delete block;
}
}  // namespace

}  // namespace detail

std::pair<SampleProducer, SampleConsumer> SampleRing::create(std::uint64_t capacity) {
    assert(capacity >= 1);
    // With asserts compiled out, a capacity of 0 would make the bound in next() wrap around.
    if (capacity == 0) capacity = 1;
    auto* block = new detail::SampleRingBlock;
    block->capacity = capacity;
    // Not cleared: a sample is always written before it is read.
    block->storage = std::make_unique_for_overwrite<float[]>(capacity);
    return {SampleProducer(block), SampleConsumer(block)};
}

// ---- producer ----

SampleProducer::SampleProducer(SampleProducer&& other) noexcept
    : block_(std::exchange(other.block_, nullptr)),
      cached_read_(other.cached_read_),
      write_(other.write_) {}

SampleProducer& SampleProducer::operator=(SampleProducer&& other) noexcept {
    if (this != &other) {
        // The ring held so far is let go first, otherwise its block would never be freed.
        release();
        block_ = std::exchange(other.block_, nullptr);
        cached_read_ = other.cached_read_;
        write_ = other.write_;
    }
    return *this;
}

SampleProducer::~SampleProducer() { release(); }

void SampleProducer::release() noexcept {
    detail::release_half(std::exchange(block_, nullptr));
    cached_read_ = 0;
    write_ = 0;
}

std::uint64_t SampleProducer::capacity() const { return block_ ? block_->capacity : 0; }

std::uint64_t SampleProducer::free_slots() {
    if (!block_) return 0;
    cached_read_ = block_->read.load(std::memory_order_acquire);
    return block_->capacity - block_->distance(cached_read_, write_);
}

bool SampleProducer::push(float value) {
    if (!block_) return false;
    detail::SampleRingBlock& b = *block_;
    // A stale read index can only understate the free room, so a reload is needed before the ring
    // is declared full.
    if (b.distance(cached_read_, write_) == b.capacity) {
        cached_read_ = b.read.load(std::memory_order_acquire);
        if (b.distance(cached_read_, write_) == b.capacity) return false;
    }
    b.storage[b.slot(write_)] = value;
    write_ = b.next(write_);
    // Stored after the sample, so a consumer that sees the new index also sees the value.
    b.write.store(write_, std::memory_order_release);
    return true;
}

// ---- consumer ----

SampleConsumer::SampleConsumer(SampleConsumer&& other) noexcept
    : block_(std::exchange(other.block_, nullptr)),
      read_(other.read_),
      cached_write_(other.cached_write_) {}

SampleConsumer& SampleConsumer::operator=(SampleConsumer&& other) noexcept {
    if (this != &other) {
        release();
        block_ = std::exchange(other.block_, nullptr);
        read_ = other.read_;
        cached_write_ = other.cached_write_;
    }
    return *this;
}

SampleConsumer::~SampleConsumer() { release(); }

void SampleConsumer::release() noexcept {
    detail::release_half(std::exchange(block_, nullptr));
    read_ = 0;
    cached_write_ = 0;
}

std::uint64_t SampleConsumer::capacity() const { return block_ ? block_->capacity : 0; }

std::uint64_t SampleConsumer::queued() {
    if (!block_) return 0;
    cached_write_ = block_->write.load(std::memory_order_acquire);
    return block_->distance(read_, cached_write_);
}

std::optional<float> SampleConsumer::pop() {
    if (!block_) return std::nullopt;
    detail::SampleRingBlock& b = *block_;
    if (read_ == cached_write_) {
        cached_write_ = b.write.load(std::memory_order_acquire);
        if (read_ == cached_write_) return std::nullopt;
    }
    const float value = b.storage[b.slot(read_)];
    read_ = b.next(read_);
    // Stored after the copy, since the producer may overwrite the slot as soon as it sees this.
    b.read.store(read_, std::memory_order_release);
    return value;
}

void SampleConsumer::trim_backlog() {
    if (!block_) return;
    const std::uint64_t q = queued();
    // With 5001 queued, n is 905, made even as 904, and 4097 stay.
    std::uint64_t n = q >= 4096 ? q - 4096 : 0;
    n &= ~std::uint64_t{1};
    if (n == 0) return;
    // Same as popping n samples one by one, in one step: n <= queued <= capacity.
    detail::SampleRingBlock& b = *block_;
    std::uint64_t r = read_ + n;
    if (r >= 2 * b.capacity) r -= 2 * b.capacity;
    read_ = r;
    b.read.store(read_, std::memory_order_release);
}

bool SampleConsumer::producer_gone() const {
    // Only the other half can have set the bit while this one still holds the block. Samples
    // pushed before that can still be popped.
    return block_ != nullptr &&
           (block_->state.load(std::memory_order_acquire) & detail::HALF_RELEASED) != 0;
}

// ---- frames ----

bool push_frame(SampleProducer& producer, float left, float right) {
    // Checked for both samples at once, so a frame is never half written and the channels can't
    // swap places.
    if (producer.free_slots() < 2) return false;
    producer.push(left);
    producer.push(right);
    return true;
}

bool pop_frame(SampleConsumer& consumer, float& left, float& right) {
    if (consumer.queued() < 2) return false;
    left = consumer.pop().value_or(0.0f);
    right = consumer.pop().value_or(0.0f);
    return true;
}

}  // namespace quorvane
