#pragma once
// Threads that nobody joins: a job left to end on its own, a load whose result comes back
// through a channel. They are started detached rather than detached once started: with
// MinGW-w64's threads, detaching a thread that is already ending (a short job, run at once
// while its starter waits for the processor) can hand the ending thread's record to the next
// thread started while the ending one still uses it, and that next thread then never runs
// its work (seen under Wine on a busy machine: a batch's last file never analysed).
#include <exception>
#include <memory>
#include <type_traits>
#include <utility>

namespace quorvane {

namespace detail {
// Starts `entry(arg)` on a new detached thread. Throws std::system_error when the system
// refuses the thread.
void start_detached_thread(void* (*entry)(void*), void* arg);
}  // namespace detail

// Runs `body()` on a new thread, detached from its start. Throws std::system_error when the
// system refuses the thread; `body` is then destroyed unrun. As with std::thread, an
// exception leaving `body` ends the program.
template <typename F>
void start_detached(F&& body) {
    using Body = std::decay_t<F>;
    auto owned = std::make_unique<Body>(std::forward<F>(body));
    detail::start_detached_thread(
        [](void* arg) -> void* {
            const std::unique_ptr<Body> run(static_cast<Body*>(arg));
            try {
                (*run)();
            } catch (...) {
                std::terminate();
            }
            return nullptr;
        },
        owned.get());
    owned.release();
}

}  // namespace quorvane
