#pragma once
// Unbounded multi-producer channels between the worker threads and the UI thread.
//
//   auto [tx, rx] = make_channel<LoadResult>();
//   // worker: tx.send(std::move(result));      false: nobody receives any more
//   // UI:     while (auto r = rx.try_receive()) ...; rx.senders_gone() tells the work ended
//
// A send never waits; a receive never waits. A value sent after the receiving end was
// released is released on the sending thread. Releasing the last sending end closes the
// channel, which the receiving end can observe once it has taken what was left.
#include <concurrentqueue.h>

#include <atomic>
#include <memory>
#include <optional>
#include <utility>

namespace quorvane {

namespace detail {
template <class T>
struct ChannelBlock {
    moodycamel::ConcurrentQueue<T> queue;
    std::atomic<std::size_t> senders{0};
    std::atomic<bool> receiver_alive{true};
};
}  // namespace detail

template <class T>
class Receiver;

template <class T>
class Sender {
public:
    Sender() = default;
    Sender(const Sender& other) : block_(other.block_) {
        if (block_) block_->senders.fetch_add(1, std::memory_order_relaxed);
    }
    Sender(Sender&& other) noexcept : block_(std::move(other.block_)) {}
    Sender& operator=(Sender other) noexcept {
        std::swap(block_, other.block_);
        return *this;
    }
    ~Sender() { reset(); }

    // Moves the value onto the channel. False when the receiving end is gone (or this end is
    // empty); the value is then released here, before the call returns.
    bool send(T value) const {
        if (!block_ || !block_->receiver_alive.load(std::memory_order_acquire)) return false;
        block_->queue.enqueue(std::move(value));
        return true;
    }
    bool connected() const { return block_ && block_->receiver_alive.load(std::memory_order_acquire); }
    explicit operator bool() const { return block_ != nullptr; }
    void reset() {
        if (block_) {
            block_->senders.fetch_sub(1, std::memory_order_acq_rel);
            block_.reset();
        }
    }

private:
    template <class U>
    friend std::pair<Sender<U>, Receiver<U>> make_channel();
    explicit Sender(std::shared_ptr<detail::ChannelBlock<T>> block) : block_(std::move(block)) {
        block_->senders.fetch_add(1, std::memory_order_relaxed);
    }
    std::shared_ptr<detail::ChannelBlock<T>> block_;
};

template <class T>
class Receiver {
public:
    Receiver() = default;
    Receiver(Receiver&& other) noexcept : block_(std::move(other.block_)) {}
    Receiver& operator=(Receiver&& other) noexcept {
        if (this != &other) {
            reset();
            block_ = std::move(other.block_);
        }
        return *this;
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() { reset(); }

    // One value, or none when nothing is waiting. Never waits.
    std::optional<T> try_receive() {
        if (!block_) return std::nullopt;
        T value;
        if (block_->queue.try_dequeue(value)) return std::optional<T>(std::move(value));
        return std::nullopt;
    }
    // Every sending end has been released: once try_receive gives nothing, nothing more comes.
    bool senders_gone() const {
        return !block_ || block_->senders.load(std::memory_order_acquire) == 0;
    }
    explicit operator bool() const { return block_ != nullptr; }
    // Releases this end: later sends are refused, and what is still queued is released here.
    void reset() {
        if (!block_) return;
        block_->receiver_alive.store(false, std::memory_order_release);
        T value;
        while (block_->queue.try_dequeue(value)) value = T();
        block_.reset();
    }

private:
    template <class U>
    friend std::pair<Sender<U>, Receiver<U>> make_channel();
    explicit Receiver(std::shared_ptr<detail::ChannelBlock<T>> block) : block_(std::move(block)) {}
    std::shared_ptr<detail::ChannelBlock<T>> block_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
    auto block = std::make_shared<detail::ChannelBlock<T>>();
    return {Sender<T>(block), Receiver<T>(block)};
}

}  // namespace quorvane
