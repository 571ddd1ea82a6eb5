/*
 * Carries commands to the engine through a concurrent queue, and carries used objects back through
 * a fixed ring. The two halves of each channel share one block, which lives until its last holder
 * lets go. A receiver that goes away clears receiver_alive, which later sends check first.
 * Commands are counted when sent, when received and when published, and comparing the counts tells
 * whether the engine has caught up.
 */
#include "engine/commands.h"

#include <concurrentqueue.h>

#include <utility>

namespace quorvane {

namespace detail {

struct CommandChannelBlock {
    moodycamel::ConcurrentQueue<EngineCommand> queue;
    std::atomic<bool> receiver_alive{true};
    // Commands sent, and commands whose effect the engine has published.
    std::atomic<std::uint64_t> sent{0};
    // A running total like `sent`, so the two can be compared directly.
    std::atomic<std::uint64_t> published{0};
};

// Single producer (the audio thread), single consumer (the UI thread), fixed slots.
struct ReleaseChannelBlock {
    static constexpr std::size_t SLOTS = 64;
    std::array<Released, SLOTS> slots;
    // Both indexes only count up and are reduced modulo SLOTS on access. Each has its own cache
    // line, so the two threads do not slow each other down.
    alignas(64) std::atomic<std::size_t> head{0};  // next slot to read
    alignas(64) std::atomic<std::size_t> tail{0};  // next slot to write
    std::atomic<bool> receiver_alive{true};
};

}  // namespace detail

// ---- command channel ----

bool EngineCommandSender::send(EngineCommand command) const {
    if (!block_ || !block_->receiver_alive.load(std::memory_order_acquire)) {
        return false;  // `command` is released here, with what it owns
    }
    // Counted first, so that the command is never seen published before it is sent.
    block_->sent.fetch_add(1, std::memory_order_acq_rel);
    block_->queue.enqueue(std::move(command));
    return true;
}

bool EngineCommandSender::connected() const {
    return block_ && block_->receiver_alive.load(std::memory_order_acquire);
}

bool EngineCommandSender::awaiting_engine() const {
    // Without a receiver the counts would never meet, so nothing is awaited.
    if (!connected()) return false;
    return block_->published.load(std::memory_order_acquire) < block_->sent.load(std::memory_order_acquire);
}

EngineCommandReceiver& EngineCommandReceiver::operator=(EngineCommandReceiver&& other) noexcept {
    if (this != &other) {
        disconnect();
        block_ = std::move(other.block_);
        // The count belongs to the block's total and must move with it.
        received_ = other.received_;
    }
    return *this;
}

EngineCommandReceiver::~EngineCommandReceiver() { disconnect(); }

void EngineCommandReceiver::disconnect() noexcept {
    // Cleared before the block is let go, since senders may still hold it.
    if (block_) block_->receiver_alive.store(false, std::memory_order_release);
    block_.reset();
}

bool EngineCommandReceiver::try_receive(EngineCommand& out) {
    if (!block_ || !block_->queue.try_dequeue(out)) return false;
    ++received_;
    return true;
}

void EngineCommandReceiver::mark_published() {
    // Stores the total, not a step: after five commands received in one buffer, a single call
    // covers them all.
    if (block_) block_->published.store(received_, std::memory_order_release);
}

// ---- release channel ----

ReleaseSender::Result ReleaseSender::try_send(Released& item) {
    if (!block_ || !block_->receiver_alive.load(std::memory_order_acquire)) return Result::Gone;
    auto& b = *block_;
    const std::size_t tail = b.tail.load(std::memory_order_relaxed);
    const std::size_t head = b.head.load(std::memory_order_acquire);
    // With head 3 and tail 67 all 64 places are taken, and slot 67 % 64 = 3 is still unread.
    if (tail - head == b.SLOTS) return Result::Full;
    // The reader left this slot empty, so the assignment frees nothing on the audio thread.
    b.slots[tail % b.SLOTS] = std::exchange(item, std::monostate{});
    // Stored after the slot is filled; the release order pairs with the reader's acquire of
    // `tail`, so it sees the whole item.
    b.tail.store(tail + 1, std::memory_order_release);
    return Result::Sent;
}

bool ReleaseSender::has_room() const {
    // Nothing can be full without a channel; try_send answers Gone.
    if (!block_) return true;
    const std::size_t tail = block_->tail.load(std::memory_order_relaxed);
    return tail - block_->head.load(std::memory_order_acquire) < block_->SLOTS;
}

ReleaseReceiver& ReleaseReceiver::operator=(ReleaseReceiver&& other) noexcept {
    if (this != &other) {
        disconnect();
        block_ = std::move(other.block_);
    }
    return *this;
}

ReleaseReceiver::~ReleaseReceiver() { disconnect(); }

void ReleaseReceiver::disconnect() noexcept {
    if (!block_) return;
    block_->receiver_alive.store(false, std::memory_order_release);
    drain();  // what is still queued is freed here, not by the engine
    block_.reset();
}

std::optional<Released> ReleaseReceiver::try_receive() {
    if (!block_) return std::nullopt;
    auto& b = *block_;
    const std::size_t head = b.head.load(std::memory_order_relaxed);
    if (head == b.tail.load(std::memory_order_acquire)) return std::nullopt;
    // Empties the slot before `head` moves on and the sender may write there again.
    Released item = std::exchange(b.slots[head % b.SLOTS], std::monostate{});
    b.head.store(head + 1, std::memory_order_release);
    return item;
}

// Each item is destroyed as the loop's condition ends, on the calling thread.
std::size_t ReleaseReceiver::drain() {
    std::size_t n = 0;
    while (try_receive()) ++n;
    return n;
}

EngineChannels EngineChannels::create() {
    EngineChannels c;
    auto commands = std::make_shared<detail::CommandChannelBlock>();
    auto release = std::make_shared<detail::ReleaseChannelBlock>();
    c.command_tx.block_ = commands;
    c.command_rx.block_ = std::move(commands);
    c.release_tx.block_ = release;
    c.release_rx.block_ = std::move(release);
    return c;
}

void send_engine_command(const EngineCommandSender& commands, EngineCommand command) {
    // The result can be dropped because a refused command has already been released by send.
    commands.send(std::move(command));
}

}  // namespace quorvane
