#pragma once
// Files on a disk or share that stops answering or crawls, for the openings of the program
// (a stand-in for the file system's bytes, installed while the object lives): the named files'
// bytes come from memory, every read past `stall_from` waits until the test lets it go, and
// each read may be slow and short. Every other file comes from the file system.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "analysis/media.h"

namespace quorvane::testing {

class StallingFiles {
public:
    struct Behaviour {
        std::vector<std::uint8_t> bytes;
        std::int64_t stall_from = -1;                  // reads from here on wait for release(); -1: none
        std::chrono::milliseconds per_read{0};         // how long each read takes
        std::size_t most_per_read = 0;                 // the most bytes a read gives; 0: as asked
        int openings_before_stall = 0;                 // the first openings of the file come at once
        // Reads of bytes in [busy_from, busy_to) each cost the reading thread `busy_per_read`
        // of processor time, as a demuxer's own work between its reads does; -1: none.
        std::int64_t busy_from = -1;
        std::int64_t busy_to = -1;
        std::chrono::milliseconds busy_per_read{0};
    };

    StallingFiles() {
        set_media_bytes_opener([state = state_](std::string_view path, MediaOpenError& error) -> std::unique_ptr<MediaBytes> {
            std::shared_ptr<const Behaviour> behaviour;
            bool stalls = true;
            {
                std::lock_guard lock(state->mutex);
                auto it = state->files.find(key(path));
                if (it != state->files.end()) {
                    behaviour = it->second;
                    stalls = ++state->openings[key(path)] > behaviour->openings_before_stall;
                }
            }
            if (!behaviour) return open_file_bytes(path, error);
            return std::make_unique<Bytes>(state, std::move(behaviour), stalls);
        });
    }
    ~StallingFiles() {
        set_media_bytes_opener({});
        release();
    }
    StallingFiles(const StallingFiles&) = delete;
    StallingFiles& operator=(const StallingFiles&) = delete;

    void add(const std::string& path, Behaviour behaviour) {
        std::lock_guard lock(state_->mutex);
        state_->files[key(path)] = std::make_shared<const Behaviour>(std::move(behaviour));
    }
    // Lets every stalled read go, and every later one.
    void release() {
        {
            std::lock_guard lock(state_->mutex);
            state_->released = true;
        }
        state_->wake.notify_all();
    }
    // Reads waiting now.
    int stalled() const {
        std::lock_guard lock(state_->mutex);
        return state_->stalled;
    }
    // Reads ended after a stall.
    int returned() const {
        std::lock_guard lock(state_->mutex);
        return state_->returned;
    }

private:
    // A path as both separators name it (the scan finds Windows paths with backslashes).
    static std::string key(std::string_view path) {
        std::string k(path);
        for (char& c : k)
            if (c == '\\') c = '/';
        return k;
    }

    struct State {
        mutable std::mutex mutex;
        std::condition_variable wake;
        std::map<std::string, std::shared_ptr<const Behaviour>> files;
        std::map<std::string, int> openings;
        bool released = false;
        int stalled = 0;
        int returned = 0;
    };

    class Bytes final : public MediaBytes {
    public:
        Bytes(std::shared_ptr<State> state, std::shared_ptr<const Behaviour> behaviour, bool stalls)
            : state_(std::move(state)), behaviour_(std::move(behaviour)), stalls_(stalls) {}
        std::int64_t size() const override { return static_cast<std::int64_t>(behaviour_->bytes.size()); }
        std::int64_t read(std::int64_t at, void* out, std::size_t n) override {
            if (stalls_ && behaviour_->stall_from >= 0 && at + static_cast<std::int64_t>(n) > behaviour_->stall_from) {
                std::unique_lock lock(state_->mutex);
                ++state_->stalled;
                state_->wake.wait(lock, [&] { return state_->released; });
                --state_->stalled;
                ++state_->returned;
            }
            if (stalls_ && behaviour_->per_read.count() > 0) std::this_thread::sleep_for(behaviour_->per_read);
            if (behaviour_->busy_from >= 0 && at + static_cast<std::int64_t>(n) > behaviour_->busy_from && at < behaviour_->busy_to)
                busy(behaviour_->busy_per_read);
            const auto& bytes = behaviour_->bytes;
            if (at < 0 || at >= static_cast<std::int64_t>(bytes.size())) return 0;
            std::size_t take = std::min(n, bytes.size() - static_cast<std::size_t>(at));
            if (stalls_ && behaviour_->most_per_read) take = std::min(take, behaviour_->most_per_read);
            std::memcpy(out, bytes.data() + at, take);
            return static_cast<std::int64_t>(take);
        }

    private:
        // Spends `time` of this thread's processor time (within ten times that by the wall
        // clock, should the thread get little of the processor).
        static void busy(std::chrono::milliseconds time) {
            const double until = thread_cpu_seconds() + static_cast<double>(time.count()) * 1e-3;
            const auto give_up = std::chrono::steady_clock::now() + 10 * time;
            while (thread_cpu_seconds() < until && std::chrono::steady_clock::now() < give_up) {
            }
        }

        std::shared_ptr<State> state_;
        std::shared_ptr<const Behaviour> behaviour_;
        const bool stalls_;
    };

    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace quorvane::testing
