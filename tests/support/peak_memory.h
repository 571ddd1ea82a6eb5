#pragma once
// The memory a piece of work makes resident at its peak, measured in a child process of its
// own (Linux): the child gives its free heap back, resets the kernel's high-water mark to
// what it holds, runs the work, and reports how far the mark rose. The test's own heap and
// whatever earlier tests left in it count for nothing.
//
//   const auto peak = testing::peak_growth_in_child([&] { decode_track(path, {}); });
//   if (peak) EXPECT_LT(peak->bytes, 64u << 20);
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

#if defined(__linux__)
#include <fstream>
#include <malloc.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace quorvane::testing {

struct PeakGrowth {
    std::size_t bytes = 0;  // the rise of the resident high-water mark over the start
    int verdict = 0;        // what the work returned
};

#if defined(__linux__)
namespace detail {
inline std::size_t status_kib(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string key = std::string(field) + ":";
    while (std::getline(in, line))
        if (line.compare(0, key.size(), key) == 0) return std::stoul(line.substr(key.size()));
    return 0;
}
}  // namespace detail
#endif

// None where it cannot be measured (not Linux, or the child failed to report). The work
// returns a verdict (0 for success) that comes back with the figure; `prepare` runs in the
// child before the measure starts (what the work needs but is not its cost).
inline std::optional<PeakGrowth> peak_growth_in_child(const std::function<int()>& work,
                                                      const std::function<void()>& prepare = {}) {
#if defined(__linux__)
    int fds[2];
    if (pipe(fds) != 0) return std::nullopt;
    const pid_t pid = fork();
    if (pid < 0) return std::nullopt;
    if (pid == 0) {
        close(fds[0]);
        if (prepare) prepare();
        malloc_trim(0);
        { std::ofstream("/proc/self/clear_refs") << "5"; }
        const std::size_t start = detail::status_kib("VmRSS");
        const int verdict = work();
        const std::size_t peak = detail::status_kib("VmHWM");
        const std::uint64_t report[2] = {(peak > start ? peak - start : 0) * std::uint64_t{1024},
                                         static_cast<std::uint64_t>(verdict)};
        (void)!write(fds[1], report, sizeof report);
        _exit(0);
    }
    close(fds[1]);
    std::uint64_t report[2] = {};
    const ssize_t got = read(fds[0], report, sizeof report);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (got != static_cast<ssize_t>(sizeof report)) return std::nullopt;
    return PeakGrowth{static_cast<std::size_t>(report[0]), static_cast<int>(report[1])};
#else
    (void)work;
    (void)prepare;
    return std::nullopt;
#endif
}

}  // namespace quorvane::testing
